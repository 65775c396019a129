/*
 * Pulls setting documents through a forward-only XML stream into a parameter map, or takes just
 * the header from them. The strict Read overloads all end in the stream version with a reason: it
 * converts by declared type, checks the filter mode and finally has LocalizeTexts choose the texts
 * for the current locale. ReadHeader works on a map of its own and hands out only the texts and,
 * on request, the mode. ReadPreviousVersionSetting converts by what the caller's map already holds
 * and gathers messages instead.
 */
#include "filter/SettingReader.h"

#include <QFile>
#include <QLocale>
#include <QXmlStreamReader>
#include <cmath>

#include "filter/ApplicationInfo.h"
#include "filter/FourCharCode.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"

namespace {

const QLatin1String kSetting("setting");
const QLatin1String kLang("lang");
const QLatin1String kParam("param");

// The token walk of every reader: moves to the next start element anywhere in the
// document; false at the end or on an error.
bool NextStartElement(QXmlStreamReader& xml)
{
    // Nesting is ignored, so a "param" is found at whatever depth it stands. The end and an error
    // give the same answer, which is why the readers ask hasError() after their loops.
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            return true;
    }
    return false;
}

// "klxml_version" as a number; missing or non-numeric counts as 0.
double DocumentVersion(const QXmlStreamReader& xml)
{
    return xml.attributes().value(QLatin1String("klxml_version")).toDouble();
}

void SetLocaleEntry(ParameterMap& map, int key, const QString& locale, const QString& text)
{
    QVariantMap entries = map.value(key).toMap();
    entries.insert(locale, text);
    map.insert(key, entries);
}

// A "lang" element: locale and name must both be present.
void ReadLang(const QXmlStreamReader& xml, ParameterMap& map)
{
    const auto attributes = xml.attributes();
    const QString locale = attributes.value(QLatin1String("locale")).toString();
    if (locale.isEmpty())
        return;
    const QString name = attributes.value(QLatin1String("name")).toString();
    if (name.isEmpty())
        return;
    // The three maps stay in step: category and description are stored even when absent, as empty
    // text, under each locale that has a name.
    SetLocaleEntry(map, Key::SEls, locale, name);
    SetLocaleEntry(map, Key::SElc, locale, attributes.value(QLatin1String("category")).toString());
    SetLocaleEntry(map, Key::SEld, locale, attributes.value(QLatin1String("desc")).toString());
}

bool ParseKeyId(const QString& text, int& key)
{
    bool ok = false;
    // Reading as unsigned lets codes above the int range through: "2147483648" is accepted and
    // becomes -2147483648. A missing attribute arrives as empty text, which does not convert.
    const uint value = text.toUInt(&ok, 10);
    key = static_cast<int>(value);
    return ok;
}

// Moves to the token after a "param" start and answers its text when it is
// character data.
bool ReadParamText(QXmlStreamReader& xml, QString& text)
{
    // Only the token directly after the start tag counts, so an empty element, or one that opens
    // with a comment or a child, answers false. The stream has moved on by one token either way.
    xml.readNext();
    if (xml.tokenType() != QXmlStreamReader::Characters)
        return false;
    text = xml.text().toString();
    return true;
}

// Strict conversion by the declared type; a value that does not convert leaves the
// entry as it was.
void StoreStrictValue(ParameterMap& map, int key, const QString& text)
{
    // The type comes from the definitions, not from the value in the map, so a declared key that
    // the map lacks is added.
    switch (ParameterDefinitions::Instance().TypeOf(key)) {
    case QMetaType::QString:
        map.insert(key, text);
        break;
    case QMetaType::Int: {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (ok && !std::isnan(v))
            map.insert(key, TruncateToInt(v)); // 42.9 gives 42, -3.7 gives -3; 1e30 saturates
        break;
    }
    case QMetaType::Double: {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (ok)
            map.insert(key, v);
        break;
    }
    case QMetaType::Bool:
        // Only the exact text "true" switches on; "True" and "1" store false.
        map.insert(key, text == QLatin1String("true"));
        break;
    default:
        break; // maps and undeclared keys have no file form
    }
}

QString TextOf(const ParameterMap& map, int key, const QString& locale)
{
    return map.value(key).toMap().value(locale).toString();
}

} // namespace

QString SettingLocaleName(const QLocale& locale)
{
    // The C and POSIX locales (LANG=C, LANG=POSIX, LANG=C.UTF-8) all come as the C
    // language.
    return locale.language() == QLocale::C ? QStringLiteral("en_US") : locale.name();
}

