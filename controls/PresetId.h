#pragma once
// The identity of the preset a preset group shows: its kind, the group folder, the
// encoded base name of its preset file, and the name and category read from that
// file's header. Its text form ("Factory: -8-Off", "User: Mine__Soft", ...) is the
// value of the group's preset parameter, so settings and undo steps record it.
//
// A preset file lies at <factory or user settings folder>/<group folder>/<base>.f1s
// and carries the group folder as its "filter". Header reads go through a small
// cache keyed by path, size and modification time (ReadPresetHeader), so a menu
// rebuild that finds the files unchanged opens none of them again.
#include <QString>

#include "filter/ParameterMap.h"

enum PresetKind : int { Factory = 0, User = 1, Custom_Factory = 2, Custom = 3 };

// The translated word "Custom": the name of a state without a preset, and the name a
// preset gets when its file cannot be resolved. Every comparison uses this text.
QString PresetCustomText();

class PresetId
{
public:
    // Custom, named by the untranslated base name "Custom", no group.
    PresetId();
    // kind (and prior kind) as given, the name encoded into the base name; reads nothing.
    PresetId(PresetKind kind, const QString& groupFolder, const QString& name);

    // "Factory: ", "User: ", "Custom_Factory: " or "Custom: " and the base name.
    QString DisplayText() const;

    // Replaces the identity from a text form and reads the file's header. The base
    // name read from the text is encoded, so a text such as "User: ../../x" names a
    // file inside the group folder and nowhere else. An unknown first word makes the
    // identity Custom ("Custom"), an empty text a Factory identity with no names.
    void Parse(const QString& groupFolder, const QString& text);
    // Assigns kind, names and (encoded) base name; a change into Custom remembers the
    // kind and name held before as the prior ones. Reads nothing.
    void Set(PresetKind kind, const QString& displayName, const QString& category, const QString& fileBaseName);

    // The preset file's path; empty when the settings folder of its kind is unknown
    // (no settings folder on the machine) or the kind is out of range.
    QString FilePath() const;
    // displayName := the file header's localised name and category := its category,
    // when the file is a readable setting of this group; else "Custom" and empty.
    void LoadHeader();

    // The name, read from the file first when it is empty.
    QString DisplayName();
    // The category, read from the file when it is empty. A name already resolved is
    // kept: only the category is taken from the read.
    QString Category();
    // Custom, Custom_Factory, or a name that resolves to "Custom".
    bool IsCustom();
    // The combo box's text: the name, with "*" after it for an edited preset.
    QString ComboText();

    PresetKind kind = Custom;
    PresetKind priorKind = Custom;
    QString displayName;
    QString category;
    QString priorDisplayName;
    QString fileBaseName = QStringLiteral("Custom");
    QString groupFolder;
};

// The header of a preset file of the group: true for a readable setting file of this
// application whose "filter" is groupFolder, with its localised texts. Answers from
// the cache while the file's size and modification time are unchanged.
bool ReadPresetHeader(const QString& path, const QString& groupFolder, QString& name, QString& category,
                      QString& description);
// The whole preset file read into a map that started as MakeDefaultParameterMap;
// false when it cannot be read. Cached like the header (one read gives both).
bool ReadPresetValues(const QString& path, const QString& groupFolder, ParameterMap& values);
// Forgets what the cache knows of the file (after the program wrote or removed it).
void ForgetPresetFile(const QString& path);
// Forgets every file (the benchmark's cold menu rebuild).
void ForgetAllPresetFiles();
// How many times a preset file has been opened for reading since the start (the
// benchmark reports it per click).
long long PresetFileOpenCount();
