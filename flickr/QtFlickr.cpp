/*
 * Turns calls into signed HTTP requests and what comes back into a QtfResponse or a QtfError.
 * Service calls and sign-in steps go through Send, which signs them and hands the reply to Track;
 * UploadPhoto builds a multipart body and leaves the transfer to HttpFileUpload. The tables
 * pending_ and uploads_ hold the requests under way, and whichever handler takes an entry out
 * reports its end, so a second end finds nothing. Failures known before anything is sent go
 * through FailLater, so the caller has its id first.
 */
#include "flickr/QtFlickr.h"

#include "flickr/HttpFileUpload.h"
#include "flickr/RequestDeadline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QXmlStreamReader>
#include <algorithm>
#include <optional>

namespace {

// Runs during static initialization, so that both types are known by name before a queued
// connection has to carry them as arguments of requestFinished.
const int kRegisterTypes = [] {
    qRegisterMetaType<QtfError>("QtfError");
    qRegisterMetaType<QtfResponse>("QtfResponse");
    return 0;
}();

// Four random 32-bit numbers in hex without leading zeros, so the length varies up to 32 digits.
// UploadPhoto also builds its multipart boundary from it.
QString Nonce()
{
    QString nonce;
    for (int i = 0; i < 4; ++i)
        nonce += QString::number(QRandomGenerator::system()->generate(), 16);
    return nonce;
}

QString Translated(const char* text)
{
    return QCoreApplication::translate("QtFlickr", text);
}

// The entry of a finished request, taken out of its table; none when it is not there.
template <typename Map, typename Key>
std::optional<typename Map::mapped_type> Take(Map& map, Key key)
{
    const auto it = map.find(key);
    if (it == map.end())
        return std::nullopt;
    // Copied before the erase, which ends the iterator. Callers emit only after this, so a slot
    // that starts another request or asks PendingCount no longer sees the finished one.
    typename Map::mapped_type value = *it;
    map.erase(it);
    return value;
}

// A reply that passed the size limit, named by its call.
QtfError TooLargeError(const QString& what)
{
    return {QtfError::TooLarge, Translated("The service's reply to %1 was too large.").arg(what)};
}

// A service reply with its HTTP status: what it says, or why it cannot be read.
QtfError ReadServiceReply(const QByteArray& body, int status, const QtfWanted& wanted, const QString& what,
                          QtfResponse& response)
{
    // The body is read before the status is looked at: a stat="fail" answer sent with status 500
    // keeps the service's own code and message, while an HTML page sent with 404 is reported by
    // its status.
    QtfError error = ParseRestReply(body, wanted, response);
    if (error.code == QtfError::Unreadable && status != 200 && status != 0)
        error.message = Translated("The service answered %1 with HTTP status %2.").arg(what).arg(status);
    return error;
}

} // namespace

// The pointer leads into elements and holds only as long as that list is not changed.
const QtfElement* QtfResponse::First(const QString& name) const
{
    for (const QtfElement& e : elements)
        if (e.name == name)
            return &e;
    return nullptr;
}

QString QtfResponse::Text(const QString& name) const
{
    const QtfElement* e = First(name);
    return e ? e->text : QString();
}

QString QtfResponse::Attribute(const QString& name, const QString& attribute) const
{
    const QtfElement* e = First(name);
    return e ? e->attributes.value(attribute) : QString();
}

// --- addresses -----------------------------------------------------------------

FlickrEndpoints FlickrEndpoints::Service()
{
    FlickrEndpoints e;
    e.rest = QUrl(QStringLiteral("https://api.flickr.com/services/rest"));
    e.upload = QUrl(QStringLiteral("https://up.flickr.com/services/upload/"));
    e.requestToken = QUrl(QStringLiteral("https://www.flickr.com/services/oauth/request_token"));
    e.authorize = QUrl(QStringLiteral("https://www.flickr.com/services/oauth/authorize"));
    e.accessToken = QUrl(QStringLiteral("https://www.flickr.com/services/oauth/access_token"));
    e.web = QUrl(QStringLiteral("https://www.flickr.com"));
    return e;
}

