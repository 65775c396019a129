#pragma once
// The process-wide store of declared parameters: for every key its value type, its
// default and its English display name (the comment before each value in setting
// files), plus the tags that keep a key out of saved settings. Filled by every
// filter at its creation; never emptied.
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QString>
#include <QVariant>

#include "filter/ParameterMap.h"

struct ParameterDefinition
{
    int typeId = 0; // QMetaType id: 1 bool, 2 int, 6 double, 8 map, 10 text
    QVariant defaultValue;
    QString displayName;
};

// Tag code: the parameter is never saved ('DNSe'). A Filter Mode value used as a
// tag means "not saved when the setting's 'FiMO' holds that mode".
inline constexpr FourCharCode DoNotSaveTag = FourCC("DNSe");

class ParameterDefinitions
{
public:
    static ParameterDefinitions& Instance();

    // Inserts the definition, or replaces all three fields of a declared key.
    void Add(FourCharCode key, int typeId, const QVariant& defaultValue, const QString& displayName);
    // Adds each code as a tag of the key. Tags are only ever added; a repeated tag
    // changes no answer.
    void AddTags(FourCharCode key, const QList<FourCharCode>& tags);

    // The declared type, or 0 for an undeclared key (which is not added).
    int TypeOf(FourCharCode key) const;
    // The display name, or the empty text for an undeclared key.
    QString DisplayNameOf(FourCharCode key) const;
    // False exactly when the key carries 'DNSe'.
    bool IsSaved(FourCharCode key) const;
    // False when the key carries 'DNSe' or the given filter mode as a tag.
    bool IsSaved(FourCharCode key, int filterMode) const;

    bool Contains(FourCharCode key) const { return definitions_.contains(key); }
    // Every declaration in ascending key order.
    const QMap<int, ParameterDefinition>& Definitions() const { return definitions_; }
    QList<FourCharCode> TagsOf(FourCharCode key) const;

private:
    ParameterDefinitions() = default;
    bool HasTag(FourCharCode key, FourCharCode tag) const;

    QMap<int, ParameterDefinition> definitions_;
    QMultiMap<int, int> tags_;
};

// The save selection: whether a key of this map belongs in a saved setting. With a
// 'FiMO' in the map the mode-aware rule applies, otherwise only 'DNSe' counts.
bool IsSavedInSetting(const ParameterMap& map, FourCharCode key);
