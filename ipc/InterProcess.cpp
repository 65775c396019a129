/*
 * Passes fixed-size messages between processes through a ring of slots in shared memory. A sender
 * or receiver takes the named mutex, checks that the shared objects still hold a queue, copies one
 * slot and bumps a shared counter. Whoever finds the ring full or empty sleeps on that counter
 * with the mutex released, then takes the mutex and checks everything again before touching a
 * slot. Sizes noted when a block is mapped serve as the reference for later checks, because a peer
 * can rewrite the shared copies at any time.
 */
#include "ipc/InterProcess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

IpcDebugSink g_debugSink = nullptr;

constexpr const char* kCannotCreateMapping = "IPC cannot create file mapping";
constexpr const char* kCannotMapView = "IPC cannot map view of file";

// The text of a failure, with the cause when the name holds something that is not
// this user's own object (another user's, a FIFO, a link).
std::string WithRefusal(const char* text, const std::string& refusal)
{
    return refusal.empty() ? std::string(text) : std::string(text) + ": " + refusal;
}

// Polls of the counter before a waiter sleeps: a peer that answers at once is seen
// without a system call.
constexpr int kSpinRounds = 64;

// The timeout is relative. Callers ignore the return value: a wake, a timeout, a signal or an
// already changed counter all lead them to read the counter again.
long Futex(std::atomic<std::uint32_t>* address, int op, std::uint32_t value, const timespec* timeout)
{
    // The counter lives in memory shared between processes: no FUTEX_PRIVATE_FLAG.
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(address), op, value, timeout, nullptr, 0);
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

std::uint32_t IpcTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Computed in 64 bits and then cut to 32, so 4294968 s gives 4294968000 - 4294967296 = 704.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

void SetIpcDebugSink(IpcDebugSink sink)
{
    g_debugSink = sink;
}

void IpcDebugMessage(const std::string& text)
{
    // The local copy makes the null test and the call use the same pointer.
    if (IpcDebugSink sink = g_debugSink)
        sink(text.c_str());
}

// ---------------------------------------------------------------------------
// NamedMutex

NamedMutex::NamedMutex(IpcCreate, const std::string& name, bool) : name_(name), owner_(true)
{
    // Listed before the object exists, so a process killed between the two steps leaves nothing
    // unlisted. A throwing constructor runs no destructor, hence the explicit Drop on failure.
    OwnedSharedObjects::Add(SharedObjectName('m', name));
    if (!mutex_.CreateFresh(name)) {
        OwnedSharedObjects::Drop(SharedObjectName('m', name));
        throw std::runtime_error(WithRefusal("Cannot create NamedMutex", mutex_.Refusal()));
    }
}

NamedMutex::NamedMutex(IpcOpen, const std::string& name, bool) : name_(name), owner_(false)
{
    if (!mutex_.Attach(name))
        throw std::runtime_error(WithRefusal("Cannot open NamedMutex", mutex_.Refusal()));
}

NamedMutex::~NamedMutex()
{
    mutex_.Close();
    if (owner_)
        removeName();
}

void NamedMutex::removeName()
{
    SharedMutex::Remove(name_);
    OwnedSharedObjects::Drop(SharedObjectName('m', name_));
}

// The early return keeps the list in step with owner_: an entry is added or dropped only when
// ownership really changes.
void NamedMutex::setOwner(bool owner)
{
    if (owner == owner_)
        return;
    owner_ = owner;
    OwnedSharedObjects::SetListed(SharedObjectName('m', name_), owner);
}

void NamedMutex::lock()
{
    // A holder that died mid-change hands the lock on; the queue's own checks keep
    // a half-written header from being trusted beyond its bounds. A lock that stays
    // taken for good (its object rewritten, a holder that hangs) is a damaged channel.
    const std::uint32_t start = IpcTickCount();
    // Round 0 does not block; later rounds wait up to 250 ms each. The 10000 ms limit is tested
    // after an attempt, so a lock obtained in the last slice still counts.
    for (int round = 0;; ++round) {
        // Mostly free: a try first, waits in slices only when it is taken. Each looks
        // at the lock's object first and fails with EIO when it is damaged.
        const SharedLockResult result = round == 0 ? mutex_.TryLock() : mutex_.LockFor(kDamageCheckMs);
        if (IsHeld(result))
            return;
        // Results that are neither held nor Failed mean the lock is still taken, and the loop goes
        // on.
        if (result == SharedLockResult::Failed) {
            if (mutex_.LastError() == EIO)
                throw ChannelDamagedException();
            throw std::runtime_error("Cannot lock NamedMutex");
        }
        if (IpcTicksSince(start) >= std::uint32_t(kQueueLockLimitMs))
            throw ChannelDamagedException();
    }
}

