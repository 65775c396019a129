// Factory looks that do what their names say, rendered as part of a 24-megapixel
// landscape or portrait photo onto plain small photos, with small copies of the drawn
// textures: a frame hides what lies beneath it and lies the right way up, a
// teal-and-orange look turns a sky teal and skin orange, a toy camera's vignette falls
// off without burying its corners in black.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "app/ContactSheet.h"
#include "app/FactoryTextures.h"
#include "effects/VelostraFilter.h"
#include "filter/ParameterMap.h"
#include "filter/SettingReader.h"

namespace {

const QString kLooks = QStringLiteral(VELOSTRA_SOURCE_DIR "/data/factory/Velostra/");

class FactoryLookRender : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        CreateFilter(0); // declares the parameters the strict reader knows
        textures_ = new QTemporaryDir;
        QString failed;
        ASSERT_TRUE(WriteFactoryTextures(textures_->filePath(QStringLiteral("Korvelline/Velostra 4/Textures")),
                                         kFactoryTextureSeed, 0.1, failed))
            << failed.toStdString();
        previous_ = qgetenv("VELOSTRA_APPDATA_DIR");
        qputenv("VELOSTRA_APPDATA_DIR", textures_->path().toLocal8Bit());
    }
    static void TearDownTestSuite()
    {
        if (previous_.isNull())
            qunsetenv("VELOSTRA_APPDATA_DIR");
        else
            qputenv("VELOSTRA_APPDATA_DIR", previous_);
        delete textures_;
        textures_ = nullptr;
    }

    // The look ("<category>__<name>") on a plain photo of fill, 300 x 200 (or 200 x
    // 300) standing for 6000 x 4000 (or 4000 x 6000).
    static QImage Render(const QString& look, QColor fill, bool portrait)
    {
        ParameterMap map = MakeDefaultParameterMap();
        EXPECT_TRUE(SettingReader::Read(kLooks + look + QStringLiteral(".f1s"), map)) << look.toStdString();
        QImage photo(portrait ? QSize(200, 300) : QSize(300, 200), QImage::Format_RGB888);
        photo.fill(fill);
        KLResult result;
        const QImage out =
            RenderSettingThumbnail(photo, map, portrait ? QSize(4000, 6000) : QSize(6000, 4000), result);
        EXPECT_TRUE(result.IsDone()) << look.toStdString();
        return out.convertToFormat(QImage::Format_RGB888);
    }

    static inline QTemporaryDir* textures_ = nullptr;
    static inline QByteArray previous_;
};

// The pixel at fractions of the width and height.
QRgb At(const QImage& image, double fx, double fy)
{
    return image.pixel(std::clamp(int(fx * image.width()), 0, image.width() - 1),
                       std::clamp(int(fy * image.height()), 0, image.height() - 1));
}

// The largest difference of any channel between two images inside a rectangle of
// fractions.
int LargestDifference(const QImage& a, const QImage& b, const QRectF& area)
{
    int worst = 0;
    const int x0 = int(area.left() * a.width()), x1 = int(area.right() * a.width());
    const int y0 = int(area.top() * a.height()), y1 = int(area.bottom() * a.height());
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return worst;
}

const char* Orientation(bool portrait)
{
    return portrait ? "portrait" : "landscape";
}

} // namespace

// A frame lies over the photo and hides it: the film's rebates and holes on a
// contact sheet, the black border of a sheet or roll-film negative with its edge
// numbers and the light table beyond it print the same over a black photo as over a
// white one; only the frame's window shows the photo. Bands are given for a
// landscape photo; the frames turn with a portrait one.
TEST_F(FactoryLookRender, FramesHideThePhotoBeneathThem)
{
    struct Case
    {
        const char* look;
        QRectF film[2];
        int darkest; // the film's brightest grey over a white photo, or 255
    };
    const Case cases[] = {
        // the rebates along the long sides
        {"B&W Street__Contact Sheet", {QRectF(0, 0, 1, 0.1), QRectF(0, 0.9, 1, 0.1)}, 90},
        // the gaps to the next frames, at the short sides
        {"B&W Street__Contact Sheet", {QRectF(0, 0.3, 0.02, 0.4), QRectF(0.98, 0.3, 0.02, 0.4)}, 90},
        // the borders of the negatives, their numbers and notch codes
        {"B&W Film__Large Format 100", {QRectF(0, 0, 1, 0.02), QRectF(0, 0, 0.01, 1)}, 255},
        {"B&W Film__Medium Format 400", {QRectF(0, 0.975, 1, 0.025), QRectF(0.99, 0, 0.01, 1)}, 255},
        {"Color Slide__Medium Format Slide", {QRectF(0, 0, 1, 0.025), QRectF(0, 0.975, 1, 0.025)}, 255},
        {"Color Portrait__Studio Sheet Film", {QRectF(0, 0, 1, 0.02), QRectF(0.99, 0, 0.01, 1)}, 255},
    };
    for (const Case& c : cases) {
        for (bool portrait : {false, true}) {
            SCOPED_TRACE(std::string(c.look) + ", " + Orientation(portrait));
            const QImage onBlack = Render(QString::fromUtf8(c.look), Qt::black, portrait);
            const QImage onWhite = Render(QString::fromUtf8(c.look), Qt::white, portrait);
            for (QRectF film : c.film) {
                if (portrait)
                    film = QRectF(film.y(), film.x(), film.height(), film.width());
                EXPECT_LE(LargestDifference(onBlack, onWhite, film), 2);
                EXPECT_LE(qGray(At(onWhite, film.center().x(), film.center().y())), c.darkest)
                    << "film base prints dark";
            }
            EXPECT_GT(qGray(At(onWhite, 0.5, 0.5)) - qGray(At(onBlack, 0.5, 0.5)), 150) << "the window shows the photo";
        }
    }
}

