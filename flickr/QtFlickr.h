#pragma once
// The client of the Flickr service: signed REST calls by GET and POST, the three
// steps of the OAuth 1.0a sign-in (request token, authorisation page, access token)
// and photo upload as a multipart POST streamed from the file.
//
// Every call answers a request id (positive, counting up from 1) at once and ends in
// exactly one requestFinished with that id and the caller's user data: a success, a
// refused connection, a silent or endless transfer, an unreadable or oversized reply
// and a stat="fail" answer alike. Destroying the client ends what is still under way without a signal.
// GUI thread only.
#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

#include "platform/BoundedRead.h"

class HttpFileUpload;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The error of a call: code 0 is success. A stat="fail" answer carries the service's
// own code; the client's own failures use the negative codes below.
struct QtfError
{
    enum : int {
        NoError = 0,
        Network = -1,     // refused, reset, timed out, HTTP error
        Unreadable = -2,  // the reply is not what the call answers
        TooLarge = -3,    // the reply passed the size limit
        File = -4,        // the photo could not be opened
        Address = -5,     // the service's address is not allowed
    };
    int code = NoError;
    QString message;
};

// One occurrence of a wanted element: its text and its wanted attributes.
struct QtfElement
{
    QString name;
    QString text;
    QMap<QString, QString> attributes;
};

// The wanted elements of a reply, in the order the reply holds them.
struct QtfResponse
{
    QList<QtfElement> elements;

    // The first occurrence of an element, or null.
    const QtfElement* First(const QString& name) const;
    // Text and attribute of the first occurrence; empty when there is none.
    QString Text(const QString& name) const;
    QString Attribute(const QString& name, const QString& attribute) const;
};

// Element name -> wanted attribute names, comma-separated ("" = the text only).
using QtfWanted = QMap<QString, QString>;

struct QtfMethod
{
    QString method;
    QMap<QString, QString> args;
};

struct QtfPhoto
{
    QString file;
    QString description; // unused by the upload dialog
    QMap<QString, QString> args;
};

// An account's sign-in: the access token and the secret that signs with it.
struct QtfToken
{
    QString token;
    QString secret;
    bool IsEmpty() const { return token.isEmpty(); }
};

Q_DECLARE_METATYPE(QtfError)
Q_DECLARE_METATYPE(QtfResponse)

// Where the service lives. The service's own HTTPS addresses, or one base address
// from VELOSTRA_FLICKR_BASE_URL (https anywhere, plain http only to 127.0.0.1) under
// which every path is served. An address that breaks that rule leaves error set and
// every call fails with QtfError::Address.
struct FlickrEndpoints
{
    QUrl rest;
    QUrl upload;
    QUrl requestToken;
    QUrl authorize;
    QUrl accessToken;
    QUrl web; // the site users browse (group and photo pages)
    QString error;

    static FlickrEndpoints Service();
    static FlickrEndpoints FromBase(const QString& base);
    static FlickrEndpoints FromEnvironment();
};

// OAuth 1.0a HMAC-SHA1 signing, shared by the client and whatever checks it.
namespace oauth {

// RFC 3986 percent-encoding (unreserved characters stay).
QByteArray Encode(const QString& text);
// The base URL of a request: scheme and host in lower case, the port only when it
// is not the scheme's default, the path; no query.
QString NormalizedUrl(const QUrl& url);
// The signature base string of a request with these parameters (query, form fields
// and oauth_* values; never the signature itself).
QByteArray BaseString(const QByteArray& httpMethod, const QUrl& url, const QList<QPair<QString, QString>>& params);
// Base64 HMAC-SHA1 of the base string with key enc(consumerSecret)&enc(tokenSecret).
QString Signature(const QByteArray& baseString, const QString& consumerSecret, const QString& tokenSecret);
// Secret-free form of a URL for messages: no query, no fragment, no user info.
QString Redacted(const QUrl& url);
// A network error text with every address in it cut at its query.
QString RedactedMessage(const QString& message);

} // namespace oauth

class QtFlickr : public QObject
{
    Q_OBJECT

public:
    QtFlickr(const QString& apiKey, const QString& sharedSecret, QObject* parent = nullptr);
    ~QtFlickr() override;

    void StoreToken(const QtfToken& token);
    void ClearToken();
    const QtfToken& Token() const { return token_; }
    const FlickrEndpoints& Endpoints() const { return endpoints_; }
    void SetEndpoints(const FlickrEndpoints& endpoints) { endpoints_ = endpoints; }

