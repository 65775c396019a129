#pragma once
// The declarations of the film filter: its 95 parameters with their types, defaults
// and display names, and the parameters every filter has.

// Declares the film parameters and attaches the mode tags ('v4bw' to the colour
// saturation keys, 'v4cf' to the colour converter keys).
void DeclareFilmParameters();

// Declares the common parameters: 'NLnl' (tagged 'DNSe') only when newLayerSupport
// is non-zero, 'Intn' only then and when supportsOutputIntensity is true; always
// 'KLsf' (tagged 'DNSe') and the eight setting-identity keys.
void DeclareCommonParameters(int newLayerSupport, bool supportsOutputIntensity);

// 95.
int FilmParameterCount();
