/*
 * Runs the Flickr upload dialog through whole sign-ins, uploads and filing runs against a fake
 * service on the local machine, with scripted answers in place of message boxes. A small dialog
 * subclass lets a test act in the middle of a render. The fixture points the dialog at the fake
 * service through an environment variable, and stands in for the browser with a hook that fetches
 * the opened page over the network. The tests mostly make a dialog, wait until it is signed in and
 * idle, press its real buttons, and then compare the service's request log, the prompts asked and
 * the dialog's widgets. Stored settings and tokens outlive a dialog, so they are reset before each
 * test, and again inside loops that need a fresh start.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

#include "effects/GeneralFilter.h"
#include "flickr/ToFlickrDialog.h"
#include "flickr/tests/FlickrTestSupport.h"
#include "flickr/tests/fake/QuietHost.h"
#include "platform/prompt/Prompt.h"
#include "effects/VelostraFilter.h"
#include "standalone/StandaloneHostAdapter.h"

using namespace flickrtest;

namespace {

// Gives the nine permission bits of a file or folder, such as 0600, or -1 when stat fails, so a
// missing path can never match an expected mode.
int Mode(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// A dialog that does something as the first render starts, and counts the images
// it read.
class ActingDialog : public ToFlickrDialog
{
public:
    using ToFlickrDialog::ToFlickrDialog;
    // Runs at most once for each time it is set: the load that finds it set takes it out before
    // calling it.
    std::function<void(ToFlickrDialog&)> onFirstRender;
    // Counts successful loads only; a picture that cannot be read leaves it unchanged.
    int imagesLoaded = 0;

    std::shared_ptr<KLImageBuffer> LoadSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                   KLRect& wholeImageRect, KLRect& filterRect) override
    {
        // The real load comes first, so an image during which the action fires is already counted.
        // A run stopped by the action therefore ends with a count of 1, not 0.
        auto source = ToFlickrDialog::LoadSourceImage(errors, layout, imageRect, wholeImageRect, filterRect);
        if (source)
            ++imagesLoaded;
        if (onFirstRender) {
            // Moved into a local and cleared before the call: the action may spin events or end
            // the run, and must not be entered again by a further load. The explicit nullptr is
            // needed because a moved-from std::function is left in an unspecified state.
            auto act = std::move(onFirstRender);
            onFirstRender = nullptr;
            act(*this);
        }
        return source;
    }
};

// Holds the surroundings a dialog needs: service, browser, prompts, host and image folder. Dialogs
// are locals of the test bodies, so they are gone before TearDown destroys the facade and before
// the members they point into are destroyed.
class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first so that a token or setting left by an earlier test cannot sign this one in.
        ResetStoredState();
        ASSERT_TRUE(server.Listen());
        // Must be set before a test makes its dialog, because the port is known only once the
        // server listens.
        qputenv("VELOSTRA_FLICKR_BASE_URL", server.BaseUrl().toLatin1());
        // The browser visits the page and follows it back to the dialog.
        browser.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        // Returns at once, before the page has been fetched; the request and its redirects go on
        // while the test waits in the event loop. The reply deletes itself when finished, so
        // nobody has to keep it.
        ToFlickrDialog::SetBrowserHook([this](const QUrl& url) {
            opened.append(url);
            QNetworkReply* reply = browser.get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            return true;
        });
        facade = GeneralFilter::Create(&host, 0);
        ASSERT_TRUE(facade);
        ASSERT_TRUE(images.isValid());
    }
    void TearDown() override
    {
        // The hook captures this fixture and is static to the dialog class, so it would dangle
        // into the next test if it stayed.
        ToFlickrDialog::SetBrowserHook({});
        qunsetenv("VELOSTRA_FLICKR_BASE_URL");
        GeneralFilter::Destroy(facade);
    }

    // Copies of the samples (or a broken file for "broken.jpg") as the host's images.
    QList<int> AddImages(const QStringList& names)
    {
        // The names must be new to the folder, since QFile::copy refuses to overwrite. A test that
        // uses the same samples again has to empty the folder first.
        QStringList paths;
        for (const QString& name : names) {
            const QString path = images.filePath(name);
            if (name.startsWith(QLatin1String("broken"))) {
                QFile f(path);
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                // Starts with the bytes that open a JPEG file but holds no picture, so it looks
                // right by name and first bytes and fails on reading. The space after the last
                // escape also ends it, so the text is not read as more hex digits.
                f.write("\xFF\xD8\xFF not really a picture");
            } else {
                EXPECT_TRUE(QFile::copy(QStringLiteral(VELOSTRA_SAMPLES_DIR "/") + name, path));
            }
            paths.append(path);
        }
        // The ids the host gives the images, which is how a dialog is told what to upload.
        return host.AddWithDefaults(facade, paths);
    }

    // A service of its own, where the user has the set "Trip" (id 4242), and a stored
    // sign-in to it.
    std::unique_ptr<FakeFlickrServer> ServiceWithTrip(const QStringList& groups = {})
    {
        // The caller must keep the returned service for as long as its dialog lives. The fixture's
        // own server still listens but gets none of that dialog's requests, so such tests read
        // this service's log and not LogOf.
        FakeFlickrServer::Options options = ServerOptions();
        options.groups = groups;
        options.photosets = {{"4242", "Trip"}};
        auto service = std::make_unique<FakeFlickrServer>(options);
        EXPECT_TRUE(service->Listen());
        // Replaces the address set in SetUp; TearDown unsets the variable whichever server it
        // names.
        qputenv("VELOSTRA_FLICKR_BASE_URL", service->BaseUrl().toLatin1());
        // A token is issued by the same service that will be asked to check it. One from the
        // fixture's server would belong to another service.
        const auto token = service->IssueAccessToken();
        EXPECT_TRUE(FlickrTokenStore().Write({token.first, token.second}));
        return service;
    }

    // Puts a token of the fixture's server and the user name where the dialog looks for them, so
    // the next dialog signs in without consent or browser. Call it before Make, and again after a
    // ResetStoredState.
    void StoreSignIn()
    {
        const auto token = server.IssueAccessToken();
        ASSERT_TRUE(FlickrTokenStore().Write({token.first, token.second}));
        QSettings().setValue(QStringLiteral("Flickr/username"), QStringLiteral("alice"));
    }

    // Makes a dialog with valid credentials and records how it closes. By default it returns only
    // when the dialog is signed in and no request is pending, so the photoset and group lists have
    // been answered. Pass false when sign-in is to fail, when a reply is held back, or when
    // something must be arranged before the first request.
    std::unique_ptr<ActingDialog> Make(const QList<int>& ids = {}, bool quietUntilSignedIn = true)
    {
        auto d = std::make_unique<ActingDialog>(nullptr, ids, FlickrCredentials{kKey, kSecret, kGroup});
        // A short interval lets the group polling test see several polls, and see that they stop,
        // without a long wait.
        d->SetGroupPollInterval(10);
        QObject::connect(d.get(), &QDialog::finished, d.get(), [this](int r) { closedWith.append(r); });
        if (quietUntilSignedIn) {
            EXPECT_TRUE(WaitFor([&] { return d->IsSignedIn() && d->Client()->PendingCount() == 0; }));
        }
        return d;
    }

    // Finds a widget by its object name and type. The result is null if either does not match, so
    // renaming a widget in the dialog breaks the tests that use it.
    template <typename T>
    static T* Child(QDialog& d, const char* name)
    {
        return d.findChild<T*>(QString::fromLatin1(name));
    }

    // Presses "Upload" and waits for the Done state; the bar's formats seen on the way.
    QStringList Run(ToFlickrDialog& d)
    {
        // Filled by the handler below through a reference. Neighbouring repeats are dropped, so
        // many steps under one format give a single entry, while a format that came back later
        // would be listed again.
        QStringList formats;
        auto* bar = Child<QProgressBar>(d, "progressBar");
        QObject::connect(bar, &QProgressBar::valueChanged, bar, [&formats, bar] {
            if (formats.isEmpty() || formats.last() != bar->format())
                formats.append(bar->format());
        });
        Child<QPushButton>(d, "uploadButton")->click();
        EXPECT_TRUE(WaitFor([&] { return d.IsDone(); }));
        // The handler refers to the local list, so it must be cut off before this returns; a test
        // may go on to use the same dialog.
        bar->disconnect(bar);
        // A format set after the last change of value raises no signal, so the final one is read
        // directly. This is what makes the last entry the bar's end state.
        if (formats.isEmpty() || formats.last() != bar->format())
            formats.append(bar->format());
        return formats;
    }

    // The fixture server's log lines whose first word is exactly this method. Matching the whole
    // word keeps a longer method name with the same beginning out of the count.
    QStringList LogOf(const QString& method) const
    {
        QStringList lines;
        for (const QString& line : server.Log())
            if (line.section(QLatin1Char(' '), 0, 0) == method)
                lines.append(line);
        return lines;
    }

    FakeFlickrServer server{ServerOptions()};
    QNetworkAccessManager browser;
    // The addresses given to the browser hook of SetUp; a test that installs a hook of its own
    // leaves this empty.
    QList<QUrl> opened;
    ScriptedPrompt prompt;
    // Declared after the prompt it refers to, so it is built after it and destroyed before it.
    ScopedPrompt scoped{prompt};
    QuietHost host;
    IGeneralFilter* facade = nullptr;
    QTemporaryDir images;
    // The result of each finished signal, in order. Comparing the whole list with one Rejected
    // also shows that the dialog did not finish twice.
    QList<int> closedWith;
};

} // namespace

TEST_F(DialogTest, FirstUseAsksConsentThenSignsInThroughTheBrowser)
{
    // The single answer is for the consent box, the one prompt expected on this path.
    prompt.buttons = {QMessageBox::Ok};
    auto d = Make();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].title, "Authorize for Flickr Access");
    // The full order matters: the new token is checked before the lists are requested, and both
    // lists follow the check.
    EXPECT_EQ(server.Methods(), (QStringList{"request_token", "authorize", "access_token", "flickr.auth.oauth.checkToken",
                                             "flickr.photosets.getList", "flickr.groups.pools.getGroups"}));
    // The callback leads to a listener on this machine, which is how the browser's redirect
    // reaches the dialog without the user typing a code.
    EXPECT_TRUE(LogOf("request_token").at(0).contains("oauth_callback=http://127.0.0.1:"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].query().contains("perms=write"));
    EXPECT_EQ(Child<QLabel>(*d, "userLabel")->text(), "alice");
    EXPECT_TRUE(Child<QPushButton>(*d, "uploadButton")->isEnabled());

    // The token lives in its own private file, nowhere in the settings.
    const QtfToken token = FlickrTokenStore().Read();
    ASSERT_FALSE(token.IsEmpty());
    // Checks for exact modes, so neither group nor others have access to the file or to the folder
    // that holds it.
    EXPECT_EQ(Mode(FlickrTokenStore().FilePath()), 0600);
    EXPECT_EQ(Mode(FlickrTokenStore::DefaultFolder()), 0700);
    QSettings settings;
    // Writes pending settings out first, because the next lines read the raw file from disk.
    // Searching its bytes finds the token under whatever key it might have been stored.
    settings.sync();
    QFile conf(settings.fileName());
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    const QByteArray stored = conf.readAll();
    EXPECT_FALSE(stored.contains(token.token.toUtf8()));
    EXPECT_FALSE(stored.contains(token.secret.toUtf8()));
    EXPECT_EQ(settings.value("Flickr/username").toString(), "alice");

    // The next dialog asks nothing and only checks the token.
    d.reset();
    // Without this, the first method in the log would still be the request_token of the first
    // sign-in.
    server.ClearLog();
    prompt.asked.clear();
    auto again = Make();
    EXPECT_TRUE(prompt.asked.empty());
    EXPECT_EQ(server.Methods().value(0), "flickr.auth.oauth.checkToken");
    EXPECT_EQ(LogOf("request_token").size(), 0);
}

TEST_F(DialogTest, DecliningConsentClosesWithoutAnyRequest)
{
    prompt.buttons = {QMessageBox::Cancel};
    // Does not wait for a sign-in, which will never come here.
    auto d = Make({}, false);
    ASSERT_TRUE(WaitFor([&] { return !closedWith.isEmpty(); }));
    // Leaves time for a late request or a second close to show up before the checks below.
    Spin(30);
    EXPECT_EQ(closedWith, QList<int>{QDialog::Rejected});
    EXPECT_TRUE(server.Log().isEmpty());
}

TEST_F(DialogTest, WithoutAKeyTheDialogSaysSoAndCloses)
{
    // Built directly because Make always supplies credentials; the close result must therefore be
    // connected here as well.
    auto d = std::make_unique<ToFlickrDialog>(nullptr, QList<int>{}, FlickrCredentials{});
    QObject::connect(d.get(), &QDialog::finished, d.get(), [this](int r) { closedWith.append(r); });
    ASSERT_TRUE(WaitFor([&] { return !closedWith.isEmpty(); }));
    Spin(30);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_TRUE(prompt.asked[0].text.contains("no Flickr API key"));
    EXPECT_EQ(closedWith, QList<int>{QDialog::Rejected});
    EXPECT_TRUE(server.Log().isEmpty());
}

TEST_F(DialogTest, OnlyWritePermissionSignsIn)
{
    // Only the exact lower-case word is accepted. "Write" fails on its case, and "delete" is
    // refused as well, although Flickr ranks it above write.
    for (const char* perms : {"write", "Write", "read", "delete", ""}) {
        SCOPED_TRACE(perms);
        ResetStoredState();
        StoreSignIn();
        server.SetPerms(QString::fromLatin1(perms));
        prompt.asked.clear();
        closedWith.clear();
        // Answers the question whether to try again. Declining is what closes the dialog.
        prompt.buttons = {QMessageBox::No};
        auto d = Make({}, false);
        // Waits for either outcome, so a wrong one is reported by the checks below and not as a
        // timeout.
        ASSERT_TRUE(WaitFor([&] { return d->IsSignedIn() || !closedWith.isEmpty(); }));
        Spin(20);
        if (QByteArray(perms) == "write") {
            EXPECT_TRUE(d->IsSignedIn());
            EXPECT_TRUE(prompt.asked.empty());
            continue;
        }
        EXPECT_FALSE(d->IsSignedIn());
        ASSERT_EQ(prompt.asked.size(), 1u);
        EXPECT_EQ(prompt.asked[0].title, QCoreApplication::applicationName());
        EXPECT_TRUE(prompt.asked[0].text.contains("Message From Flickr: Not authorized to write.\nDo you want to try again?"));
        EXPECT_EQ(closedWith, QList<int>{QDialog::Rejected});
        EXPECT_FALSE(Child<QPushButton>(*d, "uploadButton")->isEnabled());
        // The user declined a retry: what was stored stays.
        EXPECT_FALSE(FlickrTokenStore().Read().IsEmpty());
    }
}

TEST_F(DialogTest, ChangeDropsTheTokenAndOnlyTheLatestSignInCounts)
{
    StoreSignIn();
    auto d = Make();
    server.ClearLog();
    auto* upload = Child<QPushButton>(*d, "uploadButton");
    auto* change = Child<QPushButton>(*d, "changeButton");
    change->click();
    EXPECT_FALSE(upload->isEnabled());
    EXPECT_TRUE(d->Client()->Token().IsEmpty());
    // The second click comes before the event loop has run, so the first request is still
    // unanswered. Both reach the service, but only the second may lead on to the sign-in page: 2
    // request tokens, 1 authorize, 1 access token.
    change->click();
    ASSERT_TRUE(WaitFor([&] { return d->IsSignedIn() && d->Client()->PendingCount() == 0; }));
    EXPECT_EQ(LogOf("request_token").size(), 2);
    EXPECT_EQ(LogOf("authorize").size(), 1); // the first request token's reply was not handled
    EXPECT_EQ(LogOf("access_token").size(), 1);
    EXPECT_TRUE(upload->isEnabled());
}

TEST_F(DialogTest, PhotosetListPairsTitlesWithIdsAndRestoresTheStoredName)
{
    // First case: the service lists Alps, Sea, Town and the box shows them reversed, so the stored
    // "Sea" is at index 1. Second: one set without a title leaves the box with no entries, not
    // with two. Third: "alps" does not match "Alps", as case counts. In the last two the index is
    // -1 and the stored name stays as typed text.
    struct Case
    {
        QByteArray sets;
        QStringList entries; // "title=id", in box order
        const char* stored;
        int current;
    } cases[] = {
        {"<photoset id=\"1\"><title>Alps</title></photoset><photoset id=\"2\"><title>Sea</title></photoset>"
         "<photoset id=\"3\"><title>Town</title></photoset>",
         {"Town=3", "Sea=2", "Alps=1"}, "Sea", 1},
        {"<photoset id=\"1\"><title>Alps</title></photoset><photoset id=\"2\"><title>Sea</title></photoset>"
         "<photoset id=\"3\"/>",
         {}, "Sea", -1},
        {"<photoset id=\"1\"><title>Alps</title></photoset>", {"Alps=1"}, "alps", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ResetStoredState();
        StoreSignIn();
        QSettings().setValue("Flickr/Photoset", QString::fromLatin1(c.stored));
        // Set before the dialog is made, since the list is requested as part of signing in.
        server.OverrideReply("flickr.photosets.getList", "<rsp stat=\"ok\"><photosets>" + c.sets + "</photosets></rsp>");
        auto d = Make();
        // A second sign-in fills the list again; it does not grow.
        Child<QPushButton>(*d, "changeButton")->click();
        ASSERT_TRUE(WaitFor([&] { return d->IsSignedIn() && d->Client()->PendingCount() == 0; }));
        auto* box = Child<QComboBox>(*d, "photosetBox");
        QStringList entries;
        for (int i = 0; i < box->count(); ++i)
            entries.append(box->itemText(i) + "=" + box->itemData(i).toString());
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(box->currentIndex(), c.current);
        EXPECT_EQ(box->currentText(), QString::fromLatin1(c.stored));
    }
}

TEST_F(DialogTest, ThreeImagesWithoutSetOrGroupEndDoneWithoutOrganizing)
{
    StoreSignIn(); // alice is in no group
    auto d = Make(AddImages({"astronaut.jpg", "chelsea.jpg", "coffee.jpg"}));
    EXPECT_TRUE(Child<QCheckBox>(*d, "groupBox")->isHidden());
    EXPECT_FALSE(Child<QLabel>(*d, "joinLabel")->isHidden());
    // A name of spaces counts as no set, so no set may be created for it.
    Child<QComboBox>(*d, "photosetBox")->setEditText("  ");
    const QStringList formats = Run(*d);
    // An image counts for 200 steps on the bar, so 3 images give 600.
    EXPECT_EQ(Child<QProgressBar>(*d, "progressBar")->maximum(), 600);
    EXPECT_EQ(formats, (QStringList{"Uploading : %p%", "Done"}));
    EXPECT_EQ(LogOf("upload").size(), 3);
    EXPECT_TRUE(LogOf("upload").at(0).contains("tags= \"Velostra\""));
    // The three counts are added so that one comparison covers them all: no set made, no photo
    // added to a set, none put in the group's pool.
    EXPECT_EQ(LogOf("flickr.photosets.create").size() + LogOf("flickr.photosets.addPhoto").size() +
                  LogOf("flickr.groups.pools.add").size(),
              0);
    EXPECT_EQ(Child<QPushButton>(*d, "cancelButton")->text(), "Close");
    EXPECT_TRUE(QDir(d->TemporaryFolder()).isEmpty());
    EXPECT_TRUE(d->ErrorText().isEmpty());
    // Copied out while the dialog still exists, to check after its destruction that the folder
    // went with it.
    const QString folder = d->TemporaryFolder();
    EXPECT_EQ(Mode(folder), 0700);
    d.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(DialogTest, PhotosFileIntoTheSetByExactTrimmedNameAndIntoThePool)
{
    // Spaces around the name are ignored, so " Trip " finds the existing set 4242. "trip" differs
    // in case and "Trip 2" is longer, so each makes a new set.
    struct Case
    {
        const char* typed;
        bool creates;
    } cases[] = {{" Trip ", false}, {"trip", true}, {"Trip 2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ResetStoredState();
        // Declared before the dialog so that it outlives it. Listing the group here makes the user
        // a member, so the group box is shown and photos also go to the pool.
        const auto serviceOwned = ServiceWithTrip({kGroup});
        FakeFlickrServer& service = *serviceOwned;

        auto d = Make(AddImages({"astronaut.jpg", "chelsea.jpg", "rocket.jpg"}));
        EXPECT_FALSE(Child<QCheckBox>(*d, "groupBox")->isHidden());
        Child<QComboBox>(*d, "photosetBox")->setEditText(QString::fromLatin1(c.typed));
        const QStringList formats = Run(*d);
        EXPECT_EQ(formats, (QStringList{"Uploading : %p%", "Organizing %p%", "Done"}));
        // Organizing counts one step per photo for the set and one for the pool: 3 + 3 = 6.
        // Creating a set does not add a step, because the create call already carries the first
        // photo.
        EXPECT_EQ(Child<QProgressBar>(*d, "progressBar")->maximum(), 6);
        QStringList sets, pool;
        for (const QString& line : service.Log()) {
            // Shortens a log line to method, photo and set. The 17 characters dropped are
            // "flickr.photosets.", so an addPhoto of 1002 to set 4242 becomes
            // "addPhoto:1002@4242". A line without a photo id, such as getList, ends at the colon.
            if (line.startsWith("flickr.photosets."))
                sets.append(line.section(' ', 0, 0).mid(17) + ":" + line.section("photo_id=", 1).section(' ', 0, 0) +
                            (line.contains("photoset_id=") ? "@" + line.section("photoset_id=", 1).section(' ', 0, 0) : ""));
            if (line.startsWith("flickr.groups.pools.add"))
                pool.append(line.section("photo_id=", 1).section(' ', 0, 0));
        }
        if (c.creates)
            EXPECT_EQ(sets, (QStringList{"getList:", "create:1001", "addPhoto:1002@72157000000000001",
                                         "addPhoto:1003@72157000000000001"}));
        else
            EXPECT_EQ(sets, (QStringList{"getList:", "addPhoto:1001@4242", "addPhoto:1002@4242", "addPhoto:1003@4242"}));
        EXPECT_EQ(pool, (QStringList{"1001", "1002", "1003"}));
        EXPECT_EQ(Child<QComboBox>(*d, "photosetBox")->currentText(), QString::fromLatin1(c.typed).trimmed());
        d.reset();
        // The next round copies the same sample names, which would fail on existing files. The
        // dialog goes first, then the folder is emptied and made again at the same path.
        images.remove();
        ASSERT_TRUE(QDir().mkpath(images.path()));
    }
}

TEST_F(DialogTest, FailedUploadsAndUnreadableImagesCountAndSendNothingTwice)
{
    StoreSignIn();
    // Makes one upload fail, the first, which is astronaut.jpg.
    server.FailMethod("upload", 1);
    const QList<int> ids = AddImages({"astronaut.jpg", "broken.jpg", "chelsea.jpg", "coffee.jpg"});
    auto d = Make(ids);
    Run(*d);
    // Of 4 images, 3 are sent and 2 of those are accepted. A retry of the failed one would make
    // the first number 4.
    EXPECT_EQ(LogOf("upload").size(), 3); // the broken image sent nothing
    EXPECT_TRUE(d->ErrorText().contains("Failed to upload photo astronaut.jpg. Filetype was not recognised\n"))
        << qPrintable(d->ErrorText());
    EXPECT_TRUE(d->ErrorText().contains("Unable to load")) << qPrintable(d->ErrorText());
    EXPECT_EQ(server.UploadSizes().size(), 2);
    EXPECT_TRUE(QDir(d->TemporaryFolder()).isEmpty());
    // Cleaning up removes the dialog's temporary files, not the user's source image, even one that
    // could not be read.
    EXPECT_TRUE(QFileInfo::exists(images.filePath("broken.jpg")));
    // The failures are shown together, once, when the dialog goes.
    prompt.asked.clear();
    d.reset();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].title, "Velostra: Upload Errors");
    // Each failure ends in a newline: one for the rejected upload and one for the unreadable
    // image.
    EXPECT_EQ(prompt.asked[0].text.count('\n'), 2);
}

TEST_F(DialogTest, CancelCloseAndEscapeDuringARenderStopTheRun)
{
    const std::pair<const char*, std::function<void(ToFlickrDialog&)>> actions[] = {
        {"Cancel", [](ToFlickrDialog& d) { d.findChild<QPushButton*>("cancelButton")->click(); }},
        {"close", [](ToFlickrDialog& d) { d.close(); }},
        {"Escape",
         [](ToFlickrDialog& d) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&d, &escape);
         }},
    };
    StoreSignIn();
    const QList<int> ids = AddImages({"astronaut.jpg", "chelsea.jpg", "coffee.jpg"});
    for (const auto& [name, act] : actions) {
        SCOPED_TRACE(name);
        // The server and its log are shared by the three actions, so each starts from an empty
        // log.
        server.ClearLog();
        closedWith.clear();
        auto d = Make(ids);
        // QDialog's own close handling rejects only a visible dialog, so the "close" action needs
        // it shown.
        d->show();
        // The action runs from inside the upload button's click, while the first image is being
        // read. The dialog must cope with being closed from within its own render loop.
        d->onFirstRender = act;
        Child<QPushButton>(*d, "uploadButton")->click(); // returns once the render loop has stopped
        EXPECT_TRUE(d->TestAbort());
        EXPECT_EQ(d->imagesLoaded, 1); // no image after it is read
        EXPECT_EQ(closedWith, QList<int>{QDialog::Rejected});
        Spin(30);
        // The image already read is dropped too; stopping does not send what was in progress.
        EXPECT_TRUE(LogOf("upload").isEmpty());
        EXPECT_FALSE(d->IsDone());
        EXPECT_TRUE(QDir(d->TemporaryFolder()).isEmpty());
    }
}

TEST_F(DialogTest, StoredChoicesFillTheFormAndAreWrittenBackWithTheGroupBoxHidden)
{
    StoreSignIn();
    {
        // The block ends the dialog's life before the settings are read. It is neither accepted
        // nor used for an upload, so the choices must be written without either.
        auto d = Make();
        EXPECT_TRUE(Child<QCheckBox>(*d, "publicBox")->isChecked());
        EXPECT_FALSE(Child<QCheckBox>(*d, "friendsBox")->isChecked());
        EXPECT_FALSE(Child<QCheckBox>(*d, "familyBox")->isChecked());
        EXPECT_TRUE(Child<QCheckBox>(*d, "autoTagBox")->isChecked());
        EXPECT_EQ(Child<QComboBox>(*d, "sizeBox")->currentText(), "Medium (640 pixels long)");
        EXPECT_EQ(Child<QComboBox>(*d, "photosetBox")->currentText(), "");
        EXPECT_EQ(Child<QLineEdit>(*d, "tagEdit")->text(), "");
        EXPECT_TRUE(Child<QCheckBox>(*d, "groupBox")->isHidden());
        // The box is hidden because the user is not in the group, yet its state must still be
        // stored.
        Child<QCheckBox>(*d, "groupBox")->setChecked(false);
        Child<QCheckBox>(*d, "familyBox")->setChecked(true);
        Child<QComboBox>(*d, "sizeBox")->setCurrentIndex(3);
        Child<QComboBox>(*d, "photosetBox")->setEditText("Winter");
    }
    QSettings settings;
    settings.beginGroup("Flickr");
    EXPECT_FALSE(settings.value("AddToOurGroup").toBool());
    EXPECT_TRUE(settings.value("Family").toBool());
    // Never touched above, so this shows that unchanged choices are written as well.
    EXPECT_TRUE(settings.value("Public").toBool());
    EXPECT_EQ(settings.value("resizeIndex").toInt(), 3);
    EXPECT_EQ(settings.value("Photoset").toString(), "Winter");
    EXPECT_FALSE(settings.contains("token"));
}

TEST_F(DialogTest, JoinLinkPollsTheGroupListUntilMemberOrError)
{
    StoreSignIn();
    auto d = Make();
    ASSERT_FALSE(Child<QLabel>(*d, "joinLabel")->isHidden());
    server.ClearLog();
    int calls = 0;
    // Called without a check, so it must be assigned before polling starts; an empty std::function
    // would throw.
    std::function<void()> onCall;
    QObject::connect(&server, &FakeFlickrServer::called, d.get(), [&](const QString& line) {
        if (line.startsWith("flickr.groups.pools.getGroups")) {
            ++calls;
            onCall();
        }
    });
    onCall = [&] {
        // The change is made while the third request is being handled, so that same reply already
        // names the group. Two polls find no membership, the third does, and a fourth must not
        // follow.
        if (calls == 3)
            server.SetGroups({kGroup});
    };
    // Invoked by name through the meta-object, so the slot's name and its QString argument must
    // stay as they are.
    QMetaObject::invokeMethod(d.get(), "launchGroupPage", Q_ARG(QString, "http://127.0.0.1:1/groups/x/"));
    ASSERT_TRUE(WaitFor([&] { return !Child<QCheckBox>(*d, "groupBox")->isHidden(); }));
    EXPECT_TRUE(Child<QLabel>(*d, "joinLabel")->isHidden());
    // Waits well past the poll interval of 10, so a timer left running would raise the count.
    Spin(60);
    EXPECT_EQ(calls, 3); // membership ends the polling

    // Not a member again: an error reply ends it too.
    server.SetGroups({});
    calls = 0;
    onCall = [&] {
        if (calls == 2)
            server.FailMethod("flickr.groups.pools.getGroups", 1); // this second call fails
    };
    QMetaObject::invokeMethod(d.get(), "launchGroupPage", Q_ARG(QString, "http://127.0.0.1:1/groups/x/"));
    ASSERT_TRUE(WaitFor([&] { return calls >= 2; }));
    Spin(80);
    EXPECT_EQ(calls, 2);
    // The polling ended in an error, not in membership, so the offer to join must still be there.
    EXPECT_FALSE(Child<QLabel>(*d, "joinLabel")->isHidden());
}

TEST_F(DialogTest, TemporaryFilesTakeNoExistingNameAndProgressIsAFraction)
{
    StoreSignIn();
    auto d = Make(AddImages({"astronaut.jpg", "chelsea.jpg"}));
    const QString folder = d->TemporaryFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("velostra-upload-"));
    // Only the file name of the source is used, placed in the dialog's own folder.
    EXPECT_EQ(d->GetOutputPath("/photos/a.b.tif"), folder + "/a.b.tif");
    // Opening for writing creates an empty file, which is enough to take the name. The number goes
    // before the first dot: with a.b.tif and a2.b.tif taken, the result is a3.b.tif.
    QFile(folder + "/a.b.tif").open(QIODevice::WriteOnly);
    QFile(folder + "/a2.b.tif").open(QIODevice::WriteOnly);
    EXPECT_EQ(d->GetOutputPath("/photos/a.b.tif"), folder + "/a3.b.tif");

    d->BeginRender({"x", "y"});
    // With two images the bar runs to 2 x 200 = 400, and an upload update of 50 puts it at 50.
    QMetaObject::invokeMethod(d.get(), "uploadUpdateSlot", Q_ARG(int, 50));
    EXPECT_EQ(Child<QProgressBar>(*d, "progressBar")->maximum(), 400);
    EXPECT_EQ(Child<QProgressBar>(*d, "progressBar")->value(), 50);
    // Takes a fraction, not a percentage: 0.25 of an image's 100 render steps is 25. The bar is
    // set to that value, not moved on from 50.
    d->SetProgress(0.25);
    EXPECT_EQ(Child<QProgressBar>(*d, "progressBar")->value(), 25);
}

TEST_F(DialogTest, WithoutTheWayBackTheUserPastesThePagesCode)
{
    // The browser shows the code; the confirmation box takes it.
    ToFlickrDialog::SetBrowserHook([this](const QUrl& url) {
        QNetworkReply* reply = browser.get(QNetworkRequest(url));
        // Unlike the usual hook, this one waits for the page, because the code must be queued in
        // the prompt before the dialog asks for it.
        WaitFor([reply] { return reply->isFinished(); });
        const QString page = QString::fromUtf8(reply->readAll());
        reply->deleteLater();
        const qsizetype at = page.indexOf("id=\"verifier\">");
        // The marker is 14 characters long, so the code begins at at + 14 and runs to the next
        // '<'. With at = 100 and '<' at 125, the length is 125 - 100 - 14 = 11.
        prompt.texts.push_back(page.mid(at + 14, page.indexOf('<', at) - at - 14));
        return true;
    });
    prompt.buttons = {QMessageBox::Ok};
    auto d = Make({}, false);
    // Must come before the first request, whose callback value depends on it; that is why Make was
    // told not to wait. The request then says "oob" in place of a local address.
    d->SetCallbackListenerEnabled(false);
    ASSERT_TRUE(WaitFor([&] { return d->IsSignedIn(); }));
    EXPECT_TRUE(LogOf("request_token").at(0).contains("oauth_callback=oob"));
    // The first prompt is the consent box, the second the one that takes the code.
    ASSERT_EQ(prompt.asked.size(), 2u);
    EXPECT_EQ(prompt.asked[1].kind, PromptKind::Text);
    EXPECT_TRUE(prompt.asked[1].text.startsWith("Press Ok button when you have completed authorization through web browser"));

    // Not confirming leaves the dialog open and unable to upload; "Change" starts over.
    prompt.texts.clear();
    // Claims that the browser opened but queues no code, so the confirmation has nothing to
    // return.
    ToFlickrDialog::SetBrowserHook([](const QUrl&) { return true; });
    Child<QPushButton>(*d, "changeButton")->click();
    ASSERT_TRUE(WaitFor([&] { return prompt.asked.size() == 3u; }));
    Spin(30);
    EXPECT_FALSE(Child<QPushButton>(*d, "uploadButton")->isEnabled());
    EXPECT_TRUE(closedWith.isEmpty());
    // Still the one exchange of the first sign-in; an unconfirmed code is not sent.
    EXPECT_EQ(LogOf("access_token").size(), 1);
}

TEST_F(DialogTest, AFailedSignInStepIsReportedOnceAndCloses)
{
    const struct
    {
        const char* step;
        const char* text;
        const char* reason; // what "Error from Flickr : " is followed by
        // Gets both the server and the dialog, since the failure may lie on either side: the
        // service refuses a step, or the client's reply limit is set to 8 so that an ordinary
        // reply is too large.
        std::function<void(FakeFlickrServer&, ToFlickrDialog&)> arrange;
    } cases[] = {
        {"request_token", "There has been an error connecting to the Flickr servers.",
         "The service answered request_token with HTTP status 401: oauth_problem=fake_failure.\n",
         [](FakeFlickrServer& s, ToFlickrDialog&) { s.FailMethod("request_token", 1); }},
        {"access_token", "There has been an error authenticating to the Flickr servers.",
         "The service answered access_token with HTTP status 401: oauth_problem=fake_failure.\n",
         [](FakeFlickrServer& s, ToFlickrDialog&) { s.FailMethod("access_token", 1); }},
        // A message that ends a sentence of its own is not given a second full stop.
        {"request_token too large", "There has been an error connecting to the Flickr servers.",
         "The service's reply to request_token was too large.\n",
         [](FakeFlickrServer&, ToFlickrDialog& d) { d.Client()->SetReplyLimit(8); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        ResetStoredState();
        prompt.asked.clear();
        closedWith.clear();
        prompt.buttons = {QMessageBox::Ok};
        auto d = Make({}, false);
        c.arrange(server, *d); // before the first request goes out
        ASSERT_TRUE(WaitFor([&] { return !closedWith.isEmpty(); }));
        // The consent box comes first, so the report is the second prompt, and there is no third.
        ASSERT_EQ(prompt.asked.size(), 2u);
        EXPECT_EQ(prompt.asked[1].title, "Error in Flickr Upload");
        EXPECT_TRUE(prompt.asked[1].text.startsWith(c.text));
        EXPECT_TRUE(prompt.asked[1].text.contains(QStringLiteral("Error from Flickr : ") + c.reason))
            << qPrintable(prompt.asked[1].text);
        EXPECT_EQ(closedWith, QList<int>{QDialog::Rejected});
        // A sign-in that broke off at any of these steps must not leave a token behind.
        EXPECT_TRUE(FlickrTokenStore().Read().IsEmpty());
    }
}

TEST_F(DialogTest, ASignInThatCannotBeKeptIsMadeOnceAndTheRunGoesOn)
{
    // The token file's place is taken by a folder: the sign-in cannot be written.
    ASSERT_TRUE(QDir().mkpath(FlickrTokenStore().FilePath()));
    prompt.buttons = {QMessageBox::Ok};
    // Does not wait in Make, since a dialog that kept signing in again might never become idle.
    auto d = Make(AddImages({"astronaut.jpg", "chelsea.jpg"}), false);
    // Bounded on the fault: a second sign-in is already one too many.
    ASSERT_TRUE(WaitFor([&] {
        return (d->IsSignedIn() && d->Client()->PendingCount() == 0) || LogOf("request_token").size() > 1;
    }));
    EXPECT_EQ(LogOf("request_token").size(), 1);
    EXPECT_EQ(LogOf("access_token").size(), 1);
    EXPECT_EQ(opened.size(), 1); // the sign-in page opened once
    ASSERT_TRUE(d->IsSignedIn());
    // One photo fails: the errors are the run's failures alone, and the sign-in
    // shows as a note beside the account, no error.
    server.FailMethod("upload", 1);
    EXPECT_EQ(Run(*d).last().toStdString(), "Done");
    // Two images were sent and one was refused, so one is stored. The missing token file does not
    // stop the run.
    EXPECT_EQ(server.UploadSizes().size(), 1);
    EXPECT_EQ(LogOf("request_token").size(), 1);
    auto* note = Child<QLabel>(*d, "signInNote");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text().toStdString(), "The Flickr sign-in could not be kept for the next time.");
    EXPECT_EQ(d->ErrorText().toStdString(), "Failed to upload photo astronaut.jpg. Filetype was not recognised\n");

    prompt.asked.clear();
    // Destroying the dialog shows the collected errors. The box must hold the failed photo alone,
    // without the note about the sign-in.
    d.reset();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].title.toStdString(), "Velostra: Upload Errors");
    EXPECT_EQ(prompt.asked[0].text.toStdString(), "Failed to upload photo astronaut.jpg. Filetype was not recognised\n");
    EXPECT_TRUE(QFileInfo(FlickrTokenStore().FilePath()).isDir()); // left as it was

    // Every photo uploaded: no box at all, however the sign-in was kept.
    prompt.asked.clear();
    prompt.buttons = {QMessageBox::Ok};
    // Nothing was stored, so this dialog has to ask consent and sign in from the start. It uses
    // another sample because the first two names are already in the folder.
    auto again = Make(AddImages({"rocket.jpg"}), false);
    ASSERT_TRUE(WaitFor([&] { return again->IsSignedIn() && again->Client()->PendingCount() == 0; }));
    EXPECT_EQ(Run(*again).last().toStdString(), "Done");
    EXPECT_FALSE(Child<QLabel>(*again, "signInNote")->isHidden());
    EXPECT_TRUE(again->ErrorText().isEmpty()) << qPrintable(again->ErrorText());
    // Drops the consent prompt of this sign-in, so that what remains after the reset can only come
    // from the dialog's end.
    prompt.asked.clear();
    again.reset();
    EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(DialogTest, TheSetListComingDuringARunLeavesTheTypedNameAndFilesEveryPhotoIntoThatOneSet)
{
    // When the user's sets become known: held back until the first upload is
    // answered, or until all are and a photo waits to be filed; or the list fails at
    // sign-in and comes right when the run asks again.
    enum class Comes { DuringUploads, WhilePhotosWait, OnAskingAgain };
    const struct
    {
        const char* typed;
        Comes comes;
    } cases[] = {{"Trip", Comes::DuringUploads}, {"Trip", Comes::WhilePhotosWait}, {"Trip", Comes::OnAskingAgain},
                 {"Winter", Comes::DuringUploads}, {"Winter", Comes::WhilePhotosWait}};
    const QString list = QStringLiteral("flickr.photosets.getList");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(int(c.comes)));
        ResetStoredState();
        const auto serviceOwned = ServiceWithTrip();
        FakeFlickrServer& service = *serviceOwned;
        // The failure is used up by the request made at sign-in, so the one made during the run
        // succeeds.
        if (c.comes == Comes::OnAskingAgain)
            service.FailMethod(list, 1);
        else
            service.HoldMethod(list);

        // A held list would count as pending and keep Make from returning, so only the sign-in
        // itself is awaited below.
        auto d = Make(AddImages({"astronaut.jpg", "chelsea.jpg", "rocket.jpg"}), false);
        d->show();
        QApplication::setActiveWindow(d.get());
        ASSERT_TRUE(WaitFor([&] { return d->IsSignedIn(); }));
        auto* box = Child<QComboBox>(*d, "photosetBox");
        box->setFocus();
        // Keys go to whichever widget has the focus, which may be the combo box or the line edit
        // inside it.
        ASSERT_TRUE(QApplication::focusWidget() == box || QApplication::focusWidget() == box->lineEdit());
        for (const QChar ch : QString::fromLatin1(c.typed)) {
            // Sends real key presses, so the name arrives as a user's typing and not as text set
            // by code. For letters, Qt's key code equals the upper-case character, while the
            // event's text keeps the case typed.
            QKeyEvent key(QEvent::KeyPress, Qt::Key(ch.toUpper().unicode()), Qt::NoModifier, QString(ch));
            QApplication::sendEvent(QApplication::focusWidget(), &key);
        }
        ASSERT_EQ(box->currentText().toStdString(), c.typed);
        int answered = 0;
        QObject::connect(d.get(), &ToFlickrDialog::uploadAnswered, d.get(), [&] {
            ++answered;
            // Releases the list after the first answer of three, or after the last. In the case
            // that asks again nothing is held, so neither condition applies.
            if ((c.comes == Comes::DuringUploads && answered == 1) || (c.comes == Comes::WhilePhotosWait && answered == 3))
                service.ReleaseMethod(list);
        });
        EXPECT_EQ(Run(*d).last().toStdString(), "Done");

        EXPECT_EQ(box->currentText().toStdString(), c.typed);
        // Collects the sets with exactly this title. Two would mean that one was created although
        // the name was already there or had just been made.
        QStringList named;
        for (const auto& [id, title] : service.Photosets())
            if (title == c.typed)
                named.append(id);
        ASSERT_EQ(named.size(), 1) << "one set of the name";
        EXPECT_EQ(service.PhotosIn(named[0]).join(' ').toStdString(), "1001 1002 1003");
        // "Trip" exists at the service and must be found even when the list comes late; "Winter"
        // does not and is created once, not once per photo.
        EXPECT_EQ(service.Methods().count("flickr.photosets.create"), QString(c.typed) == "Trip" ? 0 : 1);
        EXPECT_TRUE(d->ErrorText().isEmpty()) << qPrintable(d->ErrorText());
        d.reset();
        images.remove();
        ASSERT_TRUE(QDir().mkpath(images.path()));
    }
}

TEST_F(DialogTest, ASecondRunAfterDoneCanBeCancelledAgain)
{
    StoreSignIn();
    auto d = Make(AddImages({"astronaut.jpg", "chelsea.jpg"}));
    Run(*d);
    auto* cancel = Child<QPushButton>(*d, "cancelButton");
    ASSERT_EQ(cancel->text(), "Close");
    // Signing in again after the finished run makes the dialog ready for another one.
    Child<QPushButton>(*d, "changeButton")->click();
    ASSERT_TRUE(WaitFor([&] { return d->IsSignedIn() && d->Client()->PendingCount() == 0; }));
    server.ClearLog();
    // Set only now, so the first run goes through undisturbed and the action fires at the first
    // image of the second.
    d->onFirstRender = [](ToFlickrDialog& dialog) { dialog.findChild<QPushButton*>("cancelButton")->click(); };
    Child<QPushButton>(*d, "uploadButton")->click();
    // The button read "Close" after the first run. Starting another must give it back its
    // cancelling role, or this click would end the dialog as accepted.
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_TRUE(d->TestAbort()); // Cancel stopped the run; it did not just accept the dialog
    EXPECT_EQ(closedWith, QList<int>{QDialog::Rejected});
    Spin(30);
    EXPECT_TRUE(LogOf("upload").isEmpty());
}

TEST_F(DialogTest, ASetListThatNeverEndsIsNamedTooLargeAndTheRunStillUploadsEveryPhoto)
{
    // The list fails at sign-in and again when the run asks for it to file its photos;
    // the second failure is the run's error.
    QSettings().setValue(QStringLiteral("Flickr/Photoset"), QStringLiteral("Trip"));
    // The stored name "Trip" gives the run a set to file into, which is why it needs the list
    // again.
    const auto service = ServiceWithTrip();
    service->EndlessMethod("flickr.photosets.getList");
    // Make waits for no pending request, so it returns only if the endless reply is cut off and
    // not read forever.
    auto d = Make(AddImages({"astronaut.jpg", "chelsea.jpg"}));
    EXPECT_EQ(Run(*d).last().toStdString(), "Done");
    EXPECT_EQ(service->UploadSizes().size(), 2);
    EXPECT_EQ(service->Methods().count("flickr.photosets.getList"), 2);
    // The failure at sign-in is not listed, and the one during the run appears once, not once for
    // each photo that could not be filed.
    EXPECT_EQ(d->ErrorText().toStdString(),
              "Failed to read your photosets. The service's reply to flickr.photosets.getList was too large.\n");
}
