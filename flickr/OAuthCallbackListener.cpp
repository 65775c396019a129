/*
 * Serves a single browser request on the loopback interface. Listen has to succeed before
 * CallbackUrl is of use, because the port is picked there. The first connection closes the server
 * again; its handler gathers bytes until the request line is whole, takes the two OAuth values
 * from that line, answers with a page and emits verified if both are present.
 */
#include "flickr/OAuthCallbackListener.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

#include "platform/BoundedRead.h"

namespace {

constexpr qsizetype kMaxRequestLine = 8192;

// What has come of the browser's request.
struct Incoming
{
    BoundedRead reader{kMaxRequestLine};
    QByteArray data;
};

} // namespace

OAuthCallbackListener::OAuthCallbackListener(QObject* parent) : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, &OAuthCallbackListener::OnConnection);
}

bool OAuthCallbackListener::Listen()
{
    Close();
    server_.setMaxPendingConnections(1);
    return server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

void OAuthCallbackListener::Close()
{
    server_.close();
}

QString OAuthCallbackListener::CallbackUrl() const
{
    // Without a listening server serverPort is 0, so the address has to be asked for after Listen
    // and before the browser connects.
    return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort());
}

void OAuthCallbackListener::OnConnection()
{
    QTcpSocket* socket = server_.nextPendingConnection();
    if (!socket)
        return;
    server_.close(); // one request
    // The socket starts as a child of the server; as a child of the listener it ends with the
    // listener at the latest.
    socket->setParent(this);
    BoundedRead::CapBuffer(*socket);
    auto incoming = std::make_shared<Incoming>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, incoming] {
        incoming->reader.ReadInto(*socket, incoming->data);
        const qsizetype end = incoming->data.indexOf("\r\n");
        // The line may come in several pieces: an unfinished one waits for the next readyRead, and
        // one that passes kMaxRequestLine is dropped without an answer.
        if (end < 0) {
            if (incoming->reader.Exceeded())
                socket->abort();
            return;
        }
        const QList<QByteArray> parts = incoming->data.left(end).split(' ');
        // A request line such as "GET /?oauth_token=a&oauth_verifier=b HTTP/1.1" splits into three
        // parts, the second being the target. value(1) is empty when there is none, which leads to
        // the page saying the authorization did not complete.
        const QUrlQuery query(QUrl(QString::fromLatin1(parts.value(1))).query());
        const QString token = query.queryItemValue(QStringLiteral("oauth_token"), QUrl::FullyDecoded);
        const QString verifier = query.queryItemValue(QStringLiteral("oauth_verifier"), QUrl::FullyDecoded);
        const QString text =
            verifier.isEmpty()
                ? QCoreApplication::translate("ToFlickrDialog", "The authorization did not complete. Please return to Velostra.")
                : QCoreApplication::translate("ToFlickrDialog", "Velostra is now authorized. You can close this page and return to Velostra.");
        const QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Velostra</title></head><body><p>" +
                                text.toHtmlEscaped().toUtf8() + "</p></body></html>";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                      "Content-Length: " + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        socket->disconnectFromHost();
        // Header lines that arrive later must not produce a second page or a second signal.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (!token.isEmpty() && !verifier.isEmpty())
            emit verified(token, verifier);
    });
}
