#pragma once
// The text form of a map value, used where a parameter declared as a map arrives as
// text (the plug-in channel carries no map type): for each entry the key, the
// variant type name ("QString", "int", "double", "bool", ...) and the value as text,
// all pieces joined by " -=- ".
#include <QString>
#include <QVariantMap>

// Splits at " -=- " (empty pieces kept); every complete triple sets map[key] to the
// value converted to the named type (an unknown type name leaves an invalid value,
// a text that does not convert a null value of the type). Leftover pieces are ignored.
QVariantMap DecodeMapTripleText(const QString& text);

QString EncodeMapTripleText(const QVariantMap& map);
