#pragma once
// The text form of the colour converter ('BWcc'): six blank-separated numbers for
// the hue bands red, yellow, green, cyan, blue and magenta, each -100..100.
#include <QString>

// Parses the text into the six bands. The bands always start at 0, so a text that
// does not hold exactly six parts gives six zeros; a part that is not a number gives
// 0; values are clamped into -100..100 (NaN gives 0).
void ParseColorConverterText(const QString& text, double bands[6]);

// "%1 %2 %3 %4 %5 %6" with each value in general notation with six significant
// digits and "." as decimal point, e.g. "-17 17 -17 17 -17 17".
QString FormatColorConverterText(double red, double yellow, double green, double cyan, double blue,
                                 double magenta);
