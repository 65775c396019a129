/*
 * Sends one POST request over a plain or TLS socket, with a body of head, file and tail, and
 * parses the HTTP/1 reply itself. Start connects; Pump then queues the request and runs again
 * after each bytesWritten signal, so the file is streamed in pieces. Incoming bytes pass through
 * TakeReply into reply_, and ParseReply decides whether they are complete. A transfer ends in Fail
 * or Finish, where done_ keeps finished from being emitted twice.
 */
#include "flickr/HttpFileUpload.h"

#include "flickr/RequestDeadline.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>

namespace {

constexpr qint64 kChunk = 256 * 1024;
constexpr qint64 kInFlight = 1024 * 1024; // what the socket may hold unsent
// Room for the reply's header lines, added to the limit for its body.
constexpr qsizetype kMaxHead = 64 * 1024;

QString Translated(const char* text)
{
    return QCoreApplication::translate("QtFlickr", text);
}

} // namespace

HttpFileUpload::HttpFileUpload(const QUrl& url, const QByteArray& contentType, const QByteArray& head,
                               std::unique_ptr<QFile> file, const QByteArray& tail, QObject* parent)
    : QObject(parent), url_(url), contentType_(contentType), head_(head), file_(std::move(file)), tail_(tail)
{
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, &HttpFileUpload::TimedOut);
}

// Must be called before Start, which reads both values. A negative length means no deadline.
void HttpFileUpload::SetDeadline(qint64 milliseconds, std::function<qint64()> clock)
{
    deadlineLength_ = milliseconds;
    clock_ = std::move(clock);
}

void HttpFileUpload::TimedOut()
{
    // The query and the user information are removed, so they do not show up in the message.
    Fail(Translated("The connection to %1 timed out.").arg(url_.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
}

HttpFileUpload::~HttpFileUpload()
{
    // abort() can emit signals. Disconnecting first keeps them from reaching an object that is
    // being destroyed.
    done_ = true;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

void HttpFileUpload::Start()
{
    // This is the size of the body alone and becomes Content-Length, so the file must not change
    // its size during the transfer. Pump reads the file without opening it, so it has to arrive
    // open.
    total_ = head_.size() + file_->size() + tail_.size();
    replyReader_ = BoundedRead(replyLimit_ + kMaxHead);
    if (deadlineLength_ >= 0) {
        deadline_ = new RequestDeadline(deadlineLength_, clock_, this);
        connect(deadline_, &RequestDeadline::expired, this, &HttpFileUpload::TimedOut);
    }
    const bool tls = url_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const quint16 port = quint16(url_.port(tls ? 443 : 80));
    if (tls) {
        auto* ssl = new QSslSocket(this);
        socket_ = ssl;
        // Pump waits for the end of the handshake here, not just for the connection.
        connect(ssl, &QSslSocket::encrypted, this, &HttpFileUpload::Pump);
        connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            Fail(errors.isEmpty() ? Translated("The secure connection failed.") : errors.first().errorString());
        });
        ssl->connectToHostEncrypted(url_.host(), port);
    } else {
        socket_ = new QTcpSocket(this);
        connect(socket_, &QTcpSocket::connected, this, &HttpFileUpload::Pump);
        socket_->connectToHost(url_.host(), port);
    }
    BoundedRead::CapBuffer(*socket_);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (deadline_ && deadline_->Check())
            return;
        idle_.start(timeout_);
        // The socket's backlog includes the request's header lines, which queued_ leaves out. With
        // 500 bytes queued, 200 of header and nothing sent yet, the difference is -200 and is
        // reported as 0.
        emit progress(std::clamp<qint64>(queued_ - socket_->bytesToWrite(), 0, total_), total_);
        Pump();
    });
    connect(socket_, &QTcpSocket::readyRead, this, &HttpFileUpload::OnReadable);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A close by the server may be the normal end of a reply. It counts as an error only if
        // the bytes received so far do not make a complete one.
        if (error == QAbstractSocket::RemoteHostClosedError && (!TakeReply() || ParseReply()))
            return;
        Fail(socket_->errorString());
    });
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        if (TakeReply() && !ParseReply())
            Fail(Translated("The connection closed before the reply was complete."));
    });
    // Runs from here on, so a connection that never comes about times out as well.
    idle_.start(timeout_);
}

