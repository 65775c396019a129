#pragma once
// Numbers inside the text forms of parameter values (tone curves, texture layers):
// the general format with six significant digits and "." as the decimal point
// whatever the user's locale (0.25, 0.333333, 1e-05).
#include <cmath>

#include <QString>

inline QString FormatShortFloat(float v)
{
    return QString::number(double(v), 'g', 6);
}

// A text that is not a finite float reads as 0: NaN or an infinity inside a curve or
// a layer would poison every value computed from it.
inline float ParseFiniteFloat(const QString& text)
{
    bool ok = false;
    const float v = text.toFloat(&ok);
    return ok && std::isfinite(v) ? v : 0.0f;
}
