// Writing setting files: the exact document, what is left out, number forms, and
// failures that must keep the file that was there.
#include <QBuffer>
#include <QFileInfo>
#include <QLocale>
#include <QXmlStreamWriter>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "filter/SettingValueText.h"
#include "filter/SettingWriter.h"
#include "filter/tests/FilterTestSupport.h"

namespace {

// Goes into every write below and into the ReadHeader call, so both sides use the same filter
// name.
const QString kFilterName = QStringLiteral("Velostra");

// VELOSTRA_SOURCE_DIR must be defined as a string literal at build time, since it is joined to the
// literal after it. The golden files are therefore found in the source tree, whatever the working
// directory is.
QString GoldenPath(const char* name)
{
    return QStringLiteral(VELOSTRA_SOURCE_DIR "/filter/tests/data/") + QString::fromLatin1(name);
}

// Adds the golden comparison and the expected read-back to the folders, filter and default
// settings that the base fixture supplies.
class SettingWriterTest : public SettingsFolders
{
protected:
    // Writes the map and compares with the golden file byte for byte (with
    // VELOSTRA_UPDATE_GOLDEN set the golden file is rewritten instead).
    void ExpectGolden(const ParameterMap& map, const char* golden)
    {
        // The fresh output goes under root, so a normal run leaves the source tree alone.
        const QString path = root.filePath(QString::fromLatin1(golden));
        // An ASSERT in a helper leaves just the helper. The calling test goes on, and its own read
        // of the golden file still runs.
        ASSERT_TRUE(SettingWriter::WriteFile(path, map, kFilterName));
        // In update mode the comparison below compares the output with itself, so it proves
        // nothing. The read-back in the calling test is still a real check.
        if (qEnvironmentVariableIsSet("VELOSTRA_UPDATE_GOLDEN"))
            WriteText(GoldenPath(golden), ReadBytes(path));
        const QByteArray expected = ReadBytes(GoldenPath(golden));
        // An empty golden file counts as missing, so an empty output cannot pass by matching it.
        ASSERT_FALSE(expected.isEmpty()) << "missing golden file " << golden;
        EXPECT_EQ(ReadBytes(path), expected);
    }

    // What reading the file back must give: the setting without the keys a file
    // leaves out, with the localized texts of its one locale.
    static ParameterMap Saved(ParameterMap map)
    {
        // The map is a copy, so the caller's setting stays whole. erase() already returns the next
        // entry, which is why the iterator is advanced just in the other branch.
        for (auto it = map.begin(); it != map.end();) {
            const int key = it.key();
            // SEus and SEmo are named here because files alone leave them out; WriteToString keeps
            // them.
            if (!IsSavedInSetting(map, key) || key == Key::SEus || key == Key::SEmo)
                it = map.erase(it);
            else
                ++it;
        }
        return map;
    }
};

TEST_F(SettingWriterTest, DefaultColourSettingIsWrittenExactlyAndReadsBack)
{
    const ParameterMap map = DefaultSetting(Code::v4cf, QStringLiteral("Color"));
    ExpectGolden(map, "default-color.f1s");
    ParameterMap back = MakeDefaultParameterMap();
    // The golden file is read, not the fresh output, so the reader is also tested against the
    // stored document.
    ASSERT_TRUE(SettingReader::Read(GoldenPath("default-color.f1s"), back));
    // Whole maps are compared, so a surplus key fails the test as much as a missing or changed
    // one.
    EXPECT_EQ(back, Saved(map));
}

TEST_F(SettingWriterTest, DefaultBlackAndWhiteSettingIsWrittenExactlyAndReadsBack)
{
    // The characters &, < and > have a meaning in XML, so this setting also tries their escaping
    // on the way out and back.
    const ParameterMap map = DefaultSetting(Code::v4bw, QStringLiteral("B&W <soft>"));
    ExpectGolden(map, "default-bw.f1s");
    ParameterMap back = MakeDefaultParameterMap();
    ASSERT_TRUE(SettingReader::Read(GoldenPath("default-bw.f1s"), back));
    EXPECT_EQ(back, Saved(map));
    // Read over a full map of defaults, the file restores the same setting.
    ParameterMap full;
    // Here the target already holds a value for the keys that a file leaves out. Reading must
    // leave those values in place, so the result equals the complete map and not the reduced one
    // from Saved.
    filter->FillDefaultParameters(full);
    ASSERT_TRUE(SettingReader::Read(GoldenPath("default-bw.f1s"), full));
    ParameterMap expected = map;
    EXPECT_EQ(full, expected);
}

TEST_F(SettingWriterTest, FilesLeaveOutUserFlagsTextsKeepThem)
{
    ParameterMap map = DefaultSetting(Code::v4cf, QStringLiteral("C"));
    // The flags are set explicitly, so their absence from the file can come only from the writer
    // and not from a map that lacks them.
    map.insert(Key::SEus, true);
    map.insert(Key::SEmo, true);
    map.insert(Key::SEde, QStringLiteral("described"));
    const QString path = root.filePath(QStringLiteral("flags.f1s"));
    ASSERT_TRUE(SettingWriter::WriteFile(path, map, kFilterName));
    const QString file = QString::fromUtf8(ReadBytes(path));
    QString text;
    ASSERT_TRUE(SettingWriter::WriteToString(text, map, kFilterName));
    for (int key : {Key::SEus, Key::SEmo}) {
        // The key is written as a decimal number. The closing quote makes the match exact: without
        // it, key 12 would also be found in 123.
        const QString param = QStringLiteral("keyid=\"%1\"").arg(key);
        EXPECT_FALSE(file.contains(param));
        EXPECT_TRUE(text.contains(param));
    }
    // These keys are in neither form. BWcc is missing because of the setting's mode, as the next
    // test shows by finding it once FiMO is gone; the message prints the key as text because its
    // number says little.
    for (int key : {Key::SEna, Key::SEca, Key::SEls, Key::SElc, Key::SEld, Key::NLnl, Key::KLsf, Key::PRcc, Key::BWcc}) {
        EXPECT_FALSE(file.contains(QStringLiteral("keyid=\"%1\"").arg(key))) << FourCharCodeToText(key).toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("keyid=\"%1\"").arg(key)));
    }
    EXPECT_TRUE(file.contains(QStringLiteral("<param keyid=\"%1\">described</param>").arg(Key::SEde)));
}

