/*
 * Serialises a parameter map in the form SettingReader reads. Write produces the XML on whatever
 * stream writer it is given; WriteToString and WriteToDevice set up that writer, and WriteFile
 * runs WriteToDevice on a memory buffer before handing the bytes to ReplaceFileContents.
 * IsWrittenAsParam decides which entries become params, since the localized texts travel in the
 * language list instead. A failure in an inner step comes back as false through the outer ones.
 */
#include "filter/SettingWriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include "filter/ApplicationInfo.h"
#include "filter/FileSave.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingValueText.h"
#include "filter/Filter.h"

namespace {

bool IsWrittenAsParam(const ParameterMap& map, int key, const QVariant& value, bool omitUserFlags)
{
    // 'SEna' and 'SEca' are copies that LocalizeTexts picks from the per-locale maps on reading,
    // and those maps go out as "lang" elements, so none of the five is repeated as a param.
    if (key == Key::SEls || key == Key::SElc || key == Key::SEld || key == Key::SEna || key == Key::SEca)
        return false;
    if (omitUserFlags && (key == Key::SEus || key == Key::SEmo))
        return false;
    if (value.typeId() == QMetaType::QVariantMap)
        return false; // map values have no file form
    return IsSavedInSetting(map, key);
}

} // namespace

bool SettingWriter::Write(QXmlStreamWriter& xml, const ParameterMap& map, const QString& filterName, bool omitUserFlags)
{
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("setting"));
    xml.writeAttribute(QStringLiteral("set"), GetApplicationName());
    xml.writeAttribute(QStringLiteral("filter"), filterName);
    xml.writeAttribute(QStringLiteral("klxml_version"), QStringLiteral("1"));

    xml.writeStartElement(QStringLiteral("languages"));
    const QVariantMap names = map.value(Key::SEls).toMap();
    const QVariantMap categories = map.value(Key::SElc).toMap();
    const QVariantMap descriptions = map.value(Key::SEld).toMap();
    // The names decide which locales are written: a category or description in a locale without a
    // name is dropped, and a missing one is written as empty text.
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        xml.writeEmptyElement(QStringLiteral("lang"));
        xml.writeAttribute(QStringLiteral("locale"), it.key());
        xml.writeAttribute(QStringLiteral("name"), it.value().toString());
        xml.writeAttribute(QStringLiteral("category"), categories.value(it.key()).toString());
        xml.writeAttribute(QStringLiteral("desc"), descriptions.value(it.key()).toString());
    }
    xml.writeEndElement(); // languages

    xml.writeStartElement(QStringLiteral("parameters"));
    const auto& definitions = ParameterDefinitions::Instance();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!IsWrittenAsParam(map, it.key(), it.value(), omitUserFlags))
            continue;
        // The comment stands before the param, not inside it, because ReadParamText accepts text
        // only directly after the start tag.
        const QString displayName = definitions.DisplayNameOf(it.key());
        if (!displayName.isEmpty())
            xml.writeComment(displayName);
        xml.writeStartElement(QStringLiteral("param"));
        xml.writeAttribute(QStringLiteral("keyid"), QString::number(it.key()));
        xml.writeCharacters(SettingValueText(it.value()));
        xml.writeEndElement();
    }
    xml.writeEndElement(); // parameters
    xml.writeEndElement(); // setting
    xml.writeEndDocument();
    // One test at the end is enough, since the writer keeps its error state once a write has
    // failed.
    return !xml.hasError();
}

bool SettingWriter::WriteToDevice(QIODevice& device, const ParameterMap& map, const QString& filterName,
                                  bool omitUserFlags)
{
    QXmlStreamWriter xml(&device);
    if (!Write(xml, map, filterName, omitUserFlags))
        return false;
    // A QBuffer is no QFileDevice and skips this step.
    if (auto* file = qobject_cast<QFileDevice*>(&device)) {
        // Buffered bytes reach the disk only here; a full disk shows up now.
        if (!file->flush() || file->error() != QFileDevice::NoError)
            return false;
    }
    return true;
}

bool SettingWriter::WriteFile(const QString& path, const ParameterMap& map, const QString& filterName, QString* whyNot)
{
    const QFileInfo target(path);
    // A device or a dangling link is never a setting file, and the new file would
    // take its place.
    if ((target.exists() && !target.isFile()) || (target.isSymLink() && !target.exists())) {
        if (whyNot)
            *whyNot = QCoreApplication::translate("SettingWriter", "%1 is not a file.")
                          .arg(QDir::toNativeSeparators(path));
        return false;
    }
    // Building the whole document in memory first means that a failure in the XML leaves the
    // target untouched, as ReplaceFileContents has not been called yet.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!WriteToDevice(buffer, map, filterName, true)) {
        if (whyNot)
            *whyNot = QCoreApplication::translate("SettingWriter", "The setting holds characters a file cannot carry.");
        return false;
    }
    return ReplaceFileContents(path, bytes, whyNot);
}

bool SettingWriter::WriteToString(QString& out, const ParameterMap& map, const QString& filterName)
{
    // The stream writer appends to the string, so old text has to go first; on failure a partial
    // document may remain in it.
    out.clear();
    QXmlStreamWriter xml(&out);
    return Write(xml, map, filterName, false);
}

bool SettingWriter::WriteToString(QString& out, const ParameterMap& map)
{
    QString filterName;
    if (IGeneralFilter* facade = GetGeneralFilterInstance()) {
        if (auto filter = facade->GetFilter())
            filterName = filter->GetName();
    }
    return WriteToString(out, map, filterName);
}
