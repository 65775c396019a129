// The velostra program as users run it: real processes, offscreen, each test with
// its own user data and configuration folders and the factory settings of the build.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>

#include "app/ExitCodes.h"
#include "app/FactoryLibrary.h"
#include "app/SingleInstance.h"
#include "ipc/Proxy.h"
#include "platform/SafeFileReplace.h"
#include "platform/SharedMemory.h"
#include "standalone/ImageIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The plug-in's channel, as the plug-in makes it before it starts the application.
struct PluginChannel
{
    explicit PluginChannel(const std::string& id)
        : channel("klipcreq" + id + std::to_string(getpid()), "klipcrsp" + id + std::to_string(getpid()), true)
    {
    }
    ProxyChannel channel;
};

// Shared objects in /dev/shm whose names carry the channel id.
int ChannelObjectsLeft(const std::string& id)
{
    int count = 0;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            count += std::string(e->d_name).find(id) != std::string::npos ? 1 : 0;
        closedir(d);
    }
    return count;
}

struct Outcome
{
    int exitCode = -1000;
    QString out;
    QString err;
};

class AppProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The shared objects of the editors this test started stay behind them (that is
    // what the liveness lock is for); the test's own are removed here.
    void TearDown() override
    {
        const QByteArray previous = qgetenv("VELOSTRA_USERDATA_DIR");
        qputenv("VELOSTRA_USERDATA_DIR", dir.filePath(QStringLiteral("user")).toLocal8Bit());
        const std::string key = InstanceChannel::DefaultKey().toStdString();
        if (previous.isNull())
            qunsetenv("VELOSTRA_USERDATA_DIR");
        else
            qputenv("VELOSTRA_USERDATA_DIR", previous);
        SharedSegment::Remove(key + ".list");
        SharedMutex::Remove(key + ".lock");
        SharedMutex::Remove(key + ".owner");
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELOSTRA_USERDATA_DIR"), dir.filePath(QStringLiteral("user")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("VELOSTRA_APPDATA_DIR"), appData);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velostra.diagnostics=true"));
        for (const QString& name : unset)
            env.remove(name);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    std::unique_ptr<QProcess> Start(const QStringList& arguments,
                                    const QString& program = QStringLiteral(VELOSTRA_APP_BINARY)) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(Environment());
        process->setWorkingDirectory(dir.path());
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    Outcome Run(const QStringList& arguments, int timeoutMs = 120000,
                const QString& program = QStringLiteral(VELOSTRA_APP_BINARY)) const
    {
        auto process = Start(arguments, program);
        Outcome outcome;
        if (!process->waitForFinished(timeoutMs)) {
            process->kill();
            process->waitForFinished();
            ADD_FAILURE() << "velostra did not end: " << arguments.join(' ').toStdString();
            return outcome;
        }
        outcome.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -999;
        outcome.out = QString::fromLocal8Bit(process->readAllStandardOutput());
        outcome.err = QString::fromLocal8Bit(process->readAllStandardError());
        return outcome;
    }

    // Runs the program with arguments that may hold any bytes: each is a printf format
    // ("caf\\351.jpg" gives the Latin-1 name), which the shell turns into the
    // argument (QProcess would hand every argument over as UTF-8).
    Outcome RunWithBytes(const QStringList& formats) const
    {
        // Each format after an "x", so that none is taken for an option of printf.
        QString script = QStringLiteral("set --;");
        for (const QString& format : formats)
            script += QStringLiteral(" a=$(printf 'x%1'); set -- \"$@\" \"${a#x}\";").arg(format);
        script += QStringLiteral(" exec \"$0\" \"$@\"");
        return Run({QStringLiteral("-c"), script, QStringLiteral(VELOSTRA_APP_BINARY)}, 120000,
                   QStringLiteral("/bin/sh"));
    }

    // The names of files in a folder of the test's folder (those with a suffix: not
    // the folders the runs make), as bytes.
    QSet<QByteArray> NamesIn(const QByteArray& folder) const
    {
        QSet<QByteArray> names;
        if (DIR* d = ::opendir((QFile::encodeName(dir.path()) + '/' + folder).constData())) {
            while (const dirent* entry = ::readdir(d))
                if (entry->d_name[0] != '.' && std::strchr(entry->d_name, '.'))
                    names.insert(entry->d_name);
            ::closedir(d);
        }
        return names;
    }

    // A copy of a bundled sample under a name of any bytes; answers its path as bytes.
    QByteArray SampleAs(const char* sample, const QByteArray& name) const
    {
        const QByteArray target = QFile::encodeName(dir.path()) + '/' + name;
        QFile source(QStringLiteral(VELOSTRA_SOURCE_DIR "/data/samples/") + QLatin1String(sample));
        EXPECT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const int fd = ::open(target.constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
        return target;
    }

    static QByteArray HashOf(const QByteArray& path)
    {
        QByteArray bytes;
        const int fd = ::open(path.constData(), O_RDONLY);
        if (fd < 0)
            return {};
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        ::close(fd);
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }

    // A copy of a bundled sample photograph in the test's folder.
    QString Sample(const char* sample, const QString& as) const
    {
        const QString target = dir.filePath(as);
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(QStringLiteral(VELOSTRA_SOURCE_DIR "/data/samples/") + QLatin1String(sample), target));
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }

    static QByteArray Hash(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }

    // Waits until the process has written text to the channel; seen collects what
    // it wrote there meanwhile.
    static bool WaitFor(QProcess& process, QProcess::ProcessChannel channel, const QString& text, QString& seen,
                        int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            process.waitForReadyRead(100);
            seen += QString::fromLocal8Bit(channel == QProcess::StandardError ? process.readAllStandardError()
                                                                              : process.readAllStandardOutput());
            if (seen.contains(text))
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    static bool WaitForError(QProcess& process, const QString& text, QString& seen)
    {
        return WaitFor(process, QProcess::StandardError, text, seen);
    }
    static bool WaitForOutput(QProcess& process, const QString& text, QString& seen)
    {
        return WaitFor(process, QProcess::StandardOutput, text, seen);
    }

    QTemporaryDir dir;
    QString appData = QStringLiteral(VELOSTRA_FACTORY_BUILD_DIR);
    QStringList unset; // variables the program is started without
    QMap<QString, QString> extra; // and variables it is started with
};

} // namespace