    // The page where the user grants this application a permission ("write") for a
    // request token.
    QUrl AuthorizationUrl(const QString& requestToken, const QString& permission) const;

    int CallByGet(const QtfMethod& method, const QtfWanted& wanted, void* userData = nullptr);
    int CallByPost(const QtfMethod& method, const QtfWanted& wanted, void* userData = nullptr);
    int UploadPhoto(const QtfPhoto& photo, const QtfWanted& wanted, void* userData = nullptr);

    // Sign-in steps. Their replies are form fields, handed back as elements of the
    // same names: "oauth_token", "oauth_token_secret", "oauth_callback_confirmed";
    // the access token also "user_nsid", "username" and "fullname".
    int GetRequestToken(const QString& callback, void* userData = nullptr);
    int GetAccessToken(const QString& requestToken, const QString& requestSecret, const QString& verifier,
                       void* userData = nullptr);

    // A transfer that moves no byte for this long fails (default 60 s).
    void SetTransferTimeout(int milliseconds) { transferTimeout_ = milliseconds; }
    // Every request also ends, as timed out, once it has run this long, however
    // steadily its bytes come: a call or sign-in step after the call deadline
    // (default 2 minutes); an upload after the call deadline plus the time its file
    // takes at the slowest rate allowed (default 32 KiB/s).
    void SetCallDeadline(qint64 milliseconds) { callDeadline_ = milliseconds; }
    void SetSlowestUploadRate(qint64 bytesPerSecond) { slowestUploadRate_ = bytesPerSecond; }
    qint64 UploadDeadline(qint64 fileBytes) const;
    // The clock of the deadlines, monotonic milliseconds (tests put their own in).
    void SetClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    // Replies longer than this fail (default 1 MiB), as soon as their first byte
    // beyond it has come: no reply is held beyond it.
    void SetReplyLimit(qint64 bytes) { replyLimit_ = bytes; }
    // Requests under way.
    int PendingCount() const { return int(pending_.size() + uploads_.size()); }

signals:
    void requestFinished(int reqId, QtfResponse response, QtfError err, void* userData);
    void uploadProgress(int percent);

private:
    enum class ReplyKind { Xml, Form };
    struct Pending
    {
        int id = 0;
        void* userData = nullptr;
        QtfWanted wanted;
        ReplyKind kind = ReplyKind::Xml;
        bool tooLarge = false;
        bool expired = false; // its whole-request deadline passed
        bool upload = false;
        QString what; // the method, for messages
        BoundedRead reader;
        QByteArray body; // what has come of the reply
    };
    using Params = QList<QPair<QString, QString>>;

    int NextId() { return ++lastId_; }
    Params Signed(const QByteArray& httpMethod, const QUrl& url, Params params, const QString& tokenSecret) const;
    Params MethodParams(const QtfMethod& method) const;
    int Send(const QByteArray& httpMethod, const QUrl& url, const Params& params, const QString& tokenSecret,
             const QtfWanted& wanted, void* userData, ReplyKind kind, const QString& what);
    int Track(QNetworkReply* reply, Pending pending);
    int FailLater(const QtfError& error, void* userData);
    void Prepare(QNetworkRequest& request) const;
    void OnReadyRead(QNetworkReply* reply);
    void OnFinished(QNetworkReply* reply);

    QString apiKey_;
    QString sharedSecret_;
    QtfToken token_;
    FlickrEndpoints endpoints_;
    QNetworkAccessManager* network_ = nullptr;
    QHash<QNetworkReply*, Pending> pending_;
    QHash<HttpFileUpload*, Pending> uploads_;
    int lastId_ = 0;
    int transferTimeout_ = 60000;
    qint64 callDeadline_ = 120000;
    qint64 slowestUploadRate_ = 32 * 1024;
    std::function<qint64()> clock_;
    qint64 replyLimit_ = 1 << 20;
};

// Reads a service reply: the wanted elements in document order, or the error of a
// stat="fail" answer or of a reply that is no readable <rsp>.
QtfError ParseRestReply(const QByteArray& body, const QtfWanted& wanted, QtfResponse& response);
// Reads a form-encoded sign-in reply into one element per field; an answer without
// "oauth_token" is unreadable.
QtfError ParseFormReply(const QByteArray& body, QtfResponse& response);
