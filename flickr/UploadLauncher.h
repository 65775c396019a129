#pragma once
// The filter window's upload button runs the upload dialog through the window's
// services; the program installs it there before it opens a window.
#include <QList>

#include "flickr/ToFlickrDialog.h"

class QWidget;
struct WindowServices;

// Builds the dialog for the images, runs it modally and destroys it.
void RunUploadDialog(QWidget* parent, const QList<int>& imageIds, const FlickrCredentials& credentials);

// The window's upload service runs the dialog with the build's credentials.
void InstallUploadDialog(WindowServices& services);
// The same with the given credentials (a stand-in service).
void InstallUploadDialog(WindowServices& services, const FlickrCredentials& credentials);