TEST_F(AppProcessTest, NoUiRendersEveryFileWithTheOneSetting)
{
    const QString a = Sample("coffee.jpg", QStringLiteral("a.jpg"));
    const QString b = Sample("chelsea.jpg", QStringLiteral("b.jpg"));
    const QByteArray before = Hash(b);
    const Outcome batch = Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory|Color|Cool Slide"),
                               QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    ASSERT_EQ(batch.exitCode, kExitOk) << batch.err.toStdString();
    EXPECT_TRUE(batch.out.contains(QStringLiteral("wrote ") + b)) << batch.out.toStdString();
    EXPECT_NE(Hash(b), before);

    // The second file got the setting: it is what a run of that file alone gives
    // (the look has no grain, so renders repeat exactly), and not the neutral render.
    const QString alone = Sample("chelsea.jpg", QStringLiteral("alone.jpg"));
    ASSERT_EQ(Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory|Color|Cool Slide"), alone}).exitCode, kExitOk);
    EXPECT_EQ(Hash(alone), Hash(b));
    const QString neutral = Sample("chelsea.jpg", QStringLiteral("neutral.jpg"));
    ASSERT_EQ(Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory||Neutral"), neutral}).exitCode, kExitOk);
    EXPECT_NE(Hash(neutral), Hash(b));
}

// The same file under three spellings is one image: rendered once, not the look laid
// over itself three times.
TEST_F(AppProcessTest, NoUiRendersAFileNamedSeveralTimesOnce)
{
    const QString a = Sample("chelsea.jpg", QStringLiteral("a.jpg"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    const Outcome batch = Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory|Color|Cool Slide"),
                               QStringLiteral("a.jpg"), QStringLiteral("./a.jpg"), QStringLiteral("sub/../a.jpg")});
    ASSERT_EQ(batch.exitCode, kExitOk) << batch.err.toStdString();
    EXPECT_EQ(batch.out.count(QStringLiteral("wrote ")), 1) << batch.out.toStdString();
    const QString once = Sample("chelsea.jpg", QStringLiteral("once.jpg"));
    ASSERT_EQ(Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory|Color|Cool Slide"), once}).exitCode, kExitOk);
    EXPECT_EQ(Hash(a), Hash(once));
}

// After OK the progress box is up from the batch's start until the run has released
// its images, the last thing before the program ends: never a wait with nothing on
// screen.
TEST_F(AppProcessTest, TheBatchProgressStaysUpUntilTheRunHasEnded)
{
    const QString a = Sample("coffee.jpg", QStringLiteral("a.jpg"));
    const QString b = Sample("chelsea.jpg", QStringLiteral("b.jpg"));
    extra.insert(QStringLiteral("VELOSTRA_TEST_CLOSE_WINDOW"), QStringLiteral("ok:0"));
    const Outcome run = Run({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err.toStdString();
    QStringList steps;
    const QRegularExpression step(QStringLiteral("(batch|run ended): .*$"), QRegularExpression::MultilineOption);
    for (auto it = step.globalMatch(run.err); it.hasNext();)
        steps.append(it.next().captured(0));
    const QStringList expected = {QStringLiteral("batch: progress shown"), QStringLiteral("batch: wrote ") + a,
                                  QStringLiteral("batch: wrote ") + b, QStringLiteral("run ended: images released"),
                                  QStringLiteral("batch: progress closed")};
    EXPECT_EQ(steps, expected) << run.err.toStdString();
}

TEST_F(AppProcessTest, NoUiGivesSeveralSettingsToTheirFilesInOrder)
{
    const QString a = Sample("chelsea.jpg", QStringLiteral("a.jpg"));
    const QString b = Sample("chelsea.jpg", QStringLiteral("b.jpg"));
    ASSERT_EQ(Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory|Color|Cool Slide"),
                   QStringLiteral("-s:factory||Neutral"), a, b})
                  .exitCode,
              kExitOk);
    const QString cool = Sample("chelsea.jpg", QStringLiteral("cool.jpg"));
    const QString neutral = Sample("chelsea.jpg", QStringLiteral("neutral.jpg"));
    ASSERT_EQ(Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory|Color|Cool Slide"), cool}).exitCode, kExitOk);
    ASSERT_EQ(Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory||Neutral"), neutral}).exitCode, kExitOk);
    EXPECT_EQ(Hash(a), Hash(cool));
    EXPECT_EQ(Hash(b), Hash(neutral));
}

// "-s:factory|<category>|<name>" finds a look of every category of the library, the
// ones with texture layers among them, and each renders its own file.
TEST_F(AppProcessTest, NoUiRendersALookOfEveryFactoryCategory)
{
    QStringList settings, files;
    QSet<QString> categories;
    for (const QString& look : FactoryLookNames()) {
        const QString category = look.section(QLatin1Char('|'), 1, 1);
        if (categories.contains(category))
            continue;
        categories.insert(category);
        settings.append(QStringLiteral("-s:") + look);
        files.append(Sample("chelsea.jpg", QStringLiteral("look%1.jpg").arg(files.size())));
    }
    for (const char* textured : {"factory|Color Street|35mm Frame", "factory|B&W Toned|Cyanotype"}) {
        settings.append(QStringLiteral("-s:") + QLatin1String(textured));
        files.append(Sample("chelsea.jpg", QStringLiteral("look%1.jpg").arg(files.size())));
    }
    ASSERT_GE(categories.size(), 10);
    const QByteArray before = Hash(files.first());
    const Outcome outcome = Run(QStringList{QStringLiteral("-no-ui")} + settings + files);
    ASSERT_EQ(outcome.exitCode, kExitOk) << outcome.err.toStdString();
    for (const QString& file : files)
        EXPECT_NE(Hash(file), before) << file.toStdString();
}

namespace {

int g_renameMoment = -1;

// A writer killed outright between naming its new image and the rename: it tells the
// test it is there, and waits for its end.
void KilledAtTheRename(const std::string&)
{
    (void)!::write(g_renameMoment, "r", 1);
    for (;;)
        ::pause();
}

} // namespace

// A folder run takes none of the image writer's temporary files for a photograph: the
// one a killed writer left is removed, one another writer is still at work on stays,
// and a photograph whose name only looks like one is rendered.
TEST_F(AppProcessTest, AFolderRunPassesOverTemporaryFilesAndRemovesWhatAKilledWriterLeft)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("shots")));
    const QString photo = Sample("coffee.jpg", QStringLiteral("shots/a.jpg"));
    const QString lookalike = Sample("chelsea.jpg", QStringLiteral("shots/korvel_tmp_image_final_4242.jpg"));
    const QString busy = Sample("chelsea.jpg", QStringLiteral("shots/korvel_tmp_image_final_424242.jpg"));
    const int busyFd = ::open(QFile::encodeName(busy).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);
    const QByteArray photoBefore = Hash(photo), busyBefore = Hash(busy);

    int moment[2];
    ASSERT_EQ(::pipe(moment), 0);
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        g_renameMoment = moment[1];
        safefile::SetBeforeRenameHook(KilledAtTheRename);
        ImageIO io;
        io.WriteImage(QString(), photo, ParameterMap(), std::make_shared<KLImageBuffer>(KLRect(0, 0, 16, 16), 1, 3),
                      0.9f);
        ::_exit(1);
    }
    ::close(moment[1]);
    char reached = 0;
    EXPECT_EQ(::read(moment[0], &reached, 1), 1);
    ::close(moment[0]);
    ::kill(writer, SIGKILL);
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
    QStringList left = QDir(dir.filePath(QStringLiteral("shots")))
                           .entryList({QStringLiteral("korvel_tmp_image_final_??????.jpg")}, QDir::Files);
    left.removeAll(QFileInfo(busy).fileName());
    ASSERT_EQ(left.size(), 1) << "the killed writer's new image";
    const QString leftover = dir.filePath(QStringLiteral("shots/") + left[0]);
    EXPECT_EQ(Hash(photo), photoBefore);

    const Outcome run = Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory||Neutral"), QStringLiteral("shots")});
    ::close(busyFd);
    ASSERT_EQ(run.exitCode, kExitOk) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("wrote ") + photo)) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("wrote ") + lookalike)) << run.out.toStdString();
    EXPECT_EQ(run.out.count(QStringLiteral("wrote ")), 2) << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_EQ(Hash(busy), busyBefore);
}

