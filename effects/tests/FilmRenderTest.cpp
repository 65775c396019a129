// End to end: a real photograph rendered in black and white through the film filter,
// compared with golden images made once and checked by eye; and the same render with
// one strip or a strip per thread, and with different tile sizes, bit for bit.
//
// VELOSTRA_UPDATE_GOLDEN=1 writes missing golden images instead of failing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <cstdlib>

#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "effects/VelostraFilter.h"
#include "effects/MainStages.h"
#include "effects/RenderImage.h"
#include "effects/RenderPipeline.h"
#include "render/RenderRequest.h"
#include "effects/tests/EngineTestSupport.h"
#include "imaging/PixelPool.h"

using namespace enginetest;

namespace {

const QString kData = QStringLiteral(VELOSTRA_SOURCE_DIR "/effects/tests/data/");
constexpr int32_t kSeed = 4711;

// The photograph at the depth: 8-bit samples as read, 16-bit ones as v x 32768 / 255.
std::shared_ptr<KLImageBuffer> LoadPhoto(int32_t depth)
{
    QImage image(QStringLiteral(VELOSTRA_SOURCE_DIR "/data/samples/chelsea.jpg"));
    image = image.convertToFormat(QImage::Format_RGB888);
    auto b = std::make_shared<KLImageBuffer>(KLRect(0, 0, image.width(), image.height()), depth, 3);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* s = image.constScanLine(y);
        for (int x = 0; x < image.width() * 3; ++x) {
            if (depth == 1)
                b->PixelAddress(0, y)[x] = s[x];
            else
                reinterpret_cast<unsigned short*>(b->PixelAddress(0, y))[x] = (unsigned short)((s[x] * 32768 + 127) / 255);
        }
    }
    return b;
}

// Golden images: 8-bit as RGB888, 16-bit as RGBX64 holding min(65535, 2v).
QImage ToImage(const KLImageBuffer& b)
{
    const int w = b.bounds.Width(), h = b.bounds.Height();
    QImage image(w, h, b.bytesPerChannel == 1 ? QImage::Format_RGB888 : QImage::Format_RGBX64);
    for (int y = 0; y < h; ++y) {
        if (b.bytesPerChannel == 1) {
            std::memcpy(image.scanLine(y), b.PixelAddress(0, y), size_t(w) * 3);
            continue;
        }
        auto* d = reinterpret_cast<quint16*>(image.scanLine(y));
        const auto* s = reinterpret_cast<const unsigned short*>(b.PixelAddress(0, y));
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c)
                d[x * 4 + c] = quint16(std::min(65535, 2 * int(s[x * 3 + c])));
            d[x * 4 + 3] = 65535;
        }
    }
    return image;
}

ParameterMap ReadSetting(const QString& name)
{
    auto filter = CreateFilter(0);
    ParameterMap map;
    filter->FillDefaultParameters(map);
    EXPECT_TRUE(SettingReader::Read(kData + name + QStringLiteral(".f1s"), map)) << name.toStdString();
    return map;
}

// The film pipeline with a tile grid of squares, to render the same image in other
// tiles than the speed preference gives.
template <typename T>
class SquareTiledFilmPipeline : public VelostraRenderPipeline<T>
{
public:
    SquareTiledFilmPipeline(Filter* owner, int32_t side) : VelostraRenderPipeline<T>(owner), side_(side) {}
    KLRectList SplitIntoTiles(const KLRect& rect, const ParameterMap&) override
    {
        return SplitRectIntoSquares(rect, side_);
    }

private:
    int32_t side_;
};

class FilmRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IsolateSettings();
        ASSERT_TRUE(userData_.isValid());
        const QString textures = userData_.path() + QStringLiteral("/Korvelline/Velostra 4/Textures");
        ASSERT_TRUE(QDir().mkpath(textures));
        ASSERT_TRUE(QFile::copy(kData + QStringLiteral("textures/paper.png"), textures + QStringLiteral("/paper.png")));
        qputenv("VELOSTRA_USERDATA_DIR", userData_.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("VELOSTRA_USERDATA_DIR"); }

    // tileSide 0: the film pipeline's own layout.
    std::shared_ptr<KLImageBuffer> Render(const ParameterMap& map, int32_t depth, bool threads, int32_t tileSide = 0)
    {
        auto filter = CreateFilter(0);
        auto& film = static_cast<VelostraFilter&>(*filter);
        film.Pipeline8().SetBaseRandomSeed(kSeed);
        film.Pipeline16().SetBaseRandomSeed(kSeed);
        auto source = LoadPhoto(depth);
        auto destination = std::make_shared<KLImageBuffer>(source->bounds, depth, 3);
        const KLRect r = source->bounds;
        // A layer of a larger document: the reaches grow with the document's size.
        const KLRect document(0, 0, r.Width() * documentScale_, r.Height() * documentScale_);
        RenderRequest request(nullptr, nullptr, filter, 1.0, threads, map, PixelLayout(0, 3, false), r, r, document,
                              kRenderPurposeFinal, source, destination);
        KLResult result;
        if (tileSide == 0) {
            result = RenderImage(request);
        } else if (depth == 1) {
            SquareTiledFilmPipeline<unsigned char> pipeline(filter.get(), tileSide);
            pipeline.SetBaseRandomSeed(kSeed);
            result = RenderImageTiles<unsigned char>(request, &pipeline);
        } else {
            SquareTiledFilmPipeline<unsigned short> pipeline(filter.get(), tileSide);
            pipeline.SetBaseRandomSeed(kSeed);
            result = RenderImageTiles<unsigned short>(request, &pipeline);
        }
        EXPECT_EQ(result.Code(), 0);
        return destination;
    }

    QTemporaryDir userData_;
    int32_t documentScale_ = 1;
};