// An instant print holds the photo in its window: an even frame on three sides and
// the wide strip below it, on either orientation, covering only the photo's margins.
TEST_F(FactoryLookRender, InstantPrintHoldsThePhotoAboveItsWideStrip)
{
    for (bool portrait : {false, true}) {
        SCOPED_TRACE(Orientation(portrait));
        const QImage print = Render(QStringLiteral("Color Street__Instant Color"), Qt::black, portrait);
        // The cream frame is light, the black photo stays dark under the look.
        const auto frame = [&](double fx, double fy) { return qGray(At(print, fx, fy)) > 160; };
        struct Probe
        {
            double fx, fy;
            bool frame;
            const char* what;
        };
        const Probe probes[] = {
            {0.5, 0.97, true, "the wide strip at the bottom"},
            {0.5, 0.005, true, "the frame's top"},
            {0.005, 0.5, true, "its left side"},
            {0.995, 0.5, true, "its right side"},
            {0.5, 0.5, false, "the photo in the window"},
            {0.5, 0.08, false, "no strip at the top"},
            {0.08, 0.5, false, "none at the left"},
            {0.92, 0.5, false, "none at the right"},
            {0.5, 0.85, false, "the strip takes less than a sixth of the photo"},
        };
        for (const Probe& p : probes)
            EXPECT_EQ(frame(p.fx, p.fy), p.frame) << p.what;
    }
}

// Measured on plain patches of a photo's typical colours: each look turns them as
// its name says.
TEST_F(FactoryLookRender, ColourLooksTurnTypicalColoursAsTheirNamesSay)
{
    const QColor sky(32, 48, 80), skin(210, 170, 146), foliage(60, 110, 40);
    struct Case
    {
        const char* look;
        QColor patch;
        const char* promise;
        std::function<bool(const QColor&)> kept;
    };
    const Case cases[] = {
        {"Color Cross Process__Teal and Orange", sky, "a sky turns teal: more green against its blue",
         [](const QColor& c) { return c.greenF() / c.blueF() > 48.0 / 80.0 + 0.08 && c.blue() > c.red() + 30; }},
        {"Color Cross Process__Teal and Orange", skin, "skin turns a stronger orange",
         [&](const QColor& c) {
             return c.hsvHue() >= 20 && c.hsvHue() <= 38 && c.hsvSaturationF() > skin.hsvSaturationF() + 0.08;
         }},
        {"Color Infrared__False Color Infrared", foliage, "foliage turns red",
         [](const QColor& c) { return c.red() > c.green() + 40 && c.red() > c.blue() + 40; }},
        {"Color Infrared__False Color Infrared", sky, "a sky goes a deep blue, not purple",
         [](const QColor& c) { return c.blue() > 2 * c.red() && c.blue() > 2 * c.green(); }},
        {"Color Infrared__False Color Infrared", QColor(128, 128, 128), "grey stays grey",
         [](const QColor& c) {
             return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) <= 8;
         }},
        {"Color Cross Process__Yellow Cross", QColor(45, 45, 45), "deep blue shadows",
         [](const QColor& c) { return c.blue() > c.green() + 15 && c.blue() > c.red() + 15; }},
        {"Color Cross Process__Yellow Cross", QColor(215, 215, 215), "yellow highlights",
         [](const QColor& c) { return c.red() > c.blue() + 50 && c.green() > c.blue() + 40; }},
    };
    for (const Case& c : cases) {
        for (bool portrait : {false, true}) {
            const QColor out = QColor(At(Render(QString::fromUtf8(c.look), c.patch, portrait), 0.5, 0.5));
            EXPECT_TRUE(c.kept(out)) << c.look << ", " << Orientation(portrait) << ": " << c.promise << "; "
                                     << c.patch.name().toStdString() << " became " << out.name().toStdString();
        }
    }
}

// The mean colour of the middle fifth of an image each way: the photo's centre, clear
// of vignettes and frames, with the grain averaged out.
QColor CentreMean(const QImage& image)
{
    double sum[3] = {0, 0, 0};
    int count = 0;
    for (int y = image.height() * 2 / 5; y < image.height() * 3 / 5; ++y) {
        for (int x = image.width() * 2 / 5; x < image.width() * 3 / 5; ++x, ++count) {
            const QRgb p = image.pixel(x, y);
            sum[0] += qRed(p);
            sum[1] += qGreen(p);
            sum[2] += qBlue(p);
        }
    }
    return QColor::fromRgbF(float(sum[0] / count / 255), float(sum[1] / count / 255), float(sum[2] / count / 255));
}

