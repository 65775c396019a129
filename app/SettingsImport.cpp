// The import of the previous version's user settings: each ".f1s" file of a filter
// mode's old folder is read over the neutral factory setting, upgraded, and written
// as a current setting file into the user settings folder, unless a file of that name
// is already there. The outcome is reported as HTML.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/BaseGraphicsApplication.h"
#include "app/PreferencesDialog.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/Preferences.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"
#include "filter/SettingWriter.h"
#include "platform/prompt/Prompt.h"
#include "effects/VelostraFilter.h"

namespace {

// One entry of the report's HTML; escaping makes a "<" or "&" in a file name show as text instead
// of being read as markup.
QString Entry(const QString& fileName)
{
    return QLatin1Char(' ') + fileName.toHtmlEscaped() + QStringLiteral("<br>");
}

// The text under the system locale; else under "en_US"; else under the smallest
// locale that has one.
QString LocalizedText(const QVariantMap& texts, const QString& locale)
{
    const QString own = texts.value(locale).toString();
    // Trimming only serves the test for blank text; what is returned keeps its spaces. A missing
    // locale reads as an empty string and falls through in the same way.
    if (!own.trimmed().isEmpty())
        return own;
    const QString english = texts.value(QStringLiteral("en_US")).toString();
    if (!english.trimmed().isEmpty())
        return english;
    // The map iterates in ascending key order, so {"de_DE": " ", "fr_FR": "Chaud"} passes over the
    // blank German text and gives "Chaud".
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        if (!it.value().toString().trimmed().isEmpty())
            return it.value().toString();
    }
    return QString();
}

} // namespace

// Imports one filter mode and appends to the report, so the caller can gather several modes in one
// text. True means that at least one file was written; false covers failure as well as nothing to
// do, and only the report tells them apart.
bool PreferencesDialog::ImportPreviousVersionSettings(const QString& filterModeName, QString& report)
{
    // This flag only chooses the wording of the report. Old files are looked at on every run,
    // whether or not an import was done before.
    bool alreadyImported = false;
    {
        QSettings settings;
        settings.beginGroup(QLatin1String(Pref::FilterDialogGroup));
        alreadyImported = settings.value(QLatin1String(Pref::UserSettingsImported), false).toBool();
    }

    IGeneralFilter* facade = GetGeneralFilterInstance();
    const std::shared_ptr<Filter> filter = facade ? facade->GetFilter() : nullptr;
    if (!filter)
        return false;
    const QString filterName = filter->GetName();
    const QString userFolder = facade->GetUserSettingsFolder();

    // The base every converted setting starts from: the defaults, then the neutral
    // factory setting when it reads completely.
    ParameterMap base = MakeDefaultParameterMap();
    filter->FillDefaultParameters(base);
    {
        const QString factoryFolder = facade->GetFactorySettingsFolder();
        // The read goes into a copy, so a neutral setting that fails half way leaves the defaults
        // in the base untouched.
        ParameterMap neutral = base;
        if (!factoryFolder.isEmpty() &&
            SettingReader::Read(SettingFilePath(QString(), BaseGraphicsApplication::NeutralSettingName(), factoryFolder, filterName), neutral))
            base = neutral;
        // The neutral setting gives values only: its names, categories and description
        // would otherwise become those of every imported setting.
        for (FourCharCode key : {Key::SEls, Key::SElc, Key::SEld})
            base.insert(key, QVariantMap());
        // These keys are blanked only where the base already has them, so no key is added here,
        // whereas the three maps above are set in any case.
        for (FourCharCode key : {Key::SEna, Key::SEca, Key::SEde}) {
            if (base.contains(key))
                base.insert(key, QString());
        }
    }

    const QDir sourceFolder(filter->GetPreviousVersionSettingsFolder(filterModeName));
    // The order by name matters when two files lead to the same destination: the first one is
    // written, and the later one then finds it there and is skipped.
    const QStringList files =
        sourceFolder.entryList(QStringList{QStringLiteral("*.f1s")}, QDir::Files, QDir::Name);

    const QString header = tr("<p style=\"font-size : large;\">Results for folder \"%1\":</p>").arg(filterModeName.toHtmlEscaped());
    // With no old files a missing user folder is not reported, since there would be nothing to
    // write.
    if (!files.isEmpty() && userFolder.isEmpty()) {
        // Without a user settings folder there is nowhere to write to.
        report += header;
        report += tr("<p style=\"font-size : large;\">The user settings folder could not be found or created, so "
                     "no settings were imported.</p>");
        return false;
    }

    QString failed;
    QString upgraded;
    const QString locale = SettingLocaleName(QLocale::system());
    for (const QString& fileName : files) {
        // This also makes missing parent folders and succeeds when the folder is already there, so
        // repeating it for each file does no harm.
        QDir().mkpath(userFolder + QLatin1Char('/') + filterName);

        QFile source(sourceFolder.absolutePath() + QLatin1Char('/') + fileName);
        if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) {
            failed += Entry(fileName);
            continue;
        }
        const QString text = QString::fromUtf8(source.readAll());
        source.close();

        // Each file starts from a fresh copy of the base, so values from one file can't leak into
        // the next.
        ParameterMap setting = base;
        QString messages; // not shown
        const bool read = filter->ReadSetting(text, setting, messages);
        filter->UpgradeLegacySetting(setting, filterModeName);
        // A failed read drops the whole setting, including whatever had been parsed before the
        // failure.
        if (!read) {
            failed += Entry(fileName);
            continue;
        }

        QVariantMap names = setting.value(Key::SEls).toMap();
        QString name = names.value(locale).toString();
        if (name.trimmed().isEmpty()) {
            // The name found here only helps to form the destination path; the setting's own name
            // map stays as it was read. With only "en_US": "Warm" on a German system, the file is
            // named after "Warm" and no German name is added.
            name = LocalizedText(names, locale);
            if (name.trimmed().isEmpty()) {
                // A setting without any name is called after its file.
                name = QFileInfo(fileName).completeBaseName();
                if (name.trimmed().isEmpty()) {
                    failed += Entry(fileName);
                    continue;
                }
                // Here the name is stored in the setting too, as otherwise the written file would
                // still hold no name.
                names.insert(locale, name);
                setting.insert(Key::SEls, names);
            }
        }
        const QString category = setting.value(Key::SElc).toMap().value(locale).toString();

        const QString destination = SettingFilePath(category, name, userFolder, filterName);
        // An existing file is kept, so importing again can't overwrite what the user has changed
        // since. It counts neither as failed nor as upgraded.
        if (QFileInfo::exists(destination))
            continue;
        if (SettingWriter::WriteFile(destination, setting, filterName))
            upgraded += Entry(fileName);
        else
            failed += Entry(fileName);
    }

    // Failures and successes are separate blocks, each with its own header, so a mode with both
    // shows its folder title twice.
    if (!failed.isEmpty()) {
        report += header;
        report += alreadyImported
                      ? tr("<p style=\"font-size : large;\">The following settings could not be upgraded:</p><br>%1<br>").arg(failed)
                      : tr("<p style=\"font-size : large;\">The automated settings upgrader failed on the following "
                           "settings:</p><br>%1<br>")
                            .arg(failed);
    }
    if (!upgraded.isEmpty()) {
        report += header;
        report += alreadyImported ? tr("<p style=\"font-size : large;\">The following settings were upgraded "
                                       "successfully:</p><br>%1<br>")
                                        .arg(upgraded)
                                  : tr("<p style=\"font-size : large;\">The following settings were automatically "
                                       "upgraded:</p><br>%1<br>")
                                        .arg(upgraded);
    } else if (alreadyImported) {
        // Only a repeated import says that nothing new was found. A first one without old files
        // adds nothing, which lets the caller skip the dialog.
        report += header;
        report += tr("<p style=\"font-size : large;\">No new settings were found.</p>");
    }
    return !upgraded.isEmpty();
}

