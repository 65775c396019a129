/*
 * Tests the news feed from date parsing up to real downloads. Parsing and counting tests build a
 * feed without an address and hand it XML through LoadFromData; download tests point it at a
 * LocalHttpServer and run the event loop until DownloadEnded. The constructor settles the last
 * view time and starts the download, so settings and the server's answer must be in place before a
 * feed is built. The view time in the store then decides which items count as new.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <vector>

#include "app/RSSFeed.h"
#include "app/tests/shell/LocalHttpServer.h"
#include "app/tests/shell/ShellTestSupport.h"
#include "filter/Preferences.h"
#include "platform/BoundedRead.h"

namespace {

// The tool tip expected whenever there is nothing new to count: before loading, after a failed
// download and when the news has been seen.
const QString kNoNews = QStringLiteral("Click here to see new messages from Korvelline");

// Formats in the C locale, so day and month names are English on every machine. The offset is only
// appended as text and does not shift the clock time: with "+0100" the result looks well formed,
// but ParseNewsDate refuses it.
QString RssDate(const QDateTime& utc, const char* offset = "+0000")
{
    return QLocale::c().toString(utc.toUTC(), QStringLiteral("ddd, d MMM yyyy hh:mm:ss ")) + QLatin1String(offset);
}

struct Item
{
    QString title;
    QString date; // the pubDate text, none when empty
};

// Builds a small RSS document. The title fills both the title and the end of the link, so "First"
// gives a link ending in /First. Texts go in without XML escaping, so callers must pass none that
// need it. An empty date leaves the pubDate element out altogether.
QByteArray Feed(const std::vector<Item>& items, const QString& channelExtra = QString())
{
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel>"
                                 "<title>Korvelline News</title><link>https://news.korvelline.example/</link>"
                                 "<description>What is new</description>") +
                  channelExtra;
    for (const Item& item : items) {
        xml += QStringLiteral("\n <item><title>%1</title><link>https://news.korvelline.example/%1</link>"
                              "<description>dropped</description>")
                   .arg(item.title);
        if (!item.date.isEmpty())
            xml += QStringLiteral("<pubDate>%1</pubDate>").arg(item.date);
        xml += QStringLiteral("</item>");
    }
    xml += QStringLiteral("\n</channel></rss>\n");
    return xml.toUtf8();
}

// Call this before building the feed: the constructor stores a time of its own when it finds none.
void StoreViewTime(const QDateTime& when)
{
    QSettings settings;
    settings.setValue(QStringLiteral("RSSFeed/Last Message View Time"), when);
}

// Runs the event loop until the feed's download has ended (at most 5 s).
bool WaitForDownload(RSSFeed& feed)
{
    // A download that has already ended will not send its signal again, and waiting for it would
    // take the full 5 s.
    if (!feed.IsDownloading())
        return true;
    QEventLoop loop;
    QObject::connect(&feed, &RSSFeed::DownloadEnded, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    // Asks the feed again, because the loop also quits when the time runs out.
    return !feed.IsDownloading();
}

class RSSFeedTest : public StoreTest
{
protected:
    void TearDown() override
    {
        // The opener is static and may be a lambda that refers to a test's local variables, so it
        // is removed before the next test.
        RSSFeed::SetUrlOpener({});
        StoreTest::TearDown();
    }
};

} // namespace

// Surrounding white space and a leading zero in the day are accepted. Any offset other than
// exactly +0000 is refused, even GMT, which means the same time; so are wrong names, out-of-range
// numbers and a missing seconds field.
TEST(NewsDate, OnlyTheLiteralUtcOffsetParses)
{
    const QDateTime tenUtc(QDate(2011, 1, 3), QTime(10, 0), Qt::UTC);
    struct Case
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"Mon, 3 Jan 2011 10:00:00 +0000", true},
        {"  Mon, 3 Jan 2011 10:00:00 +0000\n", true},
        {"Mon, 03 Jan 2011 10:00:00 +0000", true},
        {"Mon, 3 Jan 2011 10:00:00 +0100", false},
        {"Mon, 3 Jan 2011 10:00:00 +00000", false},
        {"Mon, 3 Jan 2011 10:00:00 +0000 x", false},
        {"Mon, 3 Jab 2011 10:00:00 +0000", false},
        {"Xyz, 3 Jan 2011 10:00:00 +0000", false},
        {"Mon, 3 Jan 2011 1a:00:00 +0000", false},
        {"Mon, 32 Jan 2011 10:00:00 +0000", false},
        {"Mon, 3 Jan 2011 24:00:00 +0000", false},
        {"Mon, 3 Jan 2011 10:00:00 GMT", false},
        {"Mon, 3 Jan 2011 10:00 +0000", false},
        {"2011-01-03T10:00:00Z", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const QDateTime parsed = ParseNewsDate(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.isValid(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(parsed, tenUtc) << c.text;
            // Comparing two QDateTime values compares the moments only, so the UTC form needs a
            // check of its own.
            EXPECT_EQ(parsed.timeSpec(), Qt::UTC);
        }
    }
}

TEST_F(RSSFeedTest, ParsesChannelAndItemsInDocumentOrder)
{
    // The braces matter: with QString() this line would declare a function instead of a feed. The
    // assertion after it confirms that no download was started.
    RSSFeed feed(QString{});
    ASSERT_FALSE(feed.WasRequested());
    feed.LoadFromData(Feed({{QStringLiteral("First"), QStringLiteral("Mon, 3 Jan 2011 10:00:00 +0000")},
                            {QStringLiteral("Second"), QStringLiteral("Mon, 3 Jan 2011 10:00:00 +0100")},
                            {QStringLiteral("Third"), QString()}}));
    EXPECT_TRUE(feed.IsLoaded());
    EXPECT_EQ(feed.ChannelTitle(), QStringLiteral("Korvelline News"));
    EXPECT_EQ(feed.ChannelLink(), QStringLiteral("https://news.korvelline.example/"));
    EXPECT_EQ(feed.ChannelDescription(), QStringLiteral("What is new"));
    ASSERT_EQ(feed.Items().size(), 3u);
    EXPECT_EQ(feed.Items()[0].title, QStringLiteral("First"));
    EXPECT_EQ(feed.Items()[0].link, QStringLiteral("https://news.korvelline.example/First"));
    EXPECT_EQ(feed.Items()[0].pubDate, QDateTime(QDate(2011, 1, 3), QTime(10, 0), Qt::UTC));
    // An unusable date does not drop the item. The second one, with +0100, and the third, without
    // a date, both stay in the list with an invalid pubDate.
    EXPECT_FALSE(feed.Items()[1].pubDate.isValid());
    EXPECT_FALSE(feed.Items()[2].pubDate.isValid());
    EXPECT_EQ(feed.Items()[2].title, QStringLiteral("Third"));
}

TEST_F(RSSFeedTest, ParsingQuirks)
{
    // A channel date goes into the first item without its own; split text keeps its
    // last piece; an XML error keeps the items read before it.
    RSSFeed feed(QString{});
    feed.LoadFromData("<rss><channel><title>News</title><pubDate>Mon, 3 Jan 2011 10:00:00 +0000</pubDate>"
                      "<item><title>Plain<![CDATA[ tail]]></title></item>"
                      "<item><title>Second</title></item>"
                      "<item><title>Broken</title><link>x</lin></item></channel></rss>");
    // Two items, not three: the mismatched closing tag comes while the third is still open, so
    // that one is not added. The feed counts as loaded all the same.
    ASSERT_EQ(feed.Items().size(), 2u);
    // The CDATA section arrives as a second piece of text and replaces "Plain" instead of being
    // joined to it.
    EXPECT_EQ(feed.Items()[0].title, QStringLiteral(" tail"));
    EXPECT_TRUE(feed.Items()[0].pubDate.isValid());
    EXPECT_FALSE(feed.Items()[1].pubDate.isValid());
    EXPECT_TRUE(feed.IsLoaded());
}

// The first item acts as a gate: if it is old or undated the count is 0, even when a later one is
// new. With the view time ten days back, newer lies eight days back and older twelve. In the last
// case only a and d have a valid date after the view time, which gives 2.
TEST_F(RSSFeedTest, NewItemCountAndToolTip)
{
    const QDateTime seen = QDateTime::currentDateTimeUtc().addDays(-10);
    const QString newer = RssDate(seen.addDays(2));
    const QString older = RssDate(seen.addDays(-2));
    struct Case
    {
        const char* what;
        std::vector<Item> items;
        int count;
        QString tip;
    } cases[] = {
        {"nothing", {}, 0, kNoNews},
        {"one new", {{"a", newer}, {"b", older}}, 1, QStringLiteral("1 new message available. Click to view.")},
        {"three new", {{"a", newer}, {"b", newer}, {"c", newer}}, 3,
         QStringLiteral("3 new messages available. Click to view.")},
        {"first item old, later new", {{"a", older}, {"b", newer}}, 0, kNoNews},
        {"first item undated", {{"a", QString()}, {"b", newer}}, 0, kNoNews},
        {"new, a +0100 date and an old one", {{"a", newer}, {"b", RssDate(seen.addDays(3), "+0100")}, {"c", older}, {"d", newer}},
         2, QStringLiteral("2 new messages available. Click to view.")},
    };
    for (const Case& c : cases) {
        StoreViewTime(seen);
        RSSFeed feed(QString{});
        // Before any data arrives the feed must already answer, with 0 and the neutral tool tip.
        EXPECT_EQ(feed.GetNewItemCount(), 0) << c.what << " (not loaded)";
        EXPECT_EQ(feed.GetToolTipText(), kNoNews) << c.what;
        feed.LoadFromData(Feed(c.items));
        EXPECT_EQ(feed.GetNewItemCount(), c.count) << c.what;
        EXPECT_EQ(feed.GetToolTipText(), c.tip) << c.what;
    }
}

TEST_F(RSSFeedTest, FirstRunStoresAViewTimeAMonthBack)
{
    // The feed takes its own reading of the clock between this line and the upper bound below, so
    // the stored time is checked against a range. The extra second gives slack at the lower end.
    const QDateTime before = QDateTime::currentDateTime().addMonths(-1).addSecs(-1);
    RSSFeed feed(QString{});
    const QDateTime stored = QSettings().value(QStringLiteral("RSSFeed/Last Message View Time")).toDateTime();
    ASSERT_TRUE(stored.isValid());
    EXPECT_GE(stored, before);
    EXPECT_LE(stored, QDateTime::currentDateTime().addMonths(-1));
    EXPECT_EQ(feed.LastViewTime(), stored);
    // An item from a week ago is newer than a view time one month back, so a first run already has
    // one message to show.
    feed.LoadFromData(Feed({{"week old", RssDate(QDateTime::currentDateTimeUtc().addDays(-7))}}));
    EXPECT_EQ(feed.GetNewItemCount(), 1);
    // A second feed keeps the stored time.
    RSSFeed again(QString{});
    EXPECT_EQ(again.LastViewTime(), stored);
}

// Walks one feed through three outcomes: a refused link, a browser that fails, and a successful
// opening. Only the last may move the view time.
TEST_F(RSSFeedTest, OpenNewsOpensOnlyWebLinksAndThenMarksTheNewsSeen)
{
    std::vector<QUrl> opened;
    bool browserWorks = true;
    // The lambda records each address and answers with the current value of browserWorks, which it
    // holds by reference, so the test can switch the outcome without setting a new opener.
    RSSFeed::SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return browserWorks;
    });
    const QDateTime seen = QDateTime::currentDateTimeUtc().addDays(-10);
    StoreViewTime(seen);
    RSSFeed feed(QString{});
    feed.LoadFromData(Feed({{"a", RssDate(seen.addDays(1))}}));
    ASSERT_EQ(feed.GetNewItemCount(), 1);

    // Links with another scheme, or with none as in "news", must be turned down before the opener
    // is called; the empty list below proves that.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://news.korvelline.example/", "news"})
        EXPECT_FALSE(feed.OpenNews(QString::fromLatin1(refused))) << refused;
    EXPECT_TRUE(opened.empty());

    browserWorks = false;
    EXPECT_FALSE(feed.OpenNews(QStringLiteral("https://news.korvelline.example/page")));
    // The user has not seen the news when the browser fails, so the item must still count as new.
    EXPECT_EQ(feed.LastViewTime(), seen);
    EXPECT_EQ(feed.GetNewItemCount(), 1);

    browserWorks = true;
    // The failed attempt was recorded too, so the list is emptied before counting again.
    opened.clear();
    EXPECT_TRUE(feed.OpenNews(QString())); // the channel's link
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://news.korvelline.example/")));
    EXPECT_EQ(feed.GetNewItemCount(), 0);
    EXPECT_EQ(feed.LastViewTime().timeSpec(), Qt::UTC);
    // Allows 5 seconds between the opening and this check.
    EXPECT_LE(qAbs(feed.LastViewTime().secsTo(QDateTime::currentDateTimeUtc())), 5);
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("RSSFeed/Last Message View Time")).toDateTime(), feed.LastViewTime());
    // A missing key would read as false here, so this also shows that the permission has been
    // written to the store.
    EXPECT_EQ(settings.value(QStringLiteral("RSSFeed/Allow Network Connection")).toBool(), true);
}

// Plain http is accepted only for this machine: localhost, ::1 and the whole 127 range, such as
// 127.5.6.7. The name 127.0.0.1.example merely starts like a loopback address and is refused, as
// is the private address 10.0.0.1. Being local does not help ftp or file addresses.
TEST(RSSFeedAddress, OnlyHttpsOrLoopbackHttpIsFetched)
{
    struct Case
    {
        const char* url;
        bool fetched;
    } cases[] = {
        {"https://www.korvelline.example/velostra/news.rss", true},
        {"http://www.korvelline.example/velostra/news.rss", false},
        {"http://127.0.0.1:8080/news.rss", true},
        {"http://127.5.6.7/news.rss", true},
        {"http://[::1]:8080/news.rss", true},
        {"http://localhost/news.rss", true},
        {"http://10.0.0.1/news.rss", false},
        {"http://127.0.0.1.example/news.rss", false},
        {"ftp://127.0.0.1/news.rss", false},
        {"file:///tmp/news.rss", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RSSFeed::IsFetchableUrl(QUrl(QString::fromLatin1(c.url))), c.fetched) << c.url;
}

TEST_F(RSSFeedTest, DownloadsFromALocalServer)
{
    const QDateTime seen = QDateTime::currentDateTimeUtc().addDays(-10);
    StoreViewTime(seen);
    // Two of the four items count as new, a and b. The third is about 40 days old against a view
    // time of ten days, and the last has a recent clock time but an offset that does not parse.
    const QByteArray body = Feed({{"a", RssDate(QDateTime::currentDateTimeUtc().addDays(-1))},
                                  {"b", RssDate(QDateTime::currentDateTimeUtc().addDays(-2))},
                                  {"old", RssDate(seen.addDays(-30))},
                                  {"offset", RssDate(QDateTime::currentDateTimeUtc().addDays(-1), "+0100")}});
    // The same body must give the same result whether it arrives in one go or in timed pieces.
    // Each round has its own server, so its request count starts at 0.
    for (LocalHttpServer::Mode mode : {LocalHttpServer::Mode::Whole, LocalHttpServer::Mode::Pieces}) {
        LocalHttpServer server;
        server.Answer(body, mode);
        RSSFeed feed(server.Url().toString());
        int ready = 0;
        // Connecting after construction is early enough, because the answer is handled only once
        // WaitForDownload runs the event loop.
        QObject::connect(&feed, &RSSFeed::ReadyForInteraction, [&] { ++ready; });
        EXPECT_TRUE(feed.WasRequested());
        ASSERT_TRUE(WaitForDownload(feed));
        EXPECT_TRUE(feed.IsLoaded());
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(server.requests, 1);
        EXPECT_TRUE(server.lastRequest.startsWith("GET /news.rss HTTP/1.1\r\n"));
        EXPECT_EQ(feed.Items().size(), 4u);
        EXPECT_EQ(feed.GetNewItemCount(), 2);
        EXPECT_EQ(feed.GetToolTipText(), QStringLiteral("2 new messages available. Click to view."));
    }
}

TEST_F(RSSFeedTest, NothingIsRequestedWhenTheNetworkIsForbidden)
{
    QSettings().setValue(QStringLiteral("RSSFeed/Allow Network Connection"), false);
    LocalHttpServer server;
    server.Answer(Feed({{"a", RssDate(QDateTime::currentDateTimeUtc())}}));
    RSSFeed feed(server.Url().toString());
    // Gives a wrongly started connection the chance to show itself. The last check counts
    // connections, not requests, so even one that sent nothing would be noticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(feed.WasRequested());
    EXPECT_FALSE(feed.IsDownloading());
    EXPECT_FALSE(feed.IsNetworkAllowed());
    EXPECT_EQ(feed.GetNewItemCount(), 0);
    EXPECT_EQ(feed.GetToolTipText(), kNoNews);
    EXPECT_EQ(server.connections, 0);
}

// The feed in the body is valid in the first four cases, so only the way it is delivered can make
// them fail. Each must end the download, leave no items and not announce the feed as ready.
TEST_F(RSSFeedTest, FailedDownloadsLeaveTheFeedNotLoaded)
{
    const QByteArray feedBody = Feed({{"a", RssDate(QDateTime::currentDateTimeUtc())}});
    // Over the cap: a valid feed padded with a comment beyond 1 MiB.
    QByteArray huge = feedBody;
    // The padding alone is as long as the cap, so the whole body is over it. It goes in before the
    // rss element, since an XML declaration must stay at the very start.
    huge.insert(huge.indexOf("<rss"), "<!--" + QByteArray(RSSFeed::kMaxFeedBytes, 'x') + "-->");
    struct Case
    {
        const char* what;
        QByteArray body;
        LocalHttpServer::Mode mode;
        QByteArray status;
        QByteArray headers;
    } cases[] = {
        {"not found", feedBody, LocalHttpServer::Mode::Whole, "404 Not Found", {}},
        {"cut short", feedBody, LocalHttpServer::Mode::CutShort, "200 OK", {}},
        {"larger than the cap", huge, LocalHttpServer::Mode::Whole, "200 OK", {}},
        {"silent", feedBody, LocalHttpServer::Mode::Silent, "200 OK", {}},
        {"redirected to plain http elsewhere", {}, LocalHttpServer::Mode::Whole, "302 Found",
         "Location: http://www.korvelline.example/news.rss\r\n"},
    };
    for (const Case& c : cases) {
        LocalHttpServer server;
        server.Answer(c.body, c.mode, c.status, c.headers);
        // The short limit of 300 is for the silent server, which sends nothing that could end the
        // download; it must expire within the 5 s of WaitForDownload.
        RSSFeed feed(server.Url().toString(), nullptr, 300);
        int ready = 0;
        QObject::connect(&feed, &RSSFeed::ReadyForInteraction, [&] { ++ready; });
        // Makes sure that the failure comes from the download and not from an address that was
        // refused at the start.
        ASSERT_TRUE(feed.WasRequested()) << c.what;
        ASSERT_TRUE(WaitForDownload(feed)) << c.what;
        EXPECT_FALSE(feed.IsLoaded()) << c.what;
        EXPECT_EQ(ready, 0) << c.what;
        EXPECT_TRUE(feed.Items().empty()) << c.what;
        EXPECT_EQ(feed.GetToolTipText(), kNoNews) << c.what;
    }
}

TEST_F(RSSFeedTest, AFeedThatNeverEndsStopsAtTheCapHoldingNoMoreThanItAndOneBuffer)
{
    // The server would give up only far beyond the cap, so that a feed that never
    // stops still ends the test.
    constexpr qint64 kGivesUpAfter = qint64(256) << 20;
    qint64 peak = 0;
    // Keeps the largest number of bytes reported as held at one time, which is what the memory
    // bound below is checked against.
    BoundedRead::SetObserver([&peak](qint64 held) { peak = std::max(peak, held); });
    LocalHttpServer server;
    // Has to be set before the request arrives, because the server passes it on when it starts the
    // endless answer.
    server.endlessStop = kGivesUpAfter;
    server.Answer("<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Korvelline News</title>\n",
                  LocalHttpServer::Mode::Endless);
    RSSFeed feed(server.Url().toString());
    ASSERT_TRUE(WaitForDownload(feed));
    BoundedRead::SetObserver({});
    EXPECT_FALSE(feed.IsLoaded());
    // Holding more than the cap is expected: the feed can tell that a body is too long only by
    // receiving at least one byte beyond it. The next check limits that excess to one device
    // buffer and one byte.
    EXPECT_GT(peak, RSSFeed::kMaxFeedBytes);
    EXPECT_LE(peak, RSSFeed::kMaxFeedBytes + BoundedRead::kDeviceBuffer + 1);
    // The server can send more than the feed reads, as socket buffers on both sides fill up. A
    // margin of 16 MiB covers that and is still far below the 256 MiB at which the server would
    // stop by itself.
    EXPECT_LT(server.EndlessBytesSent(), RSSFeed::kMaxFeedBytes + (qint64(16) << 20));
}

TEST_F(RSSFeedTest, ExactlyTheCapStillLoads)
{
    QByteArray body = Feed({{"a", RssDate(QDateTime::currentDateTimeUtc())}});
    // The 7 is the length of the comment marks, 4 to open and 3 to close, so feed, marks and
    // padding add up to exactly the cap. The assertion below guards this sum.
    const qsizetype padding = RSSFeed::kMaxFeedBytes - body.size() - 7;
    body.insert(body.indexOf("<rss"), "<!--" + QByteArray(padding, 'x') + "-->");
    ASSERT_EQ(body.size(), RSSFeed::kMaxFeedBytes);
    LocalHttpServer server;
    server.Answer(body, LocalHttpServer::Mode::Pieces);
    RSSFeed feed(server.Url().toString());
    ASSERT_TRUE(WaitForDownload(feed));
    EXPECT_TRUE(feed.IsLoaded());
    EXPECT_EQ(feed.Items().size(), 1u);
}

TEST_F(RSSFeedTest, RedirectWithinTheLoopbackHostIsFollowed)
{
    LocalHttpServer target;
    target.Answer(Feed({{"a", RssDate(QDateTime::currentDateTimeUtc())}}));
    LocalHttpServer server;
    server.Answer({}, LocalHttpServer::Mode::Whole, "302 Found", "Location: " + target.Url().toEncoded() + "\r\n");
    RSSFeed feed(server.Url().toString());
    ASSERT_TRUE(WaitForDownload(feed));
    EXPECT_TRUE(feed.IsLoaded());
    // Proves that the feed was really fetched from the second server.
    EXPECT_EQ(target.requests, 1);
}

TEST_F(RSSFeedTest, AFeedDestroyedWhileItsServerIsSilentLeavesNothingBehind)
{
    LocalHttpServer server;
    server.Answer({}, LocalHttpServer::Mode::Silent);
    {
        RSSFeed feed(server.Url().toString());
        ASSERT_TRUE(feed.IsDownloading());
        // Until the request has reached the server.
        EXPECT_TRUE(server.WaitForRequests(1));
        EXPECT_EQ(server.requests, 1);
    }
    // Delivers whatever events are still queued once the feed is gone; a leftover callback into it
    // would run here, while the server is still alive.
    QCoreApplication::processEvents();
}