TEST_F(AppProcessTest, NoUiFailuresGiveTheirExitCodesAndTouchNothing)
{
    struct Case
    {
        const char* name;
        QStringList arguments; // "a.jpg" and "b.jpg" are fresh copies of samples
        int exitCode;
        const char* message;   // part of standard error
        bool filesTouched = false;
    };
    const QList<Case> cases = {
        {"a setting that does not exist", {"-no-ui", "-s:factory|Color|No Such Look", "a.jpg", "b.jpg"},
         kExitSettingFailed, "cannot read the setting"},
        {"a user setting that does not exist", {"-no-ui", "-s:user||Mine", "a.jpg"}, kExitSettingFailed,
         "cannot read the setting"},
        {"a malformed setting", {"-no-ui", "-s:factory|Cool Slide", "a.jpg"}, kExitSettingFailed, "names no setting"},
        {"no setting", {"-no-ui", "a.jpg"}, kExitSettingFailed, "needs the setting"},
        {"one of two settings missing",
         {"-no-ui", "-s:factory|Color|Cool Slide", "-s:factory|Color|Nope", "a.jpg", "b.jpg"}, kExitSettingFailed,
         "cannot read the setting"},
        {"a path to nothing", {"-no-ui", "-s:factory||Neutral", "a.jpg", "missing.jpg"}, kExitUsage,
         "no such file"},
        {"only files of other formats", {"-no-ui", "-s:factory||Neutral", "notes.png"}, kExitUsage,
         "wrong file format"},
        {"a file of another format beside a good one", {"-no-ui", "-s:factory||Neutral", "notes.png", "a.jpg"},
         kExitFilesFailed, "wrong file format", true},
        {"settings and files that do not pair up", {"-no-ui", "-s:factory||Neutral", "-s:factory||Neutral", "a.jpg"},
         kExitUsage, "settings given for"},
        {"server without process id", {"-server:77"}, kExitUsage, "-clientpid:"},
        {"process id without server", {"-clientpid:77"}, kExitUsage, "-server:"},
        // A plug-in's start never waits at a box, also when its options are broken.
        {"an empty channel id", {"-server:", "-clientpid:77"}, kExitUsage, "channel id"},
        {"a process id that is no number", {"-clientpid:x1", "-server:77"}, kExitUsage, "process id"},
        {"a file that cannot be read", {"-no-ui", "-s:factory||Neutral", "broken.jpg", "a.jpg"}, kExitFilesFailed,
         "broken.jpg", true},
        {"a file that is not there", {"-no-ui", "-s:factory||Neutral", "-f:gone.jpg", "a.jpg"}, kExitFilesFailed,
         "gone.jpg", true},
        // Rendered while it decodes: the damage only shows once the render has begun.
        {"a JPEG cut off in its scan", {"-no-ui", "-s:factory|Color|Cool Slide", "cut.jpg", "a.jpg"},
         kExitFilesFailed, "Unable to load", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString a = Sample("coffee.jpg", QStringLiteral("a.jpg"));
        const QString b = Sample("rocket.jpg", QStringLiteral("b.jpg"));
        {
            QFile broken(dir.filePath(QStringLiteral("broken.jpg")));
            ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
            broken.write("this is no JPEG file");
            QFile png(dir.filePath(QStringLiteral("notes.png")));
            ASSERT_TRUE(png.open(QIODevice::WriteOnly));
            png.write("not an image either");
            QFile whole(b), cut(dir.filePath(QStringLiteral("cut.jpg")));
            ASSERT_TRUE(whole.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
            const QByteArray bytes = whole.readAll();
            cut.write(bytes.left(bytes.size() * 3 / 5));
        }
        const QByteArray hashA = Hash(a), hashB = Hash(b), hashBroken = Hash(dir.filePath("broken.jpg"));
        const QByteArray hashCut = Hash(dir.filePath("cut.jpg"));
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QLatin1String(c.message))) << outcome.err.toStdString();
        EXPECT_EQ(Hash(dir.filePath("broken.jpg")), hashBroken);
        EXPECT_EQ(Hash(dir.filePath("cut.jpg")), hashCut);
        EXPECT_EQ(Hash(b), hashB);
        if (c.filesTouched)
            EXPECT_NE(Hash(a), hashA) << "the good file is still rendered";
        else
            EXPECT_EQ(Hash(a), hashA);
    }
}

