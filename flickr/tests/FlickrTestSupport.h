#pragma once
// What the Flickr tests share: a private configuration folder for the whole test
// program (settings and the token file), the stand-in service, and waiting on the
// event loop for a condition with a bound.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "flickr/FlickrTokenStore.h"
#include "flickr/tests/fake/FakeFlickrServer.h"

namespace flickrtest {

inline const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString kSecret = QStringLiteral("fedcba9876543210");
inline const QString kGroup = QStringLiteral("34427469792@N01");

// Runs the event loop until done() holds or the bound passes; answers done(). The
// bound only ends a test that fails: a loaded machine may take its time.
inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 60000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QEventLoop().processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// Lets whatever is queued run for a moment: only for what must not happen, never
// to wait for what must.
inline void Spin(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        QEventLoop().processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The settings group "Flickr" and the token file start empty in every test (also
// after a test that put a folder in the file's place).
inline void ResetStoredState()
{
    QSettings settings;
    settings.remove(QStringLiteral("Flickr"));
    settings.sync();
    const QString tokenFile = FlickrTokenStore().FilePath();
    if (QFileInfo(tokenFile).isDir())
        QDir(tokenFile).removeRecursively();
    FlickrTokenStore().Remove();
}

inline FakeFlickrServer::Options ServerOptions()
{
    FakeFlickrServer::Options o;
    o.key = kKey;
    o.secret = kSecret;
    return o;
}

} // namespace flickrtest
