#pragma once
// Taking over the previous major version's settings: its black-and-white channel
// mixer ('BWcm': red, green and blue weights in percent and a keep-as-is flag)
// becomes the current colour converter ('BWcc': six hue-band weights).
#include "filter/ColorConverterText.h"
#include "filter/ParameterMap.h"

// Converts a 'BWcm' text of four blank-separated parts into 'BWcc' and removes
// 'BWcm'. Any other 'BWcm' text is just removed and 'BWcc' keeps its value.
void ConvertLegacyChannelMixer(ParameterMap& map);

// Spreads the weights so they add up to 100 (in place).
void NormalizeLegacyChannelWeights(double& r, double& g, double& b);