TEST_F(AppProcessTest, NoUiFileThatCannotBeWrittenFailsTheRunAndTheOthersAreStillRendered)
{
    const QString locked = Sample("coffee.jpg", QStringLiteral("locked.jpg"));
    const QString open = Sample("rocket.jpg", QStringLiteral("open.jpg"));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QByteArray lockedBefore = Hash(locked), openBefore = Hash(open);
    const Outcome outcome = Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory|Color|Cool Slide"), locked, open});
    EXPECT_EQ(outcome.exitCode, kExitFilesFailed) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("locked.jpg"))) << outcome.err.toStdString();
    EXPECT_EQ(Hash(locked), lockedBefore);
    EXPECT_NE(Hash(open), openBefore);
}

TEST_F(AppProcessTest, NoUiRendersOnAMachineWithoutADisplay)
{
    unset = {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")};
    const QString a = Sample("coffee.jpg", QStringLiteral("a.jpg"));
    const QByteArray before = Hash(a);
    const Outcome outcome = Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory|Color|Cool Slide"), a});
    EXPECT_EQ(outcome.exitCode, kExitOk) << outcome.err.toStdString();
    EXPECT_NE(Hash(a), before);
}

TEST_F(AppProcessTest, WindowStartWithAPathToNothingWhereNoBoxCanShowEndsWithItsReason)
{
    // With a display the reason is a box; offscreen (or without a display) nobody
    // could click it, so it goes to standard error and the start ends.
    Sample("coffee.jpg", QStringLiteral("a.jpg"));
    const Outcome outcome = Run({QStringLiteral("a.jpg"), QStringLiteral("missing.jpg")}, 30000);
    EXPECT_EQ(outcome.exitCode, kExitUsage);
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("missing.jpg: no such file"))) << outcome.err.toStdString();
    EXPECT_FALSE(outcome.err.contains(QStringLiteral("error box shown"))) << outcome.err.toStdString();
}

