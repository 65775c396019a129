#pragma once
// The parameter record of a render and of a setting: an ordered map from
// four-character key to value (bool, int, double, text, or a text-keyed map for
// the multi-language entries). Iteration is in ascending key order, which is the
// order setting files list parameters and defaults are filled.
#include <QMap>
#include <QVariant>

#include "filter/FourCharCode.h"

using ParameterMap = QMap<int, QVariant>;

// A map holding exactly the three multi-language entries 'SEls', 'SElc' and 'SEld',
// each an empty map. Every map built from scratch starts from here, so those three
// entries always exist.
ParameterMap MakeDefaultParameterMap();
