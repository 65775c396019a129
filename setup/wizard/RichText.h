#pragma once
// The wizard's documents (licence, notes) and pictures: resources "TYPE/NAME.LANG"
// (HTML or PNG) in the resource language, English behind Japanese.
#include <QByteArray>
#include <QString>
#include <string>

class QTextDocument;

// The resource's bytes in the resource language; empty when missing.
QByteArray LoadLocalizedResource(const std::string& type, const std::string& name);
// Loads an HTML text resource into document; answers the load's Windows code (0 on
// success), leaving the document empty when it cannot be loaded.
unsigned StreamRtfResource(const std::string& name, QTextDocument& document, const std::string& type = "TYPE_RTF");
// Replaces every placeholder in document by replacement; the search goes on after
// the inserted text. 0 when at least one was replaced, else 1168.
unsigned ReplaceInRichEdit(const QString& replacement, const QString& placeholder, QTextDocument& document);
// A numbered string with its first "%s" replaced by argument, at most 1024 characters.
std::string FormatResourceString(int id, const std::string& argument);