TEST_F(SettingWriterTest, WithoutFilterModeOnlyNeverSavedKeysAreDropped)
{
    ParameterMap map;
    filter->FillDefaultParameters(map);
    // The mode decides which keys belong to a setting. Without it BWcc is written next to CSbr,
    // while KLsf stays out in either case.
    map.remove(Key::FiMO);
    QString text;
    ASSERT_TRUE(SettingWriter::WriteToString(text, map, kFilterName));
    EXPECT_TRUE(text.contains(QStringLiteral("keyid=\"%1\"").arg(Key::CSbr)));
    EXPECT_TRUE(text.contains(QStringLiteral("keyid=\"%1\"").arg(Key::BWcc)));
    EXPECT_FALSE(text.contains(QStringLiteral("keyid=\"%1\"").arg(Key::KLsf)));
    // Without 'SEls' there are no "lang" elements, and the strict reader refuses.
    EXPECT_FALSE(text.contains(QStringLiteral("<lang ")));
    // The refusal depends on the target map as well as on the text: this map fails, while the one
    // filled by DefaultSetting below accepts the very same text.
    ParameterMap back = MakeDefaultParameterMap();
    EXPECT_FALSE(SettingReader::ReadFromString(text, back));
    // ReadHeader works on a stream reader, so it gets a new one that stands at the start of the
    // text.
    QXmlStreamReader header(text);
    QString name, category, description;
    EXPECT_FALSE(SettingReader::ReadHeader(header, kFilterName, name, category, description));
    // A map that already holds names reads the same text.
    ParameterMap named = DefaultSetting(Code::v4cf, QStringLiteral("C"));
    EXPECT_TRUE(SettingReader::ReadFromString(text, named));
}

TEST(SettingValueText, FifteenDigitsAndPointWhateverTheLocale)
{
    // A default-constructed QLocale is the current default, which makes this the value to restore
    // at the end.
    const QLocale saved;
    // German writes a decimal comma. If the conversion followed the default locale, 1.5 would come
    // out as "1,5".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The sum is 0.30000000000000004 as a double. Rounding to fifteen significant digits hides
    // that error and gives 0.3.
    EXPECT_EQ(SettingValueText(0.1 + 0.2), QStringLiteral("0.3"));
    EXPECT_EQ(SettingValueText(1.0 / 3.0), QStringLiteral("0.333333333333333"));
    EXPECT_EQ(SettingValueText(5.0), QStringLiteral("5"));
    EXPECT_EQ(SettingValueText(1.5), QStringLiteral("1.5"));
    // Small and large magnitudes switch to an exponent of at least two digits.
    EXPECT_EQ(SettingValueText(-2.25e-7), QStringLiteral("-2.25e-07"));
    // Eighteen digits do not fit: 1.23456789012345678 is rounded to fifteen, so its tail 45678
    // becomes 46.
    EXPECT_EQ(SettingValueText(123456789012345678.0), QStringLiteral("1.23456789012346e+17"));
    // An integer keeps its digits and gets neither a point nor an exponent.
    EXPECT_EQ(SettingValueText(1234567), QStringLiteral("1234567"));
    EXPECT_EQ(SettingValueText(true), QStringLiteral("true"));
    EXPECT_EQ(SettingValueText(false), QStringLiteral("false"));
    // Strings pass through unchanged, including the space at the end.
    EXPECT_EQ(SettingValueText(QStringLiteral("RGB: 1 2 3 ")), QStringLiteral("RGB: 1 2 3 "));
    // The default locale belongs to the whole process, so later tests would otherwise run with the
    // German one.
    QLocale::setDefault(saved);
}

