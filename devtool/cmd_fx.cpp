// "fx": applies one film effect to an image file (see DevFx.h).
#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <map>

#include "devtool/DevColorHook.h"
#include "devtool/DevCommand.h"
#include "devtool/DevFx.h"
#include "devtool/DevImageFile.h"
#include "effects/BlackWhite.h"
#include "effects/ColorFilter.h"
#include "effects/LayerComposition.h"
#include "effects/Texture.h"
#include "effects/ToneCurvesBW.h"
#include "effects/Toning.h"
#include "effects/Vignette.h"
#include "effects/WorkingImage.h"
#include "filter/FilmParameterTable.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "imaging/KLColor.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

namespace {

// The map is built on the first call, so a DevFxRegistrar in any source file can add its effect
// during static initialisation whatever the order; a plain global map might not exist yet. Being a
// std::map it keeps the names sorted, and that is the order in which "fx list" and DevFxEffects
// give them.
std::map<std::string, DevFxEntry>& FxRegistry()
{
    static std::map<std::string, DevFxEntry> effects;
    return effects;
}

// Effects report progress through the job's sink, so one has to exist although the command prints
// nothing until the end.
class NullSink : public ProgressUpdateSink
{
public:
    void SetProgress(double) override {}
};

// The value of --set KEY=VALUE in the declared type of the key.
QVariant ParseValue(FourCharCode key, const QString& text)
{
    switch (ParameterDefinitions::Instance().TypeOf(key)) {
    case QMetaType::Bool:
        return text == "1" || text.compare("true", Qt::CaseInsensitive) == 0;
    case QMetaType::Int: {
        bool ok = false;
        const int v = text.toInt(&ok);
        if (ok)
            return v;
        // The number is tried first, so four digits such as 1234 stay the number 1234 and are not
        // read as a code.
        FourCharCode code = 0; // enumerated values such as FiMO=v4bw
        if (text.size() == 4 && FourCharCodeFromText(text, code))
            return int(code);
        throw DevUsageError{"not an int: " + text.toStdString()};
    }
    case QMetaType::Double: {
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok)
            throw DevUsageError{"not a number: " + text.toStdString()};
        return v;
    }
    default:
        return text;
    }
}

// The grey working image shown in colour, so that it can be stored into RGB pixels.
std::shared_ptr<Image<float>> GreyAsColour(const Image<float>& grey, const PixelLayout& layout)
{
    auto rgb = CreateFloatImageLike(layout, grey.Bounds());
    const KLRect b = grey.Bounds();
    const int colours = rgb->layout.colourChannels;
    for (int y = b.top; y < b.bottom; ++y) {
        const float* s = grey.RowPtr(y);
        float* d = rgb->RowPtr(y);
        for (int x = b.left; x < b.right; ++x, s += grey.pixelStrideT, d += rgb->pixelStrideT) {
            for (int c = 0; c < colours; ++c)
                d[rgb->layout.ColourIndex(c)] = s[grey.layout.ColourIndex(0)];
            // Grey without alpha becomes fully opaque, as 1.0 is the full value of the float
            // images here.
            if (rgb->layout.hasAlpha)
                d[rgb->layout.AlphaIndex()] = grey.layout.hasAlpha ? s[grey.layout.AlphaIndex()] : 1.0f;
        }
    }
    return rgb;
}

