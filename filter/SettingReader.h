#pragma once
// Reads ".f1s" setting documents. The strict readers accept only the current format
// (klxml_version 1) and never throw; the previous-version reader also takes the
// older files and reports each problem as a line of text.
#include <QString>

#include "filter/ParameterMap.h"

class QLocale;
class QXmlStreamReader;

// The locale name under which the texts of that locale are kept in settings ("de_DE").
// The C and POSIX locales, the default of many servers and containers, have no
// language of their own: their texts are the English ones, kept as "en_US".
QString SettingLocaleName(const QLocale& locale);

class SettingReader
{
public:
    // Checks that the document belongs to this application and filter and reports
    // its localized texts and, when filterMode is given, its 'FiMO'.
    static bool ReadHeader(const QString& path, const QString& filterName, QString& name, QString& category,
                           QString& description, int* filterMode = nullptr);
    static bool ReadHeader(QXmlStreamReader& xml, const QString& filterName, QString& name, QString& category,
                           QString& description, int* filterMode = nullptr);

    // Reads the whole setting into the map (entries the document does not mention
    // keep their values), then localizes it. A malformed document or a "keyid" that
    // is not a number empties the map; a wrong version stops the read where it is.
    // A filter mode no pipeline renders empties the map as well.
    static bool Read(const QString& path, ParameterMap& map);
    static bool Read(QXmlStreamReader& xml, ParameterMap& map);
    // The same, with why the setting was refused in `reason` (the file's error, the
    // XML error and its line, the bad keyid or mode), when it is.
    static bool Read(const QString& path, ParameterMap& map, QString* reason);
    static bool Read(QXmlStreamReader& xml, ParameterMap& map, QString* reason);
    static bool ReadFromString(const QString& xmlText, ParameterMap& map);

    // Sets 'SEna', 'SEca' and 'SEde' from the multi-language maps for the default
    // locale (SettingLocaleName; in the C locale a text an earlier version kept under
    // "C" comes first), else "en_US", else the smallest locale; false when there are
    // no names.
    static bool LocalizeTexts(ParameterMap& map);
};

// Reads a setting of the current or the previous version into a map that already
// holds every current key; values convert by the kind of the value in the map.
// Appends one line to messages for each problem; answers false for an unusable
// document. An empty element reads as the empty text: a text value becomes empty
// and a switch false; a number without text keeps its value and is reported, and
// reading goes on. Nothing is localized.
bool ReadPreviousVersionSetting(const QString& xmlText, ParameterMap& map, QString& messages);