struct GoldenCase
{
    const char* setting;
    int32_t depth;
};

TEST_F(FilmRender, MatchesTheGoldenImages)
{
    const GoldenCase cases[] = {{"bw-neutral", 1}, {"bw-neutral", 2}, {"bw-heavy", 1}, {"bw-heavy", 2}};
    for (const GoldenCase& c : cases) {
        const QString name = QStringLiteral("%1-%2").arg(QLatin1String(c.setting)).arg(c.depth * 8);
        // One strip per tile: wide blurs differ in their last bits with the strip layout
        // (below), and the strip count follows the machine's cores.
        const QImage rendered = ToImage(*Render(ReadSetting(QLatin1String(c.setting)), c.depth, false));
        const QString goldenPath = kData + QStringLiteral("golden/") + name + QStringLiteral(".png");
        QImage golden(goldenPath);
        if (golden.isNull() && qEnvironmentVariableIntValue("VELOSTRA_UPDATE_GOLDEN") == 1) {
            ASSERT_TRUE(rendered.save(goldenPath)) << goldenPath.toStdString();
            continue;
        }
        ASSERT_FALSE(golden.isNull()) << "missing " << goldenPath.toStdString();
        golden = golden.convertToFormat(rendered.format());
        EXPECT_TRUE(golden == rendered) << name.toStdString();
    }
}

// Largest difference of any sample, in the depth's own units.
int32_t MaxDifference(const KLImageBuffer& a, const KLImageBuffer& b)
{
    int32_t worst = 0;
    for (int32_t y = a.bounds.top; y < a.bounds.bottom; ++y)
        for (int32_t i = 0; i < a.bounds.Width() * a.channels; ++i) {
            const int32_t u = a.bytesPerChannel == 1 ? a.PixelAddress(0, y)[i]
                                                     : reinterpret_cast<const unsigned short*>(a.PixelAddress(0, y))[i];
            const int32_t v = b.bytesPerChannel == 1 ? b.PixelAddress(0, y)[i]
                                                     : reinterpret_cast<const unsigned short*>(b.PixelAddress(0, y))[i];
            worst = std::max(worst, std::abs(u - v));
        }
    return worst;
}

// Limits the strips of a render that allows threads (the pool's size) for its lifetime.
class StripLimit
{
public:
    explicit StripLimit(int strips) : saved_(PixelPool()->maxThreadCount())
    {
        PixelPool()->setMaxThreadCount(strips);
    }
    ~StripLimit() { PixelPool()->setMaxThreadCount(saved_); }

private:
    int saved_;
};

TEST_F(FilmRender, ThreadsAndTileSizesDoNotChangeAPixel)
{
    // Every effect whose reach lies within the strip apron: grain, vignette, toning,
    // tone curves, colour filter, textures (and sharpening of a radius below a pixel;
    // wider ones reach past the apron like the blur, below).
    ParameterMap textured = ReadSetting(QStringLiteral("bw-typical"));
    textured.insert(Key::TLop, 100);
    textured.insert(Key::CFsa, 50.0);
    textured.insert(Key::LLly, QStringLiteral("1*^*0*^*0*^*paper.png*^*5*^*0*^*0.5*^*1*^*1*^*0*^*0*^*0"));
    for (const ParameterMap& map : {ReadSetting(QStringLiteral("bw-typical")), textured}) {
        for (int32_t depth : {1, 2}) {
            const auto reference = Render(map, depth, false);
            EXPECT_TRUE(SamePixels(*Render(map, depth, true), *reference)) << "threads, depth " << depth;
            {
                // Whatever the machine's core count: strips that cut the tile both ways.
                const StripLimit limit(7);
                EXPECT_TRUE(SamePixels(*Render(map, depth, true), *reference)) << "7 strips, depth " << depth;
            }
            for (int32_t side : {64, 173})
                EXPECT_TRUE(SamePixels(*Render(map, depth, true, side), *reference))
                    << "tile side " << side << ", depth " << depth;
        }
    }
}

