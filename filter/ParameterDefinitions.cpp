/*
 * Holds parameter declarations and their tags in two separate maps of one store, and decides from
 * the tags whether a key belongs in a saved setting. Because the maps are independent, a key can
 * carry tags without being declared. IsSavedInSetting takes the filter mode from the map being
 * saved and picks the matching IsSaved overload.
 */
#include "filter/ParameterDefinitions.h"

#include "filter/ParameterKeys.h"

ParameterDefinitions& ParameterDefinitions::Instance()
{
    static ParameterDefinitions store;
    return store;
}

void ParameterDefinitions::Add(FourCharCode key, int typeId, const QVariant& defaultValue, const QString& displayName)
{
    definitions_.insert(key, ParameterDefinition{typeId, defaultValue, displayName});
}

void ParameterDefinitions::AddTags(FourCharCode key, const QList<FourCharCode>& tags)
{
    for (FourCharCode tag : tags) {
        // Declarations repeat for every filter made; keep one copy of each tag.
        if (!HasTag(key, tag))
            tags_.insert(key, tag);
    }
}

int ParameterDefinitions::TypeOf(FourCharCode key) const
{
    const auto it = definitions_.constFind(key);
    // 0 is QMetaType::UnknownType.
    return it == definitions_.constEnd() ? 0 : it->typeId;
}

QString ParameterDefinitions::DisplayNameOf(FourCharCode key) const
{
    const auto it = definitions_.constFind(key);
    return it == definitions_.constEnd() ? QString() : it->displayName;
}

bool ParameterDefinitions::HasTag(FourCharCode key, FourCharCode tag) const
{
    return tags_.contains(key, tag);
}

bool ParameterDefinitions::IsSaved(FourCharCode key) const
{
    return !HasTag(key, DoNotSaveTag);
}

bool ParameterDefinitions::IsSaved(FourCharCode key, int filterMode) const
{
    // Modes and DNSe share one tag table: a key tagged v4bw is left out when filterMode is v4bw
    // but kept for v4cf.
    return !HasTag(key, DoNotSaveTag) && !HasTag(key, filterMode);
}

QList<FourCharCode> ParameterDefinitions::TagsOf(FourCharCode key) const
{
    return tags_.values(key);
}

bool IsSavedInSetting(const ParameterMap& map, FourCharCode key)
{
    const auto& store = ParameterDefinitions::Instance();
    const auto mode = map.constFind(Key::FiMO);
    // A FiMO value that does not convert to int gives mode 0, so unless 0 is itself a tag, only
    // DNSe counts.
    if (mode != map.constEnd())
        return store.IsSaved(key, mode->toInt());
    return store.IsSaved(key);
}
