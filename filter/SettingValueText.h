#pragma once
// How a parameter value is written as text in setting files: bool "true"/"false",
// integers in decimal, doubles in general notation with at most 15 significant
// digits, text unchanged; always with "." as decimal point, whatever the locale.
#include <QString>
#include <QVariant>

QString SettingValueText(const QVariant& value);
