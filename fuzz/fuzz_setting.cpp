// Setting documents of any content: the strict readers, the header reader and the
// previous version's reader must neither crash nor read outside their input.
#include <cstddef>
#include <cstdint>

#include <QCoreApplication>
#include <QString>
#include <QXmlStreamReader>

#include "filter/ParameterDefinitions.h"
#include "filter/SettingReader.h"
#include "effects/VelostraFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ParameterMap defaults = [] {
        // The declared parameters (types, defaults) come with a filter.
        static auto filter = CreateFilter(0);
        return MakeDefaultParameterMap();
    }();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    ParameterMap map = defaults;
    QString reason;
    QXmlStreamReader xml(text);
    SettingReader::Read(xml, map, &reason);

    QXmlStreamReader header(text);
    QString name, category, description;
    int mode = 0;
    SettingReader::ReadHeader(header, QStringLiteral("Velostra"), name, category, description, &mode);

    ParameterMap previous = defaults;
    QString messages;
    ReadPreviousVersionSetting(text, previous, messages);
    return 0;
}
