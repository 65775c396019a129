// Setting names into file names and paths, and the questions before a setting file
// is replaced or deleted.
#include "library/tests/LibraryTestSupport.h"

// Pins down how a category and a name become a file name and a full path, then when the user is
// asked or told about a file on disk. The first two tests are pure text and need no fixture; the
// others work on real files under the temporary root with scripted answers. Stored settings are
// found by these names, so a changed expectation here means that existing files would get
// different names.
TEST(SettingNames, EncodingTable)
{
    struct Case
    {
        const char* category;
        const char* name;
        const char* expected;
    };
    // Blanks are replaced in pairs from the left, so three give an underscore and a blank. A
    // replaced character becomes a number between hyphens, as "/" gives "-5-".
    const Case cases[] = {
        {"", "  My  Look  ", "My_Look.f1s"},                 // trimmed, double blank one underscore
        {"Faded", "B/W: Soft?", "Faded__B-5-W-2- Soft-9-.f1s"}, // the blank after the colon stays
        {" Old", "x", " Old__x.f1s"},                         // the category keeps its blank
        {"", "a   b", "a_ b.f1s"},                            // three blanks
        {"", "a    b", "a__b.f1s"},                           // four blanks
        {"", "it's \\ here", "it-10-s -1- here.f1s"},
        {"", "x-1-y", "x-1-y.f1s"}, // already-encoded text stays: same file as "x\\y"
        {"", "x\\y", "x-1-y.f1s"},
        {"", "", ".f1s"},
        {"<>", "|\"*", "-3--4-__-6--7--8-.f1s"},
        {"Über", "Café ß_.1", "Über__Café ß_.1.f1s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingFileName(QString::fromUtf8(c.category), QString::fromUtf8(c.name)), QString::fromUtf8(c.expected))
            << c.category << "|" << c.name;
}

TEST(SettingNames, PathJoinsFoldersAsGiven)
{
    // Nothing is normalised: the trailing slash of the folder and the added one both stay, giving
    // "//Velostra".
    EXPECT_EQ(SettingFilePath(QStringLiteral("Mine"), QStringLiteral("Grain/Push"), QStringLiteral("/u//s/"),
                              QStringLiteral("Velostra")),
              QStringLiteral("/u//s//Velostra/Mine__Grain-5-Push.f1s"));
    // The blanks around the name go, and without a category there is no "__" in front.
    EXPECT_EQ(SettingFilePath(QString(), QStringLiteral(" a "), QStringLiteral("C:\\x"), QStringLiteral("F")),
              QStringLiteral("C:\\x/F/a.f1s"));
}

class ReplaceQuestion : public LibraryTest
{
};

TEST_F(ReplaceQuestion, AsksOnlyForAnExistingFileAndOnlyNoRefuses)
{
    const QString path = root.filePath(QStringLiteral("exists.f1s"));
    // Without a file there is nothing to lose, so the answer is yes and no question appears.
    EXPECT_TRUE(ConfirmReplace(nullptr, root.filePath(QStringLiteral("missing.f1s")), QStringLiteral("Missing")));
    EXPECT_TRUE(prompt.asked.empty());

    WriteBytes(path, "x");
    // Used up in order, one for each question.
    prompt.buttons = {QMessageBox::No, QMessageBox::Yes, QMessageBox::Escape};
    EXPECT_FALSE(ConfirmReplace(nullptr, path, QStringLiteral("My Look")));
    EXPECT_TRUE(ConfirmReplace(nullptr, path, QStringLiteral("My Look")));
    EXPECT_TRUE(ConfirmReplace(nullptr, path, QStringLiteral("My Look"))); // any other answer
    ASSERT_EQ(prompt.asked.size(), 3u);
    EXPECT_EQ(prompt.asked[0].title, QStringLiteral("Velostra"));
    EXPECT_EQ(prompt.asked[0].text,
              QStringLiteral(" 'My Look' already exists. Would you like to replace it? This operation cannot be undone"));
    EXPECT_EQ(prompt.asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
}

TEST_F(ReplaceQuestion, RemoveSettingFile)
{
    // A file that is already gone counts as removed.
    EXPECT_TRUE(RemoveSettingFile(nullptr, root.filePath(QStringLiteral("missing.f1s"))));
    const QString path = root.filePath(QStringLiteral("there.f1s"));
    WriteBytes(path, "x");
    EXPECT_TRUE(RemoveSettingFile(nullptr, path));
    EXPECT_FALSE(QFile::exists(path));
    // A folder of that name cannot be deleted as a file.
    const QString folder = root.filePath(QStringLiteral("folder.f1s"));
    QDir().mkpath(folder + QStringLiteral("/inside"));
    EXPECT_FALSE(RemoveSettingFile(nullptr, folder));
    // One message in all, so the two successful calls above stayed silent.
    ASSERT_EQ(prompt.MessageTexts().size(), 1);
    EXPECT_EQ(prompt.MessageTexts()[0],
              QStringLiteral("Velostra: The file '%1' could not be deleted.\n Please make sure it is writable and that "
                             "is not opened by another process.")
                  .arg(folder));
}
