#pragma once
// A stand-in for the photo service on 127.0.0.1: the OAuth 1.0a sign-in (request
// token, authorisation page, access token), the REST methods the upload dialog calls
// and the photo upload, each answered with canned XML. It checks every signature
// (a bad one is refused as the service refuses it), authorises a request token when
// its authorisation page is fetched, numbers photos from 1001, and logs one line per
// call: the method (or request_token, authorize, access_token, upload), then its
// parameters as sorted name=value, with tokens, verifier, key and signature as "*".
// It can fail a method, hold a method's answers back for a while or until the
// caller releases them, and answer a method with a reply that never ends.
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <functional>
#include <memory>

class QTcpSocket;
struct EndlessReplyCount;

class FakeFlickrServer : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString key;
        QString secret;
        QString user = QStringLiteral("alice");
        QString fullname = QStringLiteral("Alice Example");
        QString nsid = QStringLiteral("10000001@N00");
        QStringList groups;                    // groups the user belongs to
        QList<QPair<QString, QString>> photosets; // (id, title) the user already has
        QString perms = QStringLiteral("write"); // what checkToken reports
    };

    explicit FakeFlickrServer(const Options& options, QObject* parent = nullptr);
    ~FakeFlickrServer() override;

    // Listens on 127.0.0.1 at a free port (or the one given).
    bool Listen(quint16 port = 0);
    quint16 Port() const;
    QString BaseUrl() const; // http://127.0.0.1:PORT/

    // The next `times` calls of a method ("upload" for uploads; -1: all) fail with
    // stat="fail".
    void FailMethod(const QString& method, int times = -1);
    // The raw body answered to a method in place of its XML (unreadable replies).
    void OverrideReply(const QString& method, const QByteArray& body);
    // A method that never answers (the connection stays open, silent).
    void SilenceMethod(const QString& method);
    // A method's answers ("upload" for uploads) come this long after the request.
    void DelayMethod(const QString& method, int milliseconds) { delays_.insert(method, milliseconds); }
    void SetUploadDelay(int milliseconds) { DelayMethod(QStringLiteral("upload"), milliseconds); }
    // A method's answers ("upload" for uploads) never end: a chunked reply sent in
    // 64 KiB chunks as fast as the client reads them, until the client goes (or,
    // for a test whose client might never stop, after stopAfter bytes).
    void EndlessMethod(const QString& method, qint64 stopAfter = -1) { endless_.insert(method, stopAfter); }
    // Bytes of endless replies sent so far, all of them together.
    qint64 EndlessBytesSent() const;
    // A method's answers wait until it is released (then go out in order).
    void HoldMethod(const QString& method) { held_.insert(method); }
    void ReleaseMethod(const QString& method);
    void SetPerms(const QString& perms) { options_.perms = perms; }
    void SetGroups(const QStringList& groups) { options_.groups = groups; }
    void SetLogFile(const QString& path) { logFile_ = path; }

    // An access token for the user, as if a sign-in had run; or a given one.
    QPair<QString, QString> IssueAccessToken();
    void AddAccessToken(const QString& token, const QString& secret) { accessTokens_.insert(token, secret); }

    const QStringList& Log() const { return log_; }
    // The methods called, in order (the first word of each log line).
    QStringList Methods() const;
    void ClearLog() { log_.clear(); }
    // Bytes of photo data of each upload, in order.
    const QList<qint64>& UploadSizes() const { return uploadSizes_; }
    // Connections seen so far.
    int ConnectionCount() const { return connections_; }
    // The user's photosets (id, title), those the calls made included, and the
    // photos in one, in the order they went in.
    const QList<QPair<QString, QString>>& Photosets() const { return options_.photosets; }
    QStringList PhotosIn(const QString& photosetId) const { return photosetPhotos_.value(photosetId); }

signals:
    void called(const QString& line);

private:
    struct Request;
    struct Answer;
    void OnConnection();
    void OnReadable(QTcpSocket* socket);
    void Handle(QTcpSocket* socket, Request& request);
    Answer Dispatch(Request& request);
    Answer Rest(Request& request, const QString& method);
    Answer Upload(Request& request);
    bool VerifySignature(const Request& request, const QString& tokenSecret) const;
    void WriteLog(const QString& what, const Request& request);
    bool TakeFailure(const QString& method);

    Options options_;
    QTcpServer server_;
    QHash<QTcpSocket*, Request*> requests_;
    struct RequestToken
    {
        QString secret;
        QString callback;
        QString verifier;
    };
    QMap<QString, RequestToken> requestTokens_;
    QMap<QString, QString> accessTokens_;
    QSet<QString> photos_;
    QMap<QString, QStringList> photosetPhotos_;
    QMap<QString, int> failures_;
    QMap<QString, QByteArray> overrides_;
    QSet<QString> silenced_;
    QMap<QString, qint64> endless_;
    QList<std::shared_ptr<EndlessReplyCount>> endlessSent_;
    QMap<QString, int> delays_;
    QSet<QString> held_;
    QMap<QString, QList<std::function<void()>>> heldAnswers_;
    QStringList log_;
    QString logFile_;
    QList<qint64> uploadSizes_;
    int nextPhoto_ = 1001;
    qint64 nextPhotoset_ = 72157000000000001LL;
    int tokenCounter_ = 0;
    int connections_ = 0;
};
