#pragma once
// Writes settings as ".f1s" documents: UTF-8 XML with the "setting" root (set,
// filter, klxml_version 1), one "lang" per locale of 'SEls' and, for every saved
// parameter in ascending key order, its display name as a comment and a "param"
// element with the key's decimal code.
#include <QString>

#include "filter/ParameterMap.h"

class QIODevice;
class QXmlStreamWriter;

class SettingWriter
{
public:
    // Writes the document. With omitUserFlags 'SEus' and 'SEmo' are left out (files);
    // the text form keeps them. False when the XML writer reported an error (a value
    // with characters XML cannot carry, or a device that refused the bytes).
    static bool Write(QXmlStreamWriter& xml, const ParameterMap& map, const QString& filterName, bool omitUserFlags);

    // Writes the file through a temporary file that replaces the old one only when
    // everything was written (ReplaceFileContents): on any failure the answer is false,
    // an existing file is kept as it was and whyNot, when given, says why in the
    // user's words. Refuses targets that exist but are not regular files.
    static bool WriteFile(const QString& path, const ParameterMap& map, const QString& filterName,
                          QString* whyNot = nullptr);

    // The document as text, 'SEus' and 'SEmo' kept.
    static bool WriteToString(QString& out, const ParameterMap& map, const QString& filterName);
    // The same with the name of the facade's filter (empty without a facade).
    static bool WriteToString(QString& out, const ParameterMap& map);

    // The document into an open device; false when the writer or the device failed.
    static bool WriteToDevice(QIODevice& device, const ParameterMap& map, const QString& filterName,
                              bool omitUserFlags);
};