void HttpFileUpload::Pump()
{
    if (done_ || !socket_)
        return;
    // Nothing queued yet marks the first call, which sends the header lines together with the
    // head.
    if (queued_ == 0) {
        QByteArray request = "POST " + url_.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\n";
        QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
        if (url_.port() != -1)
            host += ':' + QByteArray::number(url_.port());
        request += "Host: " + host + "\r\n";
        request += "User-Agent: Velostra\r\n";
        request += "Content-Type: " + contentType_ + "\r\n";
        request += "Content-Length: " + QByteArray::number(total_) + "\r\n";
        request += "Connection: close\r\n\r\n";
        socket_->write(request + head_);
        queued_ = head_.size();
        head_.clear();
    }
    // The limit is checked before each chunk, so the socket may hold up to one chunk more: just
    // under 1 MiB plus 256 KiB.
    while (socket_->bytesToWrite() < kInFlight && !file_->atEnd()) {
        const QByteArray chunk = file_->read(kChunk);
        // The file is not at its end, so an empty chunk means a read error.
        if (chunk.isEmpty()) {
            Fail(Translated("Cannot read %1: %2").arg(file_->fileName(), file_->errorString()));
            return;
        }
        socket_->write(chunk);
        queued_ += chunk.size();
    }
    // Pump is called again while the last bytes drain, and the flag keeps the tail from being sent
    // twice.
    if (file_->atEnd() && !tailQueued_) {
        socket_->write(tail_);
        queued_ += tail_.size();
        tailQueued_ = true;
        file_->close();
    }
}

void HttpFileUpload::OnReadable()
{
    if (done_ || (deadline_ && deadline_->Check()))
        return;
    idle_.start(timeout_);
    if (TakeReply())
        ParseReply();
}

// Takes what has come of the reply; false, and the transfer failed, once it is too
// large (or the transfer is over).
bool HttpFileUpload::TakeReply()
{
    if (done_)
        return false;
    replyReader_.ReadInto(*socket_, reply_);
    if (!replyReader_.Exceeded())
        return true;
    // The error text stays empty here; the receiver sees status 0 and no body.
    Fail(QString());
    return false;
}

// Finishes when the reply is complete; false when it is not (yet).
bool HttpFileUpload::ParseReply()
{
    if (done_)
        return true;
    const qsizetype end = reply_.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = reply_.left(end).split('\n');
    // "HTTP/1.1 200 OK" splits into three parts, and the second is the status passed to Finish.
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    if (!status.value(0).startsWith("HTTP/1.")) {
        Fail(Translated("The service's reply could not be read."));
        return true;
    }
    qint64 length = -1;
    bool chunked = false;
    for (int i = 1; i < lines.size(); ++i) {
        // Trimming removes the carriage return left by the split, and lower case makes the header
        // names match in any spelling.
        const QByteArray line = lines[i].trimmed().toLower();
        if (line.startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
        else if (line.startsWith("transfer-encoding:") && line.contains("chunked"))
            chunked = true;
    }
    const QByteArray body = reply_.mid(end + 4);
    const bool closed = socket_->state() != QAbstractSocket::ConnectedState;
    // Chunked coding wins over a given length. Decoding starts afresh on each call, as reply_
    // keeps the raw bytes.
    if (chunked) {
        QByteArray decoded;
        qsizetype pos = 0;
        for (;;) {
            const qsizetype lineEnd = body.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return closed ? (Fail(Translated("The service's reply could not be read.")), true) : false;
            bool ok = false;
            // The size is hexadecimal, and anything after a semicolon is dropped. For "4", CRLF,
            // "Wiki", CRLF, lineEnd is 1, the data starts at 3 and the next size line at 9.
            const qint64 size = body.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            // An oversized chunk is refused before its size enters the sums below.
            if (!ok || size < 0 || size > replyLimit_) {
                Fail(Translated("The service's reply could not be read."));
                return true;
            }
            if (size == 0)
                break;
            if (body.size() < lineEnd + 2 + size + 2)
                return closed ? (Fail(Translated("The service's reply could not be read.")), true) : false;
            decoded += body.mid(lineEnd + 2, qsizetype(size));
            pos = lineEnd + 2 + qsizetype(size) + 2;
        }
        Finish(status.value(1).toInt(), decoded);
        return true;
    }
    if (length >= 0) {
        if (body.size() < length)
            return closed ? (Fail(Translated("The connection closed before the reply was complete.")), true) : false;
        Finish(status.value(1).toInt(), body.left(qsizetype(length)));
        return true;
    }
    // With neither a length nor chunks, the end of the connection is the end of the body.
    if (!closed)
        return false;
    Finish(status.value(1).toInt(), body);
    return true;
}

void HttpFileUpload::Fail(const QString& error)
{
    if (done_)
        return;
    // Set before abort(), whose signals lead back into these handlers and must find the transfer
    // over.
    done_ = true;
    idle_.stop();
    if (socket_)
        socket_->abort();
    emit finished(0, QByteArray(), error);
}

void HttpFileUpload::Finish(int status, const QByteArray& body)
{
    if (done_)
        return;
    done_ = true;
    idle_.stop();
    // A server may answer before the whole body is sent, so progress is brought to its end here.
    emit progress(total_, total_);
    if (socket_)
        socket_->disconnectFromHost();
    emit finished(status, body, QString());
}
