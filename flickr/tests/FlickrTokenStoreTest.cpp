/*
 * Exercises the token store on real files in a fresh temporary folder per case, checking what
 * Read() answers as well as what Write() leaves on disk. Beyond the plain round trip, a test
 * disturbs the path from FilePath() or its folder with direct system calls, or seeds an ini file
 * with a token, and then looks at how the next Read() or Write() copes. An empty token stands for
 * "none" throughout, so a refused file and an absent one look the same to the caller.
 */
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flickr/FlickrTokenStore.h"

namespace {

int Mode(const QString& path)
{
    // lstat() reports on a link itself, not on its target. A path that cannot be examined gives
    // -1, which equals no real mode, so a missing file fails the comparison.
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

TEST(FlickrTokenStoreTest, WritesAPrivateFileAndReadsItBack)
{
    QTemporaryDir dir;
    // Neither level exists yet: Write() has to create both, and the inner one must come out as
    // 0700.
    const QString folder = dir.filePath("cfg/Velostra 4");
    FlickrTokenStore store(folder);
    EXPECT_TRUE(store.Read().IsEmpty());
    ASSERT_TRUE(store.Write({"72157-abc", "s3cr3t"}));
    EXPECT_EQ(Mode(store.FilePath()), 0600);
    EXPECT_EQ(Mode(folder), 0700);
    const QtfToken back = store.Read();
    EXPECT_EQ(back.token, "72157-abc");
    EXPECT_EQ(back.secret, "s3cr3t");
    // A second write replaces the file whole, and leaves nothing beside it.
    ASSERT_TRUE(store.Write({"72157-def", "other"}));
    EXPECT_EQ(store.Read().token, "72157-def");
    // QDir::Hidden makes a leftover temporary file count even if its name starts with a dot.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    store.Remove();
    EXPECT_TRUE(store.Read().IsEmpty());
}

TEST(FlickrTokenStoreTest, AFileOthersCanReachCountsAsNone)
{
    QTemporaryDir dir;
    FlickrTokenStore store(dir.path());
    ASSERT_TRUE(store.Write({"t", "s"}));
    const QByteArray path = QFile::encodeName(store.FilePath());
    ::chmod(path.constData(), 0644);
    EXPECT_TRUE(store.Read().IsEmpty());
    ::chmod(path.constData(), 0600);
    EXPECT_EQ(store.Read().token, "t");

    // A link planted in its place is not followed, for reading or writing.
    QFile other(dir.filePath("elsewhere"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("planted\nx\n");
    other.close();
    ::chmod(QFile::encodeName(other.fileName()).constData(), 0600);
    QFile::remove(store.FilePath());
    // The target has mode 0600 and two lines of text, so the link itself is what Read() has to
    // refuse.
    ASSERT_TRUE(QFile::link(other.fileName(), store.FilePath()));
    EXPECT_TRUE(store.Read().IsEmpty());
    ASSERT_TRUE(store.Write({"mine", "x"}));
    EXPECT_EQ(store.Read().token, "mine");
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    // The target is unchanged, so Write() replaced the link and did not write through it.
    EXPECT_EQ(other.readAll(), "planted\nx\n");
}

TEST(FlickrTokenStoreTest, APlainTokenInTheSettingsMovesIntoTheFile)
{
    QTemporaryDir dir;
    FlickrTokenStore store(dir.path());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings.beginGroup("Flickr");
    settings.setValue("token", "old-plain-token");
    settings.setValue("username", "alice");
    EXPECT_EQ(store.Read(&settings).token, "old-plain-token");
    EXPECT_FALSE(settings.contains("token"));
    EXPECT_EQ(settings.value("username").toString(), "alice");
    // The key has left the settings by now, so this answer can only come from the file.
    EXPECT_EQ(store.Read(&settings).token, "old-plain-token");
    EXPECT_EQ(Mode(store.FilePath()), 0600);
}

TEST(FlickrTokenStoreTest, WhatIsNoPlainFileInItsPlaceIsNoTokenAndIsNeverWaitedOn)
{
    struct Case
    {
        const char* name;
        std::function<bool(const QByteArray& path)> make;
        bool writable; // a sign-in can take its place
    } cases[] = {
        {"FIFO", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0600) == 0; }, true},
        {"folder", [](const QByteArray& p) { return ::mkdir(p.constData(), 0700) == 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        FlickrTokenStore store(dir.path());
        const QByteArray path = QFile::encodeName(store.FilePath());
        ASSERT_TRUE(c.make(path));
        // A reader held in open() by a FIFO would never come back; the bound only
        // ends a failing test, and a writer then lets the reader go.
        auto read = std::async(std::launch::async, [&store] { return store.Read(); });
        // The future's destructor would wait for the reader as well, so one that is stuck has to
        // be released before the test can end.
        const bool returned = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!returned)
            ::close(::open(path.constData(), O_WRONLY));
        EXPECT_TRUE(returned);
        EXPECT_TRUE(read.get().IsEmpty());

        EXPECT_EQ(store.Write({"fresh", "s"}), c.writable);
        EXPECT_EQ(store.Read().token, c.writable ? "fresh" : "");
        // The listing takes in folders and special files too, since the entry may still be the
        // folder made above.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"flickr-token"}); // no temporary file left beside it
    }
}

TEST(FlickrTokenStoreTest, AnOpenedUpFolderIsMadePrivateAgainWhenTheTokenIsRead)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Velostra 4");
    FlickrTokenStore store(folder);
    ASSERT_TRUE(store.Write({"t", "s"}));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    // Reading is enough to bring the folder from 0777 back to 0700; no write is needed.
    EXPECT_EQ(store.Read().token, "t");
    EXPECT_EQ(Mode(folder), 0700);
}
