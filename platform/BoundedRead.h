#pragma once
// What comes in over a connection, read as it arrives and never held beyond a limit:
// the replies of the photo service, the request the sign-in's browser sends back and
// the news feed. Each read takes at most what is left below the limit and one byte
// more, so a reply that passes its limit is known at its first byte beyond it,
// whatever the sender goes on sending; the caller then stops the transfer. The
// device's own buffer is capped as well (CapBuffer), so that while the bytes wait to
// be read the connection takes no more of them: an endless reply costs the limit and
// one buffer, never more.
//
// One reader per transfer, on the thread of its device.
#include <QByteArray>
#include <QIODevice>
#include <QtGlobal>
#include <algorithm>
#include <functional>

class BoundedRead
{
public:
    // What a device may hold before it is read; also the most that one read adds
    // beyond what the caller has taken.
    static constexpr qint64 kDeviceBuffer = 64 * 1024;

    explicit BoundedRead(qint64 limit = 0) : limit_(std::max<qint64>(limit, 0)) {}

    // Caps the buffer of a QNetworkReply or a QAbstractSocket before its first byte
    // comes.
    template <typename Device>
    static void CapBuffer(Device& device)
    {
        device.setReadBufferSize(kDeviceBuffer);
    }

    // The bytes the device holds now, at most up to one byte past the limit in all.
    // Nothing more is read once the limit has been passed.
    QByteArray Read(QIODevice& device);
    // Read, appended to what the caller keeps.
    void ReadInto(QIODevice& device, QByteArray& kept) { kept += Read(device); }

    // More than the limit has come.
    bool Exceeded() const { return received_ > limit_; }
    qint64 Received() const { return received_; }
    qint64 Limit() const { return limit_; }

    // Tests: called at every read with what the transfer holds at that moment (what
    // was read so far and what waits in the device).
    using Observer = std::function<void(qint64 held)>;
    static void SetObserver(Observer observer);

private:
    qint64 limit_ = 0;
    qint64 received_ = 0;
};
