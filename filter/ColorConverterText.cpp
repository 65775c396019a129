/*
 * Converts between the six hue bands and their blank-separated text, limiting values only when
 * reading.
 */
#include "filter/ColorConverterText.h"

#include <QStringList>
#include <cmath>

#include "filter/ParameterRanges.h"

void ParseColorConverterText(const QString& text, double bands[6])
{
    for (int i = 0; i < 6; ++i)
        bands[i] = 0.0;
    const QStringList parts = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    // Empty parts are kept, so a doubled or trailing blank makes seven parts and leaves all bands
    // at 0.
    if (parts.size() != 6)
        return;
    for (int i = 0; i < 6; ++i) {
        const double v = parts[i].toDouble(); // 0.0 when not a number
        // fmax ignores a NaN operand, so without this skip the text "nan" would end up as the
        // minimum.
        if (std::isnan(v))
            continue;
        bands[i] = std::fmin(std::fmax(v, ColorConverterBandRange.minimum), ColorConverterBandRange.maximum);
    }
}

QString FormatColorConverterText(double red, double yellow, double green, double cyan, double blue, double magenta)
{
    // QString::number is locale-independent; six significant digits like the
    // general format's default.
    const double values[6] = {red, yellow, green, cyan, blue, magenta};
    QString text;
    for (int i = 0; i < 6; ++i) {
        if (i)
            text += QLatin1Char(' ');
        text += QString::number(values[i], 'g', 6);
    }
    return text;
}
