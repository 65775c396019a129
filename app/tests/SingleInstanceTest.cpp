#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/SingleInstance.h"
#include "platform/SharedMemory.h"

// Each thread stands for one start of the application here: the shared locks
// belong to the thread that took them, as they belong to a process's main thread.

namespace {

class SingleInstanceTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        const std::string base = key.toStdString();
        SharedSegment::Remove(base + ".list");
        SharedMutex::Remove(base + ".lock");
        SharedMutex::Remove(base + ".owner");
    }
    // Any of the three objects of the key still in the shared folder.
    bool ObjectsLeft() const
    {
        const std::string base = key.toStdString();
        struct stat info{};
        return stat(("/dev/shm" + SharedObjectName('s', base + ".list")).c_str(), &info) == 0 ||
               stat(("/dev/shm" + SharedObjectName('m', base + ".lock")).c_str(), &info) == 0 ||
               stat(("/dev/shm" + SharedObjectName('m', base + ".owner")).c_str(), &info) == 0;
    }
    QString key = QStringLiteral("test-instance-%1-%2")
                      .arg(getpid())
                      .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
};

} // namespace

TEST_F(SingleInstanceTest, LaterStartHandsAbsolutePathsToTheRunningEditor)
{
    InstanceChannel editor(key);
    ASSERT_EQ(editor.HandOver({QStringLiteral("/photos/a.jpg")}).outcome, InstanceChannel::Outcome::BecameInstance);
    EXPECT_TRUE(editor.TakePosted().isEmpty());

    std::atomic<int> outcome{-1};
    std::thread later([&] {
        InstanceChannel start(key);
        outcome = int(start.HandOver({QStringLiteral("b.jpg"), QStringLiteral("/photos/c.tif")}).outcome);
    });
    QStringList received;
    for (int tick = 0; tick < 200 && outcome < 0; ++tick) {
        received.append(editor.TakePosted());
        QThread::msleep(10);
    }
    later.join();
    EXPECT_EQ(outcome, int(InstanceChannel::Outcome::HandedOver));
    EXPECT_EQ(received, (QStringList{QDir::current().absoluteFilePath(QStringLiteral("b.jpg")), "/photos/c.tif"}));
    EXPECT_TRUE(editor.TakePosted().isEmpty()); // taken once
}

TEST_F(SingleInstanceTest, StartWithoutFilesEndsWithoutPostingAnything)
{
    InstanceChannel editor(key);
    ASSERT_EQ(editor.HandOver({}).outcome, InstanceChannel::Outcome::BecameInstance);
    std::thread later([&] { EXPECT_EQ(InstanceChannel(key).HandOver({}).outcome, InstanceChannel::Outcome::HandedOver); });
    later.join();
    EXPECT_TRUE(editor.TakePosted().isEmpty());
}

TEST_F(SingleInstanceTest, FilesTheEditorDoesNotTakeStayWithTheLaterStart)
{
    InstanceChannel editor(key); // never ticks: an editor that hangs
    ASSERT_EQ(editor.HandOver({}).outcome, InstanceChannel::Outcome::BecameInstance);
    InstanceChannel::Result result;
    std::thread later([&] { result = InstanceChannel(key).HandOver({QStringLiteral("/photos/a.jpg")}, 300); });
    later.join();
    EXPECT_EQ(result.outcome, InstanceChannel::Outcome::Unavailable);
    EXPECT_FALSE(result.message.isEmpty());
    // Taken back: the editor never gets them as well.
    EXPECT_TRUE(editor.TakePosted().isEmpty());
}

TEST_F(SingleInstanceTest, EditorThatEndedWithoutCleaningUpIsTakenOver)
{
    std::unique_ptr<InstanceChannel> dead; // outlives its thread, which ends holding the lock
    std::thread first([&] {
        dead = std::make_unique<InstanceChannel>(key);
        ASSERT_EQ(dead->HandOver({}).outcome, InstanceChannel::Outcome::BecameInstance);
    });
    first.join();
    InstanceChannel next(key);
    EXPECT_EQ(next.HandOver({QStringLiteral("/photos/new.jpg")}).outcome, InstanceChannel::Outcome::BecameInstance);
    EXPECT_TRUE(next.IsInstance());
}

