// The editor's list of image files: a file comes in once, however its path is
// written; naming it again finds the image that holds it.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/CommandLine.h"
#include "app/ImageFileList.h"
#include "app/tests/WorkingFolderTest.h"
#include "platform/FileNames.h"
#include "standalone/StandaloneHostAdapter.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// a.jpg and b.jpg in the working folder, with a sub-folder and in it a link to a.jpg.
class ImageFileListTest : public WorkingFolderTest
{
protected:
    void SetUp() override
    {
        WorkingFolderTest::SetUp();
        Touch(QStringLiteral("a.jpg"));
        Touch(QStringLiteral("b.jpg"));
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("sub")));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/a.jpg"), root + QStringLiteral("/sub/link.jpg")));
    }
};

} // namespace

TEST_F(ImageFileListTest, AFileNamedAgainFindsItsImageHoweverItsPathIsWritten)
{
    const QStringList spellings = {
        QStringLiteral("a.jpg"),          QStringLiteral("./a.jpg"),          QStringLiteral("sub/../a.jpg"),
        QStringLiteral("sub//..//a.jpg"), QStringLiteral("sub/link.jpg"),     root + QStringLiteral("/a.jpg"),
        root + QStringLiteral("//a.jpg"), root + QStringLiteral("/./sub/../a.jpg"),
    };
    for (const QString& held : spellings) {
        for (const QString& again : spellings) {
            const ImageFileMerge merge = MergeImageFiles({{7, held}, {8, QStringLiteral("b.jpg")}}, {again});
            EXPECT_TRUE(merge.added.isEmpty()) << held.toStdString() << " / " << again.toStdString();
            EXPECT_EQ(merge.alreadyHeld, QList<int>{7}) << held.toStdString() << " / " << again.toStdString();
        }
    }
    // A file that is not there (yet) is known by its clean absolute path.
    EXPECT_EQ(MergeImageFiles({{1, QStringLiteral("gone.jpg")}}, {QStringLiteral("sub/../gone.jpg")}).alreadyHeld,
              QList<int>{1});
    // A file of the same name in another folder is another file.
    EXPECT_EQ(MergeImageFiles({{1, QStringLiteral("a.jpg")}}, {QStringLiteral("sub/a.jpg")}).added,
              QStringList{QStringLiteral("sub/a.jpg")});
}

// A name whose bytes are not UTF-8 is followed through its own bytes, links too.
TEST_F(ImageFileListTest, ANameThatIsNotUtf8IsOneFileHoweverItIsReached)
{
    const QString name = DecodeFileName(QByteArray("caf\xe9.jpg"));
    const QByteArray bytes = EncodeFileName(root + QLatin1Char('/') + name);
    const int fd = ::open(bytes.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::symlink(bytes.constData(), EncodeFileName(root + QStringLiteral("/sub/link\u00e9.jpg")).constData()), 0);
    const ImageFileMerge merge =
        MergeImageFiles({{3, name}}, {QStringLiteral("sub/link\u00e9.jpg"), QStringLiteral("./") + name});
    EXPECT_TRUE(merge.added.isEmpty());
    EXPECT_EQ(merge.alreadyHeld, QList<int>{3});
}

TEST_F(ImageFileListTest, OneHandOverAddsEachFileOnceAndAFolderGivenAgainAddsNothing)
{
    StandaloneHostAdapter host;
    QSignalSpy added(&host, &IHostAdapter::FilesAdded);
    QStringList folder;
    AddFolderImages(folder, root);
    ImageFileMerge merge = AddImageFilesOnce(
        host, QStringList{QStringLiteral("./b.jpg"), QStringLiteral("a.jpg"), QStringLiteral("sub/link.jpg")} + folder);
    EXPECT_EQ(merge.added, (QStringList{QStringLiteral("./b.jpg"), QStringLiteral("a.jpg")}));
    EXPECT_TRUE(merge.alreadyHeld.isEmpty());
    EXPECT_EQ(host.GetImageCount(), 2);
    ASSERT_EQ(added.count(), 1);

    // The folder again: both files are held; nothing is added and nobody is told.
    merge = AddImageFilesOnce(host, folder);
    EXPECT_TRUE(merge.added.isEmpty());
    EXPECT_EQ(merge.alreadyHeld.size(), 2);
    EXPECT_EQ(host.GetImageCount(), 2);
    EXPECT_EQ(added.count(), 1);

    // A start without files still reports its (empty) list, as the window expects.
    StandaloneHostAdapter empty;
    QSignalSpy none(&empty, &IHostAdapter::FilesAdded);
    AddImageFilesOnce(empty, {});
    EXPECT_EQ(none.count(), 1);
}
