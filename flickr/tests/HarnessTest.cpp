// The two programs as a reviewer runs them: the stand-in service, and the harness
// driving the real dialog against it, twice.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "flickr/tests/FlickrTestSupport.h"

using namespace flickrtest;

namespace {

QStringList Lines(const QByteArray& text)
{
    // Skipping empty parts keeps the newline at the end of the output from adding an empty last
    // line, so line counts are exact.
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Matching(const QStringList& lines, const QString& start)
{
    // Matches keep their order in the output, so a caller can compare the result with a literal
    // list and check order and number at once.
    QStringList found;
    for (const QString& l : lines)
        if (l.startsWith(start))
            found.append(l);
    return found;
}

} // namespace

TEST(HarnessTest, UploadsThreePhotosIntoANewSetAndTheGroupThenSignsInQuietly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("service.log");
    QProcess server;
    server.start(QStringLiteral(FAKE_FLICKR_SERVER),
                 {"--key", kKey, "--secret", kSecret, "--log", log, "--user", "alice", "--groups", kGroup});
    // A loaded machine may take a while to start a program: the bounds only end a
    // failing test; and the line is read whole.
    ASSERT_TRUE(server.waitForStarted(60000));
    // One read may bring just part of a line, hence the loop. It also ends when the wait fails, by
    // time or because the program has gone; the check of the line's start then reports it.
    while (!server.canReadLine() && server.waitForReadyRead(60000)) {
    }
    const QString listening = QString::fromUtf8(server.readLine()).trimmed();
    ASSERT_TRUE(listening.startsWith("listening http://127.0.0.1:")) << qPrintable(listening);

    QDir().mkpath(dir.filePath("tmp"));
    QDir().mkpath(dir.filePath("images"));
    QStringList files;
    for (const char* name : {"astronaut.jpg", "chelsea.jpg", "coffee.jpg"}) {
        files.append(dir.filePath(QStringLiteral("images/") + name));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VELOSTRA_SAMPLES_DIR "/") + name, files.last()));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both runs share this folder, which is how the second one finds the token stored by the
    // first. It also keeps the user's own configuration out of the test.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("TMPDIR", dir.filePath("tmp"));
    // "listening " is 10 characters long, so mid(10) leaves the bare base URL.
    env.insert("VELOSTRA_FLICKR_BASE_URL", listening.mid(10));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    auto runHarness = [&](QByteArray& out) {
        QProcess harness;
        harness.setProcessEnvironment(env);
        harness.start(QStringLiteral(FLICKR_HARNESS),
                      QStringList{"--key", kKey, "--secret", kSecret, "--group", kGroup, "--setting",
                                  QStringLiteral(VELOSTRA_SOURCE_DIR "/data/factory/ColorFilter/Amber.f1s"),
                                  "--photoset", "Trip", "--timeout", "60"} +
                          files);
        // The wait is longer than the 60 seconds given to the harness as its own timeout, so the
        // harness can give up by itself and still have its output read.
        EXPECT_TRUE(harness.waitForFinished(90000));
        out = harness.readAllStandardOutput();
        return harness.exitCode();
    };

    QByteArray first;
    EXPECT_EQ(runHarness(first), 0) << first.constData();
    const QStringList out = Lines(first);
    EXPECT_EQ(Matching(out, "box Authorize for Flickr Access:").size(), 1);
    EXPECT_TRUE(out.contains("signed in: alice"));
    EXPECT_EQ(Matching(out, "uploaded "), (QStringList{"uploaded astronaut.jpg: 1001", "uploaded chelsea.jpg: 1002",
                                                       "uploaded coffee.jpg: 1003"}));
    EXPECT_TRUE(out.contains("bar: Done"));
    EXPECT_TRUE(out.contains("errors: 0"));
    EXPECT_TRUE(out.contains("temporary folder removed"));
    EXPECT_TRUE(QDir(dir.filePath("tmp")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).filter("velostra").isEmpty());

    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QStringList calls = Lines(logFile.readAll());
    // Comparing the whole list also proves that the set was created once. The primary photo is
    // 1001, the first one uploaded.
    EXPECT_EQ(Matching(calls, "flickr.photosets.create"),
              QStringList{"flickr.photosets.create oauth_consumer_key=* oauth_signature=* oauth_token=* "
                          "primary_photo_id=1001 title=Trip"});
    // Two calls for three photos: 1001 is already in the set as its primary photo. The group has
    // no such exception and takes three calls.
    EXPECT_EQ(Matching(calls, "flickr.photosets.addPhoto").size(), 2);
    EXPECT_EQ(Matching(calls, "flickr.groups.pools.add").size(), 3);

    // The token: one private file, and nowhere else under the configuration folder.
    const QString tokenFile = dir.filePath("config/Korvelline/Velostra 4/flickr-token");
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(tokenFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile tokenText(tokenFile);
    ASSERT_TRUE(tokenText.open(QIODevice::ReadOnly));
    const QByteArray token = tokenText.readLine().trimmed();
    // An empty token would be "contained" in any text and make the searches below meaningless.
    ASSERT_FALSE(token.isEmpty());
    // Hidden files and subfolders are searched too, so a copy of the token in a settings file
    // would be found wherever it lies.
    QDirIterator it(dir.filePath("config"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (path != tokenFile && f.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(f.readAll().contains(token)) << qPrintable(path);
        }
    }
    // The harness must not print the token either.
    EXPECT_FALSE(first.contains(token));

    // A second run asks nothing and checks the token alone.
    logFile.close();
    // With the old log gone, the lines read below belong to the second run alone.
    QFile::remove(log);
    QByteArray second;
    EXPECT_EQ(runHarness(second), 0) << second.constData();
    EXPECT_TRUE(Matching(Lines(second), "box ").isEmpty()) << second.constData();
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QStringList again = Lines(logFile.readAll());
    ASSERT_FALSE(again.isEmpty());
    // The stored token is checked before anything else is asked of the service.
    EXPECT_TRUE(again[0].startsWith("flickr.auth.oauth.checkToken"));
    EXPECT_TRUE(Matching(again, "request_token").isEmpty());
    EXPECT_TRUE(Matching(again, "access_token").isEmpty());
    EXPECT_TRUE(Matching(again, "flickr.photosets.create").isEmpty()); // "Trip" exists now

    server.kill();
    server.waitForFinished(5000);
}

TEST(HarnessTest, AnUploadEndedBySignalLeavesNoRenderedPhotoBehind)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // This service lives in the test's own process, unlike the one above, so it can answer
        // just while the event loop here runs. That is why the wait for the upload uses WaitFor()
        // and not a blocking QProcess call.
        FakeFlickrServer service(ServerOptions());
        ASSERT_TRUE(service.Listen());
        service.SilenceMethod("upload"); // the photo goes up; no answer ever comes
        bool uploading = false;
        // The flag stays set once an upload has been seen, whatever is called afterwards.
        QObject::connect(&service, &FakeFlickrServer::called, &service,
                         [&uploading](const QString& line) { uploading = uploading || line.startsWith("upload "); });
        QDir().mkpath(dir.filePath("tmp"));
        const QString photo = dir.filePath("chelsea.jpg");
        ASSERT_TRUE(QFile::copy(QStringLiteral(VELOSTRA_SAMPLES_DIR "/chelsea.jpg"), photo));

        QProcess harness;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("TMPDIR", dir.filePath("tmp"));
        env.insert("VELOSTRA_FLICKR_BASE_URL", service.BaseUrl());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        harness.setProcessEnvironment(env);
        // The modifier runs in the child between fork and exec, where little more than plain
        // system calls may be made. The limit survives the exec and so holds for the harness.
        harness.setChildProcessModifier([] {
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none); // SIGQUIT writes no core file
        });
        QByteArray out;
        QObject::connect(&harness, &QProcess::readyReadStandardOutput, &harness,
                         [&] { out += harness.readAllStandardOutput(); });
        harness.start(QStringLiteral(FLICKR_HARNESS),
                      {"--key", kKey, "--secret", kSecret, "--group", kGroup, "--setting",
                       QStringLiteral(VELOSTRA_SOURCE_DIR "/data/factory/ColorFilter/Amber.f1s"), photo});
        // A harness that dies early ends the wait too, and the next check then fails with its
        // output instead of after the full bound.
        ASSERT_TRUE(WaitFor([&] { return uploading || harness.state() == QProcess::NotRunning; })) << out.constData();
        ASSERT_TRUE(uploading) << out.constData();
        // "temporary folder: " is 18 characters long. If the line is absent, value(0) gives an
        // empty string, which the next check catches.
        const QString folder = Matching(Lines(out), "temporary folder: ").value(0).mid(18);
        ASSERT_FALSE(folder.isEmpty()) << out.constData();
        // Seeing the rendered photo here gives the later check its meaning: the folder was in use
        // when the signal came.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1); // the photo being sent

        ::kill(pid_t(harness.processId()), signal);
        ASSERT_TRUE(harness.waitForFinished(60000));
        EXPECT_EQ(harness.exitStatus(), QProcess::CrashExit); // the signal still ends it
        // For a process ended by a signal, QProcess gives the signal's number as the exit code, 15
        // for SIGTERM. The harness therefore has to clean up and still die of the signal, not exit
        // normally.
        EXPECT_EQ(harness.exitCode(), signal);
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_TRUE(QDir(dir.filePath("tmp")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).filter("velostra").isEmpty());
    }
}
