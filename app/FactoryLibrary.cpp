/*
 * Builds the factory settings from the look and group tables, and can write them to disk or check
 * them for mistakes. Groups first completes the presets; LookParameters then layers defaults, the
 * named presets and the look's own extras into one map, and FactoryLibraryFiles pairs such maps
 * with relative paths. The tables and defaults are built once, on first use, and then shared as
 * constants. Building skips a preset name it cannot find, so FactoryLibraryProblems is where such
 * a slip shows.
 */
#include "app/FactoryLibrary.h"
#include "app/FactoryTables.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QVariantMap>

#include "filter/FourCharCode.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingWriter.h"
#include "effects/VelostraFilter.h"

namespace {

const QString kLocale = QStringLiteral("en_US");

ParameterMap With(ParameterMap base, const ParameterMap& more)
{
    // On a key both maps hold, more wins; the layering in LookParameters rests on this.
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

const ParameterMap& Defaults()
{
    static const ParameterMap defaults = [] {
        ParameterMap map = MakeDefaultParameterMap();
        CreateFilter(0)->FillDefaultParameters(map);
        return map;
    }();
    return defaults;
}

// Each group's first preset holds the group's defaults: it is the one the
// parameter defaults refer to.
const QList<FactoryGroup>& Groups()
{
    static const QList<FactoryGroup> groups = [] {
        QList<FactoryGroup> list = FactoryGroupTable();
        // Complete every preset with the defaults of the group's other keys, so a
        // preset sets all of its group's controls.
        for (FactoryGroup& group : list) {
            for (FactoryPreset& preset : group.presets) {
                ParameterMap values;
                // Only the group's own keys are carried over: a listed key missing from the preset
                // takes its default, and a value under any other key is dropped.
                for (FourCharCode key : group.keys)
                    values.insert(key, preset.values.value(key, Defaults().value(key)));
                preset.values = values;
            }
        }
        return list;
    }();
    return groups;
}

const FactoryGroup& GroupOf(FourCharCode presetKey)
{
    for (const FactoryGroup& group : Groups()) {
        if (group.presetKey == presetKey)
            return group;
    }
    // An unknown key gets an empty group instead of a null, so FindPreset simply finds nothing in
    // it. It is static because a reference is returned.
    static const FactoryGroup none{};
    return none;
}

const FactoryPreset* FindPreset(FourCharCode presetKey, const QString& name)
{
    for (const FactoryPreset& preset : GroupOf(presetKey).presets) {
        if (preset.name == name)
            return &preset;
    }
    // A found preset is returned as a pointer into the static list of Groups, so it stays valid
    // and callers must not delete it.
    return nullptr;
}

void SetTexts(ParameterMap& map, const QString& name, const QString& category, const QString& description)
{
    // Each text is stored twice, in a map by locale and as a plain string. FactorySheetEntries
    // reads the plain ones for its labels.
    map.insert(Key::SEls, QVariantMap{{kLocale, name}});
    map.insert(Key::SElc, QVariantMap{{kLocale, category}});
    map.insert(Key::SEld, QVariantMap{{kLocale, description}});
    map.insert(Key::SEna, name);
    map.insert(Key::SEca, category);
    map.insert(Key::SEde, description);
}

const QList<FactoryLook>& Looks()
{
    static const QList<FactoryLook> looks = FactoryLookTable();
    return looks;
}

ParameterMap LookParameters(const FactoryLook& look)
{
    ParameterMap map = Defaults();
    map.insert(Key::FiMO, look.blackAndWhite ? Code::v4bw : Code::v4cf);
    // Order counts: a later preset overrides an earlier one on a shared key, and the look's extras
    // go over them all.
    for (const auto& [presetKey, presetName] : look.presets) {
        if (const FactoryPreset* preset = FindPreset(presetKey, presetName)) {
            map = With(map, preset->values);
            // Besides the values, the map records which preset they came from, under the group's
            // preset key.
            map.insert(presetKey, QStringLiteral("Factory: ") + EncodeSettingName(presetName));
        }
    }
    map = With(map, look.extra);
    SetTexts(map, look.name, look.category, look.description);
    return map;
}

} // namespace

QList<FactoryFile> FactoryLibraryFiles()
{
    const QString filterName = CreateFilter(0)->GetName();
    QList<FactoryFile> files;
    // Looks come before presets, each in table order; contact sheets keep this order.
    for (const FactoryLook& look : Looks())
        files.append({filterName + QLatin1Char('/') + SettingFileName(look.category, look.name), filterName,
                      LookParameters(look)});
    for (const FactoryGroup& group : Groups()) {
        for (const FactoryPreset& preset : group.presets) {
            ParameterMap map = MakeDefaultParameterMap();
            map = With(map, preset.values);
            SetTexts(map, preset.name, QString(), QString());
            files.append({group.folder + QLatin1Char('/') + SettingFileName(QString(), preset.name), group.folder, map});
        }
    }
    return files;
}

bool WriteFactoryLibrary(const QString& folder, QString& error)
{
    for (const FactoryFile& file : FactoryLibraryFiles()) {
        const QString path = folder + QLatin1Char('/') + file.relativePath;
        // The relative path includes a folder, which must exist before the file is written; mkpath
        // also succeeds when it is already there.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) ||
            !SettingWriter::WriteFile(path, file.parameters, file.filterName)) {
            // Stops at the first failure and reports its path, not a reason. Files written before
            // it stay on disk.
            error = path;
            return false;
        }
    }
    return true;
}

QStringList FactoryLibraryProblems()
{
    QStringList problems;
    QStringList files;
    for (const FactoryFile& file : FactoryLibraryFiles()) {
        // Compared without regard to case, since names differing only in case would overwrite each
        // other on a case-insensitive file system.
        if (files.contains(file.relativePath, Qt::CaseInsensitive))
            problems.append(QStringLiteral("two settings write ") + file.relativePath);
        files.append(file.relativePath);
    }
    // Collects the keys of all groups before the looks are checked, because a look's extra key may
    // belong to any group.
    QSet<FourCharCode> grouped;
    for (const FactoryGroup& group : Groups()) {
        for (FourCharCode key : group.keys)
            grouped.insert(key);
        if (group.presets.size() < 8)
            problems.append(group.folder + QStringLiteral(" holds fewer than eight presets"));
    }
    for (const FactoryLook& look : Looks()) {
        for (const auto& [presetKey, presetName] : look.presets) {
            if (!FindPreset(presetKey, presetName))
                problems.append(look.name + QStringLiteral(": no preset ") + presetName + QStringLiteral(" in ") +
                                GroupOf(presetKey).folder);
        }
        for (auto it = look.extra.constBegin(); it != look.extra.constEnd(); ++it) {
            // Such an extra would override the preset's value while the map still names that
            // preset as its source.
            if (grouped.contains(it.key()))
                problems.append(look.name + QStringLiteral(": a grouped key outside its preset"));
        }
    }
    return problems;
}

QStringList FactoryLookNames()
{
    QStringList names;
    // The form is the one "-s:" takes on the command line: factory|category|name.
    for (const FactoryLook& look : Looks())
        names.append(QStringLiteral("factory|") + look.category + QLatin1Char('|') + look.name);
    return names;
}
