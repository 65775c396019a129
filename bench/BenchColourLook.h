#pragma once
// The colour benchmarks' typical colour look: a black-and-white setting switched to the
// colour film, with grain of colour variation, split toning, warming and push.
#include <QString>

#include "filter/ParameterKeys.h"
#include "filter/ParameterMap.h"

inline void AddTypicalColourSteps(ParameterMap& map)
{
    map.insert(Key::FiMO, Code::v4cf);
    map.insert(Key::CGgc, 40);
    map.insert(Key::BW1s, 30);
    map.insert(Key::BW2s, 30);
    map.insert(Key::BW2c, QStringLiteral("RGB: 0 60 160 "));
    map.insert(Key::CFwa, 30);
    map.insert(Key::BWpu, 0.5);
}