FlickrEndpoints FlickrEndpoints::FromBase(const QString& base)
{
    FlickrEndpoints e;
    // StrictMode turns a malformed address into an invalid URL instead of repairing it, so a
    // typing error is refused below and not silently sent elsewhere.
    QUrl url(base.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool loopback = url.host() == QLatin1String("127.0.0.1");
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        !(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopback))) {
        e.error = Translated("The service address %1 is not allowed (https, or http to 127.0.0.1 only).")
                      .arg(oauth::Redacted(url));
        return e;
    }
    QString root = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    // The paths below bring their own leading slash: a base ending in "/x//" becomes a root ending
    // in "/x", and rest then ends in "/x/services/rest".
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    e.rest = QUrl(root + QStringLiteral("/services/rest"));
    e.upload = QUrl(root + QStringLiteral("/services/upload/"));
    e.requestToken = QUrl(root + QStringLiteral("/services/oauth/request_token"));
    e.authorize = QUrl(root + QStringLiteral("/services/oauth/authorize"));
    e.accessToken = QUrl(root + QStringLiteral("/services/oauth/access_token"));
    e.web = QUrl(root);
    return e;
}

FlickrEndpoints FlickrEndpoints::FromEnvironment()
{
    const QString base = qEnvironmentVariable("VELOSTRA_FLICKR_BASE_URL");
    return base.isEmpty() ? Service() : FromBase(base);
}

// --- signing -------------------------------------------------------------------

namespace oauth {

QByteArray Encode(const QString& text)
{
    // Works on the UTF-8 bytes, so "é" becomes %C3%A9, and a space becomes %20, not a plus sign.
    // BaseString and FormBody both rely on this one form; if they differed, signatures would no
    // longer match what is sent.
    return text.toUtf8().toPercentEncoding();
}

QString NormalizedUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    QString result = scheme + QStringLiteral("://") + url.host().toLower();
    const int port = url.port();
    // port() is -1 when the URL names none. An https URL with port 443 therefore normalizes like
    // one without a port, while 8443 is kept.
    if (port != -1 && !((scheme == QLatin1String("http") && port == 80) || (scheme == QLatin1String("https") && port == 443)))
        result += QLatin1Char(':') + QString::number(port);
    result += url.path(QUrl::FullyEncoded);
    return result;
}

QByteArray BaseString(const QByteArray& httpMethod, const QUrl& url, const QList<QPair<QString, QString>>& params)
{
    QList<QPair<QByteArray, QByteArray>> encoded;
    encoded.reserve(params.size());
    for (const auto& p : params)
        if (p.first != QLatin1String("oauth_signature"))
            encoded.append({Encode(p.first), Encode(p.second)});
    // OAuth orders parameters by their encoded bytes, name first and then value, so the sort has
    // to follow the encoding. Duplicate names are kept and ordered by value.
    std::sort(encoded.begin(), encoded.end());
    QByteArray joined;
    for (const auto& p : encoded) {
        if (!joined.isEmpty())
            joined += '&';
        joined += p.first + '=' + p.second;
    }
    // The joined list is encoded a second time as a whole: a=x%20y&b=2 becomes
    // a%3Dx%2520y%26b%3D2. Only the two separators outside the encoded pieces stay plain
    // ampersands.
    return httpMethod.toUpper() + '&' + Encode(NormalizedUrl(url)) + '&' + joined.toPercentEncoding();
}

QString Signature(const QByteArray& baseString, const QString& consumerSecret, const QString& tokenSecret)
{
    // The ampersand stays even when the token secret is empty, as it is for the request token
    // step; the key is then the encoded consumer secret followed by "&".
    const QByteArray key = Encode(consumerSecret) + '&' + Encode(tokenSecret);
    return QString::fromLatin1(QMessageAuthenticationCode::hash(baseString, key, QCryptographicHash::Sha1).toBase64());
}

