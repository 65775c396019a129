#pragma once
// The application object's identity: organisation and application names (which key
// the settings store and name the data folders), the "AppData" and "UserData" search
// paths, the style sheet, the translators, the plug-in path, and the constant
// getters the windows, the filter and the upload read.
#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <QTranslator>
#include <memory>

class FilterWindow;

class BaseGraphicsApplication : public QApplication
{
    Q_OBJECT

public:
    BaseGraphicsApplication(int& argc, char** argv);
    ~BaseGraphicsApplication() override;

    // Title bar with maximise and close buttons, no minimise button, no system menu.
    virtual Qt::WindowFlags GetMainWindowFlags() const { return DefaultMainWindowFlags(); }
    // Kind 0 makes the film editor (VelostraDialog), any other a plain FilterWindow.
    virtual std::shared_ptr<FilterWindow> CreateFilterWindow(QWidget* parent, int kind);
    virtual QStringList GetSupportedFileExtensions() const;

    // 0x0A009000; also what windows get when there is no application object.
    static Qt::WindowFlags DefaultMainWindowFlags();
    static QString GetOrganizationName();
    static QString GetApplicationName();
    static QString GetProductName();
    static QString GetOrganizationDomain();
    static QString GetFilterDisplayName(int filterId);
    static QIcon GetApplicationIcon();
    static QString GetHelpUrl();
    static QString GetNewsFeedUrl();
    static QString GetNewsPageUrl();
    // Photo-sharing credentials: build settings, empty when the build has none.
    static QString GetFlickrApiKey();
    static QString GetFlickrSharedSecret();
    static QString GetFlickrGroupId();
    // "Neutral (B&W)" when the current parameters' Filter Mode is black and white,
    // else "Neutral": the factory setting a fresh window starts from; and its
    // category (none: the neutral settings lie at the top of the factory list).
    static QString NeutralSettingName();
    static QString NeutralSettingCategory() { return QString(); }

    // The compiled-in resources (icons and the dialogs' images). Calls pair up; the
    // bundle stays registered while any registration is open, and the application
    // keeps one open for its whole run.
    static void RegisterFilterResources();
    static void UnregisterFilterResources();

    // The shared and the user's application-data folders ("/" separators; empty when
    // they cannot be had).
    static QString GetCommonAppDataFolder();
    static QString GetUserAppDataFolder();

    // When no shared data folder was named (VELOSTRA_APPDATA_DIR), a "share" folder
    // beside the program's folder that holds our data becomes it: the build tree and
    // an installed tree (bin/ and share/ side by side) then find their own factory
    // settings before any installed elsewhere.
    static void UseBundledDataFolder(const QString& applicationDir);

private:
    QTranslator appTranslator;
    QTranslator qtTranslator;
};
