/*
 * Stores an empty QVariantMap, not a null QVariant, under each key, so the entries have map type
 * from the start.
 */
#include "filter/ParameterMap.h"

#include "filter/ParameterKeys.h"

ParameterMap MakeDefaultParameterMap()
{
    ParameterMap map;
    map.insert(Key::SEls, QVariantMap());
    map.insert(Key::SElc, QVariantMap());
    map.insert(Key::SEld, QVariantMap());
    return map;
}
