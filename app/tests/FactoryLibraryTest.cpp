#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "app/FactoryLibrary.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"

namespace {

const QString kShipped = QStringLiteral(VELOSTRA_SOURCE_DIR "/data/factory");

QStringList FilesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// data/factory is what the setting writer makes of the library; regenerate it with
// "velostra-dev factory-settings data/factory" after changing the library.
TEST(FactoryLibrary, ShippedFilesAreWhatTheWriterProduces)
{
    QTemporaryDir dir;
    QString failed;
    ASSERT_TRUE(WriteFactoryLibrary(dir.path(), failed)) << failed.toStdString();
    const QStringList written = FilesBelow(dir.path());
    ASSERT_EQ(FilesBelow(kShipped), written);
    for (const QString& file : written) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(Contents(kShipped + QLatin1Char('/') + file), Contents(dir.filePath(file)));
    }
}

TEST(FactoryLibrary, HoldsTheNeutralSettingsAndThePresetsTheDefaultsName)
{
    for (const char* file : {"Velostra/Neutral.f1s", "Velostra/Neutral (B&W).f1s", "Focus/-8-Off.f1s",
                             "Grain/-8-Off.f1s", "Tone/-8-Neutral.f1s", "Vignette/-8-Off.f1s",
                             "ColorFilter/-8-Off.f1s", "ColorSaturation/-8-Neutral.f1s", "IR/-8-Off.f1s",
                             "SplitToning/-8-Off.f1s", "ColorConversion/Default.f1s", "Texture/-8-Off.f1s"}) {
        SCOPED_TRACE(file);
        const QString path = kShipped + QLatin1Char('/') + QLatin1String(file);
        const QString filter = QString::fromLatin1(file).section(QLatin1Char('/'), 0, 0);
        QString name, category, description;
        int mode = 0;
        EXPECT_TRUE(SettingReader::ReadHeader(path, filter, name, category, description, &mode));
    }
    ParameterMap bw = MakeDefaultParameterMap();
    ASSERT_TRUE(SettingReader::Read(kShipped + QStringLiteral("/Velostra/Neutral (B&W).f1s"), bw));
    EXPECT_EQ(bw.value(Key::FiMO).toInt(), Code::v4bw);
    EXPECT_EQ(bw.value(Key::SEna).toString(), QStringLiteral("Neutral (B&W)"));
}

TEST(FactoryLibrary, EveryLookReadsBackWithItsPresetReferences)
{
    for (const QString& look : FactoryLookNames()) {
        SCOPED_TRACE(look.toStdString());
        const QStringList parts = look.split(QLatin1Char('|'));
        const QString file = (parts[1].isEmpty() ? QString() : parts[1] + QStringLiteral("__")) + parts[2] + ".f1s";
        ParameterMap map = MakeDefaultParameterMap();
        ASSERT_TRUE(SettingReader::Read(kShipped + QStringLiteral("/Velostra/") + file, map));
        EXPECT_EQ(map.value(Key::SEna).toString(), parts[2]);
        EXPECT_EQ(map.value(Key::SEca).toString(), parts[1]);
        // Every preset a look names exists in its group folder.
        const QList<QPair<FourCharCode, QString>> groups = {
            {Key::PRfo, "Focus"}, {Key::PRgr, "Grain"}, {Key::PRto, "Tone"}, {Key::PRvi, "Vignette"},
            {Key::PRcf, "ColorFilter"}, {Key::PRir, "IR"}, {Key::PRcz, "SplitToning"}, {Key::PRtx, "Texture"}};
        for (const auto& [key, folder] : groups) {
            const QString reference = map.value(key).toString();
            ASSERT_TRUE(reference.startsWith(QStringLiteral("Factory: "))) << reference.toStdString();
            EXPECT_TRUE(QFile::exists(kShipped + QLatin1Char('/') + folder + QLatin1Char('/') + reference.mid(9) +
                                      QStringLiteral(".f1s")))
                << reference.toStdString();
        }
    }
}
