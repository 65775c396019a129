#include "filter/MapTripleText.h"

#include <QMetaType>
#include <QStringList>

namespace {
const QLatin1String kSeparator(" -=- ");
}

QVariantMap DecodeMapTripleText(const QString& text)
{
    QVariantMap map;
    const QStringList pieces = text.split(kSeparator, Qt::KeepEmptyParts);
    for (qsizetype i = 0; i + 2 < pieces.size(); i += 3) {
        const QString& key = pieces[i];
        const QMetaType type = QMetaType::fromName(pieces[i + 1].toUtf8());
        QVariant value(pieces[i + 2]);
        if (!type.isValid())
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
