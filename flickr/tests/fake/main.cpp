// fake-flickr-server --key K --secret S --log FILE [--user NAME] [--groups G,...]
//   [--photosets ID:TITLE,...] [--perms P] [--fail METHOD[:TIMES]] [--upload-delay MS]
//   [--delay METHOD:MS] [--endless METHOD] [--port N] [--access-token TOKEN:SECRET]
// (--endless: the method's reply, "upload" for uploads, never ends: 64 KiB chunks as
// fast as the client reads them.)
// Serves the stand-in photo service on 127.0.0.1 until killed and prints
// "listening http://127.0.0.1:PORT/" once it accepts connections.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "flickr/tests/fake/FakeFlickrServer.h"

// Arguments are first gathered in locals, because the server takes its options at construction and
// the rest through setters before it listens. Exit code 2 means bad arguments, 1 that the port
// could not be opened.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    FakeFlickrServer::Options options;
    QString log;
    QStringList fails;
    int delay = 0;
    QStringList delays;
    QStringList endless;
    quint16 port = 0;
    QStringList accessTokens;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        // Stepping i here keeps the loop from reading the value as an option of its own. An option
        // that comes last gets an empty string.
        auto take = [&] { ++i; return value; };
        if (a == QLatin1String("--key")) options.key = take();
        else if (a == QLatin1String("--secret")) options.secret = take();
        else if (a == QLatin1String("--log")) log = take();
        else if (a == QLatin1String("--user")) options.user = take();
        else if (a == QLatin1String("--groups")) options.groups = take().split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (a == QLatin1String("--perms")) options.perms = take();
        else if (a == QLatin1String("--fail")) fails.append(take());
        else if (a == QLatin1String("--upload-delay")) delay = take().toInt();
        else if (a == QLatin1String("--delay")) delays.append(take());
        else if (a == QLatin1String("--endless")) endless.append(take());
        else if (a == QLatin1String("--port")) port = quint16(take().toUInt());
        else if (a == QLatin1String("--access-token")) accessTokens.append(take());
        else if (a == QLatin1String("--photosets")) {
            // Only the first colon separates, so 7:Trip:Day 2 gives id 7 and title Trip:Day 2. A
            // comma always starts another set.
            for (const QString& set : take().split(QLatin1Char(','), Qt::SkipEmptyParts))
                options.photosets.append({set.section(QLatin1Char(':'), 0, 0), set.section(QLatin1Char(':'), 1)});
        } else {
            std::fprintf(stderr, "fake-flickr-server: unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }
    if (options.key.isEmpty() || options.secret.isEmpty() || log.isEmpty()) {
        std::fprintf(stderr, "usage: fake-flickr-server --key K --secret S --log FILE [--user NAME] [--groups G,...]\n"
                             "       [--photosets ID:TITLE,...] [--perms P] [--fail METHOD[:TIMES]] [--upload-delay MS]\n"
                             "       [--delay METHOD:MS] [--endless METHOD] [--port N] [--access-token TOKEN:SECRET]\n");
        return 2;
    }
    FakeFlickrServer server(options);
    server.SetLogFile(log);
    // This writes the same entry as a delay for the method "upload", so it goes before the loop: a
    // --delay upload:MS then replaces it.
    server.SetUploadDelay(delay);
    for (const QString& d : delays)
        server.DelayMethod(d.section(QLatin1Char(':'), 0, 0), d.section(QLatin1Char(':'), 1).toInt());
    for (const QString& m : endless)
        server.EndlessMethod(m);
    for (const QString& t : accessTokens)
        server.AddAccessToken(t.section(QLatin1Char(':'), 0, 0), t.section(QLatin1Char(':'), 1));
    // upload:2 fails the next two uploads; without a colon the count is -1 and every call of the
    // method fails.
    for (const QString& f : fails)
        server.FailMethod(f.section(QLatin1Char(':'), 0, 0), f.contains(QLatin1Char(':')) ? f.section(QLatin1Char(':'), 1).toInt() : -1);
    // Port 0, the default, lets the system pick a free port, so the address can be printed only
    // after this succeeds.
    if (!server.Listen(port)) {
        std::fprintf(stderr, "fake-flickr-server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("listening %s\n", qPrintable(server.BaseUrl()));
    // Stdout is usually block-buffered when it is a pipe, and exec() below keeps running, so
    // without the flush a waiting parent process might not see the line.
    std::fflush(stdout);
    // The server's socket signals are delivered by this event loop; no request is answered before
    // it runs.
    return app.exec();
}
