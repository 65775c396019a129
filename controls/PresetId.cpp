/*
 * Converts a preset's identity to and from its text form and serves preset file reads from one
 * cache shared by the whole process. Parse and LoadHeader build a path with FilePath, then ask
 * ReadPresetValues and ReadPresetHeader, which both go through Lookup; that compares the file's
 * size and time with the stored ones and reads it again on a difference. Names are resolved on
 * demand, so DisplayName, Category, IsCustom and ComboText may read the disk and change the
 * object. After a preset is written, ForgetPresetFile has to be called, because a rewrite with
 * equal size and time goes unnoticed.
 */
#include "controls/PresetId.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextStream>
#include <QXmlStreamReader>

#include "filter/IGeneralFilter.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"

QString PresetCustomText()
{
    return QCoreApplication::translate("PresetId", "Custom");
}

namespace {

// Indexed by the PresetKind value, so the order must follow the enum. Parse compares against the
// same words without the trailing space; a change here needs the same change there.
const char* const kPrefixes[] = {"Factory: ", "User: ", "Custom_Factory: ", "Custom: "};

QString SettingsFolderOf(PresetKind kind)
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    if (!facade)
        return QString();
    return (kind == Factory || kind == Custom_Factory) ? facade->GetFactorySettingsFolder()
                                                       : facade->GetUserSettingsFolder();
}

// What one read of a preset file gave; valid while the file keeps its size and time.
struct CachedPreset
{
    qint64 size = -1;
    QDateTime modified;
    bool headerOk = false;
    QString name, category, description;
    bool valuesOk = false;
    ParameterMap values;
};

QHash<QString, CachedPreset>& Cache()
{
    static QHash<QString, CachedPreset> cache;
    return cache;
}

// Raised by Lookup alone and left as it is when the cache is cleared, so the cost of one action is
// the difference of two readings.
long long g_opens = 0;

// The cached reading of the file at path for the group, refreshed when the file
// changed; null when there is no regular file there.
const CachedPreset* Lookup(const QString& path, const QString& groupFolder)
{
    // The group is part of the key: the same file is a preset of one group only.
    const QString key = groupFolder + QLatin1Char('\n') + path;
    const QFileInfo info(path);
    if (!info.isFile()) {
        Cache().remove(key);
        return nullptr;
    }
    auto it = Cache().find(key);
    if (it != Cache().end() && it->size == info.size() && it->modified == info.lastModified())
        return &it.value();

    // Size and time are taken before the read. If the file changes in between, the stored stamp is
    // the older one and the next Lookup reads again.
    CachedPreset entry;
    entry.size = info.size();
    entry.modified = info.lastModified();
    QFile file(path);
    ++g_opens;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // A stream reader runs forward once, so the header and the full reading each get their own
        // reader over the same bytes.
        QXmlStreamReader header(bytes);
        entry.headerOk = SettingReader::ReadHeader(header, groupFolder, entry.name, entry.category, entry.description);
        entry.values = MakeDefaultParameterMap();
        QXmlStreamReader whole(bytes);
        entry.valuesOk = SettingReader::Read(whole, entry.values);
        // A reading that broke off halfway leaves no partial values behind.
        if (!entry.valuesOk)
            entry.values.clear();
    }
    // The pointer leads into the hash and may dangle after the next insert or removal, so callers
    // copy what they need at once.
    return &Cache().insert(key, entry).value();
}

} // namespace

bool ReadPresetHeader(const QString& path, const QString& groupFolder, QString& name, QString& category,
                      QString& description)
{
    const CachedPreset* entry = Lookup(path, groupFolder);
    if (!entry || !entry->headerOk)
        return false;
    name = entry->name;
    category = entry->category;
    description = entry->description;
    return true;
}

// Merges into the caller's map: keys of the file's reading are overwritten, others stay. On false
// the map is untouched.
bool ReadPresetValues(const QString& path, const QString& groupFolder, ParameterMap& values)
{
    const CachedPreset* entry = Lookup(path, groupFolder);
    if (!entry || !entry->valuesOk)
        return false;
    for (auto it = entry->values.constBegin(); it != entry->values.constEnd(); ++it)
        values.insert(it.key(), it.value());
    return true;
}

void ForgetPresetFile(const QString& path)
{
    // The cache key is group, newline, path. Matching from the newline on drops the file's
    // readings for every group, without hitting a longer path that merely ends in the same text.
    for (auto it = Cache().begin(); it != Cache().end();) {
        if (it.key().endsWith(QLatin1Char('\n') + path))
            it = Cache().erase(it);
        else
            ++it;
    }
}

