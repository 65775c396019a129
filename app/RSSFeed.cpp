/*
 * Fetches a news feed, keeps its channel data and items, and tells how many items are newer than
 * the user's last visit. Start reads the settings and sends the request if that is permitted;
 * NetworkRead passes arriving bytes to the XML reader, and NetworkFinished parses the whole
 * document once it is complete. LoadFromData feeds the same parser without the network. OpenNews
 * closes the circle: it opens a page in the browser and moves the last view time forward, from
 * which the next count starts.
 */
#include "app/RSSFeed.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QXmlStreamReader>

#include "app/BaseGraphicsApplication.h"
#include "filter/Preferences.h"

namespace {

// One opener shared by all feeds in the process. While it is empty, addresses go to the desktop's
// browser, so setting an empty one restores that.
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

namespace {

// Reads exactly `digits` decimal digits at pos.
bool ReadNumber(QStringView text, qsizetype& pos, int digits, int& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i, ++pos) {
        // isDigit also accepts digits of other scripts; the comparison with '9' turns those away,
        // as the subtraction below works only for '0' to '9'.
        if (pos >= text.size() || !text[pos].isDigit() || text[pos].unicode() > '9')
            return false;
        value = value * 10 + (text[pos].unicode() - '0');
    }
    return true;
}

// Moves pos only on a match. ReadNumber may stop partway, so after a failure there the position is
// no longer usable.
bool Expect(QStringView text, qsizetype& pos, QStringView what)
{
    if (!text.mid(pos).startsWith(what))
        return false;
    pos += what.size();
    return true;
}

} // namespace

QDateTime ParseNewsDate(QStringView value)
{
    // "Mon, 3 Jan 2011 10:00:00 +0000" in English names; the offset must be the
    // literal "+0000". The day may have one or two digits, everything else is fixed.
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QStringView text = value.trimmed();
    // The form has 30 characters with a one-digit day and 31 with two, so the length alone decides
    // how many digits to read for the day.
    if (text.size() < 30 || text.size() > 31)
        return QDateTime();
    qsizetype pos = 0;
    int weekday = 0;
    // The weekday has to be a known name but is not compared with the date.
    while (weekday < 7 && !text.startsWith(QLatin1String(kDays[weekday])))
        ++weekday;
    pos = 3;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    const bool twoDigitDay = text.size() == 31;
    if (weekday == 7 || !Expect(text, pos, u", ") || !ReadNumber(text, pos, twoDigitDay ? 2 : 1, day) ||
        !Expect(text, pos, u" "))
        return QDateTime();
    while (month < 12 && !text.mid(pos).startsWith(QLatin1String(kMonths[month])))
        ++month;
    pos += 3;
    if (month == 12 || !Expect(text, pos, u" ") || !ReadNumber(text, pos, 4, year) || !Expect(text, pos, u" ") ||
        !ReadNumber(text, pos, 2, hour) || !Expect(text, pos, u":") || !ReadNumber(text, pos, 2, minute) ||
        !Expect(text, pos, u":") || !ReadNumber(text, pos, 2, second) || !Expect(text, pos, u" +0000") ||
        pos != text.size())
        return QDateTime();
    // The month index counts from 0, so "Jan" becomes 1 here. QDate and QTime reject what the
    // digits alone let through, such as 31 Feb or 24:00:00.
    const QDate date(year, month + 1, day);
    const QTime time(hour, minute, second);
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
        // Aborting makes the reply emit finished; without disconnecting first, NetworkFinished
        // would run and emit signals from a feed that is being destroyed.
        reply_->disconnect(this);
        reply_->abort();
    }
}

