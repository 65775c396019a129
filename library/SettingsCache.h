#pragma once
// The cache file of a settings list: one "setting" element per setting file the list
// shows, so the list can be shown at once at the next start. "factoryCache.xml" and
// "userCache.xml" both lie in the user settings folder. The document is UTF-8 XML,
// auto-formatted (four blanks a level):
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <cached>
//       <setting cat="..." name="..." desc="..." filterMode="1983146854" path="..."/>
//   </cached>
//
// in ascending (case-sensitive) file-name order; a list whose folder is missing gets
// an empty file (0 bytes).
#include <QString>
#include <QThread>

class SettingsTreeWidget;

// Writes the list's cache on its own thread; the list is its parent.
class CacheThread : public QThread
{
    Q_OBJECT

public:
    explicit CacheThread(SettingsTreeWidget* list);
    ~CacheThread() override;

protected:
    void run() override;

private:
    SettingsTreeWidget* list;
};

// The cache file of the list: user settings folder + "/userCache.xml" (user list) or
// "/factoryCache.xml" (factory list); empty when there is no user settings folder.
QString CacheFilePath(const SettingsTreeWidget* list);

// Scans the list's folder and writes its cache file through a temporary file that
// replaces the old cache only when complete. Safe on a worker thread: it reads only
// the list's kind and folders, never its items.
void WriteSettingsCache(const SettingsTreeWidget* list);

// The same for explicit folders (the list's kind, folder and filter name).
void WriteSettingsCache(const QString& cachePath, const QString& settingsFolder, const QString& filterFolderName);

// False when the cache file lists settings of another folder than this one (it was
// written for a program installed elsewhere, or another user folder): such a cache
// is not shown, the folder is scanned at once instead. An empty or unreadable cache
// counts as this folder's.
bool CacheListsFolder(const QString& cachePath, const QString& settingsFolder);

// How many folder scans WriteSettingsCache has run in this process.
int SettingsCacheScanCount();
