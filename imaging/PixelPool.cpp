#include "imaging/PixelPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

struct SizedPool : QThreadPool
{
    SizedPool()
    {
        setObjectName(QStringLiteral("pixel work"));
        setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    }
};

// Ended after main() returns, as Qt's global pool is: its destructor waits for the
// tasks still running.
Q_GLOBAL_STATIC(SizedPool, pixelPool)

} // namespace

QThreadPool* PixelPool()
{
    return pixelPool();
}
