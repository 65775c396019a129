/*
 * Finds the wizard's documents and pictures in the current language and fills in their
 * placeholders. Loading tries the resource language first and English second, and the text helpers
 * build on that lookup or on the numbered strings.
 */
#include "setup/wizard/RichText.h"

#include <QTextCursor>
#include <QTextDocument>

#include "setup/Resources.h"

// Q_INIT_RESOURCE registers resources that a linker may drop from a static library. The macro
// cannot be used inside a namespace, which is why this function is a file-level static.
static void InitWizardResources()
{
    static const bool once = [] {
        Q_INIT_RESOURCE(velostra_setup_wizard_resources);
        return true;
    }();
    (void)once;
}

// With language 1041 and the name X it tries X.1041, then X.1033; with 1033 there is one attempt.
// An empty resource looks the same to callers as a missing one.
QByteArray LoadLocalizedResource(const std::string& type, const std::string& name)
{
    InitWizardResources();
    QByteArray data;
    const int language = ResourceLanguage();
    if (LoadResourceData(type, name + "." + std::to_string(language), data) == 0)
        return data;
    if (language != 1033 && LoadResourceData(type, name + ".1033", data) == 0)
        return data;
    return {};
}

unsigned StreamRtfResource(const std::string& name, QTextDocument& document, const std::string& type)
{
    document.clear();
    const QByteArray data = LoadLocalizedResource(type, name);
    if (data.isEmpty())
        return 1814;
    document.setHtml(QString::fromUtf8(data));
    return 0;
}

unsigned ReplaceInRichEdit(const QString& replacement, const QString& placeholder, QTextDocument& document)
{
    // An empty placeholder marks no place in the text, so it is answered as not found.
    if (placeholder.isEmpty())
        return 1168;
    bool replaced = false;
    QTextCursor found = document.find(placeholder, 0, QTextDocument::FindCaseSensitively);
    while (!found.isNull()) {
        found.insertText(replacement); // keeps the placeholder's character format
        replaced = true;
        // Go on after the inserted text: a replacement that holds the placeholder is
        // not searched again, and a shorter one skips nothing.
        found = document.find(placeholder, found.position(), QTextDocument::FindCaseSensitively);
    }
    return replaced ? 0 : 1168;
}

std::string FormatResourceString(int id, const std::string& argument)
{
    QString text = QString::fromStdString(LoadResourceString(id));
    const int at = text.indexOf(QLatin1String("%s"));
    // Plain text replacement, not printf: percent signs in the argument stay literal, and a second
    // "%s" in the string is left standing. The cut to 1023 UTF-16 units comes afterwards, so a
    // long argument can push out the string's end.
    if (at >= 0)
        text.replace(at, 2, QString::fromStdString(argument));
    return text.left(1023).toStdString();
}