TEST_F(AppProcessTest, NoUiRendersPhotosWhoseNamesAreNoUtf8InPlace)
{
    // Latin-1 names as an old card holds them: given bare, with -f:, and in a folder
    // (also in a sub-folder of the same kind); each is written over the same bytes,
    // named printably, and nothing else appears beside it.
    ASSERT_EQ(::mkdir((QFile::encodeName(dir.path()) + "/f\xEAte").constData(), 0755), 0);
    ASSERT_EQ(::mkdir((QFile::encodeName(dir.path()) + "/f\xEAte/\xE9t\xE9").constData(), 0755), 0);
    const struct
    {
        const char* name;
        QStringList arguments;
        QList<QByteArray> photos; // below the test's folder
        QStringList printed;
    } cases[] = {
        {"bare", {"caf\\351.jpg"}, {"caf\xE9.jpg"}, {"/caf\\xE9.jpg"}},
        {"-f:", {"-f:caf\\351.jpg"}, {"caf\xE9.jpg"}, {"/caf\\xE9.jpg"}},
        {"folder", {"f\\352te"}, {"f\xEAte/No\xEBl.jpg", "f\xEAte/\xE9t\xE9/plage.JPG"},
         {"/f\\xEAte/No\\xEBl.jpg", "/f\\xEAte/\\xE9t\\xE9/plage.JPG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> paths, before;
        for (const QByteArray& photo : c.photos) {
            paths.append(SampleAs("coffee.jpg", photo));
            before.append(HashOf(paths.last()));
        }
        const QSet<QByteArray> namesBefore = NamesIn("f\xEAte") + NamesIn("");
        const Outcome outcome = RunWithBytes(
            QStringList{QStringLiteral("-no-ui"), QStringLiteral("-s:factory|Color|Cool Slide")} + c.arguments);
        ASSERT_EQ(outcome.exitCode, kExitOk) << outcome.err.toStdString();
        for (qsizetype i = 0; i < paths.size(); ++i) {
            EXPECT_NE(HashOf(paths[i]), before[i]) << c.photos[i].toStdString();
            EXPECT_TRUE(outcome.out.contains(QStringLiteral("wrote ") + dir.path() + c.printed[i]))
                << outcome.out.toStdString();
        }
        EXPECT_EQ(NamesIn("f\xEAte") + NamesIn(""), namesBefore);
    }

    // A name of that kind that leads nowhere is named printably.
    const Outcome missing = RunWithBytes({QStringLiteral("-no-ui"), QStringLiteral("-s:factory|Color|Cool Slide"),
                                          QStringLiteral("gone\\351.jpg")});
    EXPECT_EQ(missing.exitCode, kExitUsage);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("gone\\xE9.jpg: no such file or folder")))
        << missing.err.toStdString();
}

