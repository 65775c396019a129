#pragma once
// A one-answer HTTP server on 127.0.0.1 for the news feed tests: every connection
// gets the same scripted answer, sent at once, in timed pieces, never, cut short, or
// without end (a chunked body after the scripted one, as fast as it is read).
#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <vector>

#include "testsupport/EndlessReply.h"

class LocalHttpServer : public QObject
{
public:
    enum class Mode { Whole, Pieces, Silent, CutShort, Endless };

    LocalHttpServer()
    {
        server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections;
                sockets_.push_back(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnRequest(socket); });
            }
        });
    }

    QUrl Url(const QString& path = QStringLiteral("/news.rss")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }

    // The answer: status line and extra headers, the body, and how it is sent.
    void Answer(const QByteArray& body, Mode mode = Mode::Whole, const QByteArray& status = "200 OK",
                const QByteArray& headers = QByteArray())
    {
        body_ = body;
        mode_ = mode;
        status_ = status;
        headers_ = headers;
    }

    // Runs the event loop until count requests have arrived in all (at most ms).
    bool WaitForRequests(int count, int ms = 5000)
    {
        if (requests >= count)
            return true;
        QEventLoop loop;
        awaited_ = count;
        waiting_ = &loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        waiting_ = nullptr;
        return requests >= count;
    }

    // Body bytes of endless answers sent so far; an endless answer gives up after
    // endlessStop bytes.
    qint64 EndlessBytesSent() const { return endless_ ? endless_->sent : 0; }
    qint64 endlessStop = -1;

    int connections = 0;
    int requests = 0;
    QByteArray lastRequest;

private:
    void OnRequest(QTcpSocket* socket)
    {
        lastRequest += socket->readAll();
        if (!lastRequest.contains("\r\n\r\n"))
            return;
        ++requests;
        if (waiting_ && requests >= awaited_)
            waiting_->quit();
        if (mode_ == Mode::Silent)
            return;
        if (mode_ == Mode::Endless) {
            endless_ = SendEndlessReply(socket, "HTTP/1.1 " + status_ + "\r\nContent-Type: application/rss+xml\r\n" + headers_,
                                        body_, "<item><title>again</title></item>\n", endlessStop);
            return;
        }
        const qsizetype announced = mode_ == Mode::CutShort ? body_.size() * 2 : body_.size();
        socket->write("HTTP/1.1 " + status_ + "\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                      QByteArray::number(announced) + "\r\nConnection: close\r\n" + headers_ + "\r\n");
        if (mode_ == Mode::Pieces) {
            SendPiece(socket, 0);
            return;
        }
        socket->write(body_);
        socket->disconnectFromHost();
    }

    // A quarter of the body every 5 ms, then the end.
    void SendPiece(QTcpSocket* socket, qsizetype offset)
    {
        const qsizetype piece = body_.size() / 4 + 1;
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(5, this, [this, guard, offset, piece] {
            if (!guard)
                return;
            guard->write(body_.mid(offset, piece));
            if (offset + piece >= body_.size())
                guard->disconnectFromHost();
            else
                SendPiece(guard, offset + piece);
        });
    }

    QEventLoop* waiting_ = nullptr;
    int awaited_ = 0;
    QTcpServer server_;
    std::vector<QPointer<QTcpSocket>> sockets_;
    QByteArray body_;
    Mode mode_ = Mode::Whole;
    QByteArray status_ = "200 OK";
    QByteArray headers_;
    std::shared_ptr<EndlessReplyCount> endless_;
};