// Runs the import for each filter mode into one shared report, then records that an import was
// done, shows the report if there is any text, and announces new settings.
void PreferencesDialog::doUpdate()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString report;
    bool written = false;
    IGeneralFilter* facade = GetGeneralFilterInstance();
    const std::shared_ptr<Filter> filter = facade ? facade->GetFilter() : nullptr;
    const QStringList modes = filter ? filter->GetFilterModeNames() : QStringList();
    for (const QString& mode : modes) {
        // The import is called for each mode even after an earlier one has written files; the flag
        // only collects the results.
        if (ImportPreviousVersionSettings(mode, report))
            written = true;
    }
    {
        // Set after the loop, because the import reads this value for each mode: set earlier, the
        // later modes of a first run would be reported as a repeated import.
        QSettings settings;
        settings.beginGroup(QLatin1String(Pref::FilterDialogGroup));
        settings.setValue(QLatin1String(Pref::UserSettingsImported), true);
    }
    // Restored before the report opens, or the wait cursor would stay over the dialog.
    QApplication::restoreOverrideCursor();
    lastImportReport_ = report;

    if (!report.isEmpty()) {
        // The dialog lives on the stack and owns its layout, button and text field, which are
        // destroyed with it.
        QDialog box(this, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        box.setObjectName(QStringLiteral("ImportReport"));
        box.setWindowTitle(BaseGraphicsApplication::GetProductName());
        auto* layout = new QVBoxLayout(&box);
        auto* ok = new QPushButton(tr("OK"), &box);
        connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
        layout->addWidget(ok, 0, Qt::AlignRight);
        auto* text = new QTextEdit(&box);
        text->setObjectName(QStringLiteral("ImportReportText"));
        text->setReadOnly(true);
        text->setMinimumWidth(450);
        text->setHtml(report);
        layout->addWidget(text);
        box.resize(560, 420); // room for a few modes' lists without scrolling
        Prompt().RunDialog(box);
    }
    // Sent at most once, however many modes added settings.
    if (written)
        emit newUserSettingsAdded();
}