double Luminance(const QColor& c)
{
    return 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF();
}

// Flat patches through the looks whose descriptions promise a hue: the highlights of a
// yellow cross process are yellow (not orange) above its deep blue shadows and loud
// reds; a candy infrared keeps foliage green and brighter, and a sky blue and darker.
TEST_F(FactoryLookRender, LooksGiveTheHuesTheirDescriptionsPromiseOnFlatPatches)
{
    const QString yellowCross = QStringLiteral("Color Cross Process__Yellow Cross"),
                  candy = QStringLiteral("Color Infrared__Candy Infrared");
    const auto hueWithin = [](double lo, double hi) {
        return [=](const QColor& out, const QColor&) { return out.hsvHueF() * 360 >= lo && out.hsvHueF() * 360 <= hi; };
    };
    const auto blueAbove = [](int margin) {
        return [=](const QColor& out, const QColor&) {
            return out.blue() > out.red() + margin && out.blue() > out.green() + margin;
        };
    };
    const auto greenAndBrighter = [](const QColor& out, const QColor& in) {
        const double hue = out.hsvHueF() * 360;
        return out.green() > out.red() + 20 && out.green() > out.blue() + 20 && hue >= 80 && hue <= 160 &&
               Luminance(out) > Luminance(in) + 0.05;
    };
    const auto blueAndDarker = [](const QColor& out, const QColor& in) {
        const double hue = out.hsvHueF() * 360;
        return out.blue() > out.red() + 20 && out.blue() > out.green() + 20 && hue >= 200 && hue <= 250 &&
               Luminance(out) < Luminance(in) - 0.02;
    };
    struct Case
    {
        const QString& look;
        QColor patch;
        const char* promise;
        std::function<bool(const QColor& out, const QColor& in)> kept;
    };
    const Case cases[] = {
        {yellowCross, QColor(170, 170, 170), "yellow highlights", hueWithin(40, 60)},
        {yellowCross, QColor(204, 204, 204), "yellow highlights", hueWithin(40, 60)},
        {yellowCross, QColor(34, 34, 34), "deep blue shadows", blueAbove(20)},
        {yellowCross, QColor(200, 40, 40), "loud reds",
         [](const QColor& out, const QColor&) { return out.red() >= 240 && out.green() < 40 && out.blue() < 60; }},
        {candy, QColor(25, 44, 22), "dark foliage comes out a brighter green", greenAndBrighter},
        {candy, QColor(60, 110, 40), "a green comes out a brighter green", greenAndBrighter},
        {candy, QColor(39, 55, 89), "a sky comes out a darker blue", blueAndDarker},
    };
    for (const Case& c : cases) {
        const QColor out = CentreMean(Render(c.look, c.patch, false));
        EXPECT_TRUE(c.kept(out, c.patch)) << c.look.toStdString() << ": " << c.promise << "; "
                                          << c.patch.name().toStdString() << " became " << out.name().toStdString()
                                          << " (hue " << out.hsvHue() << ")";
    }
}

// A plastic lens darkens the edges softly, with a tint, never to black: along the
// diagonal to the darkest corner (the light leak brightens another) the light falls
// steadily, without a hard rim, and the corners keep some of it.
TEST_F(FactoryLookRender, ToyCameraVignetteFallsOffSoftlyAndKeepsItsCornersAboveBlack)
{
    for (bool portrait : {false, true}) {
        SCOPED_TRACE(Orientation(portrait));
        const QImage image = Render(QStringLiteral("Color Street__Toy Camera"), QColor(128, 128, 128), portrait);
        const auto light = [&](double fx, double fy) { return qGray(At(image, fx, fy)); };
        double cornerX = 0, cornerY = 0;
        for (double cx : {0.0, 1.0})
            for (double cy : {0.0, 1.0})
                if (light(cx, cy) <= light(cornerX, cornerY)) {
                    cornerX = cx;
                    cornerY = cy;
                }
        const int centre = light(0.5, 0.5);
        int previous = centre;
        for (int i = 1; i <= 20; ++i) {
            const double t = i / 20.0;
            const int value = light(0.5 + (cornerX - 0.5) * t, 0.5 + (cornerY - 0.5) * t);
            SCOPED_TRACE(t);
            EXPECT_GT(value, 28) << "above black";
            EXPECT_LT(previous - value, centre / 8) << "no hard rim";
            previous = value;
        }
        EXPECT_LT(previous, centre * 3 / 4) << "a dark vignette";
        for (double cx : {0.0, 1.0})
            for (double cy : {0.0, 1.0})
                EXPECT_GT(light(cx, cy), 28) << "corner " << cx << "," << cy;
    }
}
