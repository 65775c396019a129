#pragma once
// Named shared memory and named mutexes between the processes of one user: the
// single-instance hand-over of the application and the plug-in channel meet through
// them. Both are POSIX shared-memory objects, readable and writable by their owner
// only (mode 0600), whose system names carry the user id, so two users never share
// one; an object of that name that belongs to someone else is refused.
//
// The objects outlive their processes: a segment keeps its bytes and its name after
// the last process that used it has gone. Who must know whether a peer still lives
// asks a mutex that the peer holds for its lifetime: the mutexes are robust, so a
// peer that died while holding one never leaves it locked; the next locker is told
// and takes it over.
#include <cstddef>
#include <string>

// The system name of a shared object of the given kind ('s' segment, 'm' mutex) and
// key: "/velostra.<uid>.<kind>.<key>", each character of the key outside A-Z, a-z,
// 0-9, '.', '-' and '_' written as '_'; a long key is shortened and given a hash of
// its full text, so distinct keys keep distinct names.
std::string SharedObjectName(char kind, const std::string& key);

// A named block of memory mapped into this process for reading and writing.
class SharedSegment
{
public:
    SharedSegment() = default;
    ~SharedSegment();
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    // Creates a new segment of size bytes, all zero, and maps it. False when one of
    // that key exists already (LastError() is then EEXIST) or on failure.
    bool Create(const std::string& key, std::size_t size);
    // Maps the existing segment of that key at its present size. False when there is
    // none (ENOENT), when it is not this user's own (EACCES) or on failure.
    bool Open(const std::string& key);
    // Unmaps the segment; the segment itself stays.
    void Detach();
    // Removes the name; processes that have it mapped keep their mapping. True when
    // the name is gone (also when there was none).
    static bool Remove(const std::string& key);

    bool IsAttached() const { return data_ != nullptr; }
    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    // The errno of the last failed call, 0 after a success.
    int LastError() const { return error_; }
    std::string ErrorText() const;

private:
    bool Map(int fd, std::size_t size);

    void* data_ = nullptr;
    std::size_t size_ = 0;
    int error_ = 0;
};

enum class SharedLockResult
{
    Locked,    // this thread now holds the mutex
    OwnerDied, // this thread holds it; the previous holder ended without unlocking,
               // so what the mutex guards may be half written
    Busy,      // held by someone else (TryLock), or not had in time (LockFor)
    Failed     // not usable (errno in LastError()); also for a second lock by the holder
};

// True for the two results after which the caller holds the mutex.
inline bool IsHeld(SharedLockResult result)
{
    return result == SharedLockResult::Locked || result == SharedLockResult::OwnerDied;
}

// A named, robust, process-shared mutex. Locks belong to the thread that took them.
class SharedMutex
{
public:
    SharedMutex() = default;
    // Unmaps the mutex. A lock still held stays held until this thread (or its
    // process) ends, when the next locker gets OwnerDied.
    ~SharedMutex();
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    // Opens the mutex of that key, creating it when there is none yet.
    bool Open(const std::string& key);
    // Makes a new mutex of that key: a mutex of that name left by anyone is removed
    // first, so the caller never shares an old one. False on failure.
    bool CreateFresh(const std::string& key);
    // Opens the existing mutex of that key only; false (ENOENT) when there is none.
    bool Attach(const std::string& key);
    void Close();
    // Removes the name (see SharedSegment::Remove).
    static bool Remove(const std::string& key);

    // Waits without a time limit.
    SharedLockResult Lock();
    SharedLockResult TryLock();
    // Waits at most that long (0 = TryLock).
    SharedLockResult LockFor(int milliseconds);
    bool Unlock();

    bool IsOpen() const { return shared_ != nullptr; }
    int LastError() const { return error_; }

private:
    struct Shared;
    bool CreateNew(const std::string& name);
    int OpenExisting(const std::string& name);
    SharedLockResult Finish(int code);

    Shared* shared_ = nullptr;
    bool held_ = false;
    int error_ = 0;
};
