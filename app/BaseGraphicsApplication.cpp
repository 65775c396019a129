/*
 * Sets up the process-wide state of the application object and connects the filter window to its
 * dialogs and news feed. The constructor works in a fixed order: resources and names first, then
 * the data folder, then the search paths, and last the style sheet and translations that are read
 * through those paths. CreateFilterWindow fills the shared window services before it makes a
 * window. The static getters give names, addresses and build settings without needing an instance.
 */
#include "app/BaseGraphicsApplication.h"

#include <QPointer>

#include "app/AboutBox.h"
#include "app/PreferencesDialog.h"
#include "app/RSSFeed.h"
#include "platform/prompt/Prompt.h"
#include "window/WindowServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <atomic>

#include "app/CommandLine.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "window/VelostraDialog.h"
#include "filter/ApplicationInfo.h"

#ifndef VELOSTRA_ORGANIZATION_DOMAIN
// This and the defaults below apply only where the build does not define the name itself; a
// build's value must be a string literal, as QStringLiteral and the string concatenation inside it
// need one.
#define VELOSTRA_ORGANIZATION_DOMAIN "korvelline.example"
#endif
#ifndef VELOSTRA_HELP_URL
#define VELOSTRA_HELP_URL "https://www.korvelline.example/velostra/help/"
#endif
#ifndef VELOSTRA_NEWS_FEED_URL
#define VELOSTRA_NEWS_FEED_URL "https://www.korvelline.example/velostra/news.rss"
#endif
#ifndef VELOSTRA_NEWS_PAGE_URL
#define VELOSTRA_NEWS_PAGE_URL "https://www.korvelline.example/velostra/news/"
#endif
// Credentials never live in the sources: a build that uploads gets them from its
// build settings (see app/CMakeLists.txt).
#ifndef VELOSTRA_FLICKR_API_KEY
#define VELOSTRA_FLICKR_API_KEY ""
#endif
#ifndef VELOSTRA_FLICKR_SHARED_SECRET
#define VELOSTRA_FLICKR_SHARED_SECRET ""
#endif
#ifndef VELOSTRA_FLICKR_GROUP_ID
#define VELOSTRA_FLICKR_GROUP_ID ""
#endif

namespace {

std::atomic<int> g_resourceRegistrations{0};

} // namespace

// The resource macros declare their functions where they stand: outside any namespace.
static void InitResources()
{
    // The name must match that of the resource collection. The explicit call matters when the
    // resources sit in a static library, where the linker may drop their automatic registration.
    Q_INIT_RESOURCE(velostra_app_resources);
}

static void CleanupResources()
{
    Q_CLEANUP_RESOURCE(velostra_app_resources);
}

BaseGraphicsApplication::BaseGraphicsApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    RegisterFilterResources(); // for the whole run
    QCoreApplication::setOrganizationName(GetOrganizationName());
    QCoreApplication::setOrganizationDomain(GetOrganizationDomain());
    QCoreApplication::setApplicationName(GetApplicationName());

    // Must run before the search paths are added, because it may choose the shared folder that
    // AppData is built on.
    UseBundledDataFolder(QCoreApplication::applicationDirPath());
    const QString below = QLatin1Char('/') + GetOrganizationName() + QLatin1Char('/') + GetApplicationName();
    QDir::addSearchPath(QStringLiteral("AppData"), GetCommonAppDataFolder() + below);
    QDir::addSearchPath(QStringLiteral("UserData"), GetUserAppDataFolder() + below);

    QFile styles(QStringLiteral("AppData:Styles.txt"));
    if (styles.open(QIODevice::ReadOnly | QIODevice::Text))
        setStyleSheet(QString::fromUtf8(styles.readAll()));
    else
        setStyleSheet(QString());

    // For the locale de_DE, load tries the name ending in _de_DE and then shorter ones such as
    // _de. installTranslator takes no ownership, so the translators are members that live as long
    // as the application.
    if (appTranslator.load(QStringLiteral("AppData:/") + GetApplicationName() + QLatin1Char('_') + QLocale().name()))
        installTranslator(&appTranslator);
    if (qtTranslator.load(QStringLiteral("AppData:/qt_") + QLocale().name()))
        installTranslator(&qtTranslator);

    // Qt's plug-ins come from the program's own folder, and from Qt's own
    // installation, which on Linux is where the platform plug-ins live.
    QStringList libraryPaths{QCoreApplication::applicationDirPath()};
    // setLibraryPaths replaces the whole list, so Qt's present paths are copied behind the
    // program's folder, without duplicates.
    for (const QString& path : QCoreApplication::libraryPaths()) {
        if (!libraryPaths.contains(path))
            libraryPaths.append(path);
    }
    QCoreApplication::setLibraryPaths(libraryPaths);
}

