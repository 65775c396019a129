/*
 * Puts a callable into the window's services that builds a ToFlickrDialog on the stack and hands
 * it to the current prompt.
 */
#include "flickr/UploadLauncher.h"

#include "platform/prompt/Prompt.h"
#include "window/WindowServices.h"

void RunUploadDialog(QWidget* parent, const QList<int>& imageIds, const FlickrCredentials& credentials)
{
    ToFlickrDialog dialog(parent, imageIds, credentials);
    Prompt().RunDialog(dialog);
}

void InstallUploadDialog(WindowServices& services)
{
    services.runUpload = [](QWidget* parent, const QList<int>& imageIds) {
        RunUploadDialog(parent, imageIds, FlickrCredentials::FromBuild());
    };
}

void InstallUploadDialog(WindowServices& services, const FlickrCredentials& credentials)
{
    // Captured by copy, so the caller's credentials may go away before the upload is started.
    services.runUpload = [credentials](QWidget* parent, const QList<int>& imageIds) {
        RunUploadDialog(parent, imageIds, credentials);
    };
}
