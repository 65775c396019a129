// The process entry of the application.
#include "app/AppMain.h"
#include "flickr/UploadLauncher.h"
#include "window/WindowServices.h"

int main(int argc, char** argv)
{
    // The upload dialog sits above the application library, so the program hands it
    // to the window here.
    InstallUploadDialog(GetWindowServices());
    return RunVelostra(argc, argv);
}