BaseGraphicsApplication::~BaseGraphicsApplication() = default;

void BaseGraphicsApplication::UseBundledDataFolder(const QString& applicationDir)
{
    // A variable that is set but empty counts as not named.
    if (!qEnvironmentVariableIsEmpty("VELOSTRA_APPDATA_DIR"))
        return;
    const QString below = ::GetSettingsFolderRelativePath();
    for (const QString& candidate : {applicationDir + QStringLiteral("/../share"), applicationDir + QStringLiteral("/share")}) {
        // The test is for our own subfolder, so an unrelated share folder is passed over. From
        // /opt/v/bin the first candidate is /opt/v/bin/../share, stored as /opt/v/share when it
        // matches; the first match wins.
        const QFileInfo folder(candidate + QLatin1Char('/') + below);
        if (folder.isDir()) {
            qputenv("VELOSTRA_APPDATA_DIR", QFileInfo(candidate).canonicalFilePath().toLocal8Bit());
            return;
        }
    }
}

namespace {
// The window's view of the application's news feed.
class WindowNewsFeed : public Launchers::INewsFeed
{
public:
    explicit WindowNewsFeed(RSSFeed* feed) : feed(feed) {}
    int GetNewItemCount() override { return feed ? feed->GetNewItemCount() : 0; }
    QString GetToolTipText() override { return feed ? feed->GetToolTipText() : QString(); }
    bool OpenNews(const QString& pageUrl) override { return feed && feed->OpenNews(pageUrl); }

private:
    // The feed belongs to its QObject owner, not to this wrapper. The pointer turns null when the
    // feed is deleted, and the methods then answer 0, empty text or false.
    QPointer<RSSFeed> feed;
};

// What the filter window asks of the application (its launchers).
// The upload dialog is not among these: flickr/ builds on this library, so the
// program's entry installs it (InstallUploadDialog).
void FillWindowServices()
{
    // Runs for every window created and only assigns the same fields again, so repeating it adds
    // nothing.
    WindowServices& services = GetWindowServices();
    services.productName = BaseGraphicsApplication::GetProductName();
    services.helpUrl = BaseGraphicsApplication::GetHelpUrl();
    services.newsPageUrl = BaseGraphicsApplication::GetNewsPageUrl();
    services.createAboutBox = [](QWidget* parent) -> QDialog* { return new AboutBox(parent); };
    services.createPreferences = [](QWidget* parent) -> QDialog* { return new PreferencesDialog(parent); };
    services.createNewsFeed = [](QObject* owner, std::function<void()> onReady) -> std::shared_ptr<Launchers::INewsFeed> {
        // Runs without a screen (tests, scripted runs) fetch no news from the network.
        if (!CanShowWindows())
            return {};
        auto* feed = new RSSFeed(owner);
        // With owner as the context, Qt drops the connection when owner is destroyed and onReady
        // is not called after that. onReady must hold a callable.
        QObject::connect(feed, &RSSFeed::ReadyForInteraction, owner, [onReady] { onReady(); });
        return std::shared_ptr<Launchers::INewsFeed>(std::make_shared<WindowNewsFeed>(feed));
    };
}
} // namespace

std::shared_ptr<FilterWindow> BaseGraphicsApplication::CreateFilterWindow(QWidget* parent, int kind)
{
    FillWindowServices();
    std::shared_ptr<FilterWindow> window(kind == 0 ? new VelostraDialog(parent) : new FilterWindow(parent));
    // Set before the window is first shown, since changing the flags hides a visible widget. The
    // call is virtual, so a derived application can choose others.
    window->setWindowFlags(GetMainWindowFlags());
    window->setWindowIcon(GetApplicationIcon());
    return window;
}

