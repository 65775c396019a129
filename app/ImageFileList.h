#pragma once
// The editor's images are files, each listed once however its path is written:
// relative or absolute, with "." or "..", doubled slashes, or through a symbolic
// link. A batch renders every listed image over its file, so a file listed twice
// would get the look laid over itself.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class IHostAdapter;

// The name of the file a path leads to: the canonical path of a file that exists,
// else the path made absolute and clean.
QString ImageFileIdentity(const QString& path);

struct ImageFileMerge
{
    // The paths of files not held yet, each file once (its first spelling), in order.
    QStringList added;
    // The held images that the paths name again, each once, in order of mention.
    QList<int> alreadyHeld;
};

// Splits paths into files new to the held images (id, path) and images held already.
ImageFileMerge MergeImageFiles(const QList<QPair<int, QString>>& held, const QStringList& paths);

// Adds the files among paths that the host does not hold yet (IHostAdapter::AddFiles,
// which also runs for an empty list of paths, as a start without files does).
ImageFileMerge AddImageFilesOnce(IHostAdapter& host, const QStringList& paths);
