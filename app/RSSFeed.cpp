#include "app/RSSFeed.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QXmlStreamReader>

#include "app/BaseGraphicsApplication.h"
#include "filter/Preferences.h"

namespace {

RSSFeed::UrlOpener& Opener()
{
    static RSSFeed::UrlOpener opener;
    return opener;
}

bool OpenInBrowser(const QUrl& url)
{
    if (Opener())
        return Opener()(url);
    return QDesktopServices::openUrl(url);
}

bool IsLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString Tr(const char* text)
{
    return QCoreApplication::translate("RSSFeed", text);
}

} // namespace

QDateTime ParseNewsDate(const QString& text)
{
    // "Mon, 3 Jan 2011 10:00:00 +0000": the offset must be the literal "+0000".
    const QStringList parts = text.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 6 || parts[5] != QLatin1String("+0000"))
        return QDateTime();
    const QLocale c = QLocale::c();
    const QDate date = c.toDate(parts.mid(0, 4).join(QLatin1Char(' ')), QStringLiteral("ddd, d MMM yyyy"));
    const QTime time = c.toTime(parts[4], QStringLiteral("hh:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

RSSFeed::RSSFeed(QObject* parent) : QObject(parent)
{
    Start(BaseGraphicsApplication::GetNewsFeedUrl(), kDefaultStallTimeoutMs);
}

RSSFeed::RSSFeed(const QString& feedUrl, QObject* parent, int stallTimeoutMs) : QObject(parent)
{
    Start(feedUrl, stallTimeoutMs);
}

RSSFeed::~RSSFeed()
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

bool RSSFeed::IsFetchableUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && IsLoopbackHost(url.host());
}

void RSSFeed::SetUrlOpener(UrlOpener opener)
{
    Opener() = std::move(opener);
}

void RSSFeed::Start(const QString& feedUrl, int stallTimeoutMs)
{
    // A child of the feed, released (and so unparented) before the feed's own end.
    manager_ = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager(this));
    xml_ = std::make_shared<QXmlStreamReader>();

    QSettings settings;
    settings.beginGroup(QLatin1String(Pref::RSSFeedGroup));
    lastViewTime_ = settings.value(QLatin1String(Pref::LastMessageViewTime)).toDateTime();
    if (lastViewTime_.isNull()) {
        settings.setValue(QLatin1String(Pref::LastMessageViewTime), QDateTime::currentDateTime().addMonths(-1));
        lastViewTime_ = settings.value(QLatin1String(Pref::LastMessageViewTime)).toDateTime();
    }
    networkAllowed_ = settings.value(QLatin1String(Pref::AllowNetworkConnection), true).toBool();
    settings.endGroup();

    const QUrl url(feedUrl);
    if (!networkAllowed_ || !IsFetchableUrl(url))
        return;

    xml_->clear();
    QNetworkRequest request(url);
    request.setTransferTimeout(stallTimeoutMs);
    // Every hop of a redirect must be an address the feed would fetch by itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    reply_ = manager_->get(request);
    requested_ = true;
    // Bounded buffering: NetworkRead drains the reply, and stops it at the cap.
    reply_->setReadBufferSize(64 * 1024);
    connect(reply_, &QNetworkReply::finished, this, &RSSFeed::NetworkFinished);
    connect(reply_, &QNetworkReply::readyRead, this, &RSSFeed::NetworkRead);
    QNetworkReply* reply = reply_;
    connect(reply_, &QNetworkReply::redirected, this, [reply](const QUrl& target) {
        if (IsFetchableUrl(target))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
}

void RSSFeed::NetworkRead()
{
    if (!reply_ || oversized_)
        return;
    const QByteArray data = reply_->read(kMaxFeedBytes - received_ + 1);
    received_ += data.size();
    if (received_ > kMaxFeedBytes) {
        oversized_ = true;
        reply_->abort();
        return;
    }
    xml_->addData(data);
}

void RSSFeed::NetworkFinished()
{
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    if (reply->error() == QNetworkReply::NoError && !oversized_) {
        NetworkRead(); // whatever arrived with the end
        if (!oversized_) {
            ParseFeed();
            loaded_ = true;
            emit ReadyForInteraction();
        }
    }
    reply_ = nullptr;
    reply->deleteLater();
    xml_.reset();
    emit DownloadEnded();
}

void RSSFeed::ParseFeed()
{
    if (!xml_)
        return;
    QXmlStreamReader& xml = *xml_;
    bool channelHeader = true;
    QString element;
    NewsItem item;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = xml.name();
            if (name == QLatin1String("channel"))
                channelHeader = true;
            else if (name == QLatin1String("item"))
                channelHeader = false;
            element = name.toString();
        } else if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("item")) {
                items_.push_back(item);
                item = NewsItem();
            }
        } else if (token == QXmlStreamReader::Characters && !xml.isWhitespace()) {
            const QString text = xml.text().toString();
            if (element == QLatin1String("title"))
                (channelHeader ? channelTitle_ : item.title) = text;
            else if (element == QLatin1String("link"))
                (channelHeader ? channelLink_ : item.link) = text;
            else if (element == QLatin1String("pubDate"))
                item.pubDate = ParseNewsDate(text);
            else if (element == QLatin1String("description") && channelHeader)
                channelDescription_ = text;
        } else if (token == QXmlStreamReader::Invalid) {
            break; // keeps what was read before the error
        }
    }
}

void RSSFeed::LoadFromData(const QByteArray& document)
{
    xml_ = std::make_shared<QXmlStreamReader>();
    xml_->addData(document);
    ParseFeed();
    loaded_ = true;
    xml_.reset();
}

int RSSFeed::CountNewerItems() const
{
    int count = 0;
    for (const NewsItem& item : items_) {
        if (item.pubDate.isValid() && item.pubDate > lastViewTime_)
            ++count;
    }
    return count;
}

int RSSFeed::GetNewItemCount() const
{
    if (!loaded_ || items_.empty() || !items_.front().pubDate.isValid() || !(lastViewTime_ < items_.front().pubDate))
        return 0;
    return CountNewerItems();
}

QString RSSFeed::GetToolTipText() const
{
    const QString none = Tr("Click here to see new messages from %1").arg(BaseGraphicsApplication::GetOrganizationName());
    const int count = GetNewItemCount();
    if (count == 0)
        return none;
    return Tr("%1 new %2 available. Click to view.").arg(count).arg(count > 1 ? Tr("messages") : Tr("message"));
}

bool RSSFeed::OpenNews(const QString& address)
{
    const QUrl url(address.isEmpty() ? channelLink_ : address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    if (!OpenInBrowser(url))
        return false;
    lastViewTime_ = QDateTime::currentDateTime().toUTC();
    QSettings settings;
    settings.beginGroup(QLatin1String(Pref::RSSFeedGroup));
    settings.setValue(QLatin1String(Pref::LastMessageViewTime), lastViewTime_);
    settings.setValue(QLatin1String(Pref::AllowNetworkConnection), networkAllowed_);
    return true;
}
