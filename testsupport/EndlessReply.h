#pragma once
// The answer of a hostile server: after the status line and headers, a chunked body
// that never ends, in 64 KiB chunks, each written as soon as the one before has left
// (as fast as the client reads). It stops only when the client goes, or after
// stopAfter bytes (a test that must end even when the client never stops reading).
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <memory>

struct EndlessReplyCount
{
    qint64 sent = 0; // body bytes handed to the socket
};

inline std::shared_ptr<EndlessReplyCount> SendEndlessReply(QTcpSocket* socket, const QByteArray& headers,
                                                           const QByteArray& opening, const QByteArray& filler,
                                                           qint64 stopAfter = -1)
{
    constexpr qsizetype kChunk = 64 * 1024;
    QByteArray block;
    while (block.size() + filler.size() <= kChunk)
        block += filler;
    const QByteArray chunk = QByteArray::number(block.size(), 16) + "\r\n" + block + "\r\n";
    auto count = std::make_shared<EndlessReplyCount>();
    socket->write(headers + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(opening.size(), 16) + "\r\n" +
                  opening + "\r\n");
    count->sent = opening.size();
    QPointer<QTcpSocket> guard(socket);
    auto more = [guard, chunk, count, size = block.size(), stopAfter] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState)
            return;
        if (stopAfter >= 0 && count->sent >= stopAfter) {
            guard->disconnectFromHost();
            return;
        }
        while (guard->bytesToWrite() < kChunk) {
            guard->write(chunk);
            count->sent += size;
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
    return count;
}
