#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cmath>

#include <QImageReader>
#include <memory>

#include "app/FactoryLibrary.h"
#include "app/FactoryTextures.h"
#include "effects/LayerComposition.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "filter/TextureFiles.h"
#include "imaging/KLColor.h"
#include "imaging/PixelPool.h"
#include "effects/VelostraFilter.h"
#include "render/ProgressAbortDelegate.h"
#include "effects/RenderImage.h"
#include "render/RenderRequest.h"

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

// The build's factory folder (settings and drawn textures), as the program finds it.
const QString kBuilt = QStringLiteral(VELOSTRA_FACTORY_BUILD_DIR "/Korvelline/Velostra 4");

class QuietDelegate : public ProgressAbortDelegate
{
public:
    bool TestAbort() override { return false; }
    void SetProgress(double) override {}
};

// A shared application-data folder for the test's lifetime.
class ScopedAppDataFolder
{
public:
    explicit ScopedAppDataFolder(const QString& folder) : previous_(qgetenv("VELOSTRA_APPDATA_DIR"))
    {
        qputenv("VELOSTRA_APPDATA_DIR", folder.toLocal8Bit());
    }
    ~ScopedAppDataFolder()
    {
        if (previous_.isNull())
            qunsetenv("VELOSTRA_APPDATA_DIR");
        else
            qputenv("VELOSTRA_APPDATA_DIR", previous_);
    }

private:
    QByteArray previous_;
};

// A gradient with colour in every hue, as bytes or 16-bit values of the engine.
std::shared_ptr<KLImageBuffer> TestPhoto(const KLRect& r, int32_t depth)
{
    auto buffer = std::make_shared<KLImageBuffer>(r, depth, 3);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            const double v[3] = {double(x - r.left) / r.Width(), double(y - r.top) / r.Height(),
                                 0.5 + 0.5 * std::sin(0.2 * (x + y))};
            unsigned char* p = buffer->data + (y - r.top) * buffer->rowBytes + (x - r.left) * 3 * depth;
            for (int c = 0; c < 3; ++c) {
                if (depth == 1)
                    p[c] = static_cast<unsigned char>(v[c] * 255.0);
                else
                    reinterpret_cast<unsigned short*>(p)[c] = static_cast<unsigned short>(v[c] * 32768.0);
            }
        }
    }
    return buffer;
}

