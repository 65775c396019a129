/*
 * Answers Flickr's OAuth, REST and upload calls over a local TCP port, so that a client can be
 * tested without the real service. Bytes collect per socket in a Request; once the body is
 * complete it is parsed into one flat parameter list, logged, checked against its OAuth signature
 * and turned into an Answer. Tokens, photos and photosets live in memory, so later calls see what
 * earlier ones made: a photo must be uploaded before a set or group accepts it. Per-method
 * settings can fail, replace, hold, delay or silence an answer. Listen() has to succeed before
 * BaseUrl() is of use.
 */
#include "flickr/tests/fake/FakeFlickrServer.h"

#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

#include "flickr/QtFlickr.h"
#include "testsupport/EndlessReply.h"

namespace {

// What of an upload's body is kept: its form fields come before the photo, whose
// bytes are only counted.
constexpr qsizetype kKeptBody = 256 * 1024;
constexpr qsizetype kMaxHeader = 64 * 1024;

// toHtmlEscaped also turns double quotes into &quot;, so the result fits both element text and the
// double-quoted attributes written below.
QByteArray Escaped(const QString& text)
{
    return text.toHtmlEscaped().toUtf8();
}

// One round gives at most 8 digits, and fewer when the number starts with zeros, hence the loop
// and the final cut: 12 digits usually take two rounds, 16 characters trimmed to 12.
QString RandomHex(int digits)
{
    QString s;
    while (s.size() < digits)
        s += QString::number(QRandomGenerator::global()->generate(), 16);
    return s.left(digits);
}

} // namespace

// One HTTP request in the making. OnReadable fills the head, the body and the counters; Handle
// then adds params and photoBytes before Dispatch looks at them.
struct FakeFlickrServer::Request
{
    QByteArray head;
    QByteArray body;      // all of it, or the first kKeptBody bytes of an upload
    // Counts every body byte received, also those not kept in body, so it decides when a request
    // is complete and gives the photo's size.
    qint64 bodySeen = 0;
    qint64 contentLength = -1;
    bool headDone = false;
    QByteArray method;
    QUrl url;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    // A list rather than a map: repeated names stay, and Param() returns the first of them.
    QList<QPair<QString, QString>> params; // query, form fields, Authorization
    // Stays -1 when no photo part is found, which Upload answers as a missing photo.
    qint64 photoBytes = -1;
};

// The defaults suit REST and upload answers, which keep status 200 even for errors and report
// those in the XML. The OAuth steps set their own status and content type.
struct FakeFlickrServer::Answer
{
    int status = 200;
    QByteArray contentType = "text/xml; charset=utf-8";
    QByteArray body;
    QByteArray location;
    // The OAuth steps leave this empty, so holds, delays and endless replies set for a named
    // method do not touch them.
    QString method; // what answers: a REST method or "upload"
    // Nothing is written and the socket stays open, so the client waits until it gives up.
    bool silent = false;
};

FakeFlickrServer::FakeFlickrServer(const Options& options, QObject* parent) : QObject(parent), options_(options)
{
    connect(&server_, &QTcpServer::newConnection, this, &FakeFlickrServer::OnConnection);
    // Every preset photoset gets an empty photo list, because addPhoto recognises a set by its
    // entry here.
    for (const auto& set : options_.photosets)
        photosetPhotos_.insert(set.first, {});
}

// Requests are freed by hand at the end, since the disconnected handler that normally does it has
// been cut off.
FakeFlickrServer::~FakeFlickrServer()
{
    // The connections go first, while what their handlers touch still exists.
    server_.close();
    const QList<QTcpSocket*> sockets = requests_.keys();
    for (QTcpSocket* socket : sockets) {
        // Without this, deleting a connected socket could run the disconnected handler, which
        // would change requests_ and call deleteLater on a socket already being destroyed.
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
    for (Request* r : requests_)
        delete r;
    requests_.clear();
}

// Binds to the loopback address only. With port 0 the system picks a free port, which Port() then
// reports.
bool FakeFlickrServer::Listen(quint16 port)
{
    return server_.listen(QHostAddress(QHostAddress::LocalHost), port);
}

quint16 FakeFlickrServer::Port() const
{
    return server_.serverPort();
}

QString FakeFlickrServer::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(Port());
}

