#pragma once
// The primitives both ends of the plug-in channel are built from: named shared
// memory blocks with a size header, named mutexes, a shared change counter that
// waiters sleep on, and a fixed-slot message queue. No Qt: the plug-in links this
// library too.
//
// Every name is a key of SharedObjectName: the objects belong to this user and are
// readable and writable by this user only. Creating an object never reuses an old
// one of the same name (the name is removed and made anew, exclusively); opening
// checks that the object is this user's and that its size is what its header says.
// The creator of an object removes its name when it is destroyed, unless ownership
// was handed over (setOwner(false)); a peer that still has the object mapped keeps
// using it. Whoever owns an object lists it in OwnedSharedObjects while it does, so
// that the object goes with its owner also when the owner is killed.
//
// Every object is checked before its pages are touched: a block, mutex or counter
// that another process shrank, or whose head no longer says what it must, throws
// ChannelDamagedException; waits look again at least every kDamageCheckMs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SharedMemory.h"

// A block could not be made or mapped, or its header does not fit its size.
class InterProcessException : public std::exception
{
public:
    explicit InterProcessException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The objects of a channel no longer hold what they must (a block shrunk or its
// header rewritten, a queue's indexes out of range, a lock that nobody gives back):
// the channel cannot be used any more.
class ChannelDamagedException : public InterProcessException
{
public:
    ChannelDamagedException() : InterProcessException("The channel's shared memory is damaged.") {}
};

// How often a wait looks at the objects it waits on, in milliseconds.
inline constexpr int kDamageCheckMs = 250;
// How long a queue's lock may stay taken before it counts as lost: it guards a copy
// of one slot.
inline constexpr int kQueueLockLimitMs = 10000;

// Milliseconds of the monotonic clock, wrapping modulo 2^32; differences of two ticks
// are taken modulo 2^32, so a wait that spans the wrap lasts its full time.
std::uint32_t IpcTickCount();
inline std::uint32_t IpcTicksSince(std::uint32_t start)
{
    return IpcTickCount() - start;
}

// Where the library's diagnostic lines go (nowhere until a sink is set).
using IpcDebugSink = void (*)(const char* text);
void SetIpcDebugSink(IpcDebugSink sink);
void IpcDebugMessage(const std::string& text);

struct IpcCreate
{
};
struct IpcOpen
{
};
inline constexpr IpcCreate kIpcCreate{};
inline constexpr IpcOpen kIpcOpen{};

class IMutex
{
public:
    virtual void lock() = 0;
    virtual void unlock() = 0;

protected:
    ~IMutex() = default;
};

// A robust process-shared mutex by name. A holder that dies leaves it usable: the
// next locker takes it over.
class NamedMutex : public IMutex
{
public:
    // Throws std::runtime_error "Cannot create NamedMutex".
    NamedMutex(IpcCreate, const std::string& name, bool unused = false);
    // The mutex must exist; throws std::runtime_error "Cannot open NamedMutex".
    NamedMutex(IpcOpen, const std::string& name, bool unused = false);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Throws ChannelDamagedException when the mutex object is damaged or stays
    // taken longer than kQueueLockLimitMs, std::runtime_error when it fails.
    void lock() override;
    void unlock() override;
    // Who removes the name; the owner lists it (see OwnedSharedObjects).
    void setOwner(bool owner);
    bool owner() const { return owner_; }
    const std::string& name() const { return name_; }
    bool intact() const { return mutex_.Intact(); }
    void removeName();

private:
    SharedMutex mutex_;
    std::string name_;
    bool owner_ = false;
};

// A mutex private to the process.
class Mutex : public IMutex
{
public:
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// A named shared block: a u32 payload size at offset 0, then the payload.
class IPCMemoryBuffer
{
public:
    // Nothing mapped.
    explicit IPCMemoryBuffer(bool counter = false);
    // Creates base + suffix (+ counter) with that payload size at once.
    IPCMemoryBuffer(const std::string& baseName, const std::string& suffix, std::uint32_t payloadSize, bool counter);
    ~IPCMemoryBuffer();
    IPCMemoryBuffer(const IPCMemoryBuffer&) = delete;
    IPCMemoryBuffer& operator=(const IPCMemoryBuffer&) = delete;

    // Maps the existing block of that name (nothing on a creating buffer). Throws
    // InterProcessException "IPC cannot create file mapping" when there is none and
    // "IPC cannot map view of file" when it cannot be mapped or its header claims
    // more than the block holds.
    void open(const std::string& name);
    // (Re)maps: a creating buffer makes its block anew under its next name.
    void create();
    // Grows a creating buffer to byteCount under its next name; false (nothing
    // changed) when the buffer does not create or is large enough already.
    bool ensureSize(std::int64_t byteCount);

    std::uint8_t* data() const;
    std::uint32_t size() const { return data() ? payloadSize_ : 0; }
    const std::string& fullName() const { return fullName_; }
    // The block is mapped, whole, and its header still gives its size.
    bool intact() const;
    // Throws ChannelDamagedException unless intact(): before touching the payload.
    void checkIntact() const;
    // Removes the block's name now (the mapping stays).
    void removeName();
    bool creating() const { return creating_; }
    // A creating buffer removes its name when it goes, and lists it while it has it.
    void setCreating(bool creating);

private:
    void release();

    bool counter_ = false;
    std::string fullName_;
    std::string baseName_;
    std::uint32_t payloadSize_ = 0;
    bool creating_ = false;
    std::string suffix_;
    std::uint32_t nameCounter_ = 0;
    SharedSegment segment_;
    bool mapped_ = false;
};

// A u32 change counter in a 4-byte block. Every change of a queue increments it;
// waiters sleep on it (futex) until it moves or their time is up.
class NamedCondition
{
public:
    NamedCondition(IpcCreate, const std::string& name);
    NamedCondition(IpcOpen, const std::string& name);

    // With mutex held: releases it, waits until the counter differs from its value at
    // the call or timeoutMs have passed, takes the mutex again. True when it moved.
    bool timedWait(int timeoutMs, IMutex& mutex);
    // With the queue's mutex held, once the queue found its objects intact:
    // increments the counter and wakes the waiters.
    void notify();
    std::uint32_t value() const;
    void setOwner(bool owner);
    bool owner() const { return buffer_.creating(); }
    void removeName() { buffer_.removeName(); }
    bool intact() const { return buffer_.intact(); }

private:
    std::atomic<std::uint32_t>* counter() const;
    IPCMemoryBuffer buffer_;
};

// A ring of fixed-size slots in one block, guarded by a named mutex and signalled
// through a named condition. Objects of queue N: block N, mutex N + "mutex",
// condition N + "cond".
class MessageQueue
{
public:
    MessageQueue(IpcCreate, const std::string& name, int maxMessages, int messageSize);
    // Throws "Cannot open NamedMutex" when the creator has not made the queue, and
    // InterProcessException when its header is not a queue's.
    MessageQueue(IpcOpen, const std::string& name);
    ~MessageQueue();

    // Copies min(length, messageSize) bytes into the first free slot; waits up to
    // timeoutMs for a slot when all are full. False when none came free.
    bool send(const void* data, std::size_t length, int timeoutMs);
    bool tryReceive(void* buffer, std::size_t length);
    // One wait for a change; false when the slot is still empty after it.
    bool timedReceive(void* buffer, std::size_t length, int timeoutMs);

    void setOwner(bool owner);
    bool owner() const { return owner_; }
    // Removes the names of the queue's three objects now (for a process that ends
    // without its destructors); peers keep what they have mapped.
    void removeNames();
    int maxMessages() const { return maxMessages_; }
    int messageSize() const { return messageSize_; }
    // Unread messages (for tests and diagnostics).
    int pending();
    // Throws ChannelDamagedException when the queue's objects no longer hold a queue.
    void verify();

private:
    struct Header;
    Header* header() const;
    // With the mutex held.
    void verifyLocked() const;
    // The next wait of one that began at start and lasts timeout ms.
    static int waitSlice(std::uint32_t start, std::uint32_t timeout);
    std::int32_t* slotFull() const;
    std::uint8_t* slot(int k) const;
    // With the mutex held.
    bool placeMessage(const void* data, std::size_t length);
    bool takeMessage(void* buffer, std::size_t length);
    int readIndex() const;

    bool owner_ = false;
    std::shared_ptr<IPCMemoryBuffer> block_;
    std::shared_ptr<NamedMutex> mutex_;
    std::shared_ptr<NamedCondition> condition_;
    std::string name_, mutexName_, conditionName_;
    int maxMessages_ = 0;
    int messageSize_ = 0;
};

// Locks an IMutex for a scope.
class IpcLock
{
public:
    explicit IpcLock(IMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~IpcLock() { mutex_.unlock(); }
    IpcLock(const IpcLock&) = delete;
    IpcLock& operator=(const IpcLock&) = delete;

private:
    IMutex& mutex_;
};
