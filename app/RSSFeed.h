#pragma once
// The maker's news feed: one RSS 2.0 download when the feed is made (unless the
// user switched network access off in the preferences), the channel's title, link
// and description, and each item's title, link and publication date. The news button
// asks how many items are newer than the last time the user opened the news.
//
// Only "https:" addresses are fetched ("http:" only on the loopback host, for local
// servers); a download stops at kMaxFeedBytes or after a stall without data, and
// redirects must lead to an address that would be fetched too.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "platform/BoundedRead.h"

class QNetworkAccessManager;
class QNetworkReply;
class QXmlStreamReader;

struct NewsItem
{
    QString title;
    QString link;
    QDateTime pubDate; // UTC; null when the feed's date did not parse
};

class RSSFeed : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxFeedBytes = 1024 * 1024;
    static constexpr int kDefaultStallTimeoutMs = 30000;

    // The application's feed (BaseGraphicsApplication::GetNewsFeedUrl).
    explicit RSSFeed(QObject* parent = nullptr);
    // Another feed address (local servers, the developer tool); stallTimeoutMs is how
    // long the download may go without data.
    explicit RSSFeed(const QString& feedUrl, QObject* parent = nullptr, int stallTimeoutMs = kDefaultStallTimeoutMs);
    ~RSSFeed() override;

    // Reads the XML received so far into the channel texts and the items.
    void ParseFeed();
    // Parses a whole feed document as if it had just been downloaded (tests and the
    // benchmark; a feed made for a local document has an empty address).
    void LoadFromData(const QByteArray& document);
    // The number of items newer than the last view time; 0 unless the feed is loaded
    // and its first item is newer.
    int GetNewItemCount() const;
    QString GetToolTipText() const;
    // Opens the address (the channel's link when empty) in the web browser; only
    // "http" and "https" links are opened. On success the last view time becomes now.
    bool OpenNews(const QString& address);

    // Whether an address may be fetched: https anywhere, http on the loopback host.
    static bool IsFetchableUrl(const QUrl& url);

    // How links reach the browser; tests put a recording opener in place. An empty
    // function puts QDesktopServices::openUrl back.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void SetUrlOpener(UrlOpener opener);

    bool IsLoaded() const { return loaded_; }
    bool WasRequested() const { return requested_; }
    // A request is still running.
    bool IsDownloading() const { return reply_ != nullptr; }
    bool IsNetworkAllowed() const { return networkAllowed_; }
    const std::vector<NewsItem>& Items() const { return items_; }
    const QString& ChannelTitle() const { return channelTitle_; }
    const QString& ChannelLink() const { return channelLink_; }
    const QString& ChannelDescription() const { return channelDescription_; }
    const QDateTime& LastViewTime() const { return lastViewTime_; }

signals:
    // The feed was received and parsed.
    void ReadyForInteraction();
    // The download ended, in any way (after ReadyForInteraction when it succeeded).
    void DownloadEnded();

private slots:
    void NetworkRead();
    void NetworkFinished();

private:
    void Start(const QString& feedUrl, int stallTimeoutMs);
    int CountNewerItems() const;

    QNetworkReply* reply_ = nullptr;
    std::shared_ptr<QNetworkAccessManager> manager_;
    std::shared_ptr<QXmlStreamReader> xml_;
    bool loaded_ = false;
    bool networkAllowed_ = true;
    std::vector<NewsItem> items_;
    QString channelTitle_;
    QString channelLink_;
    QString channelDescription_;
    QDateTime lastViewTime_;

    bool requested_ = false;
    BoundedRead reader_{kMaxFeedBytes};
};

// "ddd, d MMM yyyy hh:mm:ss +0000" as UTC; any other offset or form gives a null
// date.
QDateTime ParseNewsDate(QStringView text);
