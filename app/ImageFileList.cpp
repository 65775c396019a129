/*
 * Compares files by identity instead of spelling: incoming paths are checked against those already
 * seen in the same call, then against the images the host holds. The split is computed without
 * touching the host, and only the new files are handed to it afterwards.
 */
#include "app/ImageFileList.h"

#include <QHash>
#include <QSet>

#include "hostlink/IHostAdapter.h"
#include "platform/FileNames.h"

QString ImageFileIdentity(const QString& path)
{
    // Through the name's own bytes: a name that is not UTF-8 leads to its file too.
    const QString canonical = CanonicalFilePath(path);
    return canonical.isEmpty() ? AbsoluteFilePath(path) : canonical;
}

ImageFileMerge MergeImageFiles(const QList<QPair<int, QString>>& held, const QStringList& paths)
{
    QHash<QString, int> heldIds;
    // When two held images lead to the same file, the later one replaces the earlier here, so its
    // id is the one reported.
    for (const auto& [id, path] : held)
        heldIds.insert(ImageFileIdentity(path), id);
    ImageFileMerge merge;
    QSet<QString> seen;
    for (const QString& path : paths) {
        const QString identity = ImageFileIdentity(path);
        if (seen.contains(identity))
            continue;
        seen.insert(identity);
        const auto it = heldIds.constFind(identity);
        if (it != heldIds.cend())
            merge.alreadyHeld.append(it.value());
        else
            merge.added.append(path);
    }
    return merge;
}

ImageFileMerge AddImageFilesOnce(IHostAdapter& host, const QStringList& paths)
{
    QList<QPair<int, QString>> held;
    for (int id : host.GetImageIDs())
        held.append({id, host.GetImageName(id)});
    const ImageFileMerge merge = MergeImageFiles(held, paths);
    // Paths that all turn out to be held leave the host uncalled.
    if (!merge.added.isEmpty() || paths.isEmpty())
        host.AddFiles(merge.added);
    return merge;
}
