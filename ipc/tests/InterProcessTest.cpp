#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "ipc/InterProcess.h"
#include "ipc/Messages.h"

namespace {

std::string Key(const char* what)
{
    return std::string("ipctest-") + what + "-" + std::to_string(getpid());
}

bool SegmentExists(const std::string& key, char kind = 's')
{
    struct stat info{};
    return stat(("/dev/shm" + SharedObjectName(kind, key)).c_str(), &info) == 0;
}

mode_t SegmentMode(const std::string& key)
{
    struct stat info{};
    stat(("/dev/shm" + SharedObjectName('s', key)).c_str(), &info);
    return info.st_mode & 0777;
}

struct Slot
{
    std::int32_t selector;
    std::int32_t value;
};

} // namespace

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
    Slot got{};
    while (reader.tryReceive(&got, sizeof got))
        EXPECT_EQ(got.value, expected++);
    EXPECT_EQ(expected, next);
    EXPECT_FALSE(reader.timedReceive(&got, sizeof got, 0));
}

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
        Slot got{};
        while (!reader.tryReceive(&got, sizeof got))
            std::this_thread::yield();
        EXPECT_EQ(got.value, 1);
    });
    EXPECT_TRUE(writer.send(&c, sizeof c, 5000));
    taker.join();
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
    for (int i = 0; i < 50 && !received; ++i)
        received = reader.timedReceive(&got, sizeof got, 1000);
    sender.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(got.selector, 22);
    EXPECT_EQ(got.value, 7);
}

TEST(MessageQueue, OpeningBeforeTheCreatorFailsWithTheMutexText)
{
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
    first->setOwner(false);
    first.reset();

    // A new queue of the same name is a new object: the message of the old one is
    // not in it, and the old one's peer is not disturbed by it.
    MessageQueue second(kIpcCreate, name, 10, 768);
    MessageQueue newReader(kIpcOpen, name);
    Slot got{};
    EXPECT_FALSE(newReader.tryReceive(&got, sizeof got));
    EXPECT_EQ(oldReader.pending(), 1);
    EXPECT_EQ(SegmentMode(name), 0600u);
}

TEST(MessageQueue, OwnerRemovesItsNamesUnlessHandedOver)
{
    const std::string kept = Key("kept"), gone = Key("gone");
    {
        MessageQueue a(kIpcCreate, gone, 10, 768);
        MessageQueue b(kIpcCreate, kept, 10, 768);
        b.setOwner(false);
        EXPECT_TRUE(SegmentExists(gone));
    }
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
    EXPECT_EQ(buffer.fullName(), base + "X0");
    EXPECT_EQ(buffer.size(), 100u);
    std::uint32_t header = 0;
    std::memcpy(&header, buffer.data() - 4, 4);
    EXPECT_EQ(header, 100u);

    EXPECT_FALSE(buffer.ensureSize(100));
    EXPECT_EQ(buffer.fullName(), base + "X0");
    EXPECT_TRUE(buffer.ensureSize(6000000));
    EXPECT_EQ(buffer.fullName(), base + "X1");
    EXPECT_EQ(buffer.size(), 6000000u);
    EXPECT_FALSE(SegmentExists(base + "X0")); // the old block's name went with it

    IPCMemoryBuffer reader(false);
    reader.open(base + "X1");
    EXPECT_EQ(reader.size(), 6000000u);
    buffer.data()[5999999] = 0x5a;
    EXPECT_EQ(reader.data()[5999999], 0x5a);
    EXPECT_FALSE(reader.ensureSize(1 << 24)); // an opener never grows a block
}

TEST(IPCMemoryBuffer, OpenFailuresCarryTheirTexts)
{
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
    const std::uint32_t lie = 1u << 20;
    std::memcpy(block.data() - 4, &lie, 4);
    try {
        reader.open(name);
        FAIL();
    } catch (const InterProcessException& e) {
        EXPECT_STREQ(e.what(), "IPC cannot map view of file");
    }
    EXPECT_EQ(reader.data(), nullptr);
    EXPECT_EQ(reader.size(), 0u);
}

TEST(NamedCondition, TimedWaitTimesOutWithoutAChangeAndSeesOne)
{
    const std::string name = Key("cond");
    NamedCondition condition(kIpcCreate, name);
    NamedCondition peer(kIpcOpen, name);
    Mutex mutex;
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
    for (int i = 0; i < 50 && !changed; ++i)
        changed = condition.timedWait(1000, mutex);
    bump.join();
    mutex.unlock();
    EXPECT_TRUE(changed);
    EXPECT_EQ(condition.value(), 1u);
}
