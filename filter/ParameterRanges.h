#pragma once
// The ranges the filter window's controls offer for the numeric parameters. Values
// outside them only arrive from setting files, presets or the plug-in channel; the
// code that turns a parameter into arithmetic clamps it here, so a stored halation
// spread of 0 or a blur radius of 1e300 cannot produce NaN, infinities or integer
// overflow. Values inside a range pass unchanged.
#include "filter/FourCharCode.h"

struct ControlRange
{
    double minimum;
    double maximum;
};

// False for keys without a numeric control (texts, switches, seeds, modes).
bool GetControlRange(FourCharCode key, ControlRange& range);

// The value clamped into the key's range: below the minimum or -inf gives the
// minimum, above the maximum or +inf the maximum, NaN the minimum. Keys without a
// range only lose NaN (which becomes 0).
double ClampToControlRange(FourCharCode key, double value);
int ClampToControlRange(FourCharCode key, int value);

// Saturating double to int conversion, truncating toward zero; NaN gives 0. For
// int parameters whose text held a fraction or an exponent.
int TruncateToInt(double value);

// The six bands of the colour converter ('BWcc') run from -100 to 100.
inline constexpr ControlRange ColorConverterBandRange{-100.0, 100.0};
