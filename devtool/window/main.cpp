// velostra-window: the velostra program (same command line, stand-alone and server
// runs) with a step driver that works the filter window from a file of steps.
#include <memory>

#include "WindowSteps.h"
#include "app/AppMain.h"
#include "flickr/UploadLauncher.h"
#include "window/WindowServices.h"

int main(int argc, char** argv)
{
    QStringList steps;
    if (!WindowSteps::ReadStepsFile(steps))
        return 5;
    InstallUploadDialog(GetWindowServices());
    std::unique_ptr<WindowSteps> driver;
    const int code = RunVelostra(argc, argv, [&](QApplication& application) {
        if (!steps.isEmpty())
            driver = std::make_unique<WindowSteps>(steps, &application);
    });
    driver.release(); // owned by the application object, gone with it
    return code;
}
