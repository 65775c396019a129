#pragma once
// One HTTP/1.1 POST whose body is a head in memory, a file read from disk as the
// connection takes it, and a tail in memory: the multipart upload of a photo. At most
// a few hundred kilobytes of the file are in memory at any time, and the bytes go
// from this thread to the socket without a hop through another thread. https goes
// through a verified TLS connection; http as the caller allows it.
//
// Ends once in finished(): the HTTP status and body, or a status of 0 with an error
// text; a reply that passes the limit ends it at once, with TooLarge() set and no
// text (its owner names the reply). Deleting the object ends the transfer without a
// signal.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

#include "platform/BoundedRead.h"

class QFile;
class RequestDeadline;
class QTcpSocket;

class HttpFileUpload : public QObject
{
    Q_OBJECT

public:
    HttpFileUpload(const QUrl& url, const QByteArray& contentType, const QByteArray& head,
                   std::unique_ptr<QFile> file, const QByteArray& tail, QObject* parent = nullptr);
    ~HttpFileUpload() override;

    // No byte moving for this long fails the transfer.
    void SetTimeout(int milliseconds) { timeout_ = milliseconds; }
    // The whole transfer, reply included, taking longer than this by the clock
    // (monotonic milliseconds; empty: the steady clock) fails it the same way.
    void SetDeadline(qint64 milliseconds, std::function<qint64()> clock);
    // A reply (its body; its head may take 64 KiB more) longer than this fails the
    // transfer.
    void SetReplyLimit(qint64 bytes) { replyLimit_ = bytes; }
    void Start();
    bool TooLarge() const { return replyReader_.Exceeded(); }

signals:
    void progress(qint64 sent, qint64 total);
    void finished(int status, const QByteArray& body, const QString& error);

private:
    void Pump();
    void OnReadable();
    bool TakeReply();
    void Fail(const QString& error);
    void TimedOut();
    void Finish(int status, const QByteArray& body);
    bool ParseReply();

    QUrl url_;
    QByteArray contentType_;
    QByteArray head_;
    std::unique_ptr<QFile> file_;
    QByteArray tail_;
    QTcpSocket* socket_ = nullptr;
    QTimer idle_;
    qint64 deadlineLength_ = -1; // none
    std::function<qint64()> clock_;
    RequestDeadline* deadline_ = nullptr;
    qint64 total_ = 0;
    qint64 queued_ = 0; // bytes handed to the socket
    bool tailQueued_ = false;
    bool done_ = false;
    BoundedRead replyReader_;
    QByteArray reply_;
    int timeout_ = 60000;
    qint64 replyLimit_ = 1 << 20;
};
