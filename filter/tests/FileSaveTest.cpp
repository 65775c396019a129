// Saving a file whole or not at all, and the words a failed save is reported in.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

#include "filter/FileSave.h"

namespace {

// Saves into a fresh temporary folder and checks three things: the bytes on disk, the folder's
// listing and the reason text. The failing cases share one loop: each puts the old contents back,
// sets up its obstacle, tries the save, then compares all three. Disk full, quota and read-only
// file system are injected through InjectedFailure; the read-only file and the missing folder are
// real conditions on disk.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file of the folder, hidden ones included.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

struct InjectedFailure
{
    // Error 0 means no injection, so the cases that pass 0 meet their real obstacle. The
    // destructor resets the hook even when an expectation fails, so an error cannot leak into the
    // next case.
    explicit InjectedFailure(int error) { detail::FailFileSavesWith(error); }
    ~InjectedFailure() { detail::FailFileSavesWith(0); }
};

TEST(FileSave, WritesNewAndReplacesOldFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache.xml"));
    ASSERT_TRUE(ReplaceFileContents(path, "first"));
    EXPECT_EQ(ReadBytes(path), QByteArray("first"));
    ASSERT_TRUE(ReplaceFileContents(path, QByteArray()));
    EXPECT_TRUE(QFile::exists(path));
    // ReadBytes also returns nothing for a file it cannot open, so the size proves an empty file
    // only together with the exists check above.
    EXPECT_EQ(ReadBytes(path).size(), 0);
    EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("cache.xml")});
}

TEST(FileSave, AFailedSaveKeepsTheOldFileAndSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("look.f1s"));
    const struct
    {
        const char* what;
        int injected;
        bool readOnlyFile;
        QString target;
        QString why;
    } cases[] = {
        {"disk full while writing", ENOSPC, false, path, QStringLiteral("The disk is full.")},
        {"quota used up", EDQUOT, false, path, QStringLiteral("The disk quota is used up.")},
        {"read-only file system", EROFS, false, path,
         QStringLiteral("The folder %1 is read-only.").arg(QDir::toNativeSeparators(dir.path()))},
        {"a file made read-only", 0, true, path,
         QStringLiteral("The file %1 is read-only.").arg(QDir::toNativeSeparators(path))},
        {"a folder that is not there", 0, false, dir.filePath(QStringLiteral("gone/look.f1s")),
         QStringLiteral("No such file or directory.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner block closes the file, and so flushes it, before the save looks at it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("the user's look");
        }
        if (c.readOnlyFile)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QString why;
        {
            InjectedFailure failure(c.injected);
            EXPECT_FALSE(ReplaceFileContents(c.target, "new bytes", &why));
        }
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(ReadBytes(path), QByteArray("the user's look"));
        // A leftover temporary file, even a hidden one, would show up as a second entry.
        EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("look.f1s")});
        // Without write permission the next pass could not reopen the file to reset it.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

} // namespace