TEST_F(SingleInstanceTest, FilesPostedToAnEditorThatEndsReachTheNextEditor)
{
    std::atomic<bool> editorRuns{false};
    std::atomic<bool> editorMayEnd{false};
    std::unique_ptr<InstanceChannel> dead; // its thread ends without taking what was posted
    std::thread first([&] {
        dead = std::make_unique<InstanceChannel>(key);
        EXPECT_EQ(dead->HandOver({}).outcome, InstanceChannel::Outcome::BecameInstance);
        editorRuns = true;
        while (!editorMayEnd)
            QThread::msleep(5);
    });
    while (!editorRuns)
        QThread::msleep(5);
    // Two later starts post while the editor still lives, then it ends.
    std::atomic<int> finished{0};
    InstanceChannel::Result results[2];
    const QStringList paths[2] = {{QStringLiteral("/photos/p.jpg")}, {QStringLiteral("/photos/q.jpg")}};
    std::thread later[2];
    for (int i = 0; i < 2; ++i) {
        later[i] = std::thread([&, i] {
            InstanceChannel start(key);
            results[i] = start.HandOver(paths[i], 5000);
            ++finished;
            while (finished < 2) // keep a new editor alive until both have their answer
                QThread::msleep(5);
        });
    }
    QThread::msleep(300);
    editorMayEnd = true;
    first.join();
    later[0].join();
    later[1].join();

    const int editorIndex = results[0].outcome == InstanceChannel::Outcome::BecameInstance ? 0 : 1;
    const int otherIndex = 1 - editorIndex;
    EXPECT_EQ(results[editorIndex].outcome, InstanceChannel::Outcome::BecameInstance);
    EXPECT_EQ(results[otherIndex].outcome, InstanceChannel::Outcome::HandedOver);
    EXPECT_EQ(results[editorIndex].pendingFiles, paths[otherIndex]);
}

TEST_F(SingleInstanceTest, EditorThatStopsTakingFilesLeavesThemToTheWaitingStart)
{
    InstanceChannel editor(key);
    ASSERT_EQ(editor.HandOver({}).outcome, InstanceChannel::Outcome::BecameInstance);
    InstanceChannel::Result result;
    std::thread later([&] { result = InstanceChannel(key).HandOver({QStringLiteral("/photos/a.jpg")}, 5000); });
    QThread::msleep(200); // posted, and waiting for the editor
    editor.Resign();      // the editor closes without another tick
    later.join();
    EXPECT_EQ(result.outcome, InstanceChannel::Outcome::BecameInstance);
    EXPECT_TRUE(result.pendingFiles.isEmpty()); // its own file is not counted twice
    EXPECT_FALSE(editor.IsInstance());
    EXPECT_TRUE(editor.TakePosted().isEmpty());
}

TEST_F(SingleInstanceTest, ListOfAnotherFormatLeftBehindIsMadeAnew)
{
    {
        SharedSegment old;
        ASSERT_TRUE(old.Create(key.toStdString() + ".list", 4096)); // another build's list
        std::memset(old.Data(), 0xAB, 4096);
    }
    InstanceChannel editor(key);
    ASSERT_EQ(editor.HandOver({}).outcome, InstanceChannel::Outcome::BecameInstance);
    EXPECT_TRUE(editor.TakePosted().isEmpty());
    std::atomic<int> outcome{-1};
    std::thread later([&] { outcome = int(InstanceChannel(key).HandOver({QStringLiteral("/photos/a.jpg")}).outcome); });
    QStringList received;
    for (int tick = 0; tick < 200 && outcome < 0; ++tick) {
        received.append(editor.TakePosted());
        QThread::msleep(10);
    }
    later.join();
    EXPECT_EQ(outcome, int(InstanceChannel::Outcome::HandedOver));
    EXPECT_EQ(received, QStringList{"/photos/a.jpg"});
}

TEST_F(SingleInstanceTest, TheLastEditorLeavesNothingBehindAndTheNextStartBeginsAnew)
{
    {
        InstanceChannel editor(key);
        ASSERT_EQ(editor.HandOver({}).outcome, InstanceChannel::Outcome::BecameInstance);
        EXPECT_TRUE(ObjectsLeft());
    }
    EXPECT_FALSE(ObjectsLeft());
    // The next editor makes them again, and hands over as before.
    InstanceChannel next(key);
    ASSERT_EQ(next.HandOver({}).outcome, InstanceChannel::Outcome::BecameInstance);
    std::atomic<int> outcome{-1};
    std::thread later([&] { outcome = int(InstanceChannel(key).HandOver({QStringLiteral("/photos/a.jpg")}).outcome); });
    QStringList received;
    while (outcome < 0 || received.isEmpty()) {
        received.append(next.TakePosted());
        if (outcome >= 0 && received.isEmpty())
            break;
        QThread::msleep(10);
    }
    later.join();
    EXPECT_EQ(outcome, int(InstanceChannel::Outcome::HandedOver));
    EXPECT_EQ(received, QStringList{"/photos/a.jpg"});
    next.Resign();
    EXPECT_FALSE(ObjectsLeft());
}