// Which film mode a factory file renders in: a look names its own; presets of the
// groups only black-and-white film uses render in black and white.
int32_t RenderModeOf(const FactoryFile& file, const ParameterMap& map)
{
    if (file.filterName == CreateFilter(0)->GetName())
        return map.value(Key::FiMO).toInt();
    return file.filterName == QLatin1String("ColorConversion") || file.filterName == QLatin1String("SplitToning")
               ? int32_t(Code::v4bw)
               : int32_t(Code::v4cf);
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

TEST(FactoryLibrary, TablesAreSoundAndCoverBothFilms)
{
    EXPECT_EQ(FactoryLibraryProblems(), QStringList());
    int colour = 0, mono = 0;
    QSet<QString> categories;
    for (const FactoryFile& file : FactoryLibraryFiles()) {
        if (file.filterName != CreateFilter(0)->GetName() || file.parameters.value(Key::SEca).toString().isEmpty())
            continue;
        SCOPED_TRACE(file.relativePath.toStdString());
        EXPECT_FALSE(file.parameters.value(Key::SEde).toString().isEmpty()) << "every look says what it is";
        (file.parameters.value(Key::FiMO).toInt() == Code::v4bw ? mono : colour) += 1;
        categories.insert(file.parameters.value(Key::SEca).toString());
    }
    EXPECT_GE(colour, 40);
    EXPECT_GE(mono, 30);
    EXPECT_GE(categories.size(), 10);
}

// A look shows in every group box the preset it was made from, unmodified: its
// values of the group's keys are those of the preset file.
TEST(FactoryLibrary, EveryLookHoldsTheValuesOfThePresetsItNames)
{
    const QList<QPair<FourCharCode, QString>> groups = {
        {Key::PRfo, "Focus"},       {Key::PRgr, "Grain"},       {Key::PRto, "Tone"},
        {Key::PRvi, "Vignette"},    {Key::PRcf, "ColorFilter"}, {Key::PRsa, "ColorSaturation"},
        {Key::PRir, "IR"},          {Key::PRcz, "SplitToning"}, {Key::PRcc, "ColorConversion"},
        {Key::PRtx, "Texture"}};
    const QSet<FourCharCode> identity = {Key::SEna, Key::SEca, Key::SEde, Key::SEus, Key::SEmo,
                                         Key::SEls, Key::SElc, Key::SEld};
    for (const FactoryFile& file : FactoryLibraryFiles()) {
        if (file.filterName != CreateFilter(0)->GetName())
            continue;
        SCOPED_TRACE(file.relativePath.toStdString());
        ParameterMap look = MakeDefaultParameterMap();
        ASSERT_TRUE(SettingReader::Read(kShipped + QLatin1Char('/') + file.relativePath, look));
        for (const auto& [key, folder] : groups) {
            if (!look.contains(key))
                continue; // not saved in this film mode
            const QString reference = look.value(key).toString();
            ParameterMap preset = MakeDefaultParameterMap();
            const QString presetFile = kShipped + QLatin1Char('/') + folder + QLatin1Char('/') + reference.mid(9) +
                                       QStringLiteral(".f1s");
            ParameterMap presetOnly;
            ASSERT_TRUE(SettingReader::Read(presetFile, presetOnly)) << presetFile.toStdString();
            for (auto it = presetOnly.constBegin(); it != presetOnly.constEnd(); ++it) {
                if (identity.contains(it.key()))
                    continue;
                EXPECT_EQ(look.value(it.key()), it.value())
                    << folder.toStdString() << " key " << it.key() << " of " << reference.toStdString();
            }
        }
    }
}

// Every factory setting, read with the strict reader from the build's folder, renders
// in both depths as part of a 24-megapixel photo (effect sizes of the whole photo,
// rendered at a small scale), and every texture layer finds its image there. The
// renders lay small copies of the textures (drawn by the same generator), so that
// decoding the full-size images does not make up the test's time.
TEST(FactoryLibrary, EverySettingRendersAtBothDepthsAndFindsItsTextures)
{
    QTemporaryDir small;
    QString failed;
    ASSERT_TRUE(WriteFactoryTextures(small.filePath(QStringLiteral("Korvelline/Velostra 4/Textures")),
                                     kFactoryTextureSeed, 0.1, failed))
        << failed.toStdString();
    const KLRect full(0, 0, 6000, 4000);
    const double scale = 0.025;
    const KLRect thumb(0, 0, 150, 100);
    const std::shared_ptr<KLImageBuffer> photo[2] = {TestPhoto(thumb, 1), TestPhoto(thumb, 2)};
    // The renders are tiny: pool threads would cost more waking up than they save.
    const int poolThreads = PixelPool()->maxThreadCount();
    PixelPool()->setMaxThreadCount(1);
    // One filter for the whole run, as the window keeps one while the user tries
    // setting after setting: decoded textures are kept between renders.
    std::shared_ptr<Filter> filter = CreateFilter(0);
    QuietDelegate delegate;
    QSet<QString> texturesUsed;
    for (const FactoryFile& file : FactoryLibraryFiles()) {
        SCOPED_TRACE(file.relativePath.toStdString());
        ParameterMap map;
        filter->FillDefaultParameters(map);
        ASSERT_TRUE(SettingReader::Read(kBuilt + QLatin1Char('/') + file.relativePath, map));
        map.insert(Key::FiMO, int(RenderModeOf(file, map)));

        LayerComposition layers;
        layers.FromText(map.value(Key::LLly).toString());
        {
            const ScopedAppDataFolder built(QStringLiteral(VELOSTRA_FACTORY_BUILD_DIR));
            for (const auto& layer : layers.layers) {
                EXPECT_FALSE(layer->fileName.contains(QLatin1Char('/'))) << "a texture name, never a path";
                EXPECT_FALSE(ResolveTextureFile(layer->fileName).isEmpty()) << layer->fileName.toStdString();
                texturesUsed.insert(layer->fileName);
            }
        }
        if (!layers.layers.empty())
            EXPECT_GT(map.value(Key::TLop).toInt(), 0) << "texture layers at no opacity show nothing";

        const ScopedAppDataFolder smallTextures(small.path());
        for (int32_t depth : {1, 2}) {
            auto out = std::make_shared<KLImageBuffer>(thumb, depth, 3);
            RenderRequest request(nullptr, &delegate, filter, scale, false, map, PixelLayout(KLColorSpaceRGB, 3, false),
                                  full, full, full, kRenderPurposeNavigatorThumbnail, photo[depth - 1], out, {}, {},
                                  thumb, thumb);
            EXPECT_TRUE(RenderImage(request).IsDone()) << depth * 8 << " bit";
        }
    }
    PixelPool()->setMaxThreadCount(poolThreads);
    // Every drawn texture is used by some setting, and each is big enough to be
    // stretched over a large photo.
    for (const QString& name : FactoryTextureNames()) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(texturesUsed.contains(name));
        const QSize size = QImageReader(kBuilt + QStringLiteral("/Textures/") + name).size();
        EXPECT_GE(std::max(size.width(), size.height()), 3000);
    }
}

TEST(FactoryTextures, AreTheSameForASeedAndDifferForAnother)
{
    const QStringList names = FactoryTextureNames();
    ASSERT_GE(names.size(), 24);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QImage a = GenerateFactoryTexture(name, kFactoryTextureSeed, 0.05);
        ASSERT_FALSE(a.isNull());
        EXPECT_EQ(a, GenerateFactoryTexture(name, kFactoryTextureSeed, 0.05));
        // grey for Multiply, Overlay and Soft Light, or colour, as the texture loader takes them
        EXPECT_TRUE(a.format() == QImage::Format_Grayscale8 || a.format() == QImage::Format_RGB32 ||
                    a.format() == QImage::Format_ARGB32);
    }
    EXPECT_NE(GenerateFactoryTexture(QStringLiteral("dust-heavy.png"), kFactoryTextureSeed, 0.05),
              GenerateFactoryTexture(QStringLiteral("dust-heavy.png"), kFactoryTextureSeed + 1, 0.05));
    EXPECT_TRUE(GenerateFactoryTexture(QStringLiteral("no-such-texture.png"), kFactoryTextureSeed).isNull());
}

TEST(FactoryTextures, WriterReportsAFolderItCannotWrite)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString failed;
    EXPECT_FALSE(WriteFactoryTextures(dir.filePath(QStringLiteral("file/Textures")), kFactoryTextureSeed, 0.02, failed));
    EXPECT_FALSE(failed.isEmpty());
}