bool SettingReader::LocalizeTexts(ParameterMap& map)
{
    // Name and category are emptied before the search so that a failed call leaves no stale ones;
    // the description is replaced only when a locale is found.
    map.insert(Key::SEna, QString());
    map.insert(Key::SEca, QString());
    const QVariantMap names = map.value(Key::SEls).toMap();
    const QLocale current;
    const QString locale = SettingLocaleName(current);
    const QString english = QStringLiteral("en_US");
    auto take = [&](const QString& from) {
        map.insert(Key::SEna, TextOf(map, Key::SEls, from));
        map.insert(Key::SEca, TextOf(map, Key::SElc, from));
        map.insert(Key::SEde, TextOf(map, Key::SEld, from));
        return true;
    };
    // What an earlier version saved in the C locale went under "C"; it is what the
    // user typed there.
    if (current.name() != locale && names.contains(current.name()))
        return take(current.name());
    if (names.contains(locale))
        return take(locale);
    if (names.contains(english))
        return take(english);
    if (names.isEmpty())
        return false;
    // firstKey() needs a non-empty map, hence the test before it. QVariantMap sorts its keys: on a
    // de_DE system, names for it_IT and fr_FR give fr_FR, while an additional en_US would be taken
    // first.
    return take(names.firstKey());
}

bool SettingReader::Read(QXmlStreamReader& xml, ParameterMap& map)
{
    return Read(xml, map, nullptr);
}

bool SettingReader::Read(QXmlStreamReader& xml, ParameterMap& map, QString* reason)
{
    auto refuse = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    bool badKey = false;
    QString badKeyText;
    bool modeGiven = false;
    while (NextStartElement(xml)) {
        const auto name = xml.name();
        if (name == kSetting) {
            const double version = DocumentVersion(xml);
            // "1" and "1.0" both pass; a document without the attribute counts as 0 and is
            // refused. The map is not cleared on this return.
            if (version != 1.0)
                return refuse(QStringLiteral("it is a setting of another version (klxml_version %1)").arg(version));
        } else if (name == kLang) {
            ReadLang(xml, map);
        } else if (name == kParam) {
            int key = 0;
            badKeyText = xml.attributes().value(QLatin1String("keyid")).toString();
            // Leaving the loop instead of returning lets a bad keyid share the clearing below with
            // malformed XML.
            if (!ParseKeyId(badKeyText, key)) {
                badKey = true;
                break;
            }
            QString text;
            if (!ReadParamText(xml, text))
                continue;
            StoreStrictValue(map, key, text);
            // Set even when the text did not convert; the check after the loop then judges the
            // mode the map already had. A document without a mode param skips that check.
            modeGiven = modeGiven || key == Key::FiMO;
        }
    }
    // The stream reports malformed XML only on reaching it, when earlier values are already
    // stored, so the half-filled map is emptied. The caller's defaults go with it and must be put
    // in again before the map is reused.
    if (xml.hasError() || badKey) {
        map.clear();
        return refuse(badKey ? QStringLiteral("the keyid \"%1\" is not a number").arg(badKeyText)
                             : QStringLiteral("it is not well-formed XML (line %1: %2)")
                                   .arg(xml.lineNumber())
                                   .arg(xml.errorString()));
    }
    // A mode no pipeline renders is refused here, before any picture is touched,
    // rather than failing at each image's render.
    if (modeGiven) {
        const int mode = map.value(Key::FiMO).toInt();
        if (mode != int(Code::v4cf) && mode != int(Code::v4bw)) {
            map.clear();
            return refuse(QStringLiteral("its filter mode \"%1\" is unknown").arg(FourCharCodeToText(mode)));
        }
    }
    // Without a name the map keeps the values read, unlike the refusals for a bad key or mode.
    if (!LocalizeTexts(map))
        return refuse(QStringLiteral("it holds no setting name"));
    return true;
}

bool SettingReader::Read(const QString& path, ParameterMap& map)
{
    return Read(path, map, nullptr);
}

bool SettingReader::Read(const QString& path, ParameterMap& map, QString* reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    QXmlStreamReader xml(&file);
    return Read(xml, map, reason);
}

bool SettingReader::ReadFromString(const QString& xmlText, ParameterMap& map)
{
    QXmlStreamReader xml(xmlText);
    return Read(xml, map);
}

