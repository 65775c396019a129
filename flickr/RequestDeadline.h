#pragma once
// The deadline of one whole request: it passes once its length has gone by on the
// clock since the request was sent, however steadily the bytes come meanwhile (the
// silence timeout alone lets a reply that trickles a byte a second run for ever).
// Its owner calls Check() on every sign of progress; a timer checks as well, for a
// request that shows none.
#include <QObject>
#include <QTimer>
#include <functional>

class RequestDeadline : public QObject
{
    Q_OBJECT

public:
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;
    static qint64 SteadyNow();

    RequestDeadline(qint64 length, Clock clock, QObject* parent = nullptr);

    // True once the deadline has passed; the first such call emits expired().
    bool Check();

signals:
    void expired();

private:
    void Arm();

    Clock clock_;
    qint64 start_ = 0;
    qint64 length_ = 0;
    QTimer timer_;
    bool passed_ = false;
};
