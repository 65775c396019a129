#pragma once
// Texture file names come from setting files, presets and the plug-in channel, so
// they are outside input: a name may only pick a file inside the factory or the
// user "Textures" folder.
#include <QString>
#include <QStringList>

// The existing "Textures" folders, factory first; a missing settings folder adds
// nothing (never "/Textures").
QStringList TextureFolders();

// The absolute path of the texture file the layer names, or the empty text when the
// name is refused (empty, absolute, a drive or UNC name, a ".." component, a path
// that leaves the folder through a link) or no such file exists in either folder.
// The texture loader switches a layer off for an empty answer.
QString ResolveTextureFile(const QString& fileName);
