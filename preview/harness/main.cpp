// velostra-preview: opens image files in the stand-alone host and shows them in the
// preview as the filter window wires it (zoom, split, navigator, strip), waits for
// the full-resolution pass, prints the geometry and the passes' times, and writes
// screenshots of the viewport, the navigator and the whole window.
//
//   velostra-preview [--size WxH] [--zoom fit|1:1|Z] [--center RX,RY] [--split 0-4]
//                    [--setting F.f1s] [--hover F.f1s] [--screenshot OUT.png]
//                    [--navigator-shot OUT.png] [--window-shot OUT.png] FILES...
#include <QApplication>
#include <QPixmap>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>

#include "filter/ApplicationInfo.h"
#include "effects/GeneralFilter.h"
#include "filter/SettingReader.h"
#include "platform/FloatEnvironment.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "preview/Preview.h"
#include "preview/PreviewWiring.h"
#include "preview/ThumbnailWidget.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

// Turns the command line into Options, loads the files into a stand-alone host behind one filter
// facade, and builds the preview window on that host. From app.exec() on, timers and signals drive
// the rest: a one-shot timer applies the asked zoom, centre, split and hover, the scene and the
// navigator set flags as their work ends, and finish() acts once those flags agree. The flags and
// lambdas are locals of main captured by reference, which holds because the event loop runs inside
// main.
struct Options
{
    QSize size{1600, 1000};
    QString zoom = QStringLiteral("fit");
    bool center = false;
    double cx = 0.5, cy = 0.5;
    int split = 0;
    QString setting, hover, screenshot, navigatorShot, windowShot;
    QStringList files;
};

// Returns 2 so that main can pass it straight on as the exit code; an unreadable image or setting
// and a failed save give 1.
int Usage(const char* message)
{
    std::fprintf(stderr, "velostra-preview: %s\n"
                         "usage: velostra-preview [--size WxH] [--zoom fit|1:1|Z] [--center RX,RY] [--split 0-4]\n"
                         "       [--setting F.f1s] [--hover F.f1s] [--screenshot OUT.png] [--navigator-shot OUT.png]\n"
                         "       [--window-shot OUT.png] FILES...\n",
                 message);
    return 2;
}

