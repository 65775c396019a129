// The launchers: the news button's look, the two failure texts through a URL handler
// that fails, and the images an upload is handed.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QToolButton>
#include <QUrl>

#include "hostlink/TestHostAdapter.h"
#include "platform/prompt/Prompt.h"
#include "window/Launchers.h"

namespace {

// Stands in for the desktop's browser: records what it was asked to open. A failing
// handler names a slot it does not have, which is how the desktop services report a
// handler that could not open the address.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Handlers are registered per scheme and called by slot name through the meta-object, so the
    // method has to be a declared slot. The choice between "open" and "missing" is all that
    // separates a working browser from a broken one.
    explicit UrlCatcher(bool works)
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(scheme, this, works ? "open" : "missing");
    }
    // The registration is global to the process. Left in place, it would point at a destroyed
    // object when a later test opens an address.
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// A feed whose count changes as a real one would: opening the news marks it as seen, a failed
// opening leaves the count alone. The badge then tells whether the button was refreshed after the
// click.
struct FakeFeed : Launchers::INewsFeed
{
    int count = 0;
    bool opens = true;
    int GetNewItemCount() override { return count; }
    QString GetToolTipText() override { return QStringLiteral("%1 new messages").arg(count); }
    bool OpenNews(const QString&) override
    {
        if (opens)
            count = 0; // seen
        return opens;
    }
};

TEST(Launchers, NewsButtonForNoneAndThreeItems)
{
    struct Case { int n; const char* badge; const char* icon; const char* active; };
    // The icon and the badge follow different rules. Only 0 selects the icons without news, while
    // a badge needs at least 1, so -1 shows the news icons with no number.
    const Case cases[] = {
        {0, "", ":/icons/rss_24_nonews_inactive.png", ":/icons/rss_24_nonews_active.png"},
        {3, "3", ":/icons/rss_24_news_inactive.png", ":/icons/rss_24_news_active.png"},
        {-1, "", ":/icons/rss_24_news_inactive.png", ":/icons/rss_24_news_active.png"}, // no badge below 1
    };
    for (const Case& c : cases) {
        FakeFeed feed;
        feed.count = c.n;
        QToolButton button;
        Launchers::RefreshNewsButton(&button, feed);
        EXPECT_EQ(button.property("badgeText").toString(), QString(c.badge)) << c.n;
        EXPECT_EQ(button.toolTip(), feed.GetToolTipText()) << c.n;
        EXPECT_FALSE(button.isCheckable());
        // A button's QIcon does not give back the resource path, so the icon names are checked on
        // the computed look instead.
        const Launchers::NewsButtonLook look = Launchers::NewsButtonLookFor(c.n, QString());
        EXPECT_EQ(look.icon, QString(c.icon)) << c.n;
        EXPECT_EQ(look.activeIcon, QString(c.active)) << c.n;
    }
}

TEST(Launchers, NewsClickWarnsWhenNoBrowserOpensAndRefreshesAnyway)
{
    ScriptedPrompt prompt;
    ScopedPrompt scoped(prompt);
    QToolButton button;
    FakeFeed feed;
    feed.count = 3;
    feed.opens = false;
    Launchers::OpenNewsPage(nullptr, "Velostra", feed, "https://example.invalid/news", &button);
    EXPECT_EQ(prompt.MessageTexts(), QStringList{"Velostra: Unable to open web browser to show messages."});
    // The new button had no badge before the click. The 3 shows that the refresh also runs after a
    // failed opening.
    EXPECT_EQ(button.property("badgeText").toString(), "3");
    feed.opens = true;
    Launchers::OpenNewsPage(nullptr, "Velostra", feed, "https://example.invalid/news", &button);
    // Still the one warning from the first click; the successful one adds none.
    EXPECT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(button.property("badgeText").toString(), "");
}

TEST(Launchers, HelpOpensTheAddressOrNamesItInTheWarning)
{
    ScriptedPrompt prompt;
    ScopedPrompt scoped(prompt);
    const QString url = "https://docs.example.invalid/velostra4/";
    {
        // The inner scope ends the working handler before the broken one registers for the same
        // schemes.
        UrlCatcher browser(true);
        EXPECT_TRUE(Launchers::OpenHelp(nullptr, "Velostra", url));
        EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(url)});
        EXPECT_TRUE(prompt.asked.empty());
    }
    {
        UrlCatcher broken(false);
        EXPECT_FALSE(Launchers::OpenHelp(nullptr, "Velostra", url));
        EXPECT_EQ(prompt.MessageTexts(), QStringList{"Velostra: Unable to open '" + url + "'."});
    }
}

// Offers five images, so that the whole list and a selection of two cannot be confused.
struct ImagesHost : TestHostAdapter
{
    bool standalone = true;
    bool IsStandalone() override { return standalone; }
    QList<int> GetImageIDs() override { return {1, 2, 3, 4, 5}; }
};

TEST(Launchers, UploadTakesTheSelectedStripImagesInTheStandaloneHost)
{
    ImagesHost host;
    EXPECT_EQ(Launchers::UploadImageIds(host, {2, 4}), (QList<int>{2, 4}));
    // Outside the standalone host the strip's selection is ignored and all of the host's images
    // go.
    host.standalone = false;
    EXPECT_EQ(Launchers::UploadImageIds(host, {2, 4}), (QList<int>{1, 2, 3, 4, 5}));
}

} // namespace

#include "LaunchersTest.moc"
