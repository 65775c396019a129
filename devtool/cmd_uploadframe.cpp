// The plain filter window, the one frame that shows the upload button, on real files:
//
//   velostra-dev upload-frame [--shot FILE.png] [--toolbar-shot FILE.png] IMAGE...
//
// Builds the window over a stand-alone host with the images, waits for the strip's
// thumbnails (at most 60 s), prints the toolbar's buttons by tool tip ("bar: ...")
// and writes the screenshots; then selects every strip image, presses the upload
// button and prints the ids the upload dialog was handed ("upload: 1 2 3") before
// the dialog runs (without a screen it closes at once). The settings store is the
// program's own (its names, XDG_CONFIG_HOME).
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <cstdio>

#include "devtool/DevCommand.h"
#include "filter/ApplicationInfo.h"
#include "effects/GeneralFilter.h"
#include "flickr/UploadLauncher.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "filter/Filter.h"
#include "standalone/StandaloneHostAdapter.h"
#include "window/FilterWindow.h"
#include "window/StripThumbnails.h"
#include "window/WindowServices.h"

namespace {

void Print(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

class QuietStandaloneHost : public StandaloneHostAdapter
{
protected:
    void ShowWarning(const QString& text) override { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }
    void QuitApplication() override {}
};

void Spin(const std::function<bool()>& done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QEventLoop().processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

int RunUploadFrame(const DevCommandArgs& args)
{
    QString shot, toolbarShot;
    QStringList files;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool option = args[i] == "--shot" || args[i] == "--toolbar-shot";
        if (option && i + 1 >= args.size())
            throw DevUsageError{args[i] + " needs a file"};
        if (args[i] == "--shot")
            shot = QString::fromLocal8Bit(args[++i].c_str());
        else if (args[i] == "--toolbar-shot")
            toolbarShot = QString::fromLocal8Bit(args[++i].c_str());
        else
            files.append(QString::fromLocal8Bit(args[i].c_str()));
    }
    if (files.isEmpty())
        throw DevUsageError{"no image"};

    QCoreApplication::setOrganizationName(GetOrganizationName());
    QCoreApplication::setApplicationName(GetApplicationName());
    QuietStandaloneHost host;
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    host.AddFiles(files);
    ParameterMap defaults;
    facade->GetFilter()->FillDefaultParameters(defaults);
    for (int id : host.GetImageIDs())
        host.SetParameters(id, defaults);
    if (host.GetImageIDs().isEmpty()) {
        GeneralFilter::Destroy(facade);
        std::fprintf(stderr, "upload-frame: no image could be read\n");
        return 1;
    }
    host.SetCurrentImage(host.GetImageIDs().first(), false);

    WindowServices& services = GetWindowServices();
    InstallUploadDialog(services);
    const auto dialog = services.runUpload;
    services.runUpload = [dialog](QWidget* parent, const QList<int>& ids) {
        QStringList texts;
        for (int id : ids)
            texts.append(QString::number(id));
        Print(QStringLiteral("upload: ") + texts.join(QLatin1Char(' ')));
        dialog(parent, ids);
    };

    int code = 0;
    {
        FilterWindow window;
        window.InitializeUI();
        window.show();
        QApplication::setActiveWindow(&window);
        Spin([&] { return window.Strip() && window.Strip()->count() == int(host.GetImageIDs().size()); }, 5000);
        // Once shown and placed on its screen (the offscreen one is 800 x 600): as large
        // as a screen with room for the whole toolbar gives it.
        window.resize(1100, 720);
        Spin([&] { return window.Thumbnails() && window.Thumbnails()->ShownCount() == window.Strip()->count(); },
             60000);
        QStringList bar;
        auto* toolbar = window.findChild<QToolBar*>();
        for (QToolButton* button : toolbar ? toolbar->findChildren<QToolButton*>() : QList<QToolButton*>())
            if (!button->toolTip().isEmpty() && button->isVisibleTo(&window))
                bar.append(QLatin1Char('[') + button->toolTip() + QLatin1Char(']'));
        Print(QStringLiteral("bar: ") + bar.join(QLatin1Char(' ')));
        if (!shot.isEmpty() && !window.grab().save(shot))
            code = 1;
        if (toolbar && !toolbarShot.isEmpty() && !toolbar->grab().scaled(toolbar->size() * 2).save(toolbarShot))
            code = 1;
        auto* upload = window.findChild<QToolButton*>(QStringLiteral("uploadButton"));
        if (!upload) {
            Print(QStringLiteral("no upload button"));
            code = 1;
        } else {
            window.Strip()->SetAllSelected(true);
            upload->click();
        }
        window.close();
    }
    services.runUpload = nullptr;
    GeneralFilter::Destroy(facade);
    return code;
}

DevCommandRegistrar reg("upload-frame",
                        "upload-frame [--shot FILE.png] [--toolbar-shot FILE.png] IMAGE...   the plain filter "
                        "window with its upload button on the images",
                        &RunUploadFrame);

} // namespace
