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
// and takes it over. What a process makes for a peer and must not leave behind it
// lists in OwnedSharedObjects.
//
// The shared folder is writable by every user, so a name there may hold anything
// another user put there first: a FIFO, a link, a file of theirs or one open to all.
// Nothing found by name is opened in a way that could wait or follow a link, and
// nothing is read, mapped or removed unless it is a plain file of this user, mode
// 0600, of a size such an object has; anything else is left where it is, and an
// object the product needs under that name fails with the cause in words.
//
// Another process of the user can shrink or rewrite an object under a mapping: a page
// past the new end faults (SIGBUS) when touched. Intact() answers, from the object's
// size, whether every mapped byte is still there; check it before touching the pages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The system name of a shared object of the given kind ('s' segment, 'm' mutex) and
// key: "/velostra.<uid>.<kind>.<key>", each character of the key outside A-Z, a-z,
// 0-9, '.', '-' and '_' written as '_'; a long key is shortened and given a hash of
// its full text, so distinct keys keep distinct names.
std::string SharedObjectName(char kind, const std::string& key);

// The folder the objects are in: "/dev/shm". For tests, VELOSTRA_SHM_DIR (read at the
// first use) or SetSharedFolder names a private folder that stands in for it, so what
// a test makes or plants there meets no other program; the folder must be this
// user's and closed to others, else the shared folder is used.
const char* SharedFolder();
void SetSharedFolder(const std::string& folder); // empty: the shared folder again
// The path of a system name ("/velostra....") in that folder.
std::string SharedObjectPath(const std::string& systemName);

// Opens the object of that system name (O_RDONLY or O_RDWR) for use, without waiting
// and without following a link: a descriptor when it is a plain file of this user,
// mode 0600, of at most maxBytes, else -1 with errno ENOENT (nothing there), EACCES
// (not this user's own object: another kind of file, a link, another owner, a mode
// other users reach) or EFBIG (larger than such an object grows); *refusal then
// says why in words. info gets what fstat showed.
int OpenSharedObject(const std::string& systemName, int access, std::size_t maxBytes, struct stat& info,
                     std::string* refusal = nullptr);
// Removes the name when it holds this user's own object (as OpenSharedObject checks
// it, sized as objects of its kind are) and still the same one just before the
// removal; leaves anything else alone. True when the name is gone (also when there
// was none).
bool RemoveSharedObject(const std::string& systemName);
// Why the name is not this user's own object, in words; empty when it is, or when
// nothing is there. For a name that could not be made (EEXIST).
std::string SharedObjectRefusal(const std::string& systemName);
// Something is there under the name (whatever it is; nothing is opened).
bool SharedObjectNamed(const std::string& systemName);

// Which object a name held when it was opened: a later look can tell whether the name
// still names that one.
struct SharedObjectIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};
// For a signal handler (no allocation, no locks). Reads up to size bytes at offset
// 0 of the object the name names, when it is still that object and this user's own
// (answers the bytes read, -1 otherwise).
long ReadSharedObjectIfSame(const char* systemName, const SharedObjectIdentity& identity, void* buffer,
                            std::size_t size);
// Removes the name when it still names that object, as this user's own; true when
// the name is gone.
bool RemoveSharedObjectIfSame(const char* systemName, const SharedObjectIdentity& identity);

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
    // The object still holds every byte that is mapped (nobody shrank it).
    bool Intact() const;
    // Removes the name; processes that have it mapped keep their mapping. True when
    // the name is gone (also when there was none).
    static bool Remove(const std::string& key);

    bool IsAttached() const { return data_ != nullptr; }
    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    // The errno of the last failed call, 0 after a success.
    int LastError() const { return error_; }
    std::string ErrorText() const;
    // What holds the name in place of this user's own object, in words; empty when
    // the last failure was no such refusal.
    const std::string& Refusal() const { return problem_; }
    // The object mapped now (known false when none).
    SharedObjectIdentity Identity() const;

private:
    bool Map(int fd, std::size_t size);
    void Fail(int code, const std::string& name);

    void* data_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1; // kept while mapped, for Intact()
    int error_ = 0;
    std::string problem_; // the cause of the last failure, when the system's text falls short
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
    // The object is whole and still holds an initialised mutex (nobody shrank or
    // rewrote its head). Lock and Unlock touch it only when it is.
    bool Intact() const;
    // The key still names the object this mutex has open (it was neither removed nor
    // made anew since).
    bool IsCurrent() const;

    // Waits without a time limit.
    SharedLockResult Lock();
    SharedLockResult TryLock();
    // Waits at most that long (0 = TryLock).
    SharedLockResult LockFor(int milliseconds);
    bool Unlock();

    bool IsOpen() const { return shared_ != nullptr; }
    int LastError() const { return error_; }
    // The last failure in words: what holds the name instead, or the system's text.
    std::string ErrorText() const;
    // As SharedSegment::Refusal.
    const std::string& Refusal() const { return problem_; }
    // The object open now (known false when none).
    SharedObjectIdentity Identity() const;

private:
    struct Shared;
    bool CreateNew(const std::string& name);
    int OpenExisting(const std::string& name);
    SharedLockResult Finish(int code);
    void Fail(int code, const std::string& name);

    void Adopt(Shared* shared, int fd, const std::string& name);
    void Release();

    Shared* shared_ = nullptr;
    int fd_ = -1;
    std::string name_; // the system name
    bool held_ = false;
    int error_ = 0;
    std::string problem_; // the cause of the last failure, when the system's text falls short
};

// The shared objects this process answers for: the channel objects it made for a
// peer. Shared memory outlives its processes, so the names are listed twice: in
// memory, where a termination signal finds them (the handler unlinks them, then the
// signal does what it did before), and in a record of the process in the shared
// folder, "/velostra.<uid>.r.<pid>.<start time>", where a process that finds the
// owner gone (its id unused, or used by a later process) finds them. The record is
// made with the first name and removed with the last.
//
// A forked child starts with an empty list of its own.
class OwnedSharedObjects
{
public:
    // Lists the system name (SharedObjectName) before the object is made, so no
    // object ever exists unlisted. False when the list is full: the object is then
    // removed only by whoever removes it by name.
    static bool Add(const std::string& systemName);
    // Forgets the name (after the object was removed, or handed to a peer).
    static void Drop(const std::string& systemName);
    // Add or Drop.
    static void SetListed(const std::string& systemName, bool listed);
    // Removes every listed object and the record (a process about to end at once).
    static void RemoveAll();
    static int Count();

    // Removes what the records of ended processes list, and the records: this user's
    // objects whose owner is gone. Objects of living processes are never touched.
    // Answers the number of records removed.
    static int RemoveObjectsOfEndedProcesses();
    // The same for one process, when it has ended; true when something was removed.
    static bool RemoveObjectsOf(pid_t pid);
    // The process with that id is the one that started at that time and still runs
    // (start 0: any process with that id).
    static bool ProcessRuns(pid_t pid, std::uint64_t start);
    // This process's start time, in the kernel's ticks since boot (0 when unknown).
    static std::uint64_t OwnStartTime();

    // A termination signal that ends the program removes the listed objects first; one
    // that a handler of the program takes leaves them to the sweep of whoever finds
    // the process gone. Installed once; Uninstall gives the previous handlers back (a
    // library about to be unloaded), where ours are still installed.
    static void InstallSignalCleanup();
    static void UninstallSignalCleanup();
};
