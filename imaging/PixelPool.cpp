#include "imaging/PixelPool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

void EndPoolThreads();

struct SizedPool : QThreadPool
{
    SizedPool()
    {
        setObjectName(QStringLiteral("pixel work"));
        setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        qAddPostRoutine(EndPoolThreads);
    }
};

// Ended after main() returns, as Qt's global pool is: its destructor waits for the
// tasks still running.
Q_GLOBAL_STATIC(SizedPool, pixelPool)

// With the application object, as Qt ends the threads of its global pool: a thread
// that lived on would end after the thread-local stores of Qt's painting (the font
// caches of a thread that drew text) and leave what they hold behind.
void EndPoolThreads()
{
    if (pixelPool.exists() && !pixelPool.isDestroyed())
        pixelPool()->waitForDone();
}

} // namespace

QThreadPool* PixelPool()
{
    return pixelPool();
}
