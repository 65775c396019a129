#include "filter/SettingValueText.h"

QString SettingValueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        // Shortest round-trip text would differ from the files earlier releases wrote
        // (0.1 + 0.2 gives 17 digits); 15 significant digits is what they hold.
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::QString:
    default:
        return value.toString();
    }
}