void NamedMutex::unlock()
{
    mutex_.Unlock();
}

// ---------------------------------------------------------------------------
// IPCMemoryBuffer

IPCMemoryBuffer::IPCMemoryBuffer(bool counter) : counter_(counter) {}

IPCMemoryBuffer::IPCMemoryBuffer(const std::string& baseName, const std::string& suffix, std::uint32_t payloadSize,
                                 bool counter)
    : counter_(counter), baseName_(baseName), payloadSize_(payloadSize), creating_(true), suffix_(suffix)
{
    create();
}

IPCMemoryBuffer::~IPCMemoryBuffer()
{
    release();
}

void IPCMemoryBuffer::release()
{
    // mapped_ makes a second call harmless. fullName_ and payloadSize_ survive the release, and
    // create() relies on that.
    if (mapped_) {
        segment_.Detach();
        mapped_ = false;
        if (creating_)
            removeName();
    }
}

void IPCMemoryBuffer::removeName()
{
    if (fullName_.empty())
        return;
    SharedSegment::Remove(fullName_);
    OwnedSharedObjects::Drop(SharedObjectName('s', fullName_));
}

void IPCMemoryBuffer::setCreating(bool creating)
{
    if (creating == creating_)
        return;
    creating_ = creating;
    // An unmapped buffer has no object to list; create() lists the block when it makes one.
    if (mapped_)
        OwnedSharedObjects::SetListed(SharedObjectName('s', fullName_), creating);
}

bool IPCMemoryBuffer::intact() const
{
    // The segment is checked before its header is read, because touching pages beyond the end of a
    // shrunk object raises SIGBUS.
    if (!mapped_ || !segment_.Intact())
        return false;
    std::uint32_t header = 0;
    std::memcpy(&header, segment_.Data(), 4);
    return header == payloadSize_;
}

void IPCMemoryBuffer::checkIntact() const
{
    if (!intact())
        throw ChannelDamagedException();
}

// Skips the 4-byte size header. The pointer goes stale after release(), open(), create() or a
// growing ensureSize().
std::uint8_t* IPCMemoryBuffer::data() const
{
    return mapped_ ? static_cast<std::uint8_t*>(segment_.Data()) + 4 : nullptr;
}

void IPCMemoryBuffer::open(const std::string& name)
{
    if (creating_)
        return;
    release();
    fullName_ = name;
    create();
}

void IPCMemoryBuffer::create()
{
    // Must come before fullName_ changes, since release() removes the old block by that name.
    release();
    if (creating_) {
        fullName_ = baseName_ + suffix_;
        // With base "a" and suffix "b" the blocks are named "ab0", "ab1" and so on, so a remade
        // block does not take the name of its predecessor.
        if (counter_)
            fullName_ += std::to_string(nameCounter_++);
        // Leaves room for the 4-byte header within 32 bits.
        if (payloadSize_ > UINT32_MAX - 4)
            throw InterProcessException(kCannotCreateMapping);
        // Whatever holds the name now (a dead run's block, or anyone's) is not ours
        // to share: the name is removed and the block made exclusively.
        const std::string systemName = SharedObjectName('s', fullName_);
        OwnedSharedObjects::Add(systemName);
        SharedSegment::Remove(fullName_);
        if (!segment_.Create(fullName_, std::size_t(payloadSize_) + 4)) {
            OwnedSharedObjects::Drop(systemName);
            throw InterProcessException(WithRefusal(kCannotCreateMapping, segment_.Refusal()));
        }
        // Set only once the segment exists, so release() after a failed creation neither detaches
        // nor removes anything.
        mapped_ = true;
        std::memcpy(segment_.Data(), &payloadSize_, 4);
        return;
    }
    if (!segment_.Open(fullName_))
        throw InterProcessException(WithRefusal(kCannotCreateMapping, segment_.Refusal()));
    std::uint32_t header = 0;
    if (segment_.Size() >= 4)
        std::memcpy(&header, segment_.Data(), 4);
    // The size test comes first so that the subtraction cannot go below zero. A block of 4096
    // bytes accepts a header up to 4092; a smaller value is fine and becomes the payload size.
    if (segment_.Size() < 4 || header > segment_.Size() - 4) {
        segment_.Detach();
        throw InterProcessException(kCannotMapView);
    }
    // From here on this copy is what intact() compares the shared header with.
    payloadSize_ = header;
    mapped_ = true;
}