void ForgetAllPresetFiles()
{
    Cache().clear();
}

long long PresetFileOpenCount()
{
    return g_opens;
}

PresetId::PresetId() = default;

// displayName stays empty here, which makes the first DisplayName call read the header.
PresetId::PresetId(PresetKind kind_, const QString& groupFolder_, const QString& name)
    : kind(kind_), priorKind(kind_), fileBaseName(EncodeSettingName(name)), groupFolder(groupFolder_)
{
}

QString PresetId::DisplayText() const
{
    const int index = int(kind);
    const QString prefix = (index >= 0 && index < 4) ? QString::fromLatin1(kPrefixes[index]) : QString();
    return prefix + fileBaseName;
}

void PresetId::Parse(const QString& groupFolder_, const QString& text)
{
    kind = Factory;
    displayName.clear();
    fileBaseName.clear();
    category.clear();
    groupFolder = groupFolder_;
    if (text.isEmpty())
        return;

    QString source = text;
    QTextStream stream(&source, QIODevice::ReadOnly);
    QString word;
    stream >> word;
    PresetKind parsed;
    if (word == QLatin1String("Factory:"))
        parsed = Factory;
    else if (word == QLatin1String("User:"))
        parsed = User;
    else if (word == QLatin1String("Custom:"))
        parsed = Custom;
    else if (word == QLatin1String("Custom_Factory:"))
        parsed = Custom_Factory;
    else {
        Set(Custom, PresetCustomText(), category, QStringLiteral("Custom"));
        return;
    }
    kind = parsed;
    QString base;
    stream >> base;
    // Words are joined with one blank, so a run of blanks inside a name shrinks: "User: My   Soft"
    // gives the base name "My Soft" before encoding.
    while (!stream.atEnd()) {
        QString next;
        stream >> next;
        base += QLatin1Char(' ') + next;
    }
    fileBaseName = EncodeSettingName(base);
    LoadHeader();
}

void PresetId::Set(PresetKind kind_, const QString& displayName_, const QString& category_,
                   const QString& fileBaseName_)
{
    // Runs before the fields are overwritten. Going from Custom to Custom keeps the earlier prior
    // values, and a change into Custom_Factory records none.
    if (kind_ == Custom && kind != Custom) {
        priorKind = kind;
        priorDisplayName = displayName;
    }
    kind = kind_;
    displayName = displayName_;
    category = category_;
    fileBaseName = EncodeSettingName(fileBaseName_);
}

// An edited preset still points at the file it came from: Custom_Factory looks in the factory
// folder, Custom in the user folder. Kind User, group "G" and base "Soft" give <user
// folder>/G/Soft.f1s.
QString PresetId::FilePath() const
{
    if (int(kind) < 0 || int(kind) > 3)
        return QString();
    const QString folder = SettingsFolderOf(kind);
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + groupFolder + QLatin1Char('/') + fileBaseName + QStringLiteral(".f1s");
}

void PresetId::LoadHeader()
{
    displayName = PresetCustomText();
    category.clear();
    const QString path = FilePath();
    if (path.isEmpty())
        return;
    // The values are thrown away; they only test that the whole file reads. A file with a good
    // header but broken values therefore keeps the name "Custom".
    ParameterMap values = MakeDefaultParameterMap();
    if (!ReadPresetValues(path, groupFolder, values))
        return;
    QString name, cat, description;
    if (ReadPresetHeader(path, groupFolder, name, cat, description)) {
        displayName = name;
        category = cat;
    }
}

QString PresetId::DisplayName()
{
    if (displayName.isEmpty())
        LoadHeader();
    return displayName;
}

QString PresetId::Category()
{
    if (category.isEmpty()) {
        // LoadHeader overwrites the name too, so a name that was already set is put back
        // afterwards.
        const QString resolved = displayName;
        LoadHeader();
        if (!resolved.isEmpty())
            displayName = resolved;
    }
    return category;
}

bool PresetId::IsCustom()
{
    if (kind == Custom || kind == Custom_Factory)
        return true;
    // A Factory or User preset whose file is gone resolves to "Custom" and so counts as custom
    // too.
    return DisplayName() == PresetCustomText();
}

QString PresetId::ComboText()
{
    const QString name = DisplayName();
    if ((kind == Custom || kind == Custom_Factory) && name != PresetCustomText())
        return name + QLatin1Char('*');
    return name;
}