// A positive count fails that many calls and then lets them through, 0 fails none, and a negative
// count fails every call. A new call replaces the count left from the last one.
void FakeFlickrServer::FailMethod(const QString& method, int times)
{
    failures_.insert(method, times);
}

// Applies to REST methods and to "upload". Rest() sends the body without looking at token or
// signature, while Upload() first requires a valid signed photo and no pending failure.
void FakeFlickrServer::OverrideReply(const QString& method, const QByteArray& body)
{
    overrides_.insert(method, body);
}

qint64 FakeFlickrServer::EndlessBytesSent() const
{
    qint64 sent = 0;
    for (const auto& count : endlessSent_)
        sent += count->sent;
    return sent;
}

// The request is still logged, so a test can see that it arrived although no answer comes.
void FakeFlickrServer::SilenceMethod(const QString& method)
{
    silenced_.insert(method);
}

// Dispatch uses this at the end of the sign-in, and tests call it directly to skip the sign-in.
// The counter keeps tokens distinct even if the random digits repeat.
QPair<QString, QString> FakeFlickrServer::IssueAccessToken()
{
    const QString token = QStringLiteral("72157-%1-%2").arg(++tokenCounter_).arg(RandomHex(12));
    const QString secret = RandomHex(16);
    accessTokens_.insert(token, secret);
    return {token, secret};
}

// Relies on WriteLog putting the name first in each line. The OAuth steps and "upload" are listed
// along with the REST methods.
QStringList FakeFlickrServer::Methods() const
{
    QStringList methods;
    for (const QString& line : log_)
        methods.append(line.section(QLatin1Char(' '), 0, 0));
    return methods;
}

// Asking uses up one failure, so callers ask only where they will act on it. With a count of 2 the
// calls give true, true, false; a negative count is never lowered.
bool FakeFlickrServer::TakeFailure(const QString& method)
{
    auto it = failures_.find(method);
    if (it == failures_.end() || it.value() == 0)
        return false;
    if (it.value() > 0)
        --it.value();
    return true;
}

void FakeFlickrServer::OnConnection()
{
    // One newConnection signal can stand for several waiting connections, so all of them are
    // taken.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        requests_.insert(socket, new Request);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // take() removes the entry as it hands over the pointer, leaving no stale Request in
            // the map. The socket is the sender of this signal, so it is deleted later rather than
            // here.
            delete requests_.take(socket);
            socket->deleteLater();
        });
    }
}

void FakeFlickrServer::OnReadable(QTcpSocket* socket)
{
    Request* r = requests_.value(socket);
    if (!r)
        return;
    while (socket->bytesAvailable() > 0) {
        if (!r->headDone) {
            // A read may run past the head into the body. Searching the whole head collected so
            // far also finds a blank line split between two reads.
            r->head += socket->read(4096);
            const qsizetype end = r->head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (r->head.size() > kMaxHeader)
                    socket->abort();
                continue;
            }
            const QByteArray rest = r->head.mid(end + 4);
            r->head.truncate(end);
            r->headDone = true;
            // Splitting at \n leaves a \r at the end of each line, which trimmed() removes.
            const QList<QByteArray> lines = r->head.split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r->method = first.value(0);
            for (int i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r->headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // The request line holds only path and query. The signature covers the absolute URL,
            // so host and port are put back from the Host header as the client used them.
            r->url = QUrl(QStringLiteral("http://") + QString::fromLatin1(r->headers.value("host")) +
                          QString::fromLatin1(first.value(1)));
            // A request without the header, such as a plain GET, counts as having no body and is
            // complete when its head ends.
            r->contentLength = r->headers.value("content-length", "0").toLongLong();
            r->body += rest.left(kKeptBody);
            r->bodySeen = rest.size();
        } else {
            const QByteArray chunk = socket->read(1 << 16);
            // Counting goes on after keeping stops: for a body of 1,000,000 bytes, bodySeen
            // reaches 1,000,000 while body stays at 262,144.
            r->bodySeen += chunk.size();
            if (r->body.size() < kKeptBody)
                r->body += chunk.left(kKeptBody - r->body.size());
        }
    }
    if (r->headDone && r->bodySeen >= r->contentLength) {
        // A fresh Request takes the slot before Handle runs. If answering closes the connection at
        // once, the disconnected handler deletes the fresh one, and r is freed exactly once below.
        requests_.insert(socket, new Request);
        Handle(socket, *r);
        delete r;
    }
}