// Runs in a fixed order: find the effect, declare the parameters, parse the options, load the
// file, then take each strip through 16 bit to float, the effect and back to 16 bit, and save.
// Wrong usage throws DevUsageError before a file is opened.
int RunFx(const DevCommandArgs& args)
{
    if (args.empty())
        throw DevUsageError{"no effect given"};
    const std::string name = args[0];
    // Answered before parameters or files are needed, so "fx list" works with no further
    // arguments.
    if (name == "list") {
        for (const auto& [n, e] : FxRegistry())
            std::printf("%-14s %s\n", n.c_str(), e.help.c_str());
        return 0;
    }
    auto it = FxRegistry().find(name);
    if (it == FxRegistry().end())
        throw DevUsageError{"unknown effect '" + name + "' (velostra-dev fx list shows them)"};

    // The declarations come first because both the default loop below and ParseValue look keys up
    // in ParameterDefinitions.
    DeclareFilmParameters();
    DeclareCommonParameters(1, true);
    ParameterMap params = MakeDefaultParameterMap();
    // A declared default replaces the value MakeDefaultParameterMap gave for the same key; keys
    // without a definition keep theirs.
    for (auto d = ParameterDefinitions::Instance().Definitions().constBegin();
         d != ParameterDefinitions::Instance().Definitions().constEnd(); ++d)
        params[d.key()] = d.value().defaultValue;
    // Set after the defaults, which would overwrite it, and before the options, so that --set
    // FiMO=v4cf still wins. Codes are stored as int, just as ParseValue returns them.
    params[Key::FiMO] = int(Code::v4bw);

    double scale = 1.0;
    int strips = 1;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--set" || a == "--scale" || a == "--strips") && i + 1 >= args.size())
            throw DevUsageError{a + " needs a value"};
        if (a == "--set") {
            const QString kv = QString::fromStdString(args[++i]);
            // The split is at the first '=', so the value may contain more of them: LLly=a=b gives
            // the key LLly and the value a=b. A later --set of the same key replaces the earlier
            // one.
            const int eq = int(kv.indexOf('='));
            FourCharCode key = 0;
            if (eq < 0 || !FourCharCodeFromText(kv.left(eq), key))
                throw DevUsageError{"--set wants KEY=VALUE with a four-character key"};
            params[key] = ParseValue(key, kv.mid(eq + 1));
        } else if (a == "--scale") {
            scale = std::stod(args[++i]);
            // Written as a negated range so that "nan", which std::stod accepts, is refused too:
            // every comparison with NaN is false.
            if (!(scale >= 1.0 && scale <= 64.0))
                throw DevUsageError{"--scale wants a divisor from 1 to 64"};
        } else if (a == "--strips") {
            strips = std::stoi(args[++i]);
            if (strips < 1 || strips > 1000)
                throw DevUsageError{"--strips wants 1 to 1000"};
        } else {
            files.push_back(a);
        }
    }
    // The order decides the roles, input first and output second; options may stand before,
    // between or after them.
    if (files.size() != 2)
        throw DevUsageError{"give one input and one output file"};

    // The stand-alone host's own colour rules stand in for a host, put back on any exit.
    const ScopedStandaloneColorHook colourHook;

    std::shared_ptr<Image<unsigned short>> image = LoadDevImage16(files[0], DevChannels::ColourAlpha);
    const KLRect bounds = image->Bounds();

    FinalRenderingAbort abortTester;
    RenderContext<DevFxPixel> context;
    // The file stands for a render at 1 / scale of a larger original.
    context.imageRect = context.filterRect = context.wholeImageRect = bounds.Scaled(scale);
    // With --scale 4 the rects of the original are bounds.Scaled(4) and inverseScale is 4, while
    // these two stay at the size of the file.
    context.scaledImageRect = context.scaledFilterRect = bounds;
    context.outputImageRect = KLRect(0, 0, bounds.Width(), bounds.Height());
    // Source and destination are the same image, so finished strips are written over the loaded
    // pixels.
    context.source = image;
    context.destination = image;
    context.parameters = &params;
    context.abortTester = &abortTester;
    context.inverseScale = scale;

    QElapsedTimer timer;
    qint64 effectNs = 0;
    NullSink sink;
    const int height = bounds.Height();
    for (int s = 0; s < strips; ++s) {
        // The lower edge of one strip uses the same formula as the upper edge of the next, so the
        // strips leave no gap and never overlap. Ten rows in 3 strips give 0-3, 3-6 and 6-10.
        const KLRect strip(bounds.left, bounds.top + height * s / strips, bounds.right,
                           bounds.top + height * (s + 1) / strips);
        // Happens when there are more strips than rows: 2 rows in 3 strips give 0-0, 0-1 and 1-2,
        // and the first is skipped.
        if (strip.IsEmpty())
            continue;
        // The float image has the strip's bounds within the whole image, not bounds starting at
        // zero, so StoreImage can find the rows it belongs to.
        auto rgb = CreateFloatImageLike(image->layout, strip);
        const int channels = image->layout.totalChannels;
        for (int y = strip.top; y < strip.bottom; ++y) {
            const unsigned short* src = image->PixelPtr(strip.left, y);
            float* d = rgb->RowPtr(y);
            // 32768 becomes 1.0 and 16384 becomes 0.5. Alpha is scaled like the colours, since the
            // loop runs over all channels.
            for (int x = 0; x < strip.Width(); ++x, src += image->pixelStrideT, d += rgb->pixelStrideT)
                for (int c = 0; c < channels; ++c)
                    d[c] = float(src[c]) * (1.0f / 32768.0f);
        }
        DevFxJob job{context, sink, rgb};
        // Only the effect is timed; conversion to float and storing stay outside. Restarting for
        // each strip and adding up leaves those gaps out.
        timer.start();
        it->second.fn(job);
        effectNs += timer.nsecsElapsed();
        // Read back from the job because an effect may have replaced the image instead of changing
        // it in place.
        std::shared_ptr<Image<float>> result = job.image;
        if (result->layout.colourChannels != image->layout.colourChannels)
            result = GreyAsColour(*result, image->layout);
        // The store covers the overlap only: each strip writes its own pixels.
        StoreImage(*result, *image);
    }
    SaveDevImage(files[1], *image);
    // 2,000,000 ns for 1000 x 1000 pixels prints as 2.00 ms and 2.00 ns per pixel. Dividing as
    // double, one side after the other, avoids an int product of width and height.
    std::printf("%s: %d x %d in %d strip(s), %.2f ms (%.2f ns per pixel)\n", name.c_str(), bounds.Width(),
                bounds.Height(), strips, effectNs / 1e6, double(effectNs) / double(bounds.Width()) / bounds.Height());
    return 0;
}