// On failure name and category are either empty or, after a wrong version, a bad keyid or a bad
// mode, still what the caller passed; the description is written only on success. *filterMode is
// set as soon as a mode is read, even if a later step fails, and stays as it was when the document
// has none.
bool SettingReader::ReadHeader(QXmlStreamReader& xml, const QString& filterName, QString& name, QString& category,
                               QString& description, int* filterMode)
{
    ParameterMap own = MakeDefaultParameterMap();
    while (NextStartElement(xml)) {
        const auto element = xml.name();
        if (element == kSetting) {
            if (DocumentVersion(xml) != 1.0)
                return false;
            const auto attributes = xml.attributes();
            if (attributes.value(QLatin1String("set")) != GetApplicationName() ||
                attributes.value(QLatin1String("filter")) != filterName) {
                name.clear();
                category.clear();
                return false;
            }
        } else if (element == kLang) {
            ReadLang(xml, own);
        } else if (element == kParam && filterMode) {
            int key = 0;
            // Without filterMode the params are passed over unread, so a bad keyid fails the
            // header only when the mode is wanted.
            if (!ParseKeyId(xml.attributes().value(QLatin1String("keyid")).toString(), key))
                return false;
            if (key != Key::FiMO)
                continue;
            QString text;
            bool ok = false;
            // Missing text leaves ok false, so a mode element without a value is refused just like
            // one that is not a number.
            const double mode = ReadParamText(xml, text) ? text.toDouble(&ok) : 0.0;
            if (!ok || std::isnan(mode))
                return false;
            *filterMode = TruncateToInt(mode);
        }
    }
    name.clear();
    category.clear();
    if (xml.hasError())
        return false;
    if (!LocalizeTexts(own))
        return false;
    name = own.value(Key::SEna).toString();
    category = own.value(Key::SEca).toString();
    description = own.value(Key::SEde).toString();
    return true;
}

bool SettingReader::ReadHeader(const QString& path, const QString& filterName, QString& name, QString& category,
                               QString& description, int* filterMode)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    return ReadHeader(xml, filterName, name, category, description, filterMode);
}

bool ReadPreviousVersionSetting(const QString& xmlText, ParameterMap& map, QString& messages)
{
    QXmlStreamReader xml(xmlText);
    const QString locale = SettingLocaleName(QLocale());
    while (NextStartElement(xml)) {
        const auto element = xml.name();
        if (element == kSetting) {
            // The previous version kept name and category on the root element.
            if (DocumentVersion(xml) == 0.0) {
                const auto attributes = xml.attributes();
                SetLocaleEntry(map, Key::SEls, locale, attributes.value(QLatin1String("name")).toString());
                SetLocaleEntry(map, Key::SElc, locale, attributes.value(QLatin1String("category")).toString());
            }
        } else if (element == kLang) {
            ReadLang(xml, map);
        } else if (element == kParam) {
            const QString keyText = xml.attributes().value(QLatin1String("keyid")).toString();
            int key = 0;
            if (!ParseKeyId(keyText, key)) {
                messages += QStringLiteral("keyid \"%1\" was not a number\n").arg(keyText);
                return false;
            }
            // This test keeps map[key] below from adding an entry for an unknown key.
            if (!map.contains(key)) {
                messages += QStringLiteral("keyid %1 does not exist in the new settings\n").arg(key);
                continue;
            }
            QVariant& value = map[key];
            QString text;
            if (!ReadParamText(xml, text)) {
                // An empty element is an empty text (a description nobody wrote);
                // a number without one keeps its value, and the rest is read.
                if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::Double) {
                    messages += QStringLiteral("There were no characters for keyid \"%1\" \n").arg(keyText);
                    continue;
                }
            }
            switch (value.typeId()) {
            case QMetaType::Int: {
                bool ok = false;
                // Whole numbers convert directly; other forms go through double: "42.9" fails
                // toInt and gives 42, "1e3" gives 1000. For "nan" the truncated result is dropped
                // because ok is already false.
                int v = text.toInt(&ok, 10);
                if (!ok) {
                    const double d = text.toDouble(&ok);
                    ok = ok && !std::isnan(d);
                    v = TruncateToInt(d);
                }
                if (!ok) {
                    messages += QStringLiteral("could not convert \"%1\" to int for key %2\n").arg(text, QString::number(key));
                    return false;
                }
                value = v;
                break;
            }
            case QMetaType::Double: {
                bool ok = false;
                const double d = text.toDouble(&ok);
                if (!ok) {
                    messages += QStringLiteral("could not convert \"%1\" to double for key %2\n").arg(text, QString::number(key));
                    return false;
                }
                value = d;
                break;
            }
            case QMetaType::QString:
                value = text;
                break;
            case QMetaType::Bool:
                // QVariant takes empty text, "0" and "false" as false and other text as true, so
                // "1" switches on here but not in the strict reader.
                value = QVariant(text).toBool();
                break;
            default:
                break;
            }
        }
    }
    // Values stored before the error stay in the map; unlike the strict Read, nothing is cleared.
    if (xml.hasError()) {
        messages += QStringLiteral("Error found while trying to read setting\n");
        return false;
    }
    return true;
}