// Puts all parameters into one list, because the signature is computed over them together wherever
// they were sent. The answer then goes one of five ways, tested in this order: silent, endless,
// held, delayed, at once.
void FakeFlickrServer::Handle(QTcpSocket* socket, Request& request)
{
    // Parameters from the query, a form body, multipart fields and an OAuth header.
    const QUrlQuery query(request.url);
    for (const auto& item : query.queryItems(QUrl::FullyDecoded))
        request.params.append(item);
    const QByteArray type = request.headers.value("content-type");
    if (type.startsWith("application/x-www-form-urlencoded")) {
        // QUrlQuery leaves "+" alone, so it becomes a space here, before percent-decoding:
        // "a+b%2Bc" gives "a b+c". Done afterwards, the encoded plus would be lost too.
        const QUrlQuery form(QString::fromUtf8(request.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
        for (const auto& item : form.queryItems(QUrl::FullyDecoded))
            request.params.append(item);
    } else if (type.startsWith("multipart/form-data")) {
        const qsizetype b = type.indexOf("boundary=");
        QByteArray boundary = type.mid(b + 9);
        // The boundary may be quoted in the header, but the quotes are not part of the delimiter
        // in the body.
        if (boundary.startsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);
        const QByteArray delimiter = "--" + boundary;
        qsizetype pos = request.body.indexOf(delimiter);
        while (pos >= 0) {
            // The 2 skips the line break after the delimiter. After the closing delimiter no
            // further part head is found, which ends the loop.
            const qsizetype headStart = pos + delimiter.size() + 2;
            const qsizetype headEnd = request.body.indexOf("\r\n\r\n", headStart);
            if (headEnd < 0)
                break;
            const QByteArray partHead = request.body.mid(headStart, headEnd - headStart);
            const qsizetype n = partHead.indexOf("name=\"");
            const QByteArray name = n < 0 ? QByteArray() : partHead.mid(n + 6, partHead.indexOf('"', n + 6) - n - 6);
            if (name == "photo") {
                // The photo runs to the closing delimiter at the very end of the body.
                const qint64 tail = delimiter.size() + 6; // \r\n--boundary--\r\n
                // Worked out from the byte count, since body may hold only the photo's start. With
                // delimiter "--abc" the tail is 5 + 6 = 11; for 1000 bytes seen and headEnd at
                // 300, the photo has 1000 - 304 - 11 = 685 bytes. It is not added to params, so
                // the signature is checked without it.
                request.photoBytes = request.bodySeen - (headEnd + 4) - tail;
                break;
            }
            const qsizetype next = request.body.indexOf("\r\n" + delimiter, headEnd + 4);
            if (next < 0)
                break;
            request.params.append({QString::fromLatin1(name),
                                   QString::fromUtf8(request.body.mid(headEnd + 4, next - headEnd - 4))});
            // Steps over the line break so that pos is on the delimiter again, as at the start of
            // the loop.
            pos = next + 2;
        }
    }
    const QByteArray authorization = request.headers.value("authorization");
    if (authorization.startsWith("OAuth ")) {
        // Splitting at commas and at the first "=" works because these characters are
        // percent-encoded inside OAuth values.
        for (const QByteArray& item : authorization.mid(6).split(',')) {
            const qsizetype eq = item.indexOf('=');
            QByteArray value = item.mid(eq + 1).trimmed();
            if (value.startsWith('"'))
                value = value.mid(1, value.size() - 2);
            request.params.append({QString::fromLatin1(item.left(eq).trimmed()),
                                   QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
        }
    }

    const Answer answer = Dispatch(request);
    if (answer.silent)
        return;
    if (endless_.contains(answer.method)) {
        // A well-formed start, then list entries for ever.
        endlessSent_.append(SendEndlessReply(socket, "HTTP/1.1 200 OK\r\nContent-Type: " + answer.contentType + "\r\n",
                                             "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n<photosets>\n",
                                             "<photoset id=\"1\"><title>endless</title></photoset>\n",
                                             endless_.value(answer.method)));
        return;
    }
    // Only 200 and 302 get their usual phrase; a 401, for example, goes out as "401 Error".
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) +
                     (answer.status == 200 ? " OK" : answer.status == 302 ? " Found" : " Error") + "\r\n";
    out += "Content-Type: " + answer.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    if (!answer.location.isEmpty())
        out += "Location: " + answer.location + "\r\n";
    out += "Connection: close\r\n\r\n" + answer.body;
    // The answer may be sent long after this call returns, so it owns its bytes and watches the
    // socket: if the client has gone by then, nothing happens. disconnectFromHost still lets the
    // written bytes out before closing.
    auto send = [socket = QPointer<QTcpSocket>(socket), out] {
        if (!socket)
            return;
        socket->write(out);
        socket->disconnectFromHost();
    };
    const int delay = delays_.value(answer.method);
    // A hold wins over a delay, and a released answer is sent without the delay.
    if (held_.contains(answer.method))
        heldAnswers_[answer.method].append(send);
    else if (delay > 0)
        QTimer::singleShot(delay, socket, send);
    else
        send();
}

// Sends the waiting answers in the order they were made. The hold is lifted first, so later
// requests are answered directly, and take() empties the waiting list so that none is sent twice.
void FakeFlickrServer::ReleaseMethod(const QString& method)
{
    held_.remove(method);
    for (const auto& send : heldAnswers_.take(method))
        send();
}

namespace {

// A missing parameter and an empty one look the same to the callers, which treat both as not
// given.
QString Param(const QList<QPair<QString, QString>>& params, const QString& name)
{
    for (const auto& p : params)
        if (p.first == name)
            return p.second;
    return QString();
}

// The message is escaped here, so callers pass plain text: the quotes in Method "x" not found
// arrive as &quot;.
QByteArray Fail(int code, const QString& message)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"fail\">\n\t<err code=\"" + QByteArray::number(code) +
           "\" msg=\"" + Escaped(message) + "\" />\n</rsp>\n";
}

// The inner part goes in as it is, so callers escape the values they place in it.
QByteArray Ok(const QByteArray& inner)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n" + inner + "</rsp>\n";
}

} // namespace

// Which secret to pass depends on the step: an empty one for a request token, the request token's
// for the exchange, the access token's for REST calls and uploads. A wrong secret shows up as a
// signature that does not match.
bool FakeFlickrServer::VerifySignature(const Request& request, const QString& tokenSecret) const
{
    if (Param(request.params, QStringLiteral("oauth_consumer_key")) != options_.key ||
        Param(request.params, QStringLiteral("oauth_signature_method")) != QLatin1String("HMAC-SHA1"))
        return false;
    const QString given = Param(request.params, QStringLiteral("oauth_signature"));
    const QString expected =
        oauth::Signature(oauth::BaseString(request.method, request.url, request.params), options_.secret, tokenSecret);
    return !given.isEmpty() && given == expected;
}

void FakeFlickrServer::WriteLog(const QString& what, const Request& request)
{
    // These show that the parameter was sent, but not its value.
    static const QSet<QString> hidden{QStringLiteral("oauth_token"), QStringLiteral("oauth_signature"),
                                      QStringLiteral("oauth_verifier"), QStringLiteral("oauth_consumer_key")};
    // These are left out altogether: nonce and timestamp differ with each request, and the method
    // name already starts the line.
    static const QSet<QString> dropped{QStringLiteral("oauth_nonce"), QStringLiteral("oauth_timestamp"),
                                       QStringLiteral("oauth_signature_method"), QStringLiteral("oauth_version"),
                                       QStringLiteral("method")};
    QStringList items;
    for (const auto& p : request.params) {
        if (dropped.contains(p.first))
            continue;
        items.append(p.first + QLatin1Char('=') + (hidden.contains(p.first) ? QStringLiteral("*") : p.second));
    }
    std::sort(items.begin(), items.end());
    // The name is added after sorting; sorted in with the rest, it might not come first.
    const QString line = (QStringList{what} + items).join(QLatin1Char(' '));
    log_.append(line);
    if (!logFile_.isEmpty()) {
        QFile file(logFile_);
        if (file.open(QIODevice::Append | QIODevice::Text))
            file.write(line.toUtf8() + '\n');
    }
    // Sent after the line is stored but before the answer is chosen, so a directly connected slot
    // can still change how this very request is answered.
    emit called(line);
}

// Chooses by path and logs each known call before checking it, so refused calls appear in the log
// as well. Sign-in takes three calls in order: request_token, authorize, access_token.
FakeFlickrServer::Answer FakeFlickrServer::Dispatch(Request& request)
{
    const QString path = request.url.path();
    Answer answer;
    auto form = [&answer](int status, const QByteArray& body) {
        answer.status = status;
        answer.contentType = "text/plain; charset=utf-8";
        answer.body = body;
        return answer;
    };
    if (path == QLatin1String("/services/oauth/request_token")) {
        WriteLog(QStringLiteral("request_token"), request);
        if (TakeFailure(QStringLiteral("request_token")))
            return form(401, "oauth_problem=fake_failure");
        if (!VerifySignature(request, QString()))
            return form(401, "oauth_problem=signature_invalid");
        const QString token = QStringLiteral("72157-rt-%1-%2").arg(++tokenCounter_).arg(RandomHex(8));
        const QString secret = RandomHex(16);
        // The verifier starts empty, which marks the token as not yet authorized; access_token
        // refuses it in that state.
        requestTokens_.insert(token, {secret, Param(request.params, QStringLiteral("oauth_callback")), QString()});
        return form(200, "oauth_callback_confirmed=true&oauth_token=" + oauth::Encode(token) +
                             "&oauth_token_secret=" + oauth::Encode(secret));
    }
    if (path == QLatin1String("/services/oauth/authorize")) {
        WriteLog(QStringLiteral("authorize"), request);
        const QString token = Param(request.params, QStringLiteral("oauth_token"));
        auto it = requestTokens_.find(token);
        answer.contentType = "text/html; charset=utf-8";
        // No signature is checked here, since this page is opened in a browser. A missing "perms"
        // gets the same page as an unknown token.
        if (it == requestTokens_.end() || Param(request.params, QStringLiteral("perms")).isEmpty()) {
            answer.status = 400;
            answer.body = "<html><body>Unknown request token.</body></html>";
            return answer;
        }
        // Each visit makes a new verifier, so a code from an earlier visit to the same token stops
        // working.
        it->verifier = RandomHex(16);
        // Without a callback address the user has to copy the code from the page; otherwise the
        // browser is redirected with it.
        if (it->callback.isEmpty() || it->callback == QLatin1String("oob")) {
            answer.body = "<html><body>Your code: <b id=\"verifier\">" + Escaped(it->verifier) + "</b></body></html>";
            return answer;
        }
        QUrl callback(it->callback);
        // Starts from the callback's own query so that it is kept: "?a=1" becomes
        // "?a=1&oauth_token=...&oauth_verifier=...".
        QUrlQuery q(callback);
        q.addQueryItem(QStringLiteral("oauth_token"), token);
        q.addQueryItem(QStringLiteral("oauth_verifier"), it->verifier);
        callback.setQuery(q);
        answer.status = 302;
        answer.location = callback.toEncoded();
        answer.body = "<html><body>Redirecting.</body></html>";
        return answer;
    }
    if (path == QLatin1String("/services/oauth/access_token")) {
        WriteLog(QStringLiteral("access_token"), request);
        if (TakeFailure(QStringLiteral("access_token")))
            return form(401, "oauth_problem=fake_failure");
        const QString token = Param(request.params, QStringLiteral("oauth_token"));
        const auto it = requestTokens_.constFind(token);
        if (it == requestTokens_.constEnd() || !VerifySignature(request, it->secret))
            return form(401, "oauth_problem=signature_invalid");
        if (it->verifier.isEmpty() || Param(request.params, QStringLiteral("oauth_verifier")) != it->verifier)
            return form(401, "oauth_problem=token_rejected");
        // A request token can be exchanged once. The refusals above leave it in place, so a
        // mistyped verifier can be tried again. The iterator is not valid after this line.
        requestTokens_.remove(token);
        const auto access = IssueAccessToken();
        return form(200, "fullname=" + oauth::Encode(options_.fullname) + "&oauth_token=" + oauth::Encode(access.first) +
                             "&oauth_token_secret=" + oauth::Encode(access.second) +
                             "&user_nsid=" + oauth::Encode(options_.nsid) + "&username=" + oauth::Encode(options_.user));
    }
    if (path == QLatin1String("/services/rest") || path == QLatin1String("/services/rest/"))
        return Rest(request, Param(request.params, QStringLiteral("method")));
    if (path == QLatin1String("/services/upload/") || path == QLatin1String("/services/upload"))
        return Upload(request);
    answer.status = 404;
    answer.contentType = "text/plain";
    answer.body = "not found";
    return answer;
}

// The order of the checks matters: silence and overrides work even for unsigned calls, while a
// planned failure is used up only by a call with a valid token and signature.
FakeFlickrServer::Answer FakeFlickrServer::Rest(Request& request, const QString& method)
{
    WriteLog(method, request);
    Answer answer;
    answer.method = method;
    if (silenced_.contains(method)) {
        answer.silent = true;
        return answer;
    }
    if (overrides_.contains(method)) {
        answer.body = overrides_.value(method);
        return answer;
    }
    const QString token = Param(request.params, QStringLiteral("oauth_token"));
    const auto access = accessTokens_.constFind(token);
    if (access == accessTokens_.constEnd() || !VerifySignature(request, access.value())) {
        // An unknown token gives 98, a known one with a wrong signature 96.
        answer.body = access == accessTokens_.constEnd() ? Fail(98, QStringLiteral("Invalid auth token"))
                                                         : Fail(96, QStringLiteral("Invalid signature"));
        return answer;
    }
    if (TakeFailure(method)) {
        answer.body = Fail(1, QStringLiteral("Fake failure of %1").arg(method));
        return answer;
    }
    auto arg = [&request](const char* name) { return Param(request.params, QLatin1String(name)); };
    if (method == QLatin1String("flickr.auth.oauth.checkToken")) {
        answer.body = Ok("\t<oauth>\n\t\t<token>" + Escaped(token) + "</token>\n\t\t<perms>" + Escaped(options_.perms) +
                         "</perms>\n\t\t<user nsid=\"" + Escaped(options_.nsid) + "\" username=\"" +
                         Escaped(options_.user) + "\" fullname=\"" + Escaped(options_.fullname) + "\" />\n\t</oauth>\n");
    } else if (method == QLatin1String("flickr.photosets.getList")) {
        QByteArray inner = "\t<photosets page=\"1\" pages=\"1\" perpage=\"" +
                           QByteArray::number(options_.photosets.size()) + "\">\n";
        for (const auto& set : options_.photosets)
            inner += "\t\t<photoset id=\"" + Escaped(set.first) + "\" photos=\"" +
                     QByteArray::number(photosetPhotos_.value(set.first).size()) + "\">\n\t\t\t<title>" +
                     Escaped(set.second) + "</title>\n\t\t\t<description />\n\t\t</photoset>\n";
        answer.body = Ok(inner + "\t</photosets>\n");
    } else if (method == QLatin1String("flickr.groups.pools.getGroups")) {
        QByteArray inner = "\t<groups>\n";
        for (const QString& group : options_.groups)
            inner += "\t\t<group nsid=\"" + Escaped(group) + "\" name=\"Group " + Escaped(group) + "\" />\n";
        answer.body = Ok(inner + "\t</groups>\n");
    } else if (method == QLatin1String("flickr.photosets.create")) {
        const QString primary = arg("primary_photo_id");
        // Only photos stored by Upload count as existing. An empty title gets the same error.
        if (!photos_.contains(primary) || arg("title").isEmpty()) {
            answer.body = Fail(2, QStringLiteral("Photo not found"));
        } else {
            const QString id = QString::number(nextPhotoset_++);
            // The new set joins the options' list, from which getList is answered, and its photo
            // list starts with the primary photo; adding that photo again therefore gives error 3.
            options_.photosets.append({id, arg("title")});
            photosetPhotos_.insert(id, {primary});
            answer.body = Ok("\t<photoset id=\"" + id.toUtf8() + "\" url=\"" + Escaped(BaseUrl()) + "photos/" +
                             Escaped(options_.nsid) + "/sets/" + id.toUtf8() + "/\" />\n");
        }
    } else if (method == QLatin1String("flickr.photosets.addPhoto")) {
        const QString set = arg("photoset_id");
        if (!photosetPhotos_.contains(set))
            answer.body = Fail(1, QStringLiteral("Photoset not found"));
        else if (!photos_.contains(arg("photo_id")))
            answer.body = Fail(2, QStringLiteral("Photo not found"));
        else if (photosetPhotos_[set].contains(arg("photo_id")))
            answer.body = Fail(3, QStringLiteral("Photo already in set"));
        else {
            photosetPhotos_[set].append(arg("photo_id"));
            answer.body = Ok(QByteArray());
        }
    } else if (method == QLatin1String("flickr.groups.pools.add")) {
        // Membership is checked before the photo. Nothing is recorded, so adding the same photo
        // again succeeds as well.
        if (!options_.groups.contains(arg("group_id")))
            answer.body = Fail(2, QStringLiteral("You are not a member of this group"));
        else if (!photos_.contains(arg("photo_id")))
            answer.body = Fail(1, QStringLiteral("Photo not found"));
        else
            answer.body = Ok(QByteArray());
    } else {
        answer.body = Fail(112, QStringLiteral("Method \"%1\" not found").arg(method));
    }
    return answer;
}

// Unlike in Rest, an override comes last here, after token, signature, photo and planned failure.
// An overridden upload stores no photo, so sets and groups will not know an id given in that
// reply.
FakeFlickrServer::Answer FakeFlickrServer::Upload(Request& request)
{
    WriteLog(QStringLiteral("upload"), request);
    Answer answer;
    answer.method = QStringLiteral("upload");
    if (silenced_.contains(QStringLiteral("upload"))) {
        answer.silent = true;
        return answer;
    }
    const QString token = Param(request.params, QStringLiteral("oauth_token"));
    const auto access = accessTokens_.constFind(token);
    if (access == accessTokens_.constEnd())
        answer.body = Fail(98, QStringLiteral("Invalid auth token"));
    else if (!VerifySignature(request, access.value()))
        answer.body = Fail(96, QStringLiteral("Invalid signature"));
    else if (request.photoBytes <= 0)
        answer.body = Fail(2, QStringLiteral("No photo specified"));
    else if (TakeFailure(QStringLiteral("upload")))
        answer.body = Fail(5, QStringLiteral("Filetype was not recognised"));
    else if (overrides_.contains(QStringLiteral("upload")))
        answer.body = overrides_.value(QStringLiteral("upload"));
    else {
        // Reached only when every check has passed, so refused uploads leave no size behind.
        uploadSizes_.append(request.photoBytes);
        const QString id = QString::number(nextPhoto_++);
        // From here on the id is accepted by photosets.create, photosets.addPhoto and
        // groups.pools.add.
        photos_.insert(id);
        answer.body = Ok("\t<photoid>" + id.toUtf8() + "</photoid>\n");
    }
    return answer;
}