// Grows to exactly byteCount: with a payload of 100, asking for 100 changes nothing and asking for
// 101 makes a new block. The old contents are not copied, and peers keep the old block until they
// open the new one.
bool IPCMemoryBuffer::ensureSize(std::int64_t byteCount)
{
    if (!creating_ || byteCount <= std::int64_t(payloadSize_))
        return false;
    if (byteCount > std::int64_t(UINT32_MAX - 4))
        throw InterProcessException(kCannotCreateMapping);
    release();
    payloadSize_ = static_cast<std::uint32_t>(byteCount);
    create();
    return true;
}

// ---------------------------------------------------------------------------
// NamedCondition

NamedCondition::NamedCondition(IpcCreate, const std::string& name) : buffer_(name, std::string(), 4, false) {}

NamedCondition::NamedCondition(IpcOpen, const std::string& name) : buffer_(false)
{
    buffer_.open(name);
    if (buffer_.size() < 4)
        throw InterProcessException(kCannotMapView);
}

std::atomic<std::uint32_t>* NamedCondition::counter() const
{
    // The counter is laid over raw shared bytes, so the atomic must be exactly 4 bytes and need no
    // lock, which would not work across processes.
    static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free);
    return reinterpret_cast<std::atomic<std::uint32_t>*>(buffer_.data());
}

std::uint32_t NamedCondition::value() const
{
    buffer_.checkIntact();
    return counter()->load(std::memory_order_acquire);
}

void NamedCondition::setOwner(bool owner)
{
    buffer_.setCreating(owner);
}

void NamedCondition::notify()
{
    // Its caller has looked at the counter's block under the queue's lock already.
    counter()->fetch_add(1, std::memory_order_acq_rel);
    // Senders and receivers sleep on the same counter, so everyone is woken; waking one could pick
    // a waiter this change does not help. The increment comes first, so a peer about to sleep
    // finds the value changed and returns at once.
    Futex(counter(), FUTEX_WAKE, INT_MAX, nullptr);
}

bool NamedCondition::timedWait(int timeoutMs, IMutex& mutex)
{
    const std::uint32_t start = IpcTickCount();
    const std::uint32_t timeout = static_cast<std::uint32_t>(std::max(timeoutMs, 0));
    std::atomic<std::uint32_t>* c = counter();
    buffer_.checkIntact();
    // Read while the mutex is still held. A change made after the unlock therefore differs from
    // this value and cannot be missed.
    const std::uint32_t noted = c->load(std::memory_order_acquire);
    mutex.unlock();
    bool changed = false;
    // Runs even with a timeout of 0, so such a call still gives the mutex up briefly and can see a
    // change.
    for (int i = 0; i < kSpinRounds && !changed; ++i) {
        CpuRelax();
        changed = c->load(std::memory_order_acquire) != noted;
    }
    bool intact = true;
    while (!changed) {
        const std::uint32_t elapsed = IpcTicksSince(start);
        // Tested before the subtraction below, which would wrap if elapsed exceeded timeout.
        if (elapsed >= timeout)
            break;
        // Slices, so that a counter block shrunk during the wait is seen soon.
        const std::uint32_t left = std::min(timeout - elapsed, std::uint32_t(kDamageCheckMs));
        // A slice is at most 250 ms, for example 0 s and 250000000 ns.
        timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        Futex(c, FUTEX_WAIT, noted, &wait);
        // Checked before the counter is loaded again, because that load touches the shared page.
        intact = buffer_.intact();
        if (!intact)
            break;
        changed = c->load(std::memory_order_acquire) != noted;
    }
    // Taken again before the damage is reported: the caller's IpcLock unlocks during unwinding and
    // must find the mutex held.
    mutex.lock();
    if (!intact)
        throw ChannelDamagedException();
    return changed;
}

// ---------------------------------------------------------------------------
// MessageQueue

struct MessageQueue::Header
{
    // These three fields open the payload; the slot flags start right behind them at offset 12.
    std::int32_t maxMessages;
    std::int32_t messageSize;
    std::int32_t readIndex;
};
static_assert(sizeof(std::int32_t) * 3 == 12);

namespace {

// Each slot needs its bytes plus a 4-byte flag: 4 messages of 100 bytes take 4 * 104 + 12 = 428.
// In 64 bits even the largest int32 values read from a header cannot overflow.
std::int64_t QueuePayloadSize(std::int64_t maxMessages, std::int64_t messageSize)
{
    return maxMessages * (messageSize + 4) + 12;
}

} // namespace