// The recursive Gaussian behind blur, halation and sharpening reaches beyond the
// 4-sigma apron, so strips see slightly different edges; the difference must stay far
// below visibility.
TEST_F(FilmRender, WideBlursDifferOnlyInTheLastBitsAcrossTiles)
{
    const ParameterMap heavy = ReadSetting(QStringLiteral("bw-heavy"));
    for (int32_t depth : {1, 2}) {
        const auto reference = Render(heavy, depth, false);
        const int32_t bound = depth == 1 ? 1 : 32; // 8-bit levels; 16-bit: 0.1 %
        EXPECT_LE(MaxDifference(*Render(heavy, depth, true), *reference), bound);
        {
            const StripLimit limit(7);
            EXPECT_LE(MaxDifference(*Render(heavy, depth, true), *reference), bound) << "7 strips";
        }
        for (int32_t side : {64, 173})
            EXPECT_LE(MaxDifference(*Render(heavy, depth, true, side), *reference), bound) << side;
    }
}

// A look whose apron is wide works each tile once, its steps in bands on the pool,
// every line of every blur filtered whole: the same pixels at every thread count.
TEST_F(FilmRender, WideApronsGiveTheSamePixelsAtEveryThreadCount)
{
    ParameterMap colour = ReadSetting(QStringLiteral("bw-heavy"));
    colour.insert(Key::FiMO, Code::v4cf);
    colour.insert(Key::IRco, 80);
    colour.insert(Key::CFs2, true);
    // The colour focus a colour at a time, with a sharpening radius it takes (at 25 the
    // radius stays below half a pixel here, the small-sigma path): the brightness
    // sharpened with and without a mix with the source (the tile lends no scratch
    // then), every colour sharpened with the lens blur.
    colour.insert(Key::CFsr, 100);
    ParameterMap colourMixed = colour;
    colourMixed.insert(Key::Intn, 70);
    ParameterMap colourLens = colour;
    colourLens.insert(Key::CFsl, false);
    colourLens.insert(Key::CFlb, 60);
    ParameterMap colourSmallRadius = colour;
    colourSmallRadius.insert(Key::CFsr, 25);
    documentScale_ = 2; // a layer of a document twice its size: aprons of about 100 pixels
    for (const ParameterMap& map :
         {ReadSetting(QStringLiteral("bw-heavy")), colour, colourMixed, colourLens, colourSmallRadius}) {
        for (int32_t depth : {1, 2}) {
            const auto reference = Render(map, depth, false);
            const KLRect image = reference->bounds;
            const int32_t apron = StripApron(map, KLRect(0, 0, image.Width() * 2, image.Height() * 2));
            int compared = 0;
            for (int threads : {3, 4, 7, 12}) { // up to 8 ways the colour focus goes a colour at a time
                const StripLimit limit(threads);
                // The pool never runs more threads than the machine has cores.
                if (!FilmTileInBands(image, apron, RenderThreadCount()))
                    continue;
                ++compared;
                EXPECT_TRUE(SamePixels(*Render(map, depth, true), *reference)) << threads << ", depth " << depth;
            }
            if (QThread::idealThreadCount() >= 7)
                EXPECT_GE(compared, 3) << "apron " << apron;
        }
    }
}

// The unsharp mask blurs with the same recursion, and its amount multiplies what the
// strip edges change: full strength at the widest radius (about 7 pixels here, on a
// layer of a document eight times its size) moves the edges by a few tenths of a
// percent.
TEST_F(FilmRender, WideSharpeningDiffersOnlyInTheLastBitsAcrossTiles)
{
    ParameterMap sharp = ReadSetting(QStringLiteral("bw-neutral"));
    sharp.insert(Key::CFsa, 100.0);
    sharp.insert(Key::CFsr, 100.0);
    documentScale_ = 8;
    for (int32_t depth : {1, 2}) {
        const auto reference = Render(sharp, depth, false);
        const int32_t bound = depth == 1 ? 1 : 160; // 8-bit levels; 16-bit: 0.5 %
        const StripLimit limit(7);
        EXPECT_LE(MaxDifference(*Render(sharp, depth, true), *reference), bound) << "7 strips";
        for (int32_t side : {64, 173})
            EXPECT_LE(MaxDifference(*Render(sharp, depth, true, side), *reference), bound) << side;
    }
}