QString BaseGraphicsApplication::NeutralSettingName()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    // Without a filter instance the plain name is used.
    const bool blackAndWhite = facade && facade->GetParameters().value(Key::FiMO).toInt() == Code::v4bw;
    return blackAndWhite ? tr("Neutral (B&W)") : tr("Neutral");
}

QStringList BaseGraphicsApplication::GetSupportedFileExtensions() const
{
    return SupportedFileExtensions();
}

Qt::WindowFlags BaseGraphicsApplication::DefaultMainWindowFlags()
{
    // CustomizeWindowHint turns off the default decorations, so only those named here appear.
    // Qt::Widget is zero, and 0x1000 + 0x8000 + 0x02000000 + 0x08000000 gives 0x0A009000.
    return Qt::Widget | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint |
           Qt::WindowCloseButtonHint;
}

QString BaseGraphicsApplication::GetOrganizationName()
{
    // The leading :: picks the free function; without it this method would call itself.
    return ::GetOrganizationName();
}

QString BaseGraphicsApplication::GetApplicationName()
{
    return ::GetApplicationName();
}

QString BaseGraphicsApplication::GetProductName()
{
    return QStringLiteral("Velostra");
}

QString BaseGraphicsApplication::GetOrganizationDomain()
{
    return QStringLiteral(VELOSTRA_ORGANIZATION_DOMAIN);
}

QString BaseGraphicsApplication::GetFilterDisplayName(int filterId)
{
    return filterId == 0 ? QCoreApplication::translate("BaseGraphicsApplication", "Velostra")
                         : QCoreApplication::translate("QObject", "Unknown");
}

QIcon BaseGraphicsApplication::GetApplicationIcon()
{
    // Needs the resources registered and the application object constructed, as QPixmap depends on
    // both here.
    QIcon icon(QPixmap(QStringLiteral(":/icons/app_128.png")));
    for (const char* size : {"48", "24", "16"})
        icon.addPixmap(QPixmap(QStringLiteral(":/icons/app_%1.png").arg(QLatin1String(size))), QIcon::Normal, QIcon::Off);
    return icon;
}

QString BaseGraphicsApplication::GetHelpUrl()
{
    // Passed through translation so that a language can supply its own help page; with no entry
    // the address comes back unchanged.
    return QCoreApplication::translate("BaseGraphicsApplication", VELOSTRA_HELP_URL);
}

QString BaseGraphicsApplication::GetNewsFeedUrl()
{
    return QStringLiteral(VELOSTRA_NEWS_FEED_URL);
}

QString BaseGraphicsApplication::GetNewsPageUrl()
{
    return QStringLiteral(VELOSTRA_NEWS_PAGE_URL);
}

QString BaseGraphicsApplication::GetFlickrApiKey()
{
    return QStringLiteral(VELOSTRA_FLICKR_API_KEY);
}

QString BaseGraphicsApplication::GetFlickrSharedSecret()
{
    return QStringLiteral(VELOSTRA_FLICKR_SHARED_SECRET);
}

QString BaseGraphicsApplication::GetFlickrGroupId()
{
    return QStringLiteral(VELOSTRA_FLICKR_GROUP_ID);
}

void BaseGraphicsApplication::RegisterFilterResources()
{
    // fetch_add answers the count before the addition, so only the step from 0 to 1 registers the
    // bundle; a second call goes from 1 to 2 and leaves it alone.
    if (g_resourceRegistrations.fetch_add(1) == 0)
        InitResources();
}

void BaseGraphicsApplication::UnregisterFilterResources()
{
    // Only the step from 1 to 0 removes the bundle. Each call needs an earlier registration: a
    // count of -1 would make the next registration skip its work.
    if (g_resourceRegistrations.fetch_sub(1) == 1)
        CleanupResources();
}

QString BaseGraphicsApplication::GetCommonAppDataFolder()
{
    return ::GetCommonAppDataFolder();
}

QString BaseGraphicsApplication::GetUserAppDataFolder()
{
    return ::GetUserAppDataFolder();
}