DevCommandRegistrar reg("fx",
                        "fx <effect>|list [--set KEY=VALUE ...] [--scale N] [--strips N] in out   apply one "
                        "film effect",
                        &RunFx);

// ---- the effects of the black-and-white look ----

// The grey working image of the job's RGB image, as the conversion makes it.
std::shared_ptr<Image<float>> ToGrey(DevFxJob& job)
{
    const PixelLayout& l = job.image->layout;
    if (l.colourChannels == 1)
        return job.image;
    auto grey = CreateFloatImageLike(PixelLayout(KLColorSpaceGray, 1, l.hasAlpha), job.image->Bounds());
    ProgressRange range(&job.progress, 0.0, 1.0);
    ConvertToBlackAndWhite(job.context, range, *job.image, *grey);
    return grey;
}

// Works in place on the colour image. The mode starts as v4bw, so the saturation part needs --set
// FiMO=v4cf.
DevFxRegistrar fxFilter("colorfilter", "colour filter, warming and (FiMO=v4cf) saturation: CFfc CFfd CFwa CFpb CFsb CS..",
                        [](DevFxJob& job) {
                            ProgressRange range(&job.progress, 0.0, 1.0);
                            ApplyColorFilter(job.context, range, *job.image);
                        });

DevFxRegistrar fxBw("bw", "black-and-white conversion: BWcc IRco", [](DevFxJob& job) { job.image = ToGrey(job); });

// The grey image replaces the job's image, and RunFx spreads it over the colour channels before
// storing.
DevFxRegistrar fxVignette("vignette", "vignette on the grey image: VGva VGvs VGrn VGvf VGda VGds VGce RndS",
                          [](DevFxJob& job) {
                              job.image = ToGrey(job);
                              ApplyVignette(job.context, job.progress, *job.image);
                          });

DevFxRegistrar fxVignetteColour("vignette-rgb", "vignette on the colour image, as the colour film applies it",
                                [](DevFxJob& job) { ApplyVignette(job.context, job.progress, *job.image); });

// job.image is not replaced here: the inks read the separate grey image and write into the RGB
// one, which is then stored directly.
DevFxRegistrar fxToning("toning", "grey image toned with two inks: BW1c BW1s BW1p BW2c BW2s BW2p",
                        [](DevFxJob& job) {
                            auto grey = ToGrey(job);
                            auto rgb = job.image;
                            ProgressRange range(&job.progress, 0.0, 1.0);
                            ApplyToningInks<DevFxPixel>(nullptr, job.context, range, *grey, *rgb);
                        });

DevFxRegistrar fxTone("tonecurves", "grey image through the master curve and push: CErg BWpu", [](DevFxJob& job) {
    job.image = ToGrey(job);
    auto lookup = CreateFloatImageLike(PixelLayout(KLColorSpaceGray, 1, false), KLRect(0, 0, 10000, 1));
    // Runs an even ramp through the curves once, then looks the pixels up in it. Dividing by 9999
    // makes entry 0 exactly 0.0 and the last entry exactly 1.0.
    for (int i = 0; i < 10000; ++i)
        *lookup->PixelPtr(i, 0) = float(i) / 9999.0f;
    ProgressRange range(&job.progress, 0.0, 1.0);
    ApplyToneCurvesGray(job.context, range, *lookup);
    ApplyToneLookupTable(*lookup, *job.image);
});

// The layers are parsed and their files loaded inside the effect, so this is repeated for each
// strip and counts in the printed time.
DevFxRegistrar fxTexture("texture",
                         "texture layers (LLly; files in the Textures folders) onto the colour image: TLop TLpr RndS",
                         [](DevFxJob& job) {
                             const ParameterMap& p = *job.context.parameters;
                             LayerComposition layers;
                             layers.FromText(GetStringParameter(p, Key::LLly));
                             LoadLayerImages(layers);
                             // A layer that is off is only reported, and the command goes on with
                             // the list.
                             for (const auto& l : layers.layers)
                                 if (!l->visible)
                                     std::fprintf(stderr, "fx texture: layer '%s' is off (not found, refused or "
                                                          "unreadable)\n",
                                                  qPrintable(l->fileName));
                             // Opacity and the other strength come as percentages: a TLop of 50 is
                             // passed as 0.5.
                             CompositeLayers(layers, job.context.PlacementRect(), job.progress, *job.image,
                                             GetIntParameter(p, Key::RndS),
                                             float(GetDoubleParameter(p, Key::TLop) * 0.01),
                                             float(GetDoubleParameter(p, Key::TLpr) * 0.01));
                         });

} // namespace

// Registering a name a second time replaces the earlier entry.
DevFxRegistrar::DevFxRegistrar(const char* name, const char* help, DevFxFn fn)
{
    FxRegistry()[name] = DevFxEntry{name, help, std::move(fn)};
}

// Returns copies sorted by name, so the caller can change its list without touching the registry.
std::vector<DevFxEntry> DevFxEffects()
{
    std::vector<DevFxEntry> list;
    for (const auto& [name, entry] : FxRegistry())
        list.push_back(entry);
    return list;
}
