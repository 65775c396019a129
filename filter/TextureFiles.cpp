/*
 * Resolves a texture name to a real file, or to empty text. ResolveTextureFile first rejects
 * unsuitable names by their text alone, then tries the folders from TextureFolders in order, so a
 * factory texture wins over a user one of the same name. Lastly it compares resolved paths.
 */
#include "filter/TextureFiles.h"

#include <QDir>
#include <QFileInfo>

#include "filter/ApplicationInfo.h"

namespace {

// Settings made on Windows name sub-folders with backslashes.
QString WithForwardSlashes(const QString& fileName)
{
    QString name = fileName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name;
}

bool IsAcceptableRelativeName(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    const QString name = WithForwardSlashes(fileName);
    // Absolute, rooted, "C:..." and "//server" names all point elsewhere.
    if (QDir::isAbsolutePath(name) || name.startsWith(QLatin1Char('/')) ||
        (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
        return false;
    // Whole components are compared, so "my..wood.png" passes while "a/../b.png" is refused.
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

QStringList TextureFolders()
{
    QStringList folders;
    for (const QString& base : {FactorySettingsFolder(), UserSettingsFolder()}) {
        if (base.isEmpty())
            continue;
        const QFileInfo textures(base + QLatin1String("/Textures"));
        // The canonical form is needed for the prefix test in ResolveTextureFile, which compares
        // it with another canonical path.
        if (textures.isDir())
            folders << textures.canonicalFilePath();
    }
    return folders;
}

QString ResolveTextureFile(const QString& fileName)
{
    if (!IsAcceptableRelativeName(fileName))
        return QString();
    const QString name = WithForwardSlashes(fileName);
    for (const QString& folder : TextureFolders()) {
        const QFileInfo candidate(folder + QLatin1Char('/') + name);
        if (!candidate.isFile())
            continue;
        // A link inside the folder must not lead out of it.
        const QString real = candidate.canonicalFilePath();
        // The added slash keeps a sibling folder such as "Textures2" from matching.
        if (real.startsWith(folder + QLatin1Char('/')))
            return real;
    }
    return QString();
}
