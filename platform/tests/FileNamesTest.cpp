/*
 * Checks that file names which are not valid UTF-8 survive the trip through QString: decoding a
 * name and encoding it again must give back the same bytes. The first test works on byte strings
 * alone, from a table and then over whole ranges of bytes. The second makes real entries with raw
 * system calls, lists them, and looks them up again by the decoded names, so listing, status and
 * absolute paths have to agree on one encoding.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "platform/FileNames.h"

TEST(FileNames, EveryNameComesBackAsTheSameBytes)
{
    const struct
    {
        QByteArray bytes;
        // Set where the decoded name must equal Qt's own UTF-8 decoding; the other rows are held
        // to the round trip and the printable text.
        bool utf8;
        // Bytes that are not UTF-8 are expected as \xNN in upper-case hex, and so is the newline,
        // although it is valid UTF-8.
        const char* printable;
    } cases[] = {
        {"plain.jpg", true, "plain.jpg"},
        {"caf\xC3\xA9.jpg", true, "caf\xC3\xA9.jpg"},
        {"\xF0\x9F\x93\xB7 1.jpg", true, "\xF0\x9F\x93\xB7 1.jpg"},
        {"caf\xE9.jpg", false, "caf\\xE9.jpg"},         // Latin-1
        {"\x82\xA0\x82\xA2.JPG", false, "\\x82\\xA0\\x82\\xA2.JPG"}, // Shift-JIS
        {"\xC0\xAF", false, "\\xC0\\xAF"},             // an overlong "/"
        {"\xED\xA0\x80", false, "\\xED\\xA0\\x80"},     // a surrogate
        {"\xF4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"}, // above U+10FFFF
        {"\xE2\x82", false, "\\xE2\\x82"},             // cut short
        {"\xFF\xFE", false, "\\xFF\\xFE"},
        {"\xF0\x9F\x93\xB7\xE9", false, "\xF0\x9F\x93\xB7\\xE9"}, // the second half of a pair, then a byte
        {"two\nlines", true, "two\\x0Alines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printable);
        const QString name = DecodeFileName(c.bytes);
        EXPECT_EQ(EncodeFileName(name), c.bytes);
        if (c.utf8) {
            EXPECT_EQ(name, QString::fromUtf8(c.bytes));
        }
        EXPECT_EQ(PrintableFileName(name), QString::fromUtf8(c.printable));
    }
    // Every name of one or two bytes, and three-byte names around the edges of UTF-8.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            QByteArray two(2, '\0');
            two[0] = char(a);
            two[1] = char(b);
            ASSERT_EQ(EncodeFileName(DecodeFileName(two)), two) << a << " " << b;
            // Continuation bytes run from 80 to BF, but E0 takes A0 to BF next and ED takes 80 to
            // 9F, hence the values on both sides of 9F and A0.
            for (int c : {0x00, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) {
                const QByteArray three = two + char(c);
                ASSERT_EQ(EncodeFileName(DecodeFileName(three)), three) << a << " " << b << " " << c;
            }
        }
}

TEST(FileNames, NamesThatAreNoUtf8AreListedAndFound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray raw = "caf\xE9.jpg";
    // Made with open on raw bytes, so E9 reaches the file system without going through the
    // decoding under test.
    const int fd = ::open((folder + '/' + raw).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::mkdir((folder + "/sub\xFF").constData(), 0755), 0);
    ASSERT_EQ(::close(::open((folder + "/.hidden.jpg").constData(), O_CREAT | O_WRONLY, 0644)), 0);

    std::vector<QString> names = FolderEntryNames(dir.path());
    // The order of the listing is not relied on: "caf" sorts before "sub", so index 0 is the file
    // and index 1 the folder.
    std::sort(names.begin(), names.end());
    // Three entries were made; the one with the leading dot is not listed.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(EncodeFileName(names[0]), raw);
    EXPECT_EQ(EncodeFileName(names[1]), QByteArray("sub\xFF"));

    EXPECT_EQ(StatusOfPath(dir.path() + '/' + names[0]).kind, PathKind::File);
    EXPECT_EQ(StatusOfPath(dir.path() + '/' + names[1]).kind, PathKind::Folder);
    // U+FFFD is what a lossy decoding would put for E9, and such a path must not lead to the real
    // file.
    EXPECT_EQ(StatusOfPath(dir.path() + "/caf\uFFFD.jpg").kind, PathKind::Missing);

    // Relative paths go after the working folder, which may be such a name too.
    const QString previous = QDir::currentPath();
    ASSERT_EQ(::chdir((folder + "/sub\xFF").constData()), 0);
    // No folder x exists, so "x/.." has to be folded in the text. The expected side is canonical
    // because the system reports the working folder with links resolved.
    EXPECT_EQ(EncodeFileName(AbsoluteFilePath(QStringLiteral("./x/../a.jpg"))),
              QFile::encodeName(QDir(dir.path()).canonicalPath()) + "/sub\xFF/a.jpg");
    EXPECT_EQ(AbsoluteFilePath(QStringLiteral("/a//b/../c.jpg")), QStringLiteral("/a/c.jpg"));
    // Later tests in this process would otherwise run in a folder that dir removes at the end of
    // this one.
    QDir::setCurrent(previous);
}
