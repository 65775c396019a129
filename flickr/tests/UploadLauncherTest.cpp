// The upload dialog reached from a filter window that shows the upload button: it
// gets the selected images, runs modally over the window, and the keys pressed in
// it are its own ("." there must not copy the window's setting to the images).
#include <QApplication>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QToolButton>
#include <gtest/gtest.h>

#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "flickr/UploadLauncher.h"
#include "flickr/tests/FlickrTestSupport.h"
#include "flickr/tests/fake/QuietHost.h"
#include "platform/prompt/Prompt.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "window/FilterWindow.h"
#include "window/WindowServices.h"

using namespace flickrtest;

namespace {

// Counts the key presses that reached a widget.
class KeyProbe : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++presses;
        return false;
    }
};

// "." pressed and released on a widget, as from the keyboard.
void PressPeriod(QWidget* target)
{
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Period, Qt::NoModifier, QStringLiteral("."));
        QApplication::sendEvent(target, &key);
    }
}

class UploadLauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetStoredState();
        ASSERT_TRUE(server.Listen());
        qputenv("VELOSTRA_FLICKR_BASE_URL", server.BaseUrl().toLatin1());
        ASSERT_TRUE(folders.isValid());
        // The settings lists: a small factory library, a user folder of the test's own.
        qputenv("VELOSTRA_APPDATA_DIR", QByteArray(VELOSTRA_SOURCE_DIR "/library/tests/data/appdata"));
        qputenv("VELOSTRA_USERDATA_DIR", folders.filePath(QStringLiteral("user")).toLocal8Bit());
        ToFlickrDialog::SetBrowserHook([](const QUrl&) { return true; });
        const auto token = server.IssueAccessToken();
        ASSERT_TRUE(FlickrTokenStore().Write({token.first, token.second}));
        QSettings().setValue(QStringLiteral("Flickr/username"), QStringLiteral("alice"));
        savedService = GetWindowServices().runUpload;
        InstallUploadDialog(GetWindowServices(), FlickrCredentials{kKey, kSecret, kGroup});
        facade = GeneralFilter::Create(&host, 0);
        ASSERT_TRUE(facade);
        QStringList paths;
        for (const char* name : {"astronaut.jpg", "chelsea.jpg", "coffee.jpg"}) {
            paths.append(folders.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(QFile::copy(QStringLiteral(VELOSTRA_SAMPLES_DIR "/") + name, paths.last()));
        }
        ids = host.AddWithDefaults(facade, paths);
        ASSERT_TRUE(host.SetCurrentImage(ids.first(), false));
    }
    void TearDown() override
    {
        GetWindowServices().runUpload = savedService;
        ToFlickrDialog::SetBrowserHook({});
        qunsetenv("VELOSTRA_FLICKR_BASE_URL");
        qunsetenv("VELOSTRA_APPDATA_DIR");
        qunsetenv("VELOSTRA_USERDATA_DIR");
        GeneralFilter::Destroy(facade);
    }
    QList<int> Intensities()
    {
        QList<int> values;
        for (int id : ids)
            values.append(host.GetParameters(id).value(Key::Intn).toInt());
        return values;
    }
    QList<ParameterMap> Maps()
    {
        QList<ParameterMap> maps;
        for (int id : ids)
            maps.append(host.GetParameters(id));
        return maps;
    }

    FakeFlickrServer server{ServerOptions()};
    QTemporaryDir folders;
    ScriptedPrompt prompt;
    ScopedPrompt scoped{prompt};
    QuietHost host;
    IGeneralFilter* facade = nullptr;
    QList<int> ids;
    std::function<void(QWidget*, const QList<int>&)> savedService;
};

TEST_F(UploadLauncherTest, TheDialogUploadsTheSelectedImagesAndKeepsItsKeys)
{
    FilterWindow window;
    window.InitializeUI();
    ASSERT_TRUE(WaitFor([&] { return window.Strip()->count() == 3; }));
    window.show();
    QApplication::setActiveWindow(&window);
    auto* upload = window.findChild<QToolButton*>(QStringLiteral("uploadButton"));
    ASSERT_NE(upload, nullptr);
    const int defaultIntensity = Intensities().first();
    facade->GetParameters()[Key::Intn] = defaultIntensity / 2 + 1; // only the current image's
    window.Strip()->SetAllSelected(true);

    ToFlickrDialog* seen = nullptr;
    QWidget* parent = nullptr;
    QList<int> uploaded;
    QList<ParameterMap> before;
    QString title;
    KeyProbe probe;
    prompt.dialogs.push_back([&](QDialog& d) {
        seen = qobject_cast<ToFlickrDialog*>(&d);
        if (!seen)
            return int(QDialog::Rejected);
        parent = d.parentWidget();
        before = Maps();
        title = window.windowTitle();
        d.show();
        QApplication::setActiveWindow(&d);
        EXPECT_TRUE(WaitFor([&] { return seen->IsSignedIn() && seen->Client()->PendingCount() == 0; }));
        auto* cancel = d.findChild<QPushButton*>(QStringLiteral("cancelButton"));
        cancel->installEventFilter(&probe);
        // "." (the next factory setting, in the window) while the photos go up, and
        // again once they are done.
        QObject::connect(seen, &ToFlickrDialog::uploadAnswered, cancel,
                         [&, cancel](const QString&, const QString& photoId, const QString&) {
                             uploaded.append(photoId.isEmpty() ? -1 : 1);
                             PressPeriod(cancel);
                         });
        d.findChild<QPushButton*>(QStringLiteral("uploadButton"))->click();
        EXPECT_TRUE(WaitFor([&] { return seen->IsDone(); }));
        PressPeriod(cancel);
        return int(QDialog::Accepted);
    });
    upload->click();

    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(parent, &window);
    EXPECT_EQ(uploaded, (QList<int>{1, 1, 1}));
    EXPECT_EQ(probe.presses, 4); // every "." reached the dialog's button
    // The images kept their settings (the current one went up with its edit), and the
    // window shows the setting it showed.
    EXPECT_TRUE(Maps() == before) << "the images' settings changed";
    EXPECT_EQ(before.first().value(Key::Intn).toInt(), defaultIntensity / 2 + 1);
    EXPECT_EQ(window.windowTitle().toStdString(), title.toStdString());
    int uploads = 0;
    for (const QString& line : server.Log())
        uploads += line.section(QLatin1Char(' '), 0, 0) == QLatin1String("upload");
    EXPECT_EQ(uploads, 3);

    // In the window itself "." still steps through the factory settings.
    QApplication::setActiveWindow(&window);
    for (int i = 0; i < 4 && window.windowTitle() == title; ++i)
        PressPeriod(window.Strip());
    EXPECT_NE(window.windowTitle().toStdString(), title.toStdString());
    EXPECT_FALSE(Maps() == before);
}

} // namespace