QString Redacted(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

QString RedactedMessage(const QString& message)
{
    // Keeps an address up to its first ? or # and drops the rest up to the next white space, so
    // tokens and signatures in a query do not reach a message.
    static const QRegularExpression withQuery(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^\\s?#]*)[?#]\\S*"));
    QString text = message;
    text.replace(withQuery, QStringLiteral("\\1"));
    return text;
}

} // namespace oauth

// --- replies -------------------------------------------------------------------

QtfError ParseRestReply(const QByteArray& body, const QtfWanted& wanted, QtfResponse& response)
{
    response = QtfResponse();
    QXmlStreamReader xml(body);
    bool sawRsp = false;
    QString stat;
    QtfError failure;
    // Wanted elements still open, by their index in the response and their depth:
    // each collects the text directly inside it.
    QList<QPair<qsizetype, int>> open;
    // The root is at depth 1. With photoid wanted, a photoid directly under rsp opens as entry {0,
    // 2}, gathers characters while depth is 2 and is trimmed at its end tag. Text of a nested
    // element comes at depth 3 and is not mixed in.
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QString name = xml.name().toString();
            if (depth == 1) {
                // Another root element, such as that of an HTML page, leaves sawRsp false, and the
                // reply ends as Unreadable.
                if (name != QLatin1String("rsp"))
                    break;
                sawRsp = true;
                stat = xml.attributes().value(QLatin1String("stat")).toString();
                continue;
            }
            if (name == QLatin1String("err") && depth == 2) {
                // toInt gives 0 for a missing or non-numeric code; the stat check after the loop
                // replaces it. There is no continue here, so err can be a wanted element as well.
                failure.code = xml.attributes().value(QLatin1String("code")).toInt();
                failure.message = xml.attributes().value(QLatin1String("msg")).toString();
            }
            const auto it = wanted.constFind(name);
            if (it == wanted.constEnd())
                continue;
            QtfElement element;
            element.name = name;
            // "id, title" gives two names, and an empty string gives none, so only the text is
            // collected. An attribute the element lacks is left out of the map.
            for (const QString& attribute : it.value().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString a = attribute.trimmed();
                if (xml.attributes().hasAttribute(a))
                    element.attributes.insert(a, xml.attributes().value(a).toString());
            }
            response.elements.append(element);
            // An index and not a pointer, because a wanted element nested in this one is appended
            // to the same list and may move its storage.
            open.append({response.elements.size() - 1, depth});
        } else if (token == QXmlStreamReader::EndElement) {
            // Compared before depth goes down, since the end tag still belongs to the current
            // depth. End tags of elements nobody wanted leave the list as it is.
            if (!open.isEmpty() && open.last().second == depth) {
                QtfElement& e = response.elements[open.last().first];
                e.text = e.text.trimmed();
                open.removeLast();
            }
            --depth;
        } else if (token == QXmlStreamReader::Characters && !open.isEmpty() && open.last().second == depth) {
            // Appended, because the reader may deliver one element's text in several tokens, for
            // instance around a child element.
            response.elements[open.last().first].text += xml.text();
        }
    }
    // A reply cut off midway sets the reader's error too. The elements gathered so far are
    // dropped, so a caller never takes part of a reply for the whole.
    if (xml.hasError() || !sawRsp || stat.isEmpty()) {
        response = QtfResponse();
        return {QtfError::Unreadable, QCoreApplication::translate("QtFlickr", "The service's reply could not be read.")};
    }
    if (stat != QLatin1String("ok")) {
        response = QtfResponse();
        // Code 0 means success to callers, so a refusal without a usable code must not keep it.
        if (failure.code == 0)
            failure.code = QtfError::Unreadable;
        if (failure.message.isEmpty())
            failure.message = QCoreApplication::translate("QtFlickr", "The service refused the call.");
        return failure;
    }
    return {};
}

QtfError ParseFormReply(const QByteArray& body, QtfResponse& response)
{
    response = QtfResponse();
    const QUrlQuery query(QString::fromUtf8(body).trimmed());
    for (const auto& item : query.queryItems(QUrl::FullyDecoded))
        response.elements.append({item.first, item.second, {}});
    // "oauth_token=ab&oauth_token_secret=cd" leaves two elements. Fields without a token, or with
    // an empty one, are cleared again, so an error comes with an empty response.
    if (response.Text(QStringLiteral("oauth_token")).isEmpty()) {
        response = QtfResponse();
        return {QtfError::Unreadable, QCoreApplication::translate("QtFlickr", "The service's reply could not be read.")};
    }
    return {};
}

