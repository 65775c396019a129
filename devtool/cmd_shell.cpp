// The application shell's periphery on real data:
//
//   velostra-dev news [--url URL]               one feed download (at most 10 s), then
//                                               requested, loaded, items, new, tooltip
//   velostra-dev prefs [--ok] [--shot FILE.png] the preferences dialog over the stand-alone
//                                               host: each key it edits as
//                                               "[group/]key=value" in OK's order
//   velostra-dev about [--shot FILE.png]        the about box's version and Qt texts
//   velostra-dev settings-import [--shot FILE.png]
//                                               the import on a hidden preferences dialog:
//                                               the report's HTML, then written: yes|no;
//                                               --shot writes the report box
//
// The store is the program's own (QSettings of the program's names), the folders the
// program's (VELOSTRA_APPDATA_DIR, VELOSTRA_USERDATA_DIR, XDG_CONFIG_HOME).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <string>

#include "app/AboutBox.h"
#include "app/BaseGraphicsApplication.h"
#include "app/PreferencesDialog.h"
#include "app/RSSFeed.h"
#include "devtool/DevCommand.h"
#include "filter/ApplicationInfo.h"
#include "effects/GeneralFilter.h"
#include "platform/prompt/Prompt.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

void Print(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
}

QString ShotOption(const DevCommandArgs& args, size_t& i)
{
    if (i + 1 >= args.size())
        throw DevUsageError{args[i] + " needs a file"};
    return QString::fromLocal8Bit(args[++i].c_str());
}

// The "--shot FILE" of a command that takes nothing else.
QString OnlyShotOption(const DevCommandArgs& args)
{
    QString shot;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--shot")
            shot = ShotOption(args, i);
        else
            throw DevUsageError{"unknown argument " + args[i]};
    }
    return shot;
}

// The program's names and its "AppData" folder, as the application object sets them.
void PrepareShell()
{
    EnsureApplicationIdentity();
    BaseGraphicsApplication::RegisterFilterResources();
    const QString below = QLatin1Char('/') + GetSettingsFolderRelativePath();
    QDir::setSearchPaths(QStringLiteral("AppData"), {GetCommonAppDataFolder() + below});
}

bool SaveShot(QWidget& widget, const QString& path)
{
    widget.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    Print(QStringLiteral("shot: ") + path);
    return true;
}

QString ValueText(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// The stand-alone host with the filter facade over it, for the commands' lifetime.
class StandaloneShell
{
public:
    StandaloneShell() : facade_(GeneralFilter::Create(&host_, 0)) {}
    ~StandaloneShell() { GeneralFilter::Destroy(facade_); }
    StandaloneShell(const StandaloneShell&) = delete;
    StandaloneShell& operator=(const StandaloneShell&) = delete;

private:
    StandaloneHostAdapter host_;
    IGeneralFilter* facade_;
};

int RunNews(const DevCommandArgs& args)
{
    QString url = BaseGraphicsApplication::GetNewsFeedUrl();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--url" && i + 1 < args.size())
            url = QString::fromLocal8Bit(args[++i].c_str());
        else
            throw DevUsageError{"unknown argument " + args[i]};
    }
    PrepareShell();
    RSSFeed feed(url);
    if (feed.IsDownloading()) {
        QEventLoop loop;
        QObject::connect(&feed, &RSSFeed::DownloadEnded, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Print(QStringLiteral("requested: ") + (feed.WasRequested() ? QStringLiteral("yes") : QStringLiteral("no")));
    Print(QStringLiteral("loaded: ") + (feed.IsLoaded() ? QStringLiteral("yes") : QStringLiteral("no")));
    Print(QStringLiteral("items: %1").arg(feed.Items().size()));
    Print(QStringLiteral("new: %1").arg(feed.GetNewItemCount()));
    Print(QStringLiteral("tooltip: ") + feed.GetToolTipText());
    return 0;
}

int RunPrefs(const DevCommandArgs& args)
{
    bool ok = false;
    QString shot;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--ok")
            ok = true;
        else if (args[i] == "--shot")
            shot = ShotOption(args, i);
        else
            throw DevUsageError{"unknown argument " + args[i]};
    }
    PrepareShell();
    StandaloneShell shell;
    PreferencesDialog dialog;
    for (const auto& [path, value] : dialog.EditedValues())
        Print(path + QLatin1Char('=') + ValueText(value));
    if (!shot.isEmpty() && !SaveShot(dialog, shot))
        return 1;
    if (ok) {
        dialog.OnOk();
        Print(QStringLiteral("stored"));
    }
    return 0;
}

int RunAbout(const DevCommandArgs& args)
{
    const QString shot = OnlyShotOption(args);
    PrepareShell();
    AboutBox box;
    Print(box.VersionText());
    Print(box.QtVersionText());
    if (!shot.isEmpty() && !SaveShot(box, shot))
        return 1;
    return 0;
}

int RunSettingsImport(const DevCommandArgs& args)
{
    const QString shot = OnlyShotOption(args);
    PrepareShell();
    StandaloneShell shell;
    // The report is printed, not shown; --shot writes the box that would show it.
    ScriptedPrompt prompt;
    prompt.dialogs.push_back([shot](QDialog& box) {
        if (!shot.isEmpty())
            SaveShot(box, shot);
        return int(QDialog::Accepted);
    });
    ScopedPrompt scoped(prompt);
    PreferencesDialog dialog;
    bool written = false;
    QObject::connect(&dialog, &PreferencesDialog::newUserSettingsAdded, [&written] { written = true; });
    dialog.doUpdate();
    if (!dialog.LastImportReport().isEmpty())
        Print(dialog.LastImportReport());
    Print(QStringLiteral("written: ") + (written ? QStringLiteral("yes") : QStringLiteral("no")));
    return 0;
}

DevCommandRegistrar g_news("news", "news [--url URL]   download the news feed and print its state", &RunNews);
DevCommandRegistrar g_prefs("prefs", "prefs [--ok] [--shot FILE.png]   the preferences dialog's keys and values",
                            &RunPrefs);
DevCommandRegistrar g_about("about", "about [--shot FILE.png]   the about box's version texts", &RunAbout);
DevCommandRegistrar g_import("settings-import", "settings-import [--shot FILE.png]   import the previous version's user settings",
                             &RunSettingsImport);

} // namespace