TEST_F(AppProcessTest, NoUiPhotoWithAnXmpPacketNoParserTakesComesBackUprightWithOneWarning)
{
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("exiv2")).isEmpty())
        GTEST_SKIP() << "exiftool or exiv2 missing";
    const QString photo = Sample("coffee.jpg", QStringLiteral("photo.jpg"));
    QProcess tool;
    tool.start(QStringLiteral("exiftool"), {"-q", "-overwrite_original", "-Make=VelostraCam", "-Orientation#=6",
                                            "-IPTC:Keywords=harbour", photo});
    ASSERT_TRUE(tool.waitForFinished(60000) && tool.exitCode() == 0);
    // A property given twice, as a common photo manager writes it.
    const QByteArray packet = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                              "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                              "xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'><photoshop:City>Porto</photoshop:City>"
                              "<photoshop:City>Porto</photoshop:City></rdf:Description></rdf:RDF></x:xmpmeta>"
                              "<?xpacket end='w'?>";
    QByteArray segment = QByteArray("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
    const int length = int(segment.size()) + 2;
    segment.prepend(char(length & 0xFF)).prepend(char(length >> 8)).prepend(char(0xE1)).prepend(char(0xFF));
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes.insert(2, segment);
    file.seek(0);
    file.write(bytes);
    file.close();

    const Outcome outcome = Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory||Neutral"), photo});
    EXPECT_EQ(outcome.exitCode, kExitOk) << outcome.err.toStdString();
    const QStringList warnings = outcome.err.split('\n').filter(QStringLiteral("warning:"));
    ASSERT_EQ(warnings.size(), 1) << outcome.err.toStdString();
    EXPECT_TRUE(warnings[0].contains(photo)) << warnings[0].toStdString();
    QProcess exiv2;
    exiv2.start(QStringLiteral("exiv2"), {"-Pkv", "-K", "Exif.Image.Orientation", "-K", "Exif.Image.Make", photo});
    ASSERT_TRUE(exiv2.waitForFinished(60000));
    const QString items = QString::fromUtf8(exiv2.readAllStandardOutput());
    EXPECT_TRUE(items.contains(QRegularExpression("Exif.Image.Orientation +1"))) << items.toStdString();
    EXPECT_TRUE(items.contains(QStringLiteral("VelostraCam"))) << items.toStdString();
}

TEST_F(AppProcessTest, HelpAndVersionAnswerOnStandardOutputWithoutAWindow)
{
    unset = {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")};
    const struct
    {
        const char* option;
        const char* text;
    } cases[] = {{"--help", "usage: velostra"}, {"-h", "usage: velostra"}, {"--version", "Velostra 4 4.0.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const Outcome outcome = Run({QString::fromLatin1(c.option)}, 30000);
        EXPECT_EQ(outcome.exitCode, kExitOk) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.contains(QLatin1String(c.text))) << outcome.out.toStdString();
    }
}

TEST_F(AppProcessTest, ASettingThatCannotBeUsedIsRefusedWithItsReasonBeforeAnyFile)
{
    // A factory folder of our own: the build's settings and two that cannot be used.
    const QString factory = dir.filePath(QStringLiteral("factory/Korvelline/Velostra 4/Velostra"));
    ASSERT_TRUE(QDir().mkpath(factory));
    for (const QString& name : QDir(appData + "/Korvelline/Velostra 4/Velostra").entryList(QDir::Files))
        QFile::copy(appData + "/Korvelline/Velostra 4/Velostra/" + name, factory + "/" + name);
    QFile neutral(factory + "/Neutral.f1s");
    ASSERT_TRUE(neutral.open(QIODevice::ReadOnly));
    const QByteArray text = neutral.readAll();
    QByteArray odd = text;
    // 'FiMO' = 'v4xx', a mode no pipeline renders
    ASSERT_TRUE(odd.contains("<param keyid=\"1181306191\">1983144806</param>"));  // 'v4cf'
    odd.replace("<param keyid=\"1181306191\">1983144806</param>", "<param keyid=\"1181306191\">1983150200</param>");
    {
        QFile out(factory + "/Odd.f1s");
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(odd);
        QFile cut(factory + "/Cut.f1s");
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(text.left(text.size() / 2));
    }
    appData = dir.filePath(QStringLiteral("factory"));
    const struct
    {
        const char* setting;
        const char* reason;
    } cases[] = {{"-s:factory||Odd", "its filter mode \"v4xx\" is unknown"},
                 {"-s:factory||Cut", "it is not well-formed XML"},
                 {"-s:factory||Gone", "No such file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const QString a = Sample("coffee.jpg", QStringLiteral("a.jpg"));
        const QByteArray before = Hash(a);
        const Outcome outcome = Run({QStringLiteral("-no-ui"), QString::fromUtf8(c.setting), a});
        EXPECT_EQ(outcome.exitCode, kExitSettingFailed);
        EXPECT_TRUE(outcome.err.contains(QLatin1String(c.reason))) << outcome.err.toStdString();
        // The names offered are the ones "-s:" takes.
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("\"-s:factory|Color|Cool Slide\""))) << outcome.err.toStdString();
        EXPECT_EQ(Hash(a), before);
    }
}

