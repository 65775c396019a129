#include "filter/MapTripleText.h"

#include <QMetaType>
#include <QStringList>

namespace {
const QLatin1String kSeparator(" -=- ");

// The types a value's text can stand for. Any other name (a pixmap, a cursor, a
// type of some plug-in) gives a null value: the text comes from setting files and
// presets, and must not make the program build objects of whatever type it names
// (a pixmap without a GUI aborts the program).
bool TextType(const QMetaType& type)
{
    switch (type.id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
        return true;
    default:
        return false;
    }
}
} // namespace

QVariantMap DecodeMapTripleText(const QString& text)
{
    QVariantMap map;
    const QStringList pieces = text.split(kSeparator, Qt::KeepEmptyParts);
    for (qsizetype i = 0; i + 2 < pieces.size(); i += 3) {
        const QString& key = pieces[i];
        const QMetaType type = QMetaType::fromName(pieces[i + 1].toUtf8());
        QVariant value(pieces[i + 2]);
        if (!TextType(type)) // an unknown name too
            value = QVariant();
        else
            value.convert(type); // a text that does not convert leaves a null value of the type
        map.insert(key, value);
    }
    return map;
}

QString EncodeMapTripleText(const QVariantMap& map)
{
    QStringList pieces;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        pieces << it.key() << QString::fromLatin1(it.value().typeName()) << it.value().toString();
    }
    return pieces.join(kSeparator);
}