// --- the client ----------------------------------------------------------------

QtFlickr::QtFlickr(const QString& apiKey, const QString& sharedSecret, QObject* parent)
    : QObject(parent), apiKey_(apiKey), sharedSecret_(sharedSecret), endpoints_(FlickrEndpoints::FromEnvironment()),
      network_(new QNetworkAccessManager(this))
{
    (void)kRegisterTypes;
    // A signature covers the address it was made for, so a redirect is not followed; it comes back
    // as a reply with its own status.
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QtFlickr::~QtFlickr()
{
    // Whatever is under way ends here, silently.
    const QList<HttpFileUpload*> uploads = uploads_.keys();
    // The tables are emptied and the signals disconnected first, because abort makes a reply emit
    // finished at once. Leaving the objects to QObject's own destructor would end them after the
    // tables and the clock are gone.
    uploads_.clear();
    for (HttpFileUpload* upload : uploads) {
        disconnect(upload, nullptr, this, nullptr);
        delete upload;
    }
    const QList<QNetworkReply*> replies = pending_.keys();
    pending_.clear();
    for (QNetworkReply* reply : replies) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        delete reply;
    }
}

void QtFlickr::StoreToken(const QtfToken& token)
{
    // Applies to requests made from now on; those under way were signed when they were sent.
    token_ = token;
}

void QtFlickr::ClearToken()
{
    token_ = QtfToken();
}

QUrl QtFlickr::AuthorizationUrl(const QString& requestToken, const QString& permission) const
{
    QUrl url = endpoints_.authorize;
    QUrlQuery query;
    // addQueryItem expects its value already percent-encoded, so a % or & inside a token has to be
    // escaped beforehand.
    query.addQueryItem(QStringLiteral("oauth_token"), QString::fromLatin1(oauth::Encode(requestToken)));
    query.addQueryItem(QStringLiteral("perms"), QString::fromLatin1(oauth::Encode(permission)));
    url.setQuery(query);
    return url;
}

QtFlickr::Params QtFlickr::Signed(const QByteArray& httpMethod, const QUrl& url, Params params,
                                  const QString& tokenSecret) const
{
    // params is the caller's list by value, and the nonce and timestamp are new on each call, so a
    // signed list serves one request only.
    params.append({QStringLiteral("oauth_consumer_key"), apiKey_});
    params.append({QStringLiteral("oauth_nonce"), Nonce()});
    params.append({QStringLiteral("oauth_timestamp"), QString::number(QDateTime::currentSecsSinceEpoch())});
    params.append({QStringLiteral("oauth_signature_method"), QStringLiteral("HMAC-SHA1")});
    params.append({QStringLiteral("oauth_version"), QStringLiteral("1.0")});
    // Computed last, over everything appended so far. A parameter added after this would be sent
    // but not covered, and the service's own calculation would differ.
    params.append({QStringLiteral("oauth_signature"),
                   oauth::Signature(oauth::BaseString(httpMethod, url, params), sharedSecret_, tokenSecret)});
    return params;
}

QtFlickr::Params QtFlickr::MethodParams(const QtfMethod& method) const
{
    Params params;
    params.append({QStringLiteral("method"), method.method});
    for (auto it = method.args.constBegin(); it != method.args.constEnd(); ++it)
        params.append({it.key(), it.value()});
    // Without a stored token the call goes out signed for the application but tied to no account.
    if (!token_.IsEmpty())
        params.append({QStringLiteral("oauth_token"), token_.token});
    return params;
}