TEST_F(AppProcessTest, MissingFactoryFolderIsNamedAndRendersNothing)
{
    appData = dir.filePath(QStringLiteral("nowhere"));
    const QString a = Sample("coffee.jpg", QStringLiteral("a.jpg"));
    const QByteArray before = Hash(a);
    const Outcome outcome = Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory||Neutral"), a});
    EXPECT_EQ(outcome.exitCode, kExitSettingFailed);
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("factory settings folder"))) << outcome.err.toStdString();
    EXPECT_EQ(Hash(a), before);
}

TEST_F(AppProcessTest, ServerEndsOnceThePluginProcessIsGone)
{
    // The plug-in's part: a process that makes its channel and then only lives.
    const std::string id = "93" + std::to_string(getpid());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t plugin = fork();
    if (plugin == 0) {
        int code = 1;
        try {
            PluginChannel channel(id);
            (void)!write(ready[1], "r", 1);
            for (;;)
                pause();
        } catch (...) {
            code = 2;
        }
        _exit(code);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);

    auto server = Start({QStringLiteral("-server:") + QString::fromStdString(id),
                         QStringLiteral("-clientpid:") + QString::number(plugin)});
    EXPECT_FALSE(server->waitForFinished(1500)) << "the server waits while its plug-in lives";
    kill(plugin, SIGKILL);
    waitpid(plugin, nullptr, 0);
    ASSERT_TRUE(server->waitForFinished(10000));
    EXPECT_EQ(server->exitCode(), kExitOk);
    const QString err = QString::fromLocal8Bit(server->readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("An unexpected error has occurred.  The filter will now exit.")))
        << err.toStdString();
    // The server's own channel is gone with it, and so is the dead plug-in's.
    EXPECT_EQ(ChannelObjectsLeft(id), 0) << "objects of the run left in /dev/shm";
}

TEST_F(AppProcessTest, SecondStartHandsItsFilesToTheFirstAndAKilledFirstIsReplaced)
{
    Sample("coffee.jpg", QStringLiteral("a.jpg"));
    Sample("chelsea.jpg", QStringLiteral("b.jpg"));
    Sample("rocket.jpg", QStringLiteral("c.jpg"));

    auto first = Start({QStringLiteral("a.jpg")});
    QString firstErr, firstOut;
    ASSERT_TRUE(WaitForError(*first, QStringLiteral("this start is the running editor"), firstErr)) << firstErr.toStdString();
    ASSERT_TRUE(WaitForError(*first, QStringLiteral("editor window open"), firstErr)) << firstErr.toStdString();

    // A relative path arrives absolute: the editor runs elsewhere.
    const Outcome second = Run({QStringLiteral("b.jpg")}, 20000);
    EXPECT_EQ(second.exitCode, kExitOk) << second.err.toStdString();
    EXPECT_TRUE(second.out.contains(QStringLiteral("Handed 1 file(s)"))) << second.out.toStdString();
    EXPECT_TRUE(WaitForOutput(*first, QStringLiteral("Received 1 file(s) from another start: ") + dir.filePath("b.jpg"),
                              firstOut))
        << firstOut.toStdString();

    // Files the editor holds already, however written, are not added again.
    firstOut.clear();
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    const Outcome again = Run({QStringLiteral("./a.jpg"), QStringLiteral("sub/../b.jpg")}, 20000);
    EXPECT_EQ(again.exitCode, kExitOk) << again.err.toStdString();
    EXPECT_TRUE(WaitForOutput(*first, QStringLiteral("Open already: a.jpg, ") + dir.filePath("b.jpg"), firstOut))
        << firstOut.toStdString();

    // A start without files has nothing to hand over and ends.
    EXPECT_EQ(Run({}, 20000).exitCode, kExitOk);
    EXPECT_EQ(first->state(), QProcess::Running);

    // A run without a window renders its own files and posts nothing: the next
    // hand-over brings the editor that one file alone.
    const Outcome noUI = Run({QStringLiteral("-no-ui"), QStringLiteral("-s:factory||Neutral"), QStringLiteral("c.jpg")});
    EXPECT_EQ(noUI.exitCode, kExitOk) << noUI.err.toStdString();
    EXPECT_TRUE(noUI.out.contains(QStringLiteral("wrote"))) << noUI.out.toStdString();
    Sample("chelsea.jpg", QStringLiteral("d.jpg"));
    firstOut.clear();
    ASSERT_EQ(Run({QStringLiteral("d.jpg")}, 20000).exitCode, kExitOk);
    EXPECT_TRUE(WaitForOutput(*first, QStringLiteral("Received 1 file(s) from another start: ") + dir.filePath("d.jpg"),
                              firstOut))
        << firstOut.toStdString();

    // The first editor dies; its shared objects stay behind. The next start must see
    // that nobody serves them and open its own editor.
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    first->waitForFinished();
    auto third = Start({QStringLiteral("c.jpg")});
    QString thirdErr;
    EXPECT_TRUE(WaitForError(*third, QStringLiteral("this start is the running editor"), thirdErr)) << thirdErr.toStdString();
    EXPECT_TRUE(WaitForError(*third, QStringLiteral("editor window open"), thirdErr)) << thirdErr.toStdString();
    EXPECT_EQ(third->state(), QProcess::Running);
    third->terminate();
    third->waitForFinished(10000);
}