// Options and files may be mixed, and the last of a repeated option wins. On false, error holds
// the message and o may be partly filled.
bool Parse(const QStringList& args, Options& o, QString& error)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Advances the loop's own i, so the value is not read again as an option or a file: in
        // "--zoom 2 a.jpg" i goes from 1 to 2 here, and the loop goes on at 3. The reference a
        // still names the option for the error text.
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) {
                error = a + QStringLiteral(" needs a value");
                return false;
            }
            out = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--size")) {
            if (!value(v))
                return false;
            const QStringList wh = v.split(QLatin1Char('x'));
            // toInt() gives 0 for text that is no number, so the lower bound also turns away
            // "800x" and "axb".
            if (wh.size() != 2 || wh[0].toInt() < 16 || wh[1].toInt() < 16) {
                error = QStringLiteral("--size wants WxH");
                return false;
            }
            o.size = QSize(wh[0].toInt(), wh[1].toInt());
        } else if (a == QLatin1String("--zoom")) {
            if (!value(o.zoom))
                return false;
        } else if (a == QLatin1String("--center")) {
            if (!value(v))
                return false;
            const QStringList xy = v.split(QLatin1Char(','));
            // Both start false, so a wrong number of parts fails in the same way as a bad number.
            bool okx = false, oky = false;
            if (xy.size() == 2) {
                o.cx = xy[0].toDouble(&okx);
                o.cy = xy[1].toDouble(&oky);
            }
            if (!okx || !oky) {
                error = QStringLiteral("--center wants RX,RY");
                return false;
            }
            o.center = true;
        } else if (a == QLatin1String("--split")) {
            if (!value(v))
                return false;
            o.split = v.toInt();
            if (o.split < 0 || o.split > 4) {
                error = QStringLiteral("--split wants 0 to 4");
                return false;
            }
        } else if (a == QLatin1String("--setting")) {
            if (!value(o.setting))
                return false;
        } else if (a == QLatin1String("--hover")) {
            if (!value(o.hover))
                return false;
        } else if (a == QLatin1String("--screenshot")) {
            if (!value(o.screenshot))
                return false;
        } else if (a == QLatin1String("--navigator-shot")) {
            if (!value(o.navigatorShot))
                return false;
        } else if (a == QLatin1String("--window-shot")) {
            if (!value(o.windowShot))
                return false;
        } else if (a.startsWith(QLatin1String("--"))) {
            // This test must follow the known options, which start with "--" too. A word with a
            // single dash falls through and is taken as a file name.
            error = QStringLiteral("unknown option ") + a;
            return false;
        } else {
            o.files << a;
        }
    }
    if (o.files.isEmpty()) {
        error = QStringLiteral("no image files");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    EnableFlushToZero();
    // The raw arguments are scanned because the platform has to be chosen before QApplication
    // exists, while Parse runs after it. "--screenshot" has no dash before "shot", so the suffix
    // test misses it and it is compared whole.
    bool wantsShots = false;
    for (int i = 1; i < argc; ++i)
        wantsShots |= QByteArray(argv[i]).endsWith("-shot") || QByteArray(argv[i]) == "--screenshot";
    if (wantsShots && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A default QSettings finds its store by these two names, so they are set before the host and
    // the preview are made.
    QCoreApplication::setOrganizationName(GetOrganizationName());
    QCoreApplication::setApplicationName(GetApplicationName());

    Options o;
    QString error;
    if (!Parse(QCoreApplication::arguments(), o, error))
        return Usage(error.toLocal8Bit().constData());

    StandaloneHostAdapter host;
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    host.AddFiles(o.files);
    const QList<int> ids = host.GetImageIDs();
    // The empty test comes first because first() must not be called on an empty list.
    if (ids.isEmpty() || !host.SetCurrentImage(ids.first(), false)) {
        std::fprintf(stderr, "velostra-preview: cannot read %s\n%s\n", qPrintable(o.files.first()),
                     qPrintable(host.CollectedLoadFailures()));
        return 1;
    }
    if (!o.setting.isEmpty()) {
        // Read works on a copy, assigned back only when it succeeds.
        ParameterMap params = facade->GetParameters();
        if (!SettingReader::Read(o.setting, params)) {
            std::fprintf(stderr, "velostra-preview: cannot read the setting %s\n", qPrintable(o.setting));
            return 1;
        }
        facade->GetParameters() = params;
    }
    // The host takes parameters by image id, so each loaded image is given the same ones.
    for (int id : ids)
        host.SetParameters(id, facade->GetParameters());

    PreviewWiring wiring(&host);
    wiring.setWindowTitle(QStringLiteral("Velostra preview"));
    // The viewport is W x H inside the view's one-pixel frame.
    wiring.view->setFixedSize(o.size.width() + 2, o.size.height() + 2);
    wiring.FillStrip();
    wiring.show();

    // settled: the asked view has been applied. fullDone: a full pass has ended since then.
    // hoverDone starts true when no hover was asked, or finish() would wait for a render that
    // never comes.
    bool settled = false;
    bool fullDone = false;
    bool hoverDone = o.hover.isEmpty();
    bool finished = false;
    auto report = [&] {
        Preview* scene = wiring.scene;
        const QSize out = PreviewOutputSize();
        std::printf("image %dx%d zoom %g origin %d,%d\n", out.width(), out.height(), scene->Zoom(),
                    scene->DrawOrigin().x(), scene->DrawOrigin().y());
        std::printf("source %lld ms low %lld ms full %lld ms\n", (long long)scene->Renderer().LowResTile().FetchMs(),
                    (long long)scene->Renderer().LowResMs(), (long long)scene->Renderer().FullResMs());
        // Output to a pipe is buffered, and the window may stay open long after the report.
        std::fflush(stdout);
    };
    auto finish = [&] {
        // The calls come in no fixed order, so every condition is tested each time. The strip
        // counts only from two images on.
        if (finished || !settled || !fullDone || !hoverDone ||
            (host.GetImageCount() >= 2 && wiring.strip->PendingCount() > 0))
            return;
        // Set before the timer starts, so that the next poll cannot queue a second report.
        finished = true;
        // One more turn of the event loop, so the last pixmaps are on screen.
        QTimer::singleShot(20, [&] {
            report();
            if (o.screenshot.isEmpty() && o.navigatorShot.isEmpty() && o.windowShot.isEmpty())
                return; // stays open
            // A failed save sets the exit code, but the remaining shots are still tried.
            int rc = 0;
            if (!o.screenshot.isEmpty() && !wiring.view->viewport()->grab().save(o.screenshot))
                rc = 1;
            if (!o.navigatorShot.isEmpty() && !wiring.navigator->grab().save(o.navigatorShot))
                rc = 1;
            if (!o.windowShot.isEmpty() && !wiring.grab().save(o.windowShot))
                rc = 1;
            QCoreApplication::exit(rc);
        });
    };
    QObject::connect(wiring.scene, &Preview::PreviewProcessingDone, [&] {
        fullDone = true;
        finish();
    });
    QObject::connect(wiring.navigator, &ThumbnailWidget::settingRendered, [&](const QString&) {
        hoverDone = true;
        finish();
    });
    // Thumbnails arrive on the redraw ticks; the last one may come after the preview.
    QTimer poll;
    // Polling also covers settled, which is set below without a call to finish().
    QObject::connect(&poll, &QTimer::timeout, [&] { finish(); });
    poll.start(50);

    // After the view's first fit: the asked zoom, centre and split, then the hover.
    QTimer::singleShot(20, [&] {
        // A pass of the first fit may have ended already; it must not count for the asked view.
        fullDone = false;
        if (o.zoom == QLatin1String("1:1"))
            wiring.view->ZoomOneToOne();
        else if (o.zoom != QLatin1String("fit"))
            wiring.view->setZoomLevel(o.zoom.toDouble());
        // Comes after the zoom, so that the centre has the last word on the position.
        if (o.center)
            wiring.view->recenterView(o.cx, o.cy);
        wiring.splitBox->setCurrentIndex(o.split);
        wiring.navigator->NewImage();
        if (!o.hover.isEmpty())
            emit wiring.HoveringOverSetting(o.hover);
        // With the default options nothing above need change the view, so a restart is asked for
        // to get a pass that sets fullDone again.
        wiring.TriggerRedraw(RedrawRestart);
        settled = true;
    });
    const int rc = app.exec();
    GeneralFilter::Destroy(facade);
    return rc;
}