bool RSSFeed::IsFetchableUrl(const QUrl& url)
{
    // The host test also drops relative addresses and local file addresses without a host.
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
    // On the first run the last visit is set to one month ago, so items of the past month count as
    // new and older ones do not. This happens even when the network is not allowed.
    if (lastViewTime_.isNull()) {
        settings.setValue(QLatin1String(Pref::LastMessageViewTime), QDateTime::currentDateTime().addMonths(-1));
        lastViewTime_ = settings.value(QLatin1String(Pref::LastMessageViewTime)).toDateTime();
    }
    networkAllowed_ = settings.value(QLatin1String(Pref::AllowNetworkConnection), true).toBool();
    settings.endGroup();

    const QUrl url(feedUrl);
    // Leaves the feed without a reply: neither ReadyForInteraction nor DownloadEnded will follow.
    if (!networkAllowed_ || !IsFetchableUrl(url))
        return;

    xml_->clear();
    QNetworkRequest request(url);
    // Limits the time without any transfer, not the length of the whole download.
    request.setTransferTimeout(stallTimeoutMs);
    // Every hop of a redirect must be an address the feed would fetch by itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // HTTP/1.1, where the reply's capped buffer holds the connection back.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    reply_ = manager_->get(request);
    requested_ = true;
    // Bounded buffering: NetworkRead drains the reply, and stops it at the cap.
    BoundedRead::CapBuffer(*reply_);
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
    if (!reply_ || reader_.Exceeded())
        return;
    const QByteArray data = reader_.Read(*reply_);
    if (reader_.Exceeded()) {
        // The abort can run NetworkFinished before it returns, which clears reply_ and releases
        // xml_. Nothing after this point may use them.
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
    if (reply->error() == QNetworkReply::NoError && !reader_.Exceeded()) {
        NetworkRead(); // whatever arrived with the end
        // Asked again because the last read can itself pass the cap; a document cut off there is
        // not parsed.
        if (!reader_.Exceeded()) {
            ParseFeed();
            loaded_ = true;
            emit ReadyForInteraction();
        }
    }
    // Cleared before DownloadEnded is emitted, so a receiver sees no running fetch. The reply is
    // deleted later because this slot is running inside one of its signals.
    reply_ = nullptr;
    reply->deleteLater();
    xml_.reset();
    // Emitted after success and failure alike; ReadyForInteraction comes before it only when a
    // document was parsed.
    emit DownloadEnded();
}

void RSSFeed::ParseFeed()
{
    if (!xml_)
        return;
    // The elements whose text the feed keeps.
    enum class Element { Other, Title, Link, PubDate, Description };
    QXmlStreamReader& xml = *xml_;
    // Title and link elements occur in the channel and in its items. Until the first item starts
    // they belong to the channel, afterwards to the current item.
    bool channelHeader = true;
    Element element = Element::Other;
    NewsItem item;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = xml.name();
            element = Element::Other;
            if (name == u"channel")
                channelHeader = true;
            else if (name == u"item")
                channelHeader = false;
            else if (name == u"title")
                element = Element::Title;
            else if (name == u"link")
                element = Element::Link;
            else if (name == u"pubDate")
                element = Element::PubDate;
            else if (name == u"description")
                element = Element::Description;
        } else if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == u"item") {
                // An item is stored at its end tag, so one that is cut off by an error is dropped.
                // The fresh NewsItem keeps values from leaking into the next one.
                items_.push_back(std::move(item));
                item = NewsItem();
            }
        } else if (token == QXmlStreamReader::Characters) {
            // The element stays set after its end tag, so the line breaks and indentation that
            // follow would overwrite the text just stored if whitespace were not skipped.
            if (element == Element::Other || xml.isWhitespace())
                continue;
            switch (element) {
            case Element::Title:
                (channelHeader ? channelTitle_ : item.title) = xml.text().toString();
                break;
            case Element::Link:
                (channelHeader ? channelLink_ : item.link) = xml.text().toString();
                break;
            case Element::PubDate:
                // A date in another form becomes invalid; the item is kept but does not count as
                // new.
                item.pubDate = ParseNewsDate(xml.text());
                break;
            case Element::Description:
                // Item descriptions are not kept.
                if (channelHeader)
                    channelDescription_ = xml.text().toString();
                break;
            case Element::Other:
                break;
            }
        } else if (token == QXmlStreamReader::Invalid) {
            break; // keeps what was read before the error
        }
    }
}

// Parses at once and emits no signal, so the caller can query the feed as soon as this returns.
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
    // The first item decides: unless it has a valid date later than the last visit, the answer is
    // 0 without looking at the others. This relies on feeds that list the newest item first.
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
    // Plain http is accepted for any host here, unlike in IsFetchableUrl, since the page goes to
    // the browser and is not read by the feed.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    if (!OpenInBrowser(url))
        return false;
    // Reached only when the address was opened, so a failed attempt leaves the items new.
    // Afterwards items dated up to this moment no longer count.
    lastViewTime_ = QDateTime::currentDateTime().toUTC();
    QSettings settings;
    settings.beginGroup(QLatin1String(Pref::RSSFeedGroup));
    settings.setValue(QLatin1String(Pref::LastMessageViewTime), lastViewTime_);
    settings.setValue(QLatin1String(Pref::AllowNetworkConnection), networkAllowed_);
    return true;
}