TEST_F(FilmRender, TheRenderLooksBlackAndWhite)
{
    const auto out = Render(ReadSetting(QStringLiteral("bw-typical")), 2, true);
    // Toning tints, but only slightly: the channels stay close to each other.
    int64_t spread = 0;
    const KLRect& b = out->bounds;
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t x = b.left; x < b.right; ++x) {
            const auto* p = reinterpret_cast<const unsigned short*>(out->PixelAddress(x, y));
            spread += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
        }
    EXPECT_LT(double(spread) / double(b.Area()), 0.08 * 32768);
}

} // namespace

TEST(FilmStrips, MoreStripsThanThreadsOnlyWhereTheApronIsSmall)
{
    struct Case
    {
        KLRect tile;
        int32_t apron;
        uint32_t threads, strips;
    };
    const Case cases[] = {
        {KLRect(0, 0, 2250, 2250), 2, 15, 60},   // grain and toning: four strips per thread
        {KLRect(0, 0, 2250, 2250), 20, 15, 15},  // 60 strips of about 290 x 290 would read 30 % more
        {KLRect(0, 0, 2250, 2250), 630, 15, 15}, // a wide blur: one strip per thread
        {KLRect(0, 0, 2250, 2250), 2, 1, 1},     // one thread keeps the whole tile
        {KLRect(0, 0, 40, 30), 2, 4, 4},         // a small tile: the aprons outweigh it
        {KLRect(), 2, 4, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilmStripCount(c.tile, c.apron, c.threads), c.strips) << c.apron << " " << c.threads;
    }
}

TEST(FilmStrips, WidenedStripsCoverTheTileOnceAndAreWiderThanTall)
{
    struct Case
    {
        KLRect tile;
        uint32_t count;
        int32_t widening;
    };
    const Case cases[] = {
        {KLRect(0, 0, 2250, 2250), 60, kColourStripWidening},
        {KLRect(17, 5, 2267, 1505), 60, kColourStripWidening},
        {KLRect(0, 0, 1001, 7), 16, 3},   // fewer rows than strips
        {KLRect(0, 0, 5, 900), 8, 4},     // narrower than the widening
        {KLRect(0, 0, 100, 100), 1, 4},   // one strip: the tile
        {KLRect(0, 0, 640, 480), 12, 1},  // no widening: the plain cut
    };
    for (const Case& c : cases) {
        const KLRectList strips = FilmStrips(c.tile, c.count, c.widening);
        ASSERT_EQ(strips.size(), size_t(c.count));
        int64_t area = 0;
        double aspect = 0.0;
        int counted = 0;
        for (size_t i = 0; i < strips.size(); ++i) {
            if (strips[i].IsEmpty())
                continue;
            EXPECT_TRUE(strips[i].IsInside(c.tile)) << i;
            for (size_t j = i + 1; j < strips.size(); ++j)
                EXPECT_TRUE(strips[i].Intersection(strips[j]).IsEmpty()) << i << " " << j;
            area += strips[i].Area();
            aspect += double(strips[i].Width()) / double(strips[i].Height());
            ++counted;
        }
        EXPECT_EQ(area, c.tile.Area()) << c.tile.Width() << "x" << c.tile.Height();
        if (c.widening == 1)
            EXPECT_EQ(strips, SplitRectIntoTiles(c.tile, c.count));
        else if (c.tile.Width() >= 1000 && c.tile.Height() >= 1000)
            EXPECT_GT(aspect / counted, 0.6 * c.widening); // about widening times as wide
    }
}

TEST(FilmStrips, OnlyAWideApronWorksTheTileOnceInBands)
{
    struct Case
    {
        KLRect tile;
        int32_t apron;
        uint32_t threads;
        bool inBands;
    };
    const Case cases[] = {
        {KLRect(0, 0, 2250, 2250), 597, 15, true}, // the heavy look: strips would read 5.8 times the tile
        {KLRect(0, 0, 2250, 2250), 597, 4, true},
        {KLRect(0, 0, 2250, 2250), 597, 2, false}, // two strips read 1.3 times as much: strips
        {KLRect(0, 0, 2250, 2250), 597, 1, false}, // one thread: one strip, the same work
        {KLRect(0, 0, 2250, 2250), 8, 15, false},  // the typical look
        {KLRect(0, 0, 2250, 2250), 60, 15, false}, // 15 strips of 750 x 450 read 1.3 times as much
        {KLRect(0, 0, 2250, 2250), 120, 15, true}, // 1.65 times
        {KLRect(), 597, 15, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilmTileInBands(c.tile, c.apron, c.threads), c.inBands) << c.apron << " " << c.threads;
}
