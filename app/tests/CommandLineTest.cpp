/*
 * Checks how program arguments become a CommandLine, how a folder is expanded into its image
 * files, and how the text of a setting option splits into a SettingChoice. Most tests use a
 * fixture that fills a temporary folder and runs inside it, so relative names resolve only while
 * that folder is the working folder. A table of argument lists covers the grammar, and separate
 * tests cover kept values, linked folders and file names that are not UTF-8. The setting forms
 * need no files and use no fixture.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/CommandLine.h"
#include "app/SettingChoice.h"
#include "app/tests/WorkingFolderTest.h"
#include "platform/FileNames.h"

namespace {

// A folder with images, an image of another format and a sub-folder; the tests run
// with it as the working folder, so relative paths name its files.
class CommandLineTest : public WorkingFolderTest
{
protected:
    // The extensions differ in case on purpose, to show that matching ignores it. The two .tif
    // files differ in how they are reached: c.tif is accepted when named directly, while
    // shots/scan.tif is left out when its folder is expanded.
    void SetUp() override
    {
        WorkingFolderTest::SetUp();
        for (const char* name : {"b.jpg", "a.png", "photo.Jpeg", "c.tif", "shots/IMG.JPG", "shots/scan.tif",
                                 "shots/sub/x.jpeg"})
            Touch(QLatin1String(name));
    }
};

// One argument list with the result it must give. For a refused list only the return value and a
// non-empty error are compared, so the remaining members matter in accepted rows alone.
struct GrammarCase
{
    const char* name;
    QStringList arguments;
    bool accepted;
    QStringList files; // "@/" stands for the folder's absolute path
    bool showUI = true;
    bool serverMode = false;
    // Each name left out is followed by a newline, as in "a.png\n".
    QString rejected = {};
};

} // namespace

TEST_F(CommandLineTest, Grammar)
{
    // Rows may stop after files, since the later members have defaults. The last three rows pair
    // settings with files: one setting serves two files, two serve two, but two for a single file
    // are refused.
    const QList<GrammarCase> cases = {
        {"nothing", {}, true, {}},
        {"-f: takes the path untested", {"-f:X:/missing.jpg"}, true, {"X:/missing.jpg"}},
        {"a bare path to nothing ends the run", {"X:/missing.jpg"}, false, {}},
        {"options are case-sensitive", {"-NO-UI"}, false, {}},
        {"-no-ui ignores what follows", {"-no-uiX", "b.jpg"}, true, {"b.jpg"}, false},
        {"a relative file stays relative", {"b.jpg", "photo.Jpeg", "c.tif"}, true, {"b.jpg", "photo.Jpeg", "c.tif"}},
        {"same file twice", {"b.jpg", "b.jpg"}, true, {"b.jpg", "b.jpg"}},
        {"other formats are left out", {"a.png", "b.jpg"}, true, {"b.jpg"}, true, false, "a.png\n"},
        {"only other formats end the run", {"a.png"}, false, {}, true, false, "a.png\n"},
        {"a folder gives its JPEG files, depth first", {"shots"}, true, {"@/shots/IMG.JPG", "@/shots/sub/x.jpeg"}},
        {"folder files at the folder's place", {"b.jpg", "shots/sub", "c.tif"}, true,
         {"b.jpg", "@/shots/sub/x.jpeg", "c.tif"}},
        {"server mode needs both options", {"-server:4711", "-clientpid:123"}, true, {}, false, true},
        {"a channel id alone is not enough", {"-server:4711"}, false, {}, false, true},
        {"a process id alone is not enough", {"-clientpid:123"}, false, {}, false, true},
        {"an empty channel id", {"-server:", "-clientpid:123"}, false, {}},
        {"a process id that is no number", {"-server:1", "-clientpid:12x"}, false, {}, false, true},
        {"a process id that names no process", {"-server:1", "-clientpid:0"}, false, {}, false, true},
        {"one setting for many files", {"-s:factory||Neutral", "b.jpg", "c.tif"}, true, {"b.jpg", "c.tif"}},
        {"two settings for one file", {"-s:a|b|c", "-s:a|b|d", "b.jpg"}, false, {"b.jpg"}},
        {"two settings for two files", {"-s:a|b|c", "-s:a|b|d", "b.jpg", "c.tif"}, true, {"b.jpg", "c.tif"}},
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine line;
        EXPECT_EQ(ParseCommandLineArguments(c.arguments, line), c.accepted) << line.error.toStdString();
        if (!c.accepted) {
            EXPECT_FALSE(line.error.isEmpty());
            continue;
        }
        QStringList expected;
        // The loop takes a copy because replace() changes the string in place and the table is
        // const. With a root of /tmp/t, "@/shots/IMG.JPG" becomes "/tmp/t/shots/IMG.JPG".
        for (QString file : c.files)
            expected.append(file.replace(QLatin1String("@"), root));
        EXPECT_EQ(line.files, expected);
        EXPECT_EQ(line.showUI, c.showUI);
        EXPECT_EQ(line.serverMode, c.serverMode);
        EXPECT_EQ(line.rejectedFiles, c.rejected);
    }
}

TEST_F(CommandLineTest, OptionValuesAreKept)
{
    CommandLine line;
    ASSERT_TRUE(ParseCommandLineArguments({"-server:4711", "-clientpid:123", "-s:user|x|y"}, line));
    EXPECT_EQ(line.serverName, QStringLiteral("4711"));
    EXPECT_EQ(line.clientPid, 123);
    // The bars are still in the text: parsing the arguments keeps the value whole, and
    // ParseSettingChoice is what splits it.
    EXPECT_EQ(line.settingSpecs, QStringList{"user|x|y"});
}

TEST_F(CommandLineTest, FolderLinkedBackIntoItselfIsWalkedOnce)
{
    // The link makes shots/sub/loop lead back to shots, so a walk that followed it without
    // remembering visited folders would meet the same images again under ever longer paths.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/shots"), root + QStringLiteral("/shots/sub/loop")));
    QStringList files;
    // The folder is given by a relative name, yet the files come back with absolute paths.
    AddFolderImages(files, QStringLiteral("shots"));
    EXPECT_EQ(files, (QStringList{root + "/shots/IMG.JPG", root + "/shots/sub/x.jpeg"}));
}

TEST_F(CommandLineTest, NamesThatAreNoUtf8AreTakenAsTheyAre)
{
    // Latin-1 names, as an old card or archive has them; the arguments are decoded as
    // the application decodes its own.
    const QByteArray folder = QFile::encodeName(root);
    // The folder f\xEAte must come before the file inside it, since the loop creates entries in
    // this order and tells a folder by its missing dot. A hex escape swallows any hex digits after
    // it, so a new name must not put a letter from a to f or a digit directly behind one.
    for (const QByteArray& name : {QByteArray("caf\xE9.jpg"), QByteArray("d\xE9j\xE0.png"), QByteArray("f\xEAte"),
                                   QByteArray("f\xEAte/\xE9t\xE9.JPG")}) {
        const QByteArray path = folder + '/' + name;
        if (!name.contains('.'))
            ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
        else
            ASSERT_EQ(::close(::open(path.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    }
    const char* argv[] = {"velostra", "-f:caf\xE9.jpg", "caf\xE9.jpg", "d\xE9j\xE0.png", "f\xEAte"};
    // The count includes the program name. Of the four arguments left, the PNG is rejected and the
    // folder gives one file, which makes the three files expected below.
    const QStringList arguments = ArgumentsOf(5, argv);
    CommandLine line;
    ASSERT_TRUE(ParseCommandLineArguments(arguments, line)) << line.error.toStdString();
    ASSERT_EQ(line.files.size(), 3);
    // Compared as bytes, because the name must still open the same file after its trip through
    // QString.
    EXPECT_EQ(EncodeFileName(line.files[0]), QByteArray("caf\xE9.jpg"));
    EXPECT_EQ(EncodeFileName(line.files[1]), QByteArray("caf\xE9.jpg"));
    EXPECT_EQ(EncodeFileName(line.files[2]), folder + "/f\xEAte/\xE9t\xE9.JPG");
    // In text meant for reading, the undecodable byte appears as a backslash, an x and two hex
    // digits, unlike in the file list, which keeps the byte itself.
    EXPECT_EQ(line.rejectedFiles, QStringLiteral("d\\xE9j\\xE0.png\n"));

    const char* missing[] = {"velostra", "gone\xE9.jpg"};
    EXPECT_FALSE(ParseCommandLineArguments(ArgumentsOf(2, missing), line));
    EXPECT_EQ(line.error, QStringLiteral("gone\\xE9.jpg: no such file or folder"));
}

TEST(SettingChoice, Forms)
{
    struct Case
    {
        QString value;
        bool valid;
        bool factory;
        QString category;
        QString name;
    };
    // A valid value has exactly three parts, and the category may be empty. The first part is
    // compared without regard to case, and another word there, such as "elsewhere", is accepted as
    // not factory. Quotes are removed first, so factory|"a|b"|c turns into four parts and is
    // refused.
    const QList<Case> cases = {
        {"factory|Color|Warm Print", true, true, "Color", "Warm Print"},
        {"FACTORY||Neutral", true, true, "", "Neutral"},
        {"Factory|B&W|Classic Grain", true, true, "B&W", "Classic Grain"},
        {"user|Mine|Look", true, false, "Mine", "Look"},
        {"elsewhere|Mine|Look", true, false, "Mine", "Look"},
        {"\"factory|Color|Warm Print\"", true, true, "Color", "Warm Print"},
        {"factory|\"a|b\"|c", false, false, "", ""}, // quotes go before the split
        {"factory|Neutral", false, false, "", ""},
        {"factory|a|b|c", false, false, "", ""},
        {"", false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        SettingChoice choice;
        // A wrong verdict ends the whole test here, so rows after it do not run; the trace names
        // the value concerned.
        ASSERT_EQ(ParseSettingChoice(c.value, choice), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(choice.factory, c.factory);
        EXPECT_EQ(choice.category, c.category);
        EXPECT_EQ(choice.name, c.name);
    }
}
