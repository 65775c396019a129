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
#include <QByteArray>
#include <QString>
#include <QThread>
#include <utility>

class SettingsTreeWidget;

// Writes the list's cache on its own thread; the list is its parent.
class CacheThread : public QThread
{
    Q_OBJECT

public:
    explicit CacheThread(SettingsTreeWidget* list);
    ~CacheThread() override;

    // After a run: the scan, which the list shows whether or not the cache file could
    // take it. Read only once the run ended.
    QByteArray TakeDocument() { return std::exchange(document, QByteArray()); }

protected:
    void run() override;

private:
    SettingsTreeWidget* list;
    QByteArray document;
};

// The cache file of the list: user settings folder + "/userCache.xml" (user list) or
// "/factoryCache.xml" (factory list); empty when there is no user settings folder.
QString CacheFilePath(const SettingsTreeWidget* list);

// The cache document of the settings in a folder: every setting file the header
// reader accepts, in file-name order; empty (0 bytes) when the folder is missing.
QByteArray SettingsCacheDocument(const QString& settingsFolder, const QString& filterFolderName);

// Scans the list's folder and writes its cache file through a temporary file that
// replaces the old cache only when complete: false when the file could not take it
// (a full disk, a read-only folder), which keeps the old cache as it was. document,
// when given, gets the scan either way. Safe on a worker thread: it reads only the
// list's kind and folders, never its items.
bool WriteSettingsCache(const SettingsTreeWidget* list, QByteArray* document = nullptr);

// The same for explicit folders (the list's kind, folder and filter name).
bool WriteSettingsCache(const QString& cachePath, const QString& settingsFolder, const QString& filterFolderName,
                        QByteArray* document = nullptr);

// False when the cache file lists settings of another folder than this one (it was
// written for a program installed elsewhere, or another user folder): such a cache
// is not shown, the folder is scanned at once instead. An empty or unreadable cache
// counts as this folder's.
bool CacheListsFolder(const QString& cachePath, const QString& settingsFolder);

// How many folder scans WriteSettingsCache has run in this process.
int SettingsCacheScanCount();