void QtFlickr::Prepare(QNetworkRequest& request) const
{
    // This limits silence only: it starts over whenever bytes move. A steady but endless transfer
    // is ended by the RequestDeadline set up in Track.
    request.setTransferTimeout(transferTimeout_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Velostra"));
    // HTTP/1.1, where a reply's capped read buffer holds the connection back (an
    // HTTP/2 stream keeps taking bytes however many wait unread).
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
}

namespace {

// Serves as the query of a GET and the body of a POST. The order need not match the base string,
// since the receiver sorts the parameters again.
QByteArray FormBody(const QList<QPair<QString, QString>>& params)
{
    QByteArray body;
    for (const auto& p : params) {
        if (!body.isEmpty())
            body += '&';
        body += oauth::Encode(p.first) + '=' + oauth::Encode(p.second);
    }
    return body;
}

} // namespace

int QtFlickr::Send(const QByteArray& httpMethod, const QUrl& url, const Params& unsignedParams,
                   const QString& tokenSecret, const QtfWanted& wanted, void* userData, ReplyKind kind,
                   const QString& what)
{
    // A refused address still gets an id and one requestFinished, like any other failure.
    if (!endpoints_.error.isEmpty())
        return FailLater({QtfError::Address, endpoints_.error}, userData);
    // The signature does not take in a query that url already has: a GET would replace it and a
    // POST would send it unsigned. Parameters therefore belong in unsignedParams.
    const Params params = Signed(httpMethod, url, unsignedParams, tokenSecret);
    QNetworkReply* reply = nullptr;
    if (httpMethod == "GET") {
        QUrl target = url;
        // The text is fully encoded already; StrictMode takes it as it stands, so the query sent
        // is the one that was signed.
        target.setQuery(QString::fromLatin1(FormBody(params)), QUrl::StrictMode);
        QNetworkRequest request(target);
        Prepare(request);
        reply = network_->get(request);
    } else {
        QNetworkRequest request(url);
        Prepare(request);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        reply = network_->post(request, FormBody(params));
    }
    Pending pending;
    pending.userData = userData;
    pending.wanted = wanted;
    pending.kind = kind;
    pending.what = what;
    return Track(reply, pending);
}

qint64 QtFlickr::UploadDeadline(qint64 fileBytes) const
{
    // At least 1, so a rate of zero or below cannot divide by zero.
    const qint64 rate = std::max<qint64>(slowestUploadRate_, 1);
    // With the defaults a 10 MiB file gets 120000 + 10485760 * 1000 / 32768 = 440000 ms.
    // Multiplying first keeps the milliseconds: 1000 bytes give 30, where dividing first would
    // give 0.
    return callDeadline_ + std::max<qint64>(fileBytes, 0) * 1000 / rate;
}

int QtFlickr::Track(QNetworkReply* reply, Pending pending)
{
    pending.id = NextId();
    pending.reader = BoundedRead(replyLimit_);
    BoundedRead::CapBuffer(*reply);
    // The handlers connected below do nothing for a reply that has no entry, so it goes in before
    // them.
    pending_.insert(reply, pending);
    auto* deadline = new RequestDeadline(callDeadline_, clock_, reply);
    connect(deadline, &RequestDeadline::expired, this, [this, reply] {
        auto it = pending_.find(reply);
        if (it == pending_.end())
            return;
        // Set before abort, which runs OnFinished before it returns. OnFinished reads the flag and
        // takes the entry out, so the iterator must not be used afterwards.
        it->expired = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::uploadProgress, deadline, &RequestDeadline::Check);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply, deadline](qint64 received, qint64 total) {
        if (deadline->Check())
            return;
        auto it = pending_.find(reply);
        if (it == pending_.end() || it->tooLarge)
            return;
        // total is the announced length, or -1 when unknown, so a reply that declares too much
        // ends before it is loaded. Exactly replyLimit_ bytes still pass.
        if (received > replyLimit_ || total > replyLimit_) {
            it->tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { OnReadyRead(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { OnFinished(reply); });
    return pending.id;
}

void QtFlickr::OnReadyRead(QNetworkReply* reply)
{
    auto it = pending_.find(reply);
    if (it == pending_.end() || it->tooLarge)
        return;
    it->reader.ReadInto(*reply, it->body);
    if (it->reader.Exceeded()) {
        // As with expired, the flag must be in the entry before abort lets OnFinished take it.
        it->tooLarge = true;
        reply->abort(); // finishes it, now
    }
}

int QtFlickr::FailLater(const QtfError& error, void* userData)
{
    // No entry goes into either table, so PendingCount does not count this failure.
    const int id = NextId();
    // Still after the caller has its id, and never once this client is gone.
    QTimer::singleShot(0, this, [this, id, error, userData] { emit requestFinished(id, QtfResponse(), error, userData); });
    return id;
}

void QtFlickr::OnFinished(QNetworkReply* reply)
{
    std::optional<Pending> taken = Take(pending_, reply);
    if (!taken)
        return;
    Pending& pending = *taken;
    // This runs inside the reply's own signal, and the reply is still read below, so it may only
    // be deleted later.
    reply->deleteLater();

    QtfResponse response;
    QtfError error;
    // An aborted reply is closed and cannot be read. Otherwise the bytes still buffered belong to
    // the body and may be what takes it past the limit.
    if (!pending.tooLarge && reply->isOpen())
        pending.reader.ReadInto(*reply, pending.body); // what came with the end
    const QByteArray& body = pending.body;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The flags of this client's own aborts are tested first. An abort also leaves a network
    // error, and perhaps part of a body, which the later branches would report as something else.
    if (pending.expired) {
        // Reported as the silence timeout is: the service took too long.
        error = {QtfError::Network, Translated("The connection to %1 timed out.").arg(oauth::Redacted(reply->url()))};
    } else if (pending.tooLarge || pending.reader.Exceeded()) {
        error = TooLargeError(pending.what);
    } else if (reply->error() != QNetworkReply::NoError && (body.isEmpty() || status == 0)) {
        // Qt counts 4xx and 5xx as errors too, but with a body they go on to the branches below,
        // since the service may explain itself there. A cancellation that reaches this point has
        // neither flag set, which leaves the transfer timeout from Prepare.
        QString message = reply->error() == QNetworkReply::OperationCanceledError
                              ? Translated("The connection to %1 timed out.").arg(oauth::Redacted(reply->url()))
                              : oauth::RedactedMessage(reply->errorString());
        error = {QtfError::Network, message};
    } else if (pending.kind == ReplyKind::Form) {
        // A sign-in step that is refused is shown with the first 200 bytes of its body, white
        // space collapsed to keep the message on one line.
        if (status != 200)
            error = {QtfError::Network, Translated("The service answered %1 with HTTP status %2: %3")
                                            .arg(pending.what)
                                            .arg(status)
                                            .arg(QString::fromUtf8(body.left(200)).simplified())};
        else
            error = ParseFormReply(body, response);
    } else {
        error = ReadServiceReply(body, status, pending.wanted, pending.what, response);
    }
    // Comes last and uses only local copies, so slots may start further calls from here.
    emit requestFinished(pending.id, response, error, pending.userData);
}

int QtFlickr::CallByGet(const QtfMethod& method, const QtfWanted& wanted, void* userData)
{
    return Send("GET", endpoints_.rest, MethodParams(method), token_.secret, wanted, userData, ReplyKind::Xml,
                method.method);
}

int QtFlickr::CallByPost(const QtfMethod& method, const QtfWanted& wanted, void* userData)
{
    return Send("POST", endpoints_.rest, MethodParams(method), token_.secret, wanted, userData, ReplyKind::Xml,
                method.method);
}

// The reply's oauth_token_secret is not kept here; the caller holds on to it for GetAccessToken.
int QtFlickr::GetRequestToken(const QString& callback, void* userData)
{
    const Params params{{QStringLiteral("oauth_callback"), callback}};
    // Signed by the application alone: no account token yet.
    return Send("GET", endpoints_.requestToken, params, QString(), {}, userData, ReplyKind::Form,
                QStringLiteral("request_token"));
}

int QtFlickr::GetAccessToken(const QString& requestToken, const QString& requestSecret, const QString& verifier,
                             void* userData)
{
    // Signed with the request token's secret; the account's token stays as it is.
    const Params params{{QStringLiteral("oauth_token"), requestToken}, {QStringLiteral("oauth_verifier"), verifier}};
    // The new token arrives as response elements only. Until the caller passes it to StoreToken,
    // other calls are still signed with the old one.
    return Send("GET", endpoints_.accessToken, params, requestSecret, {}, userData, ReplyKind::Form,
                QStringLiteral("access_token"));
}

int QtFlickr::UploadPhoto(const QtfPhoto& photo, const QtfWanted& wanted, void* userData)
{
    if (!endpoints_.error.isEmpty())
        return FailLater({QtfError::Address, endpoints_.error}, userData);
    auto file = std::make_unique<QFile>(photo.file);
    // Opened before anything is signed or sent, so an unreadable file ends as QtfError::File
    // without touching the network.
    if (!file->open(QIODevice::ReadOnly))
        return FailLater({QtfError::File, Translated("Cannot read %1: %2").arg(QFileInfo(photo.file).fileName(),
                                                                               file->errorString())},
                         userData);
    Params params;
    for (auto it = photo.args.constBegin(); it != photo.args.constEnd(); ++it)
        params.append({it.key(), it.value()});
    if (!photo.description.isEmpty())
        params.append({QStringLiteral("description"), photo.description});
    if (!token_.IsEmpty())
        params.append({QStringLiteral("oauth_token"), token_.token});
    // Only the text fields are signed; the photo part added below is not among the parameters.
    params = Signed("POST", endpoints_.upload, params, token_.secret);

    // The fields, then the photo, which streams from the file as the connection takes it.
    const QByteArray boundary = "velostra-" + Nonce().toLatin1();
    QByteArray head;
    for (const auto& p : params) {
        QByteArray name = p.first.toUtf8();
        // A quote or line break would end the quoted name early and let the rest pass as header
        // text.
        name.replace('"', "").replace('\r', "").replace('\n', "");
        head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                p.second.toUtf8() + "\r\n";
    }
    QByteArray fileName = QFileInfo(photo.file).fileName().toUtf8();
    fileName.replace('"', "").replace('\r', "").replace('\n', "");
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"" + fileName +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The leading line break belongs to the boundary, not to the photo, so the file's bytes arrive
    // unchanged.
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";

    // Read now, because the file is moved into the upload on the next statement and the pointer is
    // null after that.
    const qint64 fileBytes = file->size();
    auto* upload = new HttpFileUpload(endpoints_.upload, "multipart/form-data; boundary=" + boundary, head,
                                      std::move(file), tail, this);
    upload->SetTimeout(transferTimeout_);
    upload->SetDeadline(UploadDeadline(fileBytes), clock_);
    upload->SetReplyLimit(replyLimit_);
    Pending pending;
    pending.id = NextId();
    pending.userData = userData;
    pending.wanted = wanted;
    pending.upload = true;
    pending.what = QStringLiteral("upload");
    uploads_.insert(upload, pending);
    connect(upload, &HttpFileUpload::progress, this, [this](qint64 sent, qint64 total) {
        // 3 of 8 bytes give 37, rounded down. A total of 0 emits nothing, which also avoids the
        // division. The signal has no request id, so parallel uploads cannot be told apart by it.
        if (total > 0)
            emit uploadProgress(int(std::clamp<qint64>(sent * 100 / total, 0, 100)));
    });
    connect(upload, &HttpFileUpload::finished, this, [this, upload](int status, const QByteArray& body, const QString& failure) {
        const std::optional<Pending> done = Take(uploads_, upload);
        if (!done)
            return;
        upload->deleteLater();
        QtfResponse response;
        // upload is still alive here, as deleteLater waits for the event loop. TooLarge is asked
        // first because such an end carries no error text that could be shown.
        const QtfError error = upload->TooLarge() ? TooLargeError(done->what)
                               : status == 0      ? QtfError{QtfError::Network, oauth::RedactedMessage(failure)}
                                                  : ReadServiceReply(body, status, done->wanted, done->what, response);
        emit requestFinished(done->id, response, error, done->userData);
    });
    upload->Start();
    return pending.id;
}