TEST_F(AppProcessTest, AWindowEndedByATerminationSignalLeavesNothingInTheSharedFolder)
{
    // Its shared objects in a folder of the test's own, standing in for the shared one.
    const QString shared = dir.filePath(QStringLiteral("shm"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    extra.insert(QStringLiteral("VELOSTRA_SHM_DIR"), shared);
    const auto namesIn = [&] { return QDir(shared).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot); };
    Sample("coffee.jpg", QStringLiteral("a.jpg"));

    struct Case
    {
        int signal;
        const char* moment; // what the window has written when the signal comes
    };
    for (const Case& c : {Case{SIGTERM, "editor window open"}, Case{SIGINT, "this start is the running editor"},
                          Case{SIGHUP, "editor window open"}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " after \"" + c.moment + "\"");
        auto window = Start({QStringLiteral("a.jpg")});
        QString err;
        ASSERT_TRUE(WaitForError(*window, QString::fromLatin1(c.moment), err)) << err.toStdString();
        // The list and its two locks are there by then.
        EXPECT_EQ(namesIn().size(), 3) << namesIn().join(' ').toStdString();
        ::kill(static_cast<pid_t>(window->processId()), c.signal);
        ASSERT_TRUE(window->waitForFinished(20000));
        EXPECT_EQ(window->exitStatus(), QProcess::CrashExit) << "ended by the signal";
        EXPECT_TRUE(namesIn().isEmpty()) << namesIn().join(' ').toStdString();
    }
}

TEST_F(AppProcessTest, AWindowEndedByASignalLeavesTheObjectsOfTheEditorThatReplacedThem)
{
    // The first editor's locks were removed and others made under the same names (as
    // a later start does once it finds the first gone): a signal to the first removes
    // its own list and leaves the new locks alone.
    const QString shared = dir.filePath(QStringLiteral("shm"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    extra.insert(QStringLiteral("VELOSTRA_SHM_DIR"), shared);
    Sample("coffee.jpg", QStringLiteral("a.jpg"));
    auto window = Start({QStringLiteral("a.jpg")});
    QString err;
    ASSERT_TRUE(WaitForError(*window, QStringLiteral("editor window open"), err)) << err.toStdString();
    const QStringList names = QDir(shared).entryList(QDir::Files | QDir::NoDotAndDotDot);
    ASSERT_EQ(names.size(), 3);
    QStringList replaced;
    for (const QString& name : names) {
        if (name.endsWith(QStringLiteral(".list")))
            continue;
        replaced.append(name);
        // Another object under the name: a new file of the same size and mode.
        const QString path = shared + '/' + name;
        const qint64 size = QFileInfo(path).size();
        ASSERT_TRUE(QFile::remove(path));
        QFile replacement(path);
        ASSERT_TRUE(replacement.open(QIODevice::WriteOnly));
        ASSERT_TRUE(replacement.resize(size));
        replacement.close();
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }
    ::kill(static_cast<pid_t>(window->processId()), SIGTERM);
    ASSERT_TRUE(window->waitForFinished(20000));
    ASSERT_EQ(replaced.size(), 2);
    EXPECT_EQ(QDir(shared).entryList(QDir::Files | QDir::NoDotAndDotDot).join(' ').toStdString(),
              replaced.join(' ').toStdString());
}
