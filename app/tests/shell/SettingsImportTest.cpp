/*
 * Each test builds a small tree of previous-version setting files, runs the import through
 * PreferencesDialog::doUpdate and compares the report HTML, the signal count and the files
 * written. WriteFile and OldSetting make the input below PreviousFolder, Import() drives the
 * dialog with a scripted answer, and Written() gives the path where a result is expected. The
 * tests share the settings store and the folder Base(), so the fixture empties both before and
 * after each one. The stored "User Settings Imported" flag decides the wording of a report, which
 * makes the order of imports within a test matter.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTextEdit>
#include <memory>

#include "app/PreferencesDialog.h"
#include "app/tests/shell/ShellTestSupport.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "platform/prompt/Prompt.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

// Reports are compared as whole strings, so these fragments must match the dialog's markup
// character for character. A folder's header is repeated before each of its groups: one failed and
// one upgraded file from the same folder give two headers.
const QString kHeaderBW = QStringLiteral("<p style=\"font-size : large;\">Results for folder \"BlackAndWhite\":</p>");
const QString kHeaderColor = QStringLiteral("<p style=\"font-size : large;\">Results for folder \"ColorFilm\":</p>");
// The two "automatic" wordings belong to a run with the imported flag still unset; kUpgraded,
// kFailed and kNothingNew appear once it is set.
const QString kAutoUpgraded = QStringLiteral("<p style=\"font-size : large;\">The following settings were automatically upgraded:</p><br>");
const QString kUpgraded = QStringLiteral("<p style=\"font-size : large;\">The following settings were upgraded successfully:</p><br>");
const QString kAutoFailed =
    QStringLiteral("<p style=\"font-size : large;\">The automated settings upgrader failed on the following settings:</p><br>");
const QString kFailed = QStringLiteral("<p style=\"font-size : large;\">The following settings could not be upgraded:</p><br>");
const QString kNothingNew = QStringLiteral("<p style=\"font-size : large;\">No new settings were found.</p>");

// A function and not a constant, because the path comes from an environment variable that
// ShellEnvironment::SetUp sets only after static initialisation.
QString Base()
{
    return ShellEnvironment::UserDataFolder() + QStringLiteral("/Korvelline");
}

QString PreviousFolder(const QString& mode)
{
    return Base() + QStringLiteral("/Velostra 3/") + mode;
}

QString UserFolder()
{
    return Base() + QStringLiteral("/Velostra 4/Velostra");
}

// A previous-version setting: name and category on the root, one blur opacity.
QByteArray OldSetting(const QString& name, const QString& category, int blurOpacity = 40)
{
    // The two-string arg() fills %1 and %2 in one pass, so a marker inside the name cannot swallow
    // the category. toHtmlEscaped also escapes double quotes, which keeps the attributes well
    // formed.
    return QStringLiteral("<?xml version=\"1.0\"?>\n<setting name=\"%1\" category=\"%2\">"
                          "<param keyid=\"%3\">%4</param></setting>\n")
        .arg(name.toHtmlEscaped(), category.toHtmlEscaped())
        .arg(Key::CFbo)
        .arg(blurOpacity)
        .toUtf8();
}

// Creates missing parent folders first. The assertion leaves only this helper, so a caller goes on
// after a failed open, with the failure recorded. The file is flushed and closed on return, before
// an import can read it.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class SettingsImportTest : public StoreTest
{
protected:
    void SetUp() override
    {
        // Clearing the store also removes the imported flag, so a test begins as a first run
        // unless it sets the flag itself.
        StoreTest::SetUp();
        // The user data folder lasts for the whole test program; files left there by an earlier
        // test would be picked up by the next import.
        QDir(Base()).removeRecursively();
        facade_ = GeneralFilter::Create(&host_, 0);
        locale_ = QLocale::system().name();
    }
    void TearDown() override
    {
        // The facade was given a pointer to host_, so it goes here, while the fixture's members
        // still exist.
        GeneralFilter::Destroy(facade_);
        QDir(Base()).removeRecursively();
        StoreTest::TearDown();
    }

    // Runs the import as the Import button does; answers the report box and keeps
    // the report it showed.
    struct Run
    {
        QString report;
        int boxes = 0;
        // Counts emissions of the signal, not settings: a run that imports two files still gives
        // 1.
        int added = 0;
    };
    Run Import()
    {
        Run run;
        ScriptedPrompt prompt;
        // The handler writes into run by reference, which holds because the prompt is used only
        // within this call.
        prompt.dialogs.push_back([&run](QDialog& box) {
            ++run.boxes;
            EXPECT_EQ(box.windowTitle(), QStringLiteral("Velostra"));
            if (auto* text = box.findChild<QTextEdit*>())
                EXPECT_GE(text->minimumWidth(), 450);
            return int(QDialog::Accepted);
        });
        // Must be in place before doUpdate(), so that the report box is answered by the script.
        // Declared after prompt, it is also destroyed before it.
        ScopedPrompt scoped(prompt);
        PreferencesDialog dialog;
        QObject::connect(&dialog, &PreferencesDialog::newUserSettingsAdded, [&run] { ++run.added; });
        dialog.doUpdate();
        // Taken from the dialog itself, so a run that shows no box still has a report to compare,
        // then empty.
        run.report = dialog.LastImportReport();
        return run;
    }

    QString Written(const QString& fileName) const { return UserFolder() + QLatin1Char('/') + fileName; }

    StandaloneHostAdapter host_;
    IGeneralFilter* facade_ = nullptr;
    QString locale_;
};

} // namespace

TEST_F(SettingsImportTest, FirstRunUpgradesThenASecondRunFindsNothingNew)
{
    WriteFile(PreviousFolder(QStringLiteral("BlackAndWhite")) + QStringLiteral("/b.f1s"), OldSetting("Grainy", "Mine", 40));
    // The keyid is not a number, and the file is reported as failed as a whole.
    WriteFile(PreviousFolder(QStringLiteral("BlackAndWhite")) + QStringLiteral("/a-broken.f1s"),
              "<setting name=\"x\"><param keyid=\"abc\">1</param></setting>");
    WriteFile(PreviousFolder(QStringLiteral("ColorFilm")) + QStringLiteral("/c.f1s"), OldSetting("Warm", QString(), 70));

    const Run first = Import();
    // Failures come before successes within a folder, and BlackAndWhite before ColorFilm. A file
    // name has a leading space and ends with one break, and the group closes with another.
    EXPECT_EQ(first.report, kHeaderBW + kAutoFailed + QStringLiteral(" a-broken.f1s<br><br>") + kHeaderBW + kAutoUpgraded +
                                QStringLiteral(" b.f1s<br><br>") + kHeaderColor + kAutoUpgraded + QStringLiteral(" c.f1s<br><br>"));
    EXPECT_EQ(first.boxes, 1);
    EXPECT_EQ(first.added, 1);
    EXPECT_TRUE(QSettings().value(QStringLiteral("FilterDialog/User Settings Imported")).toBool());

    // The file name is category, two underscores, name, with the colon written as -2-. Category
    // "Mine" becomes "B&W (upgraded): Mine"; an empty one leaves just "Color (upgraded)", as for
    // Warm.
    const QString bw = Written(QStringLiteral("B&W (upgraded)-2- Mine__Grainy.f1s"));
    const QString color = Written(QStringLiteral("Color (upgraded)__Warm.f1s"));
    ASSERT_TRUE(QFileInfo::exists(bw)) << QDir(UserFolder()).entryList().join(QLatin1Char(',')).toStdString();
    ASSERT_TRUE(QFileInfo::exists(color));
    ParameterMap map;
    ASSERT_TRUE(SettingReader::Read(bw, map));
    EXPECT_EQ(map.value(Key::CFbo).toInt(), 40);
    // The old file holds no FiMO; the import sets it from the folder the file came from, v4bw here
    // and v4cf for ColorFilm below.
    EXPECT_EQ(map.value(Key::FiMO).toInt(), Code::v4bw);
    // The neutral factory setting gives the values the old file lacks, but not its
    // names or description.
    QString name, category, description;
    ASSERT_TRUE(SettingReader::ReadHeader(bw, QStringLiteral("Velostra"), name, category, description));
    EXPECT_EQ(name, QStringLiteral("Grainy"));
    EXPECT_EQ(category, QStringLiteral("B&W (upgraded): Mine"));
    EXPECT_TRUE(description.isEmpty()) << description.toStdString();
    EXPECT_EQ(map.value(Key::SEls).toMap().size(), 1);
    ParameterMap colorMap;
    ASSERT_TRUE(SettingReader::Read(color, colorMap));
    EXPECT_EQ(colorMap.value(Key::CFbo).toInt(), 70);
    EXPECT_EQ(colorMap.value(Key::FiMO).toInt(), Code::v4cf);

    // Read and closed before the second import, so the comparison below would show a rewrite with
    // different content.
    const QByteArray before = [&] {
        QFile file(bw);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    const Run second = Import();
    // The broken file left no result behind, so it is tried and reported again, while b.f1s and
    // c.f1s already have theirs and count as nothing new.
    EXPECT_EQ(second.report, kHeaderBW + kFailed + QStringLiteral(" a-broken.f1s<br><br>") + kHeaderBW + kNothingNew +
                                 kHeaderColor + kNothingNew);
    EXPECT_EQ(second.added, 0);
    QFile again(bw);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), before);
    EXPECT_EQ(QDir(UserFolder()).entryList(QDir::Files).size(), 2);
    // The previous version's files are left as they were.
    EXPECT_TRUE(QFileInfo::exists(PreviousFolder(QStringLiteral("BlackAndWhite")) + QStringLiteral("/b.f1s")));
}

TEST_F(SettingsImportTest, EmptyValuesAreImportedWithTheRestOfTheSetting)
{
    // Both versions write an empty description as an empty element; a number without
    // text is a fault of that value alone.
    WriteFile(PreviousFolder(QStringLiteral("ColorFilm")) + QStringLiteral("/quiet.f1s"),
              QStringLiteral("<?xml version=\"1.0\"?>\n<setting name=\"Quiet\" category=\"Mine\"><parameters>"
                             "<param keyid=\"%1\"></param><param keyid=\"%2\"/><param keyid=\"%3\">40</param>"
                             "</parameters></setting>\n")
                  .arg(Key::SEde)
                  .arg(Key::CGgo)
                  .arg(Key::CFbo)
                  .toUtf8());
    const Run run = Import();
    // On a first run a missing folder is left out of the report, hence no BlackAndWhite header.
    EXPECT_EQ(run.report, kHeaderColor + kAutoUpgraded + QStringLiteral(" quiet.f1s<br><br>"));
    EXPECT_EQ(run.added, 1);
    const QString written = Written(QStringLiteral("Color (upgraded)-2- Mine__Quiet.f1s"));
    ParameterMap map;
    ASSERT_TRUE(SettingReader::Read(written, map)) << QDir(UserFolder()).entryList().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(map.value(Key::SEna).toString(), QStringLiteral("Quiet"));
    // A null and an empty QString compare equal, so either passes.
    EXPECT_EQ(map.value(Key::SEde).toString(), QString());
    EXPECT_EQ(map.value(Key::CFbo).toInt(), 40);
    // The map started empty, so the 50 was read from the written file; a missing key would give 0.
    EXPECT_EQ(map.value(Key::CGgo).toInt(), 50); // the default it kept
}

TEST_F(SettingsImportTest, AFirstRunWithNothingShowsNoBoxAndStillSetsTheFlag)
{
    const Run run = Import();
    EXPECT_TRUE(run.report.isEmpty());
    EXPECT_EQ(run.boxes, 0);
    EXPECT_EQ(run.added, 0);
    EXPECT_TRUE(QSettings().value(QStringLiteral("FilterDialog/User Settings Imported")).toBool());
    // Flag set: a missing old folder now reports "No new settings were found." per mode.
    EXPECT_EQ(Import().report, kHeaderBW + kNothingNew + kHeaderColor + kNothingNew);
}

TEST_F(SettingsImportTest, TheSecondOfTwoSameNamedSettingsIsSkippedSilently)
{
    // Makes this a later run: the report uses kUpgraded and mentions the missing BlackAndWhite
    // folder too.
    QSettings().setValue(QStringLiteral("FilterDialog/User Settings Imported"), true);
    WriteFile(PreviousFolder(QStringLiteral("ColorFilm")) + QStringLiteral("/1.f1s"), OldSetting("Same", "Cat", 11));
    WriteFile(PreviousFolder(QStringLiteral("ColorFilm")) + QStringLiteral("/2.f1s"), OldSetting("Same", "Cat", 22));
    const Run run = Import();
    // Both files lead to the same target name. 1.f1s is taken first, and 2.f1s appears neither as
    // upgraded nor as failed.
    EXPECT_EQ(run.report, kHeaderBW + kNothingNew + kHeaderColor + kUpgraded + QStringLiteral(" 1.f1s<br><br>"));
    ParameterMap map;
    ASSERT_TRUE(SettingReader::Read(Written(QStringLiteral("Color (upgraded)-2- Cat__Same.f1s")), map));
    // Still 11, so the 22 of the second file did not overwrite it.
    EXPECT_EQ(map.value(Key::CFbo).toInt(), 11);
}

TEST_F(SettingsImportTest, NamesComeFromAnotherLocaleOrTheFileAndFileNamesAreEscaped)
{
    const QString folder = PreviousFolder(QStringLiteral("ColorFilm"));
    // Named only in another locale.
    WriteFile(folder + QStringLiteral("/other.f1s"),
              QStringLiteral("<setting><languages><lang locale=\"zz_ZZ\" name=\"Körnig\" category=\"\"/></languages>"
                             "<param keyid=\"%1\">5</param></setting>")
                  .arg(Key::CFbo)
                  .toUtf8());
    // Named nowhere, with a file name that needs escaping in HTML.
    WriteFile(folder + QStringLiteral("/<b>Tom & Jerry.f1s"), OldSetting(QString(), QString(), 6));
    const Run run = Import();
    // HTML escaping applies to the report only, and the list is in name order, "<" sorting before
    // "o".
    EXPECT_EQ(run.report, kHeaderColor + kAutoUpgraded + QStringLiteral(" &lt;b&gt;Tom &amp; Jerry.f1s<br> other.f1s<br><br>"));
    EXPECT_TRUE(QFileInfo::exists(Written(QStringLiteral("Color (upgraded)__Körnig.f1s"))));
    // On disk "<" becomes -3- and ">" becomes -4-, while "&" and spaces stay.
    const QString byFile = Written(QStringLiteral("Color (upgraded)__-3-b-4-Tom & Jerry.f1s"));
    ASSERT_TRUE(QFileInfo::exists(byFile)) << QDir(UserFolder()).entryList().join(QLatin1Char(',')).toStdString();
    QString name, category, description;
    ASSERT_TRUE(SettingReader::ReadHeader(byFile, QStringLiteral("Velostra"), name, category, description));
    // The name stored in the setting is the plain file name without its extension, with no
    // escaping of either kind.
    EXPECT_EQ(name, QStringLiteral("<b>Tom & Jerry"));
    EXPECT_FALSE(QFileInfo::exists(Written(QStringLiteral("Color (upgraded).f1s"))));
}

TEST_F(SettingsImportTest, WithoutAUserSettingsFolderNothingIsWrittenAnywhere)
{
    WriteFile(PreviousFolder(QStringLiteral("BlackAndWhite")) + QStringLiteral("/b.f1s"), OldSetting("Grainy", "Mine"));
    // The user settings folder cannot be made: a plain file stands in its place.
    WriteFile(Base() + QStringLiteral("/Velostra 4"), "not a folder");
    // Precondition of the test: with a usable folder the import would succeed and the checks below
    // would not exercise this case.
    ASSERT_TRUE(facade_->GetUserSettingsFolder().isEmpty());
    const Run run = Import();
    EXPECT_TRUE(run.report.startsWith(kHeaderBW)) << run.report.toStdString();
    EXPECT_TRUE(run.report.contains(QStringLiteral("no settings were imported"))) << run.report.toStdString();
    EXPECT_EQ(run.added, 0);
    // An empty folder joined with "/Velostra" would point to the root of the file system.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/Velostra")));
}