MessageQueue::MessageQueue(IpcCreate, const std::string& name, int maxMessages, int messageSize)
    : owner_(true), name_(name), mutexName_(name + "mutex"), conditionName_(name + "cond")
{
    // The cap of 2^30 bytes keeps the size within the 32-bit payload size passed below.
    if (maxMessages < 1 || messageSize < 4 || QueuePayloadSize(maxMessages, messageSize) > (1 << 30))
        throw InterProcessException(kCannotCreateMapping);
    mutex_ = std::make_shared<NamedMutex>(kIpcCreate, mutexName_);
    condition_ = std::make_shared<NamedCondition>(kIpcCreate, conditionName_);
    // Held while the block is made and filled, so an opener that arrives now waits and then finds
    // a complete header and cleared flags.
    IpcLock lock(*mutex_);
    block_ = std::make_shared<IPCMemoryBuffer>(name, std::string(),
                                               std::uint32_t(QueuePayloadSize(maxMessages, messageSize)), false);
    maxMessages_ = maxMessages;
    messageSize_ = messageSize;
    Header* h = header();
    h->maxMessages = maxMessages;
    h->messageSize = messageSize;
    h->readIndex = 0;
    std::fill_n(slotFull(), maxMessages, 0);
}

MessageQueue::MessageQueue(IpcOpen, const std::string& name)
    : owner_(false), name_(name), mutexName_(name + "mutex"), conditionName_(name + "cond")
{
    mutex_ = std::make_shared<NamedMutex>(kIpcOpen, mutexName_);
    condition_ = std::make_shared<NamedCondition>(kIpcOpen, conditionName_);
    IpcLock lock(*mutex_);
    block_ = std::make_shared<IPCMemoryBuffer>(false);
    block_->open(name);
    // The header may be read only when its 12 bytes are there.
    if (block_->size() < 12)
        throw InterProcessException(kCannotMapView);
    const Header* h = header();
    // The layout is taken from the header once; a header that does not describe
    // exactly this block is not a queue.
    if (h->maxMessages < 1 || h->messageSize < 4 ||
        QueuePayloadSize(h->maxMessages, h->messageSize) != std::int64_t(block_->size()))
        throw InterProcessException(kCannotMapView);
    maxMessages_ = h->maxMessages;
    messageSize_ = h->messageSize;
}

MessageQueue::~MessageQueue() = default;

// Block, mutex and counter change owner together, so one process is responsible for all three
// names.
void MessageQueue::setOwner(bool owner)
{
    owner_ = owner;
    block_->setCreating(owner);
    mutex_->setOwner(owner);
    condition_->setOwner(owner);
}

void MessageQueue::removeNames()
{
    block_->removeName();
    mutex_->removeName();
    condition_->removeName();
}

void MessageQueue::verifyLocked() const
{
    // Comes first because header() and slotFull() point into the block being checked.
    if (!block_->intact() || !condition_->intact())
        throw ChannelDamagedException();
    const Header* h = header();
    // Compared with the layout noted at construction, so a rewritten header cannot move the slot
    // addresses.
    if (h->maxMessages != maxMessages_ || h->messageSize != messageSize_ || h->readIndex < 0 ||
        h->readIndex >= maxMessages_)
        throw ChannelDamagedException();
    // The full slots form one run from the read index; every flag is 0 or 1.
    const std::int32_t* full = slotFull();
    // With 4 slots and read index 2, flags {1, 0, 1, 1} read 1, 1, 1, 0 from there and pass. Flags
    // {1, 1, 1, 0} read 1, 0, 1 and fail at the full slot after a gap.
    bool inRun = true;
    for (int i = 0; i < maxMessages_; ++i) {
        const std::int32_t flag = full[(h->readIndex + i) % maxMessages_];
        if (flag != 0 && flag != 1)
            throw ChannelDamagedException();
        if (flag == 0)
            inRun = false;
        else if (!inRun)
            throw ChannelDamagedException();
    }
}

void MessageQueue::verify()
{
    IpcLock lock(*mutex_);
    verifyLocked();
}

MessageQueue::Header* MessageQueue::header() const
{
    return reinterpret_cast<Header*>(block_->data());
}

std::int32_t* MessageQueue::slotFull() const
{
    return reinterpret_cast<std::int32_t*>(block_->data() + 12);
}

// The slots follow the flags: with 4 slots of 100 bytes, slot 1 starts at payload offset 12 + 16 +
// 100 = 128.
std::uint8_t* MessageQueue::slot(int k) const
{
    return block_->data() + 12 + 4 * std::size_t(maxMessages_) + std::size_t(k) * std::size_t(messageSize_);
}

int MessageQueue::readIndex() const
{
    const std::int32_t r = header()->readIndex;
    // The field is read from shared memory again after verifyLocked(), so the range is enforced on
    // the very value used for addressing.
    return (r >= 0 && r < maxMessages_) ? r : 0;
}

