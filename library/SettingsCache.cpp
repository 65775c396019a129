/*
 * Scans a folder of setting files into an XML document and stores it as a list's cache file. The
 * calls nest: one WriteSettingsCache takes the paths from the list, the other has
 * SettingsCacheDocument build the bytes and ReplaceFileContents store them. CacheThread runs the
 * same path on a worker and keeps the bytes for pickup. CacheListsFolder works from the stored
 * file instead, comparing a path in it with a folder.
 */
#include "library/SettingsCache.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <atomic>

#include "filter/ApplicationInfo.h"
#include "filter/FileSave.h"
#include "filter/IGeneralFilter.h"
#include "filter/SettingReader.h"
#include "library/SettingsTreeWidget.h"

namespace {

// Atomic because CacheThread scans on its worker while another thread may read the count.
std::atomic<int> g_scans{0};

QString UserFolder()
{
    if (IGeneralFilter* facade = GetGeneralFilterInstance())
        return facade->GetUserSettingsFolder();
    return UserSettingsFolder();
}

} // namespace

// run() reads the list, and destroying a QThread that still runs aborts the program, so the run
// must have ended before the parent list goes.
CacheThread::CacheThread(SettingsTreeWidget* list) : QThread(list), list(list) {}

CacheThread::~CacheThread() = default;

void CacheThread::run()
{
    document.clear();
    WriteSettingsCache(list, &document);
}

QString CacheFilePath(const SettingsTreeWidget* list)
{
    const QString folder = UserFolder();
    if (folder.isEmpty() || !list)
        return QString();
    return folder + (list->ListKind() != 0 ? QStringLiteral("/userCache.xml") : QStringLiteral("/factoryCache.xml"));
}

bool CacheListsFolder(const QString& cachePath, const QString& settingsFolder)
{
    QFile file(cachePath);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("setting"))
            continue;
        // Written as the folder's absolute path + "/" + the file name.
        const QString path = xml.attributes().value(QLatin1String("path")).toString();
        // The first setting element decides, as one scan writes paths of a single folder. Both
        // sides are made absolute first: "/a/b/Warm.f1s" gives "/a/b", which equals a settings
        // folder passed as "/a/b/".
        return QFileInfo(path).absolutePath() == QDir(settingsFolder).absolutePath();
    }
    return true;
}

bool WriteSettingsCache(const SettingsTreeWidget* list, QByteArray* document)
{
    return !list || WriteSettingsCache(CacheFilePath(list), list->SettingsFolder(), list->FilterFolderName(), document);
}

QByteArray SettingsCacheDocument(const QString& settingsFolder, const QString& filterFolderName)
{
    ++g_scans;
    const QDir folder(settingsFolder);
    // The check for an empty path is needed because QDir takes one as the current directory, which
    // would then be scanned.
    if (settingsFolder.isEmpty() || !folder.exists())
        return QByteArray(); // an empty cache
    // Visible regular files only (no folders, no names beginning with "."); the name
    // filter ignores letter case, the order does not.
    const QStringList names = folder.entryList({QStringLiteral("*.f1s")}, QDir::Files, QDir::Name);
    const QString base = folder.absolutePath() + QLatin1Char('/');

    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("cached"));
    for (const QString& fileName : names) {
        const QString path = base + fileName;
        QString name, category, description;
        int filmType = 0;
        if (!SettingReader::ReadHeader(path, filterFolderName, name, category, description, &filmType))
            continue;
        xml.writeEmptyElement(QStringLiteral("setting"));
        xml.writeAttribute(QStringLiteral("cat"), category);
        xml.writeAttribute(QStringLiteral("name"), name);
        xml.writeAttribute(QStringLiteral("desc"), description);
        xml.writeAttribute(QStringLiteral("filterMode"), QString::number(filmType));
        xml.writeAttribute(QStringLiteral("path"), path);
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

bool WriteSettingsCache(const QString& cachePath, const QString& settingsFolder, const QString& filterFolderName,
                        QByteArray* document)
{
    // Returns before the scan, so document keeps its old content and the scan count does not rise.
    if (cachePath.isEmpty())
        return false;
    const QByteArray bytes = SettingsCacheDocument(settingsFolder, filterFolderName);
    if (document)
        *document = bytes;
    return ReplaceFileContents(cachePath, bytes);
}

int SettingsCacheScanCount()
{
    return g_scans.load();
}
