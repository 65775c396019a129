/*
 * Checks how texture layers are placed, blended onto a picture and read from disk. Several
 * composite tests build a small texture whose bytes follow from their coordinates, wrap it in a
 * layer marked as loaded, and composite it onto a black picture, so that the result can be worked
 * out by hand. Placement is tested apart from pixels, through the rectangles and the turned flag
 * that PlaceTexture returns. The file tests write their own images into temporary folders; the
 * path test also points two environment variables there for the life of a TextureFolders object.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "effects/Texture.h"
#include "effects/tests/FxTestSupport.h"

using namespace fxtest;

namespace {

using Texel = std::shared_ptr<Image<unsigned char>>;

// A grey texture whose pixel (x, y) holds (x + 7 y) mod 256.
Texel GreyTexture(int w, int h)
{
    auto t = CreateImageBufferLike<unsigned char>(PixelLayout(KLColorSpaceGray, 1, false), KLRect(0, 0, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            *t->PixelPtr(x, y) = static_cast<unsigned char>((x + 7 * y) % 256);
    return t;
}

// Takes an image built in memory and marks it as loaded, so a composite test needs no file. The
// resize mode keeps its default, which lets a texture turn.
std::shared_ptr<SingleLayer> Layer(Texel image, int mode = TextureBlendNormal, bool tiled = false)
{
    auto layer = std::make_shared<SingleLayer>();
    layer->image = std::move(image);
    layer->imageLoaded = true;
    layer->visible = true;
    layer->blendMode = mode;
    layer->tileable = tiled;
    return layer;
}

// The placement is the area the whole layer covers, and work is the part of it to composite. The
// returned image has the bounds of work and is read with picture coordinates, not with offsets
// into the strip.
Image<float> Composite(const SingleLayer& layer, const KLRect& placement, const KLRect& work, int seed = 0,
                       float opacity = 1.0f, float protect = 0.0f, const PixelLayout& layout = GreyLayout())
{
    // Starting from black means that an opaque texture in normal mode leaves its own value times
    // the opacity, with no share of a background to subtract.
    Image<float> w = FilledImage(layout, work, {0.0f, 0.0f, 0.0f, 0.0f});
    RecordingSink sink;
    ProgressRange range(&sink, 0.0, 1.0);
    CompositeLayer(layer, placement, w, seed, opacity, protect, range);
    return w;
}

float Texel01(int v)
{
    return float(v) / 255.0f;
}

// Factory and user folders in a temporary place, each with a "Textures" folder.
struct TextureFolders
{
    QTemporaryDir root;
    QString factory, user;
    TextureFolders()
    {
        // These variables belong to the whole process, so two TextureFolders objects must not be
        // alive at the same time.
        qputenv("VELOSTRA_APPDATA_DIR", (root.path() + "/common").toUtf8());
        qputenv("VELOSTRA_USERDATA_DIR", (root.path() + "/user").toUtf8());
        factory = root.path() + "/common/Korvelline/Velostra 4/Textures";
        user = root.path() + "/user/Korvelline/Velostra 4/Textures";
        QDir().mkpath(factory);
        QDir().mkpath(user);
    }
    ~TextureFolders()
    {
        // Runs before the member root is destroyed and its folder removed, so the variables do not
        // outlive the folder they name.
        qunsetenv("VELOSTRA_APPDATA_DIR");
        qunsetenv("VELOSTRA_USERDATA_DIR");
    }
};

} // namespace

TEST(TexturePlacement, TurnsAcrossOrientationsUnlessNoRotate)
{
    // A turn needs one landscape and one portrait side. A square on either side, equal
    // orientations or the "No Rotate" mode leave the texture as it is.
    const KLRect landscape(0, 0, 300, 200), portrait(0, 0, 200, 300), square(0, 0, 100, 100);
    EXPECT_TRUE(PlaceTexture(landscape, landscape, portrait, TextureResizeUnconstrained, 0).turned);
    EXPECT_TRUE(PlaceTexture(portrait, portrait, landscape, TextureResizeUnconstrained, 0).turned);
    EXPECT_FALSE(PlaceTexture(landscape, landscape, portrait, TextureResizeNoRotate, 0).turned);
    EXPECT_FALSE(PlaceTexture(landscape, landscape, square, TextureResizeUnconstrained, 0).turned);
    EXPECT_FALSE(PlaceTexture(square, square, portrait, TextureResizeUnconstrained, 0).turned);
    EXPECT_FALSE(PlaceTexture(landscape, landscape, landscape, TextureResizeUnconstrained, 0).turned);

    // A strip (0, 50)-(300, 120) of a turned layer needs the transposed part of it.
    const TexturePlacement p = PlaceTexture(landscape, KLRect(0, 50, 300, 120), portrait, 0, 0);
    // The target is given in the turned frame, so the 300 x 200 layer becomes 200 x 300.
    EXPECT_EQ(p.target, KLRect(0, 0, 200, 300));
    // Picture rows become columns in the turned frame: rows 50 to 120 turn into columns 50 to 120,
    // and the full width of 300 into the full height.
    EXPECT_EQ(p.fitting, KLRect(50, 0, 120, 300));
}

TEST(TexturePlacement, SeedMirrorsTheTarget)
{
    // Mirroring shows as swapped edges: a target with left > right runs backwards across, one with
    // top > bottom upwards. Code that takes a width or height from a target must therefore expect
    // negative numbers.
    const KLRect r(10, 20, 310, 220);
    // For seeds from 0 up the remainder by 4 decides: 0 plain, 1 left and right swapped, 2 top and
    // bottom, 3 both. So 9999 = 4 x 2499 + 3 swaps both. Negative seeds stay plain; masking the
    // low two bits instead would turn -1 into 3 and -3 into 1 and mirror them.
    struct Case
    {
        int seed;
        KLRect target;
    } cases[] = {
        {4, KLRect(10, 20, 310, 220)},  {5, KLRect(310, 20, 10, 220)},  {6, KLRect(10, 220, 310, 20)},
        {7, KLRect(310, 220, 10, 20)},  {-1, KLRect(10, 20, 310, 220)}, {-3, KLRect(10, 20, 310, 220)},
        {9999, KLRect(310, 220, 10, 20)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceTexture(r, r, KLRect(0, 0, 30, 20), 0, c.seed).target, c.target) << c.seed;
}

TEST(TextureComposite, TiledTextureRepeatsAtItsOwnSize)
{
    auto layer = Layer(GreyTexture(100, 100), TextureBlendNormal, true);
    const Image<float> w = Composite(*layer, KLRect(0, 0, 400, 300), KLRect(200, 0, 300, 60), 7);
    // Column 250 is texel column 50 of the third tile, and 50 + 210 = 260 wraps to the byte 4.
    EXPECT_FLOAT_EQ(*w.PixelPtr(250, 30), Texel01((50 + 7 * 30) % 256));
    EXPECT_FLOAT_EQ(*w.PixelPtr(299, 59), Texel01((99 + 7 * 59) % 256));
    // Negative coordinates wrap the same way (tiling ignores the seed's mirroring).
    const Image<float> n = Composite(*layer, KLRect(-150, -10, 250, 290), KLRect(-150, -10, -140, 0), 7);
    // Tiles are counted from picture coordinate (0, 0), not from the placement's corner: -150 +
    // 200 = 50 and -10 + 100 = 90, so the byte is 680 mod 256 = 168. Counting from the corner
    // would give texel (0, 0), which is 0.
    EXPECT_FLOAT_EQ(*n.PixelPtr(-150, -10), Texel01((50 + 7 * 90) % 256));
}

TEST(TextureComposite, TurnedTextureLandsRotated)
{
    // A 4 x 6 portrait texture over a 6 x 4 landscape image: the same size once turned,
    // so the fit is a plain copy and each texel can be traced.
    auto layer = Layer(GreyTexture(4, 6));
    const KLRect r(0, 0, 6, 4);
    const Image<float> w = Composite(*layer, r, r);
    // Texel (u, v) lands at (5 - v, u), a quarter turn clockwise: the texture's top left corner
    // goes to the top right of the picture, and its bottom left texel, 35, to the top left.
    for (int v = 0; v < 6; ++v)
        for (int u = 0; u < 4; ++u)
            EXPECT_FLOAT_EQ(*w.PixelPtr(r.right - 1 - v, u), Texel01(u + 7 * v)) << u << "," << v;
    // "No Rotate" stretches it unturned instead: a different picture.
    layer->resizeMode = TextureResizeNoRotate;
    const Image<float> s = Composite(*layer, r, r);
    // In the turned picture this corner holds texel (0, 0), which is 0; the unturned stretch has
    // the right end of the texture's top row there.
    EXPECT_NE(*s.PixelPtr(5, 0), *w.PixelPtr(5, 0));
}

TEST(TextureComposite, MirroredStretchRunsBackwards)
{
    // The largest byte is 29 + 7 x 19 = 162, so nothing wraps and the expected values need no
    // modulo.
    auto layer = Layer(GreyTexture(30, 20));
    const KLRect r(0, 0, 30, 20);
    const Image<float> plain = Composite(*layer, r, r, 4);
    const Image<float> lr = Composite(*layer, r, r, 5);
    const Image<float> tb = Composite(*layer, r, r, 6);
    const Image<float> both = Composite(*layer, r, r, 7);
    // At the sampled places a column and its mirror image lie at least 3 apart (16 and 13) and a
    // row and its mirror image at least 1 apart, which is 7 in value. An unmirrored result
    // therefore falls outside the tolerance of 1.5 byte steps.
    for (int y = 0; y < 20; y += 3)
        for (int x = 0; x < 30; x += 4) {
            EXPECT_FLOAT_EQ(*plain.PixelPtr(x, y), Texel01(x + 7 * y));
            EXPECT_NEAR(*lr.PixelPtr(x, y), *plain.PixelPtr(29 - x, y), 1.5f / 255.0f);
            EXPECT_NEAR(*tb.PixelPtr(x, y), *plain.PixelPtr(x, 19 - y), 1.5f / 255.0f);
            EXPECT_NEAR(*both.PixelPtr(x, y), *plain.PixelPtr(29 - x, 19 - y), 1.5f / 255.0f);
        }
}

TEST(TextureComposite, StripsJoinWithoutSeams)
{
    // A stretched, mirrored, centre-protected texture, fitted by each strip on its own.
    auto layer = Layer(GreyTexture(37, 53), TextureBlendOverlay);
    const KLRect r(0, 0, 160, 120);
    const Image<float> whole = Composite(*layer, r, r, 5, 0.8f, 0.5f, RgbLayout());
    // One band across the full width and two pieces below it, split at column 77: together they
    // cover the 160 x 120 picture once, without overlap.
    const KLRect strips[] = {KLRect(0, 0, 160, 41), KLRect(0, 41, 77, 120), KLRect(77, 41, 160, 120)};
    for (const KLRect& s : strips) {
        // The placement stays the whole picture for each strip. With the strip as placement, the
        // texture and the protected centre would be fitted to the strip instead.
        const Image<float> part = Composite(*layer, r, s, 5, 0.8f, 0.5f, RgbLayout());
        // The values must be equal, not merely close, because a small difference along a strip's
        // edge could show as a line in the picture.
        for (int y = s.top; y < s.bottom; ++y)
            for (int x = s.left; x < s.right; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(part.PixelPtr(x, y)[c], whole.PixelPtr(x, y)[c]) << x << "," << y;
    }
}

TEST(TextureComposite, CentreProtection)
{
    auto white = CreateImageBufferLike<unsigned char>(PixelLayout(KLColorSpaceGray, 1, false), KLRect(0, 0, 10, 10));
    // White over black makes the result equal to the weight that the texture was blended with.
    white->FillRect(255, white->Bounds());
    auto layer = Layer(white);
    const KLRect r(0, 0, 200, 100);
    // 'TLpr' 0: an opaque texture blends with the uniform weight.
    const Image<float> open = Composite(*layer, r, r, 0, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(*open.PixelPtr(100, 50), 0.5f);
    EXPECT_FLOAT_EQ(*open.PixelPtr(0, 0), 0.5f);
    // 'TLpr' 100: transparent in the middle, full at the corners.
    const Image<float> full = Composite(*layer, r, r, 0, 1.0f, 1.0f);
    // (100, 50) is the exact centre of the 200 x 100 placement, so the distance is 0 and the
    // protection acts there in full.
    EXPECT_EQ(*full.PixelPtr(100, 50), 0.0f);
    EXPECT_FLOAT_EQ(*full.PixelPtr(0, 0), 1.0f);
    // 'TLpr' 50 keeps 1 - sqrt(0.5) of the alpha in the middle: trunc(255 x 0.2929) = 74.
    const Image<float> half = Composite(*layer, r, r, 0, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ(*half.PixelPtr(100, 50), 74.0f / 255.0f);
    // Stored values outside 0..1 are held at the ends.
    const Image<float> over = Composite(*layer, r, r, 0, 7.0f, -3.0f);
    // An opacity of 7 counts as 1 and a protection of -3 as 0, so the centre stays fully covered.
    EXPECT_FLOAT_EQ(*over.PixelPtr(100, 50), 1.0f);
    const Image<float> nan = Composite(*layer, r, r, 0, std::nanf(""), std::nanf(""));
    // A NaN that reached the picture would fail here, since NaN compares equal to nothing.
    EXPECT_EQ(*nan.PixelPtr(100, 50), 0.0f);
}

TEST(TextureComposite, CentreProtectionFollowsTheRadiusFormulaExactly)
{
    // Every alpha as the superellipse's radius gives it, the root taken everywhere.
    const KLRect bounds(-7, 3, 240, 171);
    // The second target is the first one mirrored both ways and must give the same centre and
    // radii. The third only partly overlaps the image, so the centre must come from the target and
    // not from the image bounds.
    const KLRect targets[] = {KLRect(0, 0, 230, 160), KLRect(230, 160, 0, 0), KLRect(-30, 10, 200, 100)};
    for (const KLRect& target : targets)
        for (float protect : {0.5f, 1.0f, 0.07f}) {
            Image<unsigned char> img(PixelLayout(KLColorSpaceGray, 1, true), bounds);
            for (int y = bounds.top; y < bounds.bottom; ++y)
                for (int x = bounds.left; x < bounds.right; ++x)
                    img.PixelPtr(x, y)[1] = static_cast<unsigned char>((x * 5 + y * 3) & 255);
            // Taken before ProtectTextureCenter runs, because that call changes the alpha of img
            // in place.
            Image<unsigned char> expected(img.layout, bounds);
            CopyImageOverlap(expected, img, bounds);
            // The strength is the root of the setting: 0.07 takes about 26 percent of the alpha
            // away in the middle, not 7.
            const float s = std::sqrt(protect);
            const int cx = (target.left + target.right) / 2, cy = (target.top + target.bottom) / 2;
            // The factor puts the middle of a target edge at radius 1.143, still inside the rim,
            // where m is about 0.88. A corner has 1.143 x 2^0.2 = 1.313, beyond 1.25, and so keeps
            // its full alpha. For a mirrored target the factors are negative, which the fabs below
            // undoes.
            const float kx = 1.1428572f / (float(target.right - target.left) * 0.5f);
            const float ky = 1.1428572f / (float(target.bottom - target.top) * 0.5f);
            int rim = 0;
            for (int y = bounds.top; y < bounds.bottom; ++y)
                for (int x = bounds.left; x < bounds.right; ++x) {
                    const float dx = std::fabs(float(x - cx) * kx), dy = std::fabs(float(y - cy) * ky);
                    const float r = powf(powf(dx, 5.0f) + powf(dy, 5.0f), 0.2f);
                    float m = r < 0.75f ? 0.0f : (r > 1.25f ? 1.0f : 0.0f);
                    // Smooth step across the rim: radius 0.75 gives 0, 1.0 gives t = 0.5 and m =
                    // 0.5, and 1.25 gives 1, so the rim meets the flat parts on both sides without
                    // a jump.
                    if (r >= 0.75f && r <= 1.25f) {
                        const float t = (r - 0.75f) / 0.5f;
                        m = std::min(1.0f, std::max(0.0f, t * t * (3.0f - 2.0f * t)));
                        ++rim;
                    }
                    unsigned char& a = expected.PixelPtr(x, y)[1];
                    // The product with s is taken in float, the rest in double, and the cast cuts
                    // off the fraction. Another precision or rounding could move a byte by one and
                    // break the exact comparison below.
                    a = static_cast<unsigned char>(double(a) * (1.0 - double((1.0f - m) * s)));
                }
            ProtectTextureCenter(img, target, protect);
            for (int y = bounds.top; y < bounds.bottom; ++y)
                for (int x = bounds.left; x < bounds.right; ++x)
                    ASSERT_EQ(img.PixelPtr(x, y)[1], expected.PixelPtr(x, y)[1]) << x << "," << y;
            // Makes sure that the curved part of the formula was really exercised and not just the
            // flat inside and outside.
            EXPECT_GT(rim, 1000);
        }
}

TEST(TextureComposite, GreyAndColourMeet)
{
    auto grey = Layer(GreyTexture(8, 8), TextureBlendNormal, true);
    // Each colour channel receives the same grey value, 3 + 7 x 2 = 17.
    const Image<float> rgb = Composite(*grey, KLRect(0, 0, 8, 8), KLRect(0, 0, 8, 8), 0, 1.0f, 0.0f, RgbLayout());
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(rgb.PixelPtr(3, 2)[c], Texel01(3 + 14));

    auto colour = CreateImageBufferLike<unsigned char>(PixelLayout(KLColorSpaceRGB, 3, true), KLRect(0, 0, 4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            unsigned char* p = colour->PixelPtr(x, y);
            p[0] = 10;
            p[1] = 200;
            p[2] = 30;
            p[3] = 255;
        }
    auto layer = Layer(colour, TextureBlendNormal, true);
    const Image<float> g = Composite(*layer, KLRect(0, 0, 4, 4), KLRect(0, 0, 4, 4));
    // On a grey picture the colour texture contributes its green byte, 200. An average of the
    // three channels would give 80.
    EXPECT_FLOAT_EQ(*g.PixelPtr(1, 1), Texel01(200));
    // Texture opacity 0 leaves the image whatever the layer.
    const Image<float> none = Composite(*layer, KLRect(0, 0, 4, 4), KLRect(0, 0, 4, 4), 0, 0.0f);
    EXPECT_EQ(*none.PixelPtr(1, 1), 0.0f);
}

TEST(TextureComposite, LayersReportTheirShareOfProgress)
{
    LayerComposition composition;
    composition.layers = {Layer(GreyTexture(4, 4)), Layer(GreyTexture(4, 4)), Layer(GreyTexture(4, 4))};
    // Hidden layers still own their third of the range. Only the middle layer reports, so the
    // values run from 1/3 to 2/3 and do not reach 1.
    composition.layers[0]->visible = false;
    composition.layers[2]->visible = false;
    Image<float> w = FilledImage(GreyLayout(), KLRect(0, 0, 4, 4), {0.0f});
    RecordingSink sink;
    CompositeLayers(composition, KLRect(0, 0, 4, 4), sink, w, 0, 1.0f, 0.0f);
    // Must be an ASSERT: front and back on an empty vector are undefined.
    ASSERT_EQ(sink.values.size(), 4u);
    EXPECT_DOUBLE_EQ(sink.values.front(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(sink.values.back(), 2.0 / 3.0);
}

TEST(TextureFiles, GreyAndDeepFilesLoadInTheirKind)
{
    QTemporaryDir dir;
    // Lists the channels expected after loading. The 16-bit files also end up in an image of
    // bytes, and a palette that holds only greys gives a single grey channel.
    struct Case
    {
        QImage::Format format;
        const char* name;
        int colours;
        bool alpha;
    } cases[] = {
        {QImage::Format_Grayscale8, "g8.png", 1, false}, {QImage::Format_Grayscale16, "g16.png", 1, false},
        {QImage::Format_RGBA64, "c16.png", 3, true},     {QImage::Format_RGB888, "c8.jpg", 3, false},
        {QImage::Format_Indexed8, "i8.png", 1, false},   {QImage::Format_ARGB32, "a8.png", 3, true},
    };
    for (const Case& c : cases) {
        const bool jpeg = QString(c.name).endsWith(".jpg");
        QImage src(6, 4, QImage::Format_ARGB32);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                // A flat colour for the JPEG, whose chroma is subsampled.
                const int v = jpeg ? 230 : 40 * x + 10 * y;
                // The source format keeps colour and alpha apart. A loader that returned colours
                // multiplied by alpha would give about 115 instead of 230 at the pixel checked
                // below.
                src.setPixel(x, y, c.colours == 1 ? qRgb(v, v, v) : qRgba(v, 255 - v, 90, c.alpha ? 128 : 255));
            }
        QImage file;
        if (c.format == QImage::Format_Indexed8) {
            // A palette of opaque greys.
            file = QImage(6, 4, QImage::Format_Indexed8);
            QList<QRgb> greys;
            for (int i = 0; i < 256; ++i)
                greys << qRgb(i, i, i);
            // The table has to be set before the pixels, because setPixel on an indexed image
            // takes an index into it. Entry i is grey i, so the red value of the source serves as
            // the index.
            file.setColorTable(greys);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 6; ++x)
                    file.setPixel(x, y, uint(qRed(src.pixel(x, y))));
        } else {
            file = src.convertToFormat(c.format);
        }
        const QString path = dir.path() + "/" + c.name;
        ASSERT_TRUE(file.save(path)) << c.name;
        std::shared_ptr<Image<unsigned char>> img;
        // Stops the test on failure, since img is dereferenced right after.
        ASSERT_TRUE(ReadTextureFile(path, img).IsDone()) << c.name;
        EXPECT_EQ(img->layout.colourChannels, c.colours) << c.name;
        EXPECT_EQ(img->layout.hasAlpha, c.alpha) << c.name;
        EXPECT_EQ(img->Bounds(), KLRect(0, 0, 6, 4));
        // Both branches come to 230, the value of the last pixel (5, 3); the JPEG only gets a
        // wider tolerance for its lossy coding.
        const int expected = jpeg ? 230 : 40 * 5 + 10 * 3;
        EXPECT_NEAR(img->PixelPtr(5, 3)[0], expected, jpeg ? 8 : 1) << c.name;
        if (c.alpha) {
            EXPECT_NEAR(img->PixelPtr(5, 3)[img->layout.AlphaIndex()], 128, 1) << c.name;
        }
    }
    std::shared_ptr<Image<unsigned char>> img;
    EXPECT_EQ(ReadTextureFile(dir.path() + "/missing.png", img).Code(), KLResult::kError);
    QFile junk(dir.path() + "/junk.png");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    // Closing writes out the buffered text, so the reader finds the junk bytes and not an empty
    // file.
    junk.close();
    EXPECT_EQ(ReadTextureFile(junk.fileName(), img).Code(), KLResult::kError);
}

TEST(TextureFiles, OnlyFilesInTheTextureFoldersOpen)
{
    TextureFolders folders;
    QImage(8, 8, QImage::Format_Grayscale8).save(folders.factory + "/paper.png");
    QDir().mkpath(folders.user + "/mine");
    QImage(8, 8, QImage::Format_Grayscale8).save(folders.user + "/mine/frame.png");
    // This file exists, so the absolute names that lead to it are refused for where it lies and
    // not for being missing.
    QImage(8, 8, QImage::Format_Grayscale8).save(folders.root.path() + "/outside.png");

    EXPECT_FALSE(ResolveLayerTexturePath("paper.png").isEmpty());
    EXPECT_FALSE(ResolveLayerTexturePath("mine/frame.png").isEmpty());
    EXPECT_FALSE(ResolveLayerTexturePath(folders.factory + "/paper.png").isEmpty());
    EXPECT_TRUE(ResolveLayerTexturePath("../../../outside.png").isEmpty());
    EXPECT_TRUE(ResolveLayerTexturePath(folders.root.path() + "/outside.png").isEmpty());
    // The name begins with the factory folder, but four steps up lead to the root, where the file
    // is. Comparing the start of the raw text would let it through; the path has to be resolved
    // first.
    EXPECT_TRUE(ResolveLayerTexturePath(folders.factory + "/../../../../outside.png").isEmpty());
    EXPECT_TRUE(ResolveLayerTexturePath("").isEmpty());
    // An absolute name in the user folder opens that file, even when the factory
    // folder holds one of the same name.
    QImage(8, 8, QImage::Format_Grayscale8).save(folders.user + "/paper.png");
    // The expected side is canonical as well, because a temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(ResolveLayerTexturePath(folders.user + "/paper.png").toStdString(),
              QFileInfo(folders.user + "/paper.png").canonicalFilePath().toStdString());
    EXPECT_EQ(ResolveLayerTexturePath(folders.factory + "/paper.png").toStdString(),
              QFileInfo(folders.factory + "/paper.png").canonicalFilePath().toStdString());

    // A layer naming a file outside is switched off with the placeholder; the others load.
    LayerComposition composition;
    composition.layers = {std::make_shared<SingleLayer>(), std::make_shared<SingleLayer>(),
                          std::make_shared<SingleLayer>()};
    composition.layers[0]->fileName = folders.root.path() + "/outside.png";
    composition.layers[1]->fileName = "paper.png";
    composition.layers[2]->fileName = "missing.png";
    // Switched on beforehand, so that a layer found hidden afterwards was hidden by
    // LoadLayerImages.
    for (auto& l : composition.layers)
        l->visible = true;
    LoadLayerImages(composition);
    EXPECT_FALSE(composition.layers[0]->visible);
    // The placeholder does not count as loaded, although image is set.
    EXPECT_FALSE(composition.layers[0]->imageLoaded);
    EXPECT_EQ(composition.layers[0]->image->Bounds(), KLRect(0, 0, 100, 100));
    EXPECT_TRUE(composition.layers[1]->visible);
    EXPECT_TRUE(composition.layers[1]->imageLoaded);
    EXPECT_EQ(composition.layers[1]->image->layout.colourChannels, 1);
    EXPECT_FALSE(composition.layers[2]->visible);
    // A loaded layer is not read again.
    auto before = composition.layers[1]->image;
    LoadLayerImages(composition);
    // Compares the pointers: a second read would have put a new image there. Holding the old one
    // in before also keeps its address from being used again.
    EXPECT_EQ(composition.layers[1]->image, before);
}