bool MessageQueue::placeMessage(const void* data, std::size_t length)
{
    const int start = readIndex();
    std::int32_t* full = slotFull();
    for (int i = 0; i < maxMessages_; ++i) {
        // Full slots run on from the read index, so the first free one is the tail and messages
        // stay in order. With 4 slots, read index 2 and slots 2 and 3 full, the message goes into
        // slot 0.
        const int k = (start + i) % maxMessages_;
        if (full[k] == 0) {
            // A longer message is cut without an error; a shorter one is padded with zeros so no
            // bytes of an earlier message remain.
            const std::size_t n = std::min(length, std::size_t(messageSize_));
            std::memcpy(slot(k), data, n);
            if (n < std::size_t(messageSize_))
                std::memset(slot(k) + n, 0, std::size_t(messageSize_) - n);
            // Marked full only after the copy, so a sender that dies while copying leaves the slot
            // free.
            full[k] = 1;
            condition_->notify();
            return true;
        }
    }
    return false;
}

bool MessageQueue::takeMessage(void* buffer, std::size_t length)
{
    const int r = readIndex();
    std::int32_t* full = slotFull();
    // The run of full slots starts at the read index, so an empty slot here means an empty queue.
    if (full[r] != 1)
        return false;
    // A buffer smaller than the slot receives the beginning and the rest is lost, since the slot
    // is freed anyway.
    const std::size_t n = std::min(length, std::size_t(messageSize_));
    std::memcpy(buffer, slot(r), n);
    if (n < length)
        std::memset(static_cast<std::uint8_t*>(buffer) + n, 0, length - n);
    // Waking waiters before the slot is freed is harmless: they need the mutex, still held here,
    // before they can look.
    condition_->notify();
    full[r] = 0;
    header()->readIndex = (r + 1) % maxMessages_;
    return true;
}

bool MessageQueue::send(const void* data, std::size_t length, int timeoutMs)
{
    IpcLock lock(*mutex_);
    verifyLocked();
    if (placeMessage(data, length))
        return true;
    // Waits again after a change that freed nothing (another thread of this process
    // took the slot first), until the time is up: a sender that gives up early would
    // break the channel for nothing.
    const std::uint32_t start = IpcTickCount();
    const std::uint32_t timeout = static_cast<std::uint32_t>(std::max(timeoutMs, 0));
    // The body runs at least once, so a timeout of 0 still lets a receiver in for a moment before
    // the send fails.
    do {
        condition_->timedWait(waitSlice(start, timeout), *mutex_);
        verifyLocked();
        if (placeMessage(data, length))
            return true;
    } while (IpcTicksSince(start) < timeout);
    return false;
}

// The inner minimum stops the unsigned difference from wrapping. With a timeout of 600 ms the
// slice is 250 at the start, 100 after 500 ms and 0 after 700 ms.
int MessageQueue::waitSlice(std::uint32_t start, std::uint32_t timeout)
{
    // The queue's objects are looked at again after each slice.
    return int(std::min(timeout - std::min(timeout, IpcTicksSince(start)), std::uint32_t(kDamageCheckMs)));
}

bool MessageQueue::tryReceive(void* buffer, std::size_t length)
{
    IpcLock lock(*mutex_);
    verifyLocked();
    return takeMessage(buffer, length);
}

bool MessageQueue::timedReceive(void* buffer, std::size_t length, int timeoutMs)
{
    if (tryReceive(buffer, length))
        return true;
    IpcLock lock(*mutex_);
    verifyLocked();
    // A message may have arrived between the two locks.
    if (takeMessage(buffer, length))
        return true;
    // One wait for a change, in slices.
    const std::uint32_t start = IpcTickCount();
    const std::uint32_t timeout = static_cast<std::uint32_t>(std::max(timeoutMs, 0));
    bool changed = false;
    // Unlike send(), this stops at the first counter change. If another receiver took the message,
    // the result is false before timeoutMs is up.
    do {
        changed = condition_->timedWait(waitSlice(start, timeout), *mutex_);
        verifyLocked();
    } while (!changed && IpcTicksSince(start) < timeout);
    return changed && takeMessage(buffer, length);
}

int MessageQueue::pending()
{
    IpcLock lock(*mutex_);
    verifyLocked();
    int n = 0;
    const std::int32_t* full = slotFull();
    // Counts flags over the whole ring; the read index does not matter for a total.
    for (int i = 0; i < maxMessages_; ++i)
        n += full[i] == 1 ? 1 : 0;
    return n;
}