TEST_F(SettingWriterTest, FailedWriteKeepsTheExistingFile)
{
    const QString path = root.filePath(QStringLiteral("keep.f1s"));
    WriteText(path, "original");
    ParameterMap map = DefaultSetting(Code::v4cf, QStringLiteral("C"));
    // A character XML 1.0 cannot carry makes the writer fail half-way.
    map.insert(Key::SEde, QString(QChar(0x0001)));
    EXPECT_FALSE(SettingWriter::WriteFile(path, map, kFilterName));
    // The old bytes survive only if the writer does not truncate the target before the whole
    // document has succeeded.
    EXPECT_EQ(ReadBytes(path), QByteArray("original"));
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.f1s")}); // no temporary left
}

TEST_F(SettingWriterTest, UnwritableFoldersAndDevicesAnswerFalse)
{
    const ParameterMap map = DefaultSetting(Code::v4cf, QStringLiteral("C"));
    // A parent that is a file, and a missing folder.
    const QString notAFolder = root.filePath(QStringLiteral("plain"));
    WriteText(notAFolder, "x");
    // A plain file cannot serve as a folder in a path, so nothing can be created below it.
    EXPECT_FALSE(SettingWriter::WriteFile(notAFolder + QStringLiteral("/s.f1s"), map, kFilterName));
    // The writer does not create missing folders.
    EXPECT_FALSE(SettingWriter::WriteFile(root.filePath(QStringLiteral("missing/s.f1s")), map, kFilterName));
    // A read-only file system.
    EXPECT_FALSE(SettingWriter::WriteFile(QStringLiteral("/proc/velostra-test.f1s"), map, kFilterName));
    // A device is never replaced by a setting file.
    EXPECT_FALSE(SettingWriter::WriteFile(QStringLiteral("/dev/full"), map, kFilterName));
    // The false result alone would not show that the device is still there. A file renamed over it
    // would turn up here as a regular file.
    struct stat st;
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(SettingWriterTest, ReadOnlyFolderKeepsItsFile)
{
    const QString dir = root.filePath(QStringLiteral("ro"));
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/s.f1s");
    WriteText(path, "original");
    // Without write permission no file can be created in the folder or renamed into it. The
    // execute permission stays, as it is needed to reach the file by its path.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The file is closed to writing too, so falling back to writing it in place must also fail.
    QFile::setPermissions(path, QFileDevice::ReadOwner);
    // A privileged user passes permission checks, and the write could then succeed. The folder is
    // opened up again before the skip, because GTEST_SKIP leaves the test at once.
    if (QFileInfo(path).isWritable()) {
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    EXPECT_FALSE(SettingWriter::WriteFile(path, DefaultSetting(Code::v4cf, QStringLiteral("C")), kFilterName));
    EXPECT_EQ(ReadBytes(path), QByteArray("original"));
    // Files can be deleted only from a writable folder, so cleaning up needs this permission back.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(SettingWriterTest, FolderNobodyMayCreateFilesInKeepsItsFile)
{
    // Even a privileged user cannot create the temporary file here.
    const QString path = QStringLiteral("/proc/version");
    const QByteArray before = ReadBytes(path);
    // Without this check an unreadable file would compare as empty with empty and pass.
    ASSERT_FALSE(before.isEmpty());
    EXPECT_FALSE(SettingWriter::WriteFile(path, DefaultSetting(Code::v4cf, QStringLiteral("C")), kFilterName));
    EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(SettingWriterTest, DiskFullWhileReplacingKeepsTheOldFile)
{
    const QString path = root.filePath(QStringLiteral("full.f1s"));
    WriteText(path, "original");
    // A file-size limit makes every write past 1000 bytes fail, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ ends the process by default. When it is ignored, the write call fails with an error
    // that the writer can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit is lifted, so that test output going to a
    // file is not cut off by the same limit.
    const bool written = SettingWriter::WriteFile(path, DefaultSetting(Code::v4cf, QStringLiteral("C")), kFilterName);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(path), QByteArray("original"));
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files), QStringList{QStringLiteral("full.f1s")});
}

TEST_F(SettingWriterTest, FullDiskIsReported)
{
    // This device can be opened, but writing to it fails for lack of space. QFile buffers its
    // data, so the error may first appear when the buffer is flushed, and WriteToDevice has to
    // notice it there too.
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    EXPECT_FALSE(SettingWriter::WriteToDevice(full, DefaultSetting(Code::v4cf, QStringLiteral("C")), kFilterName, true));
}

} // namespace
