#include "platform/BoundedRead.h"

#include <utility>

namespace {

BoundedRead::Observer& CurrentObserver()
{
    static BoundedRead::Observer observer;
    return observer;
}

} // namespace

void BoundedRead::SetObserver(Observer observer)
{
    CurrentObserver() = std::move(observer);
}

QByteArray BoundedRead::Read(QIODevice& device)
{
    const qint64 waiting = std::max<qint64>(device.bytesAvailable(), 0);
    if (CurrentObserver())
        CurrentObserver()(received_ + waiting);
    // No more than the device holds, so that a read allocates no more than it takes.
    const qint64 wanted = std::min(limit_ - received_ + 1, waiting);
    if (Exceeded() || wanted <= 0 || !device.isReadable())
        return {};
    const QByteArray data = device.read(wanted);
    received_ += data.size();
    return data;
}