TEST_F(SingleInstanceTest, AStartDuringTheLastEditorsEndNeitherLosesItsFilesNorMakesTwoEditors)
{
    // The editor takes what came and ends while a start hands its file over, at every
    // moment the threads happen to meet: the file is the editor's or the start's,
    // never nobody's, and the start that becomes the editor is the only one.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        auto editor = std::make_unique<InstanceChannel>(key);
        ASSERT_EQ(editor->HandOver({}).outcome, InstanceChannel::Outcome::BecameInstance);
        const QString file = QStringLiteral("/photos/r%1.jpg").arg(round);
        InstanceChannel::Result result;
        std::atomic<bool> answered{false}, done{false};
        QStringList receivedByStart;
        // The start's thread holds its locks for as long as it is the editor.
        std::thread later([&] {
            InstanceChannel start(key);
            result = start.HandOver({file}, 5000);
            answered = true;
            while (!done)
                receivedByStart.append(start.TakePosted());
            receivedByStart.append(start.TakePosted());
        });
        // The editor ends at once, after one look at the list, or once it has the file.
        QStringList taken;
        if (round % 3 == 1)
            taken.append(editor->TakePosted());
        while (round % 3 == 2 && taken.isEmpty())
            taken.append(editor->TakePosted());
        editor.reset();
        while (!answered)
            std::this_thread::yield();
        // A third start: it hands over to the start if that became the editor.
        const InstanceChannel::Outcome third = InstanceChannel(key).HandOver({QStringLiteral("/x.jpg")}).outcome;
        done = true;
        later.join();
        switch (result.outcome) {
        case InstanceChannel::Outcome::HandedOver:
            EXPECT_EQ(taken, QStringList{file});
            EXPECT_EQ(third, InstanceChannel::Outcome::BecameInstance);
            break;
        case InstanceChannel::Outcome::BecameInstance:
            EXPECT_TRUE(taken.isEmpty());
            EXPECT_TRUE(result.pendingFiles.isEmpty());
            EXPECT_EQ(third, InstanceChannel::Outcome::HandedOver);
            EXPECT_EQ(receivedByStart, QStringList{"/x.jpg"});
            break;
        case InstanceChannel::Outcome::Unavailable:
            ADD_FAILURE() << result.message.toStdString();
            break;
        }
        EXPECT_FALSE(ObjectsLeft());
    }
}

TEST_F(SingleInstanceTest, ANameHeldByAFifoOrAnotherUsersFileIsNamedAndTheStartKeepsItsFiles)
{
    // In a folder of the test's own standing in for the shared one.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SetSharedFolder(folder.path().toStdString());
    const std::string base = key.toStdString();
    struct Case
    {
        std::string systemName;
        bool fifo; // else a file given to another user
    };
    for (const Case& c : {Case{SharedObjectName('m', base + ".owner"), true},
                          Case{SharedObjectName('m', base + ".lock"), false},
                          Case{SharedObjectName('s', base + ".list"), true}}) {
        SCOPED_TRACE(c.systemName);
        const std::string path = SharedObjectPath(c.systemName);
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        } else {
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            const bool givenAway = ftruncate(fd, 4096) == 0 && fchown(fd, 65534, 65534) == 0;
            close(fd);
            if (!givenAway) {
                unlink(path.c_str());
                std::printf("skipped (not a superuser, cannot give a file away): %s\n", c.systemName.c_str());
                continue;
            }
        }
        InstanceChannel start(key);
        const InstanceChannel::Result result = start.HandOver({QStringLiteral("/photos/a.jpg")});
        EXPECT_EQ(result.outcome, InstanceChannel::Outcome::Unavailable);
        EXPECT_TRUE(result.message.contains(QString::fromStdString(path))) << result.message.toStdString();
        EXPECT_TRUE(result.message.contains(c.fifo ? QStringLiteral("a FIFO") : QStringLiteral("uid 65534")))
            << result.message.toStdString();
        struct stat info{};
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << "left where it is";
        unlink(path.c_str());
        start.Resign();
        SharedSegment::Remove(base + ".list");
        SharedMutex::Remove(base + ".lock");
        SharedMutex::Remove(base + ".owner");
    }
    SetSharedFolder(std::string());
}

TEST(RemoveRun, RemovesTheFirstWholeRunOnly)
{
    QStringList list{"a", "b", "c", "b", "c"};
    EXPECT_TRUE(RemoveRun(list, {"b", "c"}));
    EXPECT_EQ(list, (QStringList{"a", "b", "c"}));
    EXPECT_FALSE(RemoveRun(list, {"c", "a"}));
    EXPECT_TRUE(RemoveRun(list, {}));
}
