/*
 * Runs queues, shared blocks and named conditions through ordinary use, growth, hand-over and
 * deliberate damage. In most of the tests a creator and an opener of the same key live in this one
 * process and stand in for the two peers; the creator has to come first, since opening does not
 * make an object. Helpers look at the objects from outside, by path or by their own descriptor, so
 * the tests check what the system holds as well as what the classes report. Where a second thread
 * takes part, it is joined before its result is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ipc/InterProcess.h"
#include "ipc/Messages.h"

namespace {

// The process id keeps two runs of the tests at the same time apart: Key("order") in process 1234
// gives "ipctest-order-1234". Within one run the same word gives the same key, so each test has to
// choose its own words.
std::string Key(const char* what)
{
    return std::string("ipctest-") + what + "-" + std::to_string(getpid());
}

// Asks the file system instead of opening the object, so the check cannot create or map anything.
// The system name goes straight behind /dev/shm and therefore has to bring its own leading slash.
// Kind 's' is a block or a counter, 'm' a mutex.
bool SegmentExists(const std::string& key, char kind = 's')
{
    struct stat info{};
    return stat(("/dev/shm" + SharedObjectName(kind, key)).c_str(), &info) == 0;
}

// The mask drops the file type bits, leaving the permissions alone. The result of stat is not
// looked at: for a missing object the zeroed struct gives mode 0, which differs from the 0600 a
// test expects.
mode_t SegmentMode(const std::string& key)
{
    struct stat info{};
    stat(("/dev/shm" + SharedObjectName('s', key)).c_str(), &info);
    return info.st_mode & 0777;
}

// Eight bytes with the selector in front, so it fits even the 16-byte slots of the smallest queue
// used here.
struct Slot
{
    std::int32_t selector;
    std::int32_t value;
};

// What another process of the user can do to a queue's objects (kind and key as
// SharedObjectName takes them).
void Shrink(char kind, const std::string& key, off_t size)
{
    // Works through a descriptor of its own, so the mappings the queue already has stay in place
    // while the object behind them gets shorter. ASSERT_GE leaves only this helper, not the test
    // that called it.
    const int fd = shm_open(SharedObjectName(kind, key).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
}
void Overwrite(char kind, const std::string& key, off_t at, std::int32_t value)
{
    // Writes four bytes at a byte offset without taking the queue's lock, as a process that
    // ignores the protocol would.
    const int fd = shm_open(SharedObjectName(kind, key).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, &value, 4, at), 4);
    close(fd);
}

// Until the thread sleeps in the kernel's futex wait (as /proc tells; where it does
// not, at once).
void WaitUntilAsleepInFutex(pid_t thread)
{
    // The first field of this file is the number of the system call the thread is blocked in. A
    // read that yields no number ends the wait.
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    for (;;) {
        std::ifstream file(path);
        long number = -1;
        if (!(file >> number))
            return;
        if (number == SYS_futex)
            return;
        std::this_thread::yield();
    }
}

} // namespace

// With four slots the rounds go like this: round 0 puts in 3 and takes 2, leaving 1; round 1 puts
// in 3 more, which fills the ring, and leaves 2; from round 2 on only 2 fit. That makes 14
// messages sent and 12 taken in the loop, so the read index goes round the ring three times.
TEST(MessageQueue, KeepsOrderAcrossTheWrapOfTheRing)
{
    const std::string name = Key("order");
    MessageQueue writer(kIpcCreate, name, 4, 768);
    MessageQueue reader(kIpcOpen, name);
    EXPECT_EQ(reader.maxMessages(), 4);
    EXPECT_EQ(reader.messageSize(), 768);
    int next = 0, expected = 0;
    // Three in, two out, repeatedly: the read index passes the end of the ring.
    for (int round = 0; round < 6; ++round) {
        // The test of pending() is needed because send has a time-out of 0 and would fail on a
        // full ring, which ASSERT_TRUE would report as an error.
        for (int i = 0; i < 3 && reader.pending() < 4; ++i) {
            const Slot s{33, next++};
            ASSERT_TRUE(writer.send(&s, sizeof s, 0));
        }
        for (int i = 0; i < 2; ++i) {
            Slot got{};
            ASSERT_TRUE(reader.tryReceive(&got, sizeof got));
            EXPECT_EQ(got.value, expected++);
        }
    }
    // Takes the 2 messages the rounds left over. That expected then equals next shows that none
    // was lost or delivered twice.
    Slot got{};
    while (reader.tryReceive(&got, sizeof got))
        EXPECT_EQ(got.value, expected++);
    EXPECT_EQ(expected, next);
    EXPECT_FALSE(reader.timedReceive(&got, sizeof got, 0));
}

// Two slots are enough to fill the queue with a and b, so that c has to wait for room.
TEST(MessageQueue, FullQueueWaitsForASlot)
{
    const std::string name = Key("full");
    MessageQueue writer(kIpcCreate, name, 2, 16);
    MessageQueue reader(kIpcOpen, name);
    const Slot a{1, 1}, b{1, 2}, c{1, 3};
    ASSERT_TRUE(writer.send(&a, sizeof a, 0));
    ASSERT_TRUE(writer.send(&b, sizeof b, 0));
    // No reader: time-out 0 yields once and gives up; nothing was written.
    EXPECT_FALSE(writer.send(&c, sizeof c, 0));
    EXPECT_EQ(reader.pending(), 2);

    // A reader that takes one during the wait lets the message in behind the run.
    std::thread taker([&] {
        // Polls instead of waiting, so the only operation that sleeps on the queue in this part is
        // the send under test.
        Slot got{};
        while (!reader.tryReceive(&got, sizeof got))
            std::this_thread::yield();
        EXPECT_EQ(got.value, 1);
    });
    // EXPECT and not ASSERT: leaving the test here with the thread still joinable would end the
    // whole process through std::terminate.
    EXPECT_TRUE(writer.send(&c, sizeof c, 5000));
    taker.join();
    // The message c went into the slot that a had left, in front of b in memory, and still has to
    // come out after b.
    Slot got{};
    ASSERT_TRUE(reader.tryReceive(&got, sizeof got));
    EXPECT_EQ(got.value, 2);
    ASSERT_TRUE(reader.tryReceive(&got, sizeof got));
    EXPECT_EQ(got.value, 3);
}

TEST(MessageQueue, TimedReceiveWakesForAMessageFromAnotherThread)
{
    const std::string name = Key("wake");
    MessageQueue writer(kIpcCreate, name, 10, 768);
    MessageQueue reader(kIpcOpen, name);
    std::thread sender([&] {
        const Slot s{22, 7};
        writer.send(&s, sizeof s, 1000);
    });
    Slot got{};
    bool received = false;
    // Up to fifty waits of a second each, so a sender that starts late does not fail the test. If
    // it posts before the first wait begins, that wait finds the message already in the queue.
    for (int i = 0; i < 50 && !received; ++i)
        received = reader.timedReceive(&got, sizeof got, 1000);
    // Joined before the assertion, because a failed ASSERT_TRUE returns and would destroy a
    // joinable thread.
    sender.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(got.selector, 22);
    EXPECT_EQ(got.value, 7);
}

TEST(MessageQueue, OpeningBeforeTheCreatorFailsWithTheMutexText)
{
    // The text names the mutex because that is the object whose opening fails first when nothing
    // of the queue exists. The check after it makes sure the failed attempt left no block behind.
    try {
        MessageQueue queue(kIpcOpen, Key("absent"));
        FAIL() << "opened a queue nobody made";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot open NamedMutex");
    }
    EXPECT_FALSE(SegmentExists(Key("absent")));
}

TEST(MessageQueue, CreatingNeverReusesAnExistingQueue)
{
    const std::string name = Key("fresh");
    auto first = std::make_unique<MessageQueue>(kIpcCreate, name, 10, 768);
    MessageQueue oldReader(kIpcOpen, name);
    const Slot s{4, 1};
    ASSERT_TRUE(first->send(&s, sizeof s, 0));
    // Without ownership the names stay when the writer goes, so the next creation meets a name
    // that is already taken. That is the case under test.
    first->setOwner(false);
    first.reset();

    // A new queue of the same name is a new object: the message of the old one is
    // not in it, and the old one's peer is not disturbed by it.
    MessageQueue second(kIpcCreate, name, 10, 768);
    MessageQueue newReader(kIpcOpen, name);
    Slot got{};
    EXPECT_FALSE(newReader.tryReceive(&got, sizeof got));
    // The old reader still maps the earlier object. Shared memory whose name is gone lives on as
    // long as something maps it, so the unread message is still counted there.
    EXPECT_EQ(oldReader.pending(), 1);
    // Only the user who made the queue may read or write it.
    EXPECT_EQ(SegmentMode(name), 0600u);
}

TEST(MessageQueue, OwnerRemovesItsNamesUnlessHandedOver)
{
    const std::string kept = Key("kept"), gone = Key("gone");
    {
        // Both queues end with this block; the only difference between them is the owner flag, so
        // what remains afterwards is due to it alone.
        MessageQueue a(kIpcCreate, gone, 10, 768);
        MessageQueue b(kIpcCreate, kept, 10, 768);
        b.setOwner(false);
        EXPECT_TRUE(SegmentExists(gone));
    }
    // One queue consists of three named objects: the block under the key itself, the counter under
    // the key plus "cond", and the mutex under the key plus "mutex" with kind 'm'. A removal has
    // to reach each of them.
    EXPECT_FALSE(SegmentExists(gone));
    EXPECT_FALSE(SegmentExists(gone + "cond"));
    EXPECT_FALSE(SegmentExists(gone + "mutex", 'm'));
    EXPECT_TRUE(SegmentExists(kept));
    {
        // Taking ownership over (an opener made owner) removes them in its turn.
        MessageQueue c(kIpcOpen, kept);
        c.setOwner(true);
    }
    EXPECT_FALSE(SegmentExists(kept));
    EXPECT_FALSE(SegmentExists(kept + "mutex", 'm'));
}

TEST(IPCMemoryBuffer, CounterNamesAndGrowth)
{
    const std::string base = Key("buf");
    IPCMemoryBuffer buffer(base, "X", 100, true);
    // The full name is base, suffix and a counter that starts at 0 and goes up with each new
    // block, here X0 and then X1.
    EXPECT_EQ(buffer.fullName(), base + "X0");
    EXPECT_EQ(buffer.size(), 100u);
    std::uint32_t header = 0;
    // The block's size stands in the four bytes just in front of data(), so data() does not point
    // at the start of the mapping.
    std::memcpy(&header, buffer.data() - 4, 4);
    EXPECT_EQ(header, 100u);

    // A block that is already large enough stays as it is, name included. Only a result of true
    // means there is a new block, which a reader has to open under its new name.
    EXPECT_FALSE(buffer.ensureSize(100));
    EXPECT_EQ(buffer.fullName(), base + "X0");
    EXPECT_TRUE(buffer.ensureSize(6000000));
    EXPECT_EQ(buffer.fullName(), base + "X1");
    EXPECT_EQ(buffer.size(), 6000000u);
    EXPECT_FALSE(SegmentExists(base + "X0")); // the old block's name went with it

    IPCMemoryBuffer reader(false);
    reader.open(base + "X1");
    EXPECT_EQ(reader.size(), 6000000u);
    // The last byte of the block: writing it here and reading it through the other mapping shows
    // that both ends reach the full 6000000 bytes.
    buffer.data()[5999999] = 0x5a;
    EXPECT_EQ(reader.data()[5999999], 0x5a);
    EXPECT_FALSE(reader.ensureSize(1 << 24)); // an opener never grows a block
}

TEST(IPCMemoryBuffer, OpenFailuresCarryTheirTexts)
{
    // The same reader serves both failures, so the second open also shows that a failed one leaves
    // the object usable.
    IPCMemoryBuffer reader(false);
    try {
        reader.open(Key("nothing"));
        FAIL();
    } catch (const InterProcessException& e) {
        EXPECT_STREQ(e.what(), "IPC cannot create file mapping");
    }
    // A header claiming more than the block holds is not trusted.
    const std::string name = Key("liar");
    IPCMemoryBuffer block(name, "", 64, false);
    // Claims 1048576 bytes for a block made with 64. Believing it would let the reader run far
    // past the end of the object.
    const std::uint32_t lie = 1u << 20;
    std::memcpy(block.data() - 4, &lie, 4);
    try {
        reader.open(name);
        FAIL();
    } catch (const InterProcessException& e) {
        EXPECT_STREQ(e.what(), "IPC cannot map view of file");
    }
    // After the failed open the reader holds neither a mapping nor a size, so a caller cannot go
    // on with half a block.
    EXPECT_EQ(reader.data(), nullptr);
    EXPECT_EQ(reader.size(), 0u);
}

TEST(NamedCondition, TimedWaitTimesOutWithoutAChangeAndSeesOne)
{
    const std::string name = Key("cond");
    NamedCondition condition(kIpcCreate, name);
    NamedCondition peer(kIpcOpen, name);
    Mutex mutex;
    // The caller holds the mutex around timedWait, which releases it while waiting and has it
    // again on return. The thread below depends on this: it cannot lock, and so cannot notify,
    // until a wait has begun.
    mutex.lock();
    EXPECT_FALSE(condition.timedWait(0, mutex));
    EXPECT_FALSE(condition.timedWait(20, mutex));
    // As a real peer does: the notice under the mutex, so it cannot come before the
    // wait below has begun (a notice nobody waits for is not kept, as with any
    // condition variable).
    std::thread bump([&] {
        mutex.lock();
        peer.notify();
        mutex.unlock();
    });
    bool changed = false;
    // A wait may run out before the other thread has got as far as its notice, so it is repeated
    // up to fifty times.
    for (int i = 0; i < 50 && !changed; ++i)
        changed = condition.timedWait(1000, mutex);
    bump.join();
    mutex.unlock();
    EXPECT_TRUE(changed);
    // The condition counts its notices: the waits that timed out added nothing, the single notify
    // made it 1.
    EXPECT_EQ(condition.value(), 1u);
}

// Each kind of damage gets a fresh queue, and each operation has to find it by itself. One message
// goes through before the damage, so a later failure cannot come from a queue that never worked.
TEST(MessageQueue, DamagedObjectsFailEveryOperationWithTheChannelsError)
{
    // Offsets in the queue's block: the size header, then maxMessages, messageSize,
    // readIndex and the slot flags.
    struct Damage
    {
        const char* what;
        std::function<void(const std::string&)> apply;
    };
    // The fields are four bytes each, so the flag of slot n is at 16 + 4 * n. With ten slots a
    // read index of 10 is just out of range. After the one message the read index is 1 and every
    // slot is free; a full slot 3, at byte 28, behind the free slots 1 and 2 breaks the rule that
    // the full slots form one run from the read index.
    const Damage damages[] = {
        {"block shrunk", [](const std::string& n) { Shrink('s', n, 16); }},
        {"counter shrunk", [](const std::string& n) { Shrink('s', n + "cond", 0); }},
        {"lock shrunk", [](const std::string& n) { Shrink('m', n + "mutex", 0); }},
        {"lock's head rewritten", [](const std::string& n) { Overwrite('m', n + "mutex", 0, 0); }},
        {"size header rewritten", [](const std::string& n) { Overwrite('s', n, 0, 5); }},
        {"slot count rewritten", [](const std::string& n) { Overwrite('s', n, 4, 11); }},
        {"read index out of range", [](const std::string& n) { Overwrite('s', n, 12, 10); }},
        {"a flag neither 0 nor 1", [](const std::string& n) { Overwrite('s', n, 16, 7); }},
        {"a full slot after a free one", [](const std::string& n) { Overwrite('s', n, 16 + 4 * 3, 1); }},
    };
    int index = 0;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // The running number gives every case its own objects, so damage from one cannot reach the
        // next.
        const std::string name = Key("damaged") + "-" + std::to_string(index++);
        MessageQueue writer(kIpcCreate, name, 10, 768);
        MessageQueue reader(kIpcOpen, name);
        const Slot s{3, 1};
        ASSERT_TRUE(writer.send(&s, sizeof s, 0));
        Slot got{};
        ASSERT_TRUE(reader.tryReceive(&got, sizeof got));
        damage.apply(name);
        EXPECT_THROW(reader.tryReceive(&got, sizeof got), ChannelDamagedException);
        // With ten minutes allowed, an operation that slept instead of looking at the objects
        // first would show as a stalled test.
        EXPECT_THROW(reader.timedReceive(&got, sizeof got, 600000), ChannelDamagedException);
        EXPECT_THROW(writer.send(&s, sizeof s, 600000), ChannelDamagedException);
        EXPECT_THROW(writer.verify(), ChannelDamagedException);
    }
}

TEST(MessageQueue, AWaitEndsWhenItsObjectsAreDamagedMeanwhile)
{
    // The word is used twice: it makes the key unique and it picks the object to shrink. For
    // "cond" the queue's key ends in "cond" and its counter's in "condcond"; the empty word picks
    // the block itself.
    for (const char* object : {"cond", ""}) {
        SCOPED_TRACE(object);
        const std::string name = Key("wait-damaged") + object;
        MessageQueue writer(kIpcCreate, name, 10, 768);
        MessageQueue reader(kIpcOpen, name);
        std::string outcome;
        std::atomic<pid_t> waiter{0};
        // Waits for a message that never comes; the counter or the block goes from
        // under it while it sleeps.
        std::thread waiting([&] {
            // The kernel's thread id is what /proc lists under task; std::thread's own id would
            // not lead there.
            waiter = pid_t(syscall(SYS_gettid));
            Slot got{};
            try {
                outcome = reader.timedReceive(&got, sizeof got, 600000) ? "received" : "timed out";
            } catch (const ChannelDamagedException&) {
                outcome = "damaged";
            }
        });
        while (waiter == 0)
            std::this_thread::yield();
        WaitUntilAsleepInFutex(waiter);
        Shrink('s', name + object, 0);
        // The join comes before outcome is read, which is why the string needs no lock.
        waiting.join();
        EXPECT_EQ(outcome, "damaged");
    }
}

TEST(IPCMemoryBuffer, ABlockShrunkOrRewrittenIsNotIntact)
{
    const std::string name = Key("intact");
    IPCMemoryBuffer block(name, "", 8192, false);
    IPCMemoryBuffer reader(false);
    reader.open(name);
    EXPECT_TRUE(reader.intact());
    EXPECT_NO_THROW(block.checkIntact());
    // The header now says 4096 while both ends mapped 8192. intact() tells this by its result,
    // checkIntact() by throwing.
    Overwrite('s', name, 0, 4096);
    EXPECT_FALSE(reader.intact());
    EXPECT_THROW(block.checkIntact(), ChannelDamagedException);
    // With the right value back, the block counts as intact again: the check looks at the present
    // state and does not remember earlier damage.
    Overwrite('s', name, 0, 8192);
    EXPECT_TRUE(reader.intact());
    // Now the header still says 8192 and only the object's real length gives the damage away, so
    // the check has to compare that too.
    Shrink('s', name, 4096);
    EXPECT_FALSE(reader.intact());
    EXPECT_FALSE(block.intact());
}

TEST(ChannelObjects, ANameHeldByAFifoFailsWithTheTextAndTheCause)
{
    // A FIFO under each name a queue and a block use, in a folder of the test's own
    // standing in for the shared one: every way in fails at once and names it.
    char folder[] = "/tmp/velostra-ipc-test-XXXXXX";
    // mkdtemp writes the final name over the X characters, so folder has to be a writable array.
    // From SetSharedFolder on, names resolve inside it.
    ASSERT_NE(mkdtemp(folder), nullptr);
    SetSharedFolder(folder);
    const std::string queue = Key("fifo-queue");
    const std::string block = Key("fifo-block");
    // The mutex stands for the whole queue because it is the first of its objects to be opened or
    // made; a FIFO there stops both ways in.
    for (const std::string& systemName : {SharedObjectName('m', queue + "mutex"), SharedObjectName('s', block)})
        ASSERT_EQ(mkfifo(SharedObjectPath(systemName).c_str(), 0666), 0);
    // Turns each attempt into its error text. Without an exception it gives "no failure", which
    // matches none of the expected texts.
    const auto failure = [](const std::function<void()>& use) -> std::string {
        try {
            use();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    };
    const std::string fifo = "is a FIFO, not shared memory of this user";
    EXPECT_EQ(failure([&] { MessageQueue q(kIpcOpen, queue); }),
              "Cannot open NamedMutex: '" + SharedObjectPath(SharedObjectName('m', queue + "mutex")) + "' " + fifo +
                  "; it is left alone");
    EXPECT_NE(failure([&] { MessageQueue q(kIpcCreate, queue, 4, 768); }).find("Cannot create NamedMutex: '"),
              std::string::npos);
    EXPECT_NE(failure([&] { IPCMemoryBuffer b(block, "", 64, false); }).find("IPC cannot create file mapping: '"),
              std::string::npos);
    EXPECT_NE(failure([&] {
                  IPCMemoryBuffer b(false);
                  b.open(block);
              }).find(fifo),
              std::string::npos);
    // lstat looks at the entry without opening it. It has to be a FIFO still: the failed attempts
    // may neither remove nor replace what is not theirs.
    struct stat info{};
    EXPECT_EQ(lstat(SharedObjectPath(SharedObjectName('s', block)).c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    SetSharedFolder(std::string());
    EXPECT_EQ(std::system(("rm -rf '" + std::string(folder) + "'").c_str()), 0);
}
