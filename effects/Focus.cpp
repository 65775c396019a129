#include "effects/Focus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/ChannelRows.h"
#include "effects/GaussianBlur.h"
#include "effects/Grain.h"
#include "effects/Halation.h"
#include "effects/Lanes.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "render/ParallelBands.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

float GetBlurMix(const ParameterMap& parameters)
{
    const float opacity = float(GetDoubleParameter(parameters, Key::CFbo) * 0.01);
    const float push = float(GetDoubleParameter(parameters, Key::BWpu) / 3.0);
    return ClampToRange(opacity + push * 0.6f, 0.0f, 1.0f);
}

float GetBlurApron(const ParameterMap& parameters, const KLRect& reference)
{
    if (!(GetBlurMix(parameters) > 0.0f))
        return 0.0f;
    // The radius within its control's range: beyond 133 the curve's denominator turns
    // negative and a stored 150 or 1e300 would give no blur reach at all instead of the
    // largest.
    const double r = GetBoundedParameter(parameters, Key::CFbr) * 0.01;
    // t(0) = 0, t(0.5) = 0.2, t(1) = 1, clamped to 0..1.
    const float t = float(ClampToRange(0.44444444444444453 / (1.3333333333333335 - r) - 0.33333333333333337, 0.0, 1.0));
    const float m = float(reference.Width() + reference.Height()) * 0.5f;
    const float S = float(double(m) * 0.05 * double(t));
    const float g = GetGrainSize(parameters, 1.0, nullptr, reference);
    // The opacity as a mix factor of the reach, within its control's range.
    const float opacity = float(GetBoundedParameter(parameters, Key::CFbo) * 0.01);
    return 0.4f * g + opacity * (S - 0.4f * g);
}

float GetSharpenApron(const ParameterMap& parameters, const KLRect& reference)
{
    if (!(GetDoubleParameter(parameters, Key::CFsa) > 0.0))
        return 0.0f;
    const float m = float(reference.Width() + reference.Height()) * 0.5f;
    return float(double(m) * 2.5e-5 * GetBoundedParameter(parameters, Key::CFsr));
}

namespace {

// Calls fn(colours, alpha) for every pixel of an image with alpha, then sets its alpha
// kind.
template <typename Fn>
void ForEachPixelWithAlpha(Image<float>& image, int32_t alphaKind, Fn fn)
{
    PixelLayout& l = image.layout;
    if (!l.hasAlpha)
        return;
    const KLRect b = image.Bounds();
    const int32_t alpha = l.AlphaIndex(), first = l.ColourIndex(0);
    for (int32_t y = b.top; y < b.bottom; ++y) {
        float* p = image.RowPtr(y);
        for (int32_t x = b.left; x < b.right; ++x, p += image.pixelStrideT)
            fn(p + first, l.colourChannels, p[alpha]);
    }
    l.alphaKind = alphaKind;
}

// count values p moved toward the blurred s by f.
[[gnu::always_inline]] inline void BlendRunBody(const float* s, float* p, int32_t count, float f)
{
    ForLanes(0, count, [s, p, f](auto lanes, int32_t i) __attribute__((always_inline)) {
        using F = decltype(lanes);
        const F v = LoadLanes<F>(p + i);
        StoreLanes(p + i, v + (LoadLanes<F>(s + i) - v) * f);
    });
}

using BlendRunKernel = VectorKernel<BlendRunBody>;

} // namespace

void PremultiplyAlpha(Image<float>& image)
{
    ForEachPixelWithAlpha(image, 0, [](float* colours, int32_t n, float a) {
        for (int32_t c = 0; c < n; ++c)
            colours[c] *= a;
    });
}

void UnpremultiplyAlpha(Image<float>& image)
{
    ForEachPixelWithAlpha(image, 1, [](float* colours, int32_t n, float a) {
        if (a > 0.0f)
            for (int32_t c = 0; c < n; ++c)
                colours[c] /= a;
    });
}

Image<float> FloatView(Image<float>& image, const KLRect& rect)
{
    return Image<float>(image.layout, image.buffer.SubView(rect));
}

void PremultiplyAlpha(Image<float>& image, const ParallelBands* bands)
{
    if (!image.layout.hasAlpha)
        return;
    ForRowBands(bands, image.Bounds(), [&](const KLRect& band) {
        Image<float> view = FloatView(image, band);
        PremultiplyAlpha(view);
    });
    image.layout.alphaKind = 0;
}

void UnpremultiplyAlpha(Image<float>& image, const ParallelBands* bands)
{
    if (!image.layout.hasAlpha)
        return;
    ForRowBands(bands, image.Bounds(), [&](const KLRect& band) {
        Image<float> view = FloatView(image, band);
        UnpremultiplyAlpha(view);
    });
    image.layout.alphaKind = 1;
}

namespace {

// Lines the blur's passes take in one block for a single channel: bands and strips that
// start at multiples of it group their lines into the blocks the whole image has.
constexpr int32_t kBlurBlockLines = 24;
// Chunks per way of the row pass, as the blur cuts its own; the column pass takes
// fewer, wider ones. A block of columns reads a short piece of every row, sharing
// cache lines with the blocks beside it: a thread that goes on to the next block finds
// them in its cache, where blocks handed out one by one to different threads fetch
// them twice and write them from two cores (this made the column pass about three
// times dearer on 15 threads than on one).
constexpr int32_t kBlurChunksPerWay = 12;
constexpr int32_t kColumnChunksPerWay = 3;

// The lines begin .. end of a chunk of a pass over count lines, the last chunk's taken
// by the one before it when they are fewer than 4 (a pass leaves so few lines as they
// are). false for a chunk left with no lines.
bool ChunkLines(int32_t count, int32_t begin, int32_t& end)
{
    if (end < count && count - end < 4)
        end = count;
    return !(begin > 0 && end == count && end - begin < 4);
}

} // namespace

bool CanBlurOneChannelBetween(const Image<float>& image, double sigma)
{
    const KLRect b = image.Bounds();
    return sigma >= 0.5 && image.layout.totalChannels == 1 && image.pixelStrideT == 1 && b.Width() >= 16 &&
           b.Height() >= 16;
}

bool BlurOneChannelBetween(Image<float>& image, double sigma, const ParallelBands& bands, ProgressUpdateSink* progress,
                           const std::function<void(const KLRect&)>& beforeRows)
{
    const KLRect b = image.Bounds();
    if (!CanBlurOneChannelBetween(image, sigma))
        return false;
    ProgressRange rowRange(progress, 0.0, 0.5), columnRange(progress, 0.5, 1.0);
    const int32_t width = b.Width(), height = b.Height();
    bands.Run(
        height, bands.ChunkFor(height, kBlurChunksPerWay, kBlurBlockLines),
        [&](int32_t y0, int32_t y1) {
            if (!ChunkLines(height, y0, y1))
                return;
            const KLRect rows(b.left, b.top + y0, b.right, b.top + y1);
            beforeRows(rows);
            Image<float> view = FloatView(image, rows);
            GaussianBlurRowPass(view, sigma, true);
        },
        progress ? &rowRange : nullptr);
    bands.Run(
        width, bands.ChunkFor(width, kColumnChunksPerWay, kBlurBlockLines),
        [&](int32_t x0, int32_t x1) {
            if (!ChunkLines(width, x0, x1))
                return;
            const KLRect columns(b.left + x0, b.top, b.left + x1, b.bottom);
            Image<float> view = FloatView(image, columns);
            GaussianBlurColumnPass(view, sigma, true);
        },
        progress ? &columnRange : nullptr);
    return true;
}

template <typename T>
void BlendBlurredImage(const RenderContext<T>& context, const Image<float>& blurred, Image<float>& image,
                       int32_t channelCount)
{
    const float f = GetBlurMix(*context.parameters);
    const KLRect b = blurred.Bounds().Intersection(image.Bounds());
    const int32_t n = std::min({channelCount, blurred.layout.totalChannels, image.layout.totalChannels});
    if (blurred.pixelStrideT == n && image.pixelStrideT == n) {
        // Every channel mixed: each row is one run of values.
        const BlendRunKernel::Fn blendRun = BlendRunKernel::Current();
        for (int32_t y = b.top; y < b.bottom; ++y)
            blendRun(blurred.PixelPtr(b.left, y), image.PixelPtr(b.left, y), b.Width() * n, f);
        return;
    }
    for (int32_t y = b.top; y < b.bottom; ++y) {
        const float* s = blurred.PixelPtr(b.left, y);
        float* p = image.PixelPtr(b.left, y);
        for (int32_t x = b.left; x < b.right; ++x, s += blurred.pixelStrideT, p += image.pixelStrideT)
            for (int32_t c = 0; c < n; ++c)
                p[c] = p[c] + (s[c] - p[c]) * f;
    }
}

LensMask MakeLensMask(int32_t channelCount, float strength, const KLRect& placement)
{
    LensMask m;
    m.channelCount = channelCount;
    m.strength = strength;
    m.offset = 0.1f - 0.5f * strength;
    m.radius = float(placement.Width() + placement.Height()) * 0.25f;
    m.centreX = float(placement.left + placement.right) * 0.5f;
    m.centreY = float(placement.top + placement.bottom) * 0.5f;
    m.placement = placement;
    const float k = 0.55f * strength + 0.05f;
    if (std::fabs(0.5f - k) < 1e-5f) {
        m.linear = true;
        m.A = m.c = 1.0f;
    } else {
        m.linear = false;
        m.c = (1.0f - k) * 0.5f / (0.5f - k);
        m.A = m.c * (m.c - 1.0f);
    }
    return m;
}

namespace {

// The lens blur's mix at pixel x of a row whose distance term is dy.
inline float LensWeight(const LensMask& mask, float f, int32_t x, float dy)
{
    const float dx = (float(x) - mask.centreX) / mask.radius;
    float d = ClampToRange(std::sqrt(dx * dx + dy * dy) * mask.slope + mask.offset, 0.0f, 1.0f);
    if (!mask.linear)
        d = ClampToRange(mask.c + mask.A / (1.0f - mask.c - d), 0.0f, 1.0f);
    return d * f;
}

inline float LensRowTerm(const LensMask& mask, int32_t y)
{
    return (float(y) - mask.centreY) / mask.radius;
}

} // namespace

template <typename T>
void BlendBlurredImageWithLensMask(const RenderContext<T>& context, const Image<float>& blurred,
                                   Image<float>& image, const LensMask& mask)
{
    const float f = GetBlurMix(*context.parameters);
    const KLRect b = blurred.Bounds().Intersection(image.Bounds());
    const int32_t n = std::min({mask.channelCount, blurred.layout.totalChannels, image.layout.totalChannels});
    for (int32_t y = b.top; y < b.bottom; ++y) {
        const float dy = LensRowTerm(mask, y);
        const float* s = blurred.PixelPtr(b.left, y);
        float* p = image.PixelPtr(b.left, y);
        for (int32_t x = b.left; x < b.right; ++x, s += blurred.pixelStrideT, p += image.pixelStrideT) {
            const float w = LensWeight(mask, f, x, dy);
            for (int32_t c = 0; c < n; ++c)
                p[c] = p[c] + (s[c] - p[c]) * w;
        }
    }
}

namespace {

// The small-sigma path answers an abort with the cancelled result instead of throwing;
// the render is stopped either way.
void StopIfCancelled(const KLResult& r)
{
    if (r.IsCancelled())
        throw RenderAbortException();
}

} // namespace

template <typename T>
std::shared_ptr<Image<float>> CreateFocusWork(const RenderContext<T>& context, const Image<float>& image,
                                              bool brightnessOnly, const ParallelBands* bands, size_t scratchFloats)
{
    const KLRect b = image.Bounds();
    const PixelLayout& l = image.layout;
    // A colour at a time reads the image three times over where all three colours go
    // at once: about a tenth of a wide-apron tile's time on 15 ways. The
    // whole-colour work image is as large as the tile and its apron: with a wide blur on
    // a large photograph (90-110 MB for the tiles of 24 megapixels) it is over a third
    // of the render's memory, which a tenth of the time does not pay for. Only a small
    // tile on many ways (a preview) blurs its colours at once.
    constexpr uint32_t kColoursOneAtATimeWays = 8;
    constexpr size_t kColoursAtOnceBytes = size_t(32) << 20;
    const bool small = size_t(std::max(0, b.Width())) * size_t(std::max(0, b.Height())) * 3 * sizeof(float) <=
                       kColoursAtOnceBytes;
    if (!bands || (bands->Ways() > kColoursOneAtATimeWays && small) || l.hasAlpha || l.colourChannels != 3 ||
        l.totalChannels != 3 || image.pixelStrideT != 3 || b.Width() < 4 || b.Height() < 4)
        return CreateFloatImageLike(l, b);
    size_t floats = size_t(b.Width()) * size_t(b.Height());
    if (GetDoubleParameter(*context.parameters, Key::CFsa) > 0.001) {
        const KLRect needed = FocusNeededRect(context, image);
        const bool lumaApart = scratchFloats >= size_t(needed.Width()) * size_t(std::max(0, needed.Height()));
        floats = std::max(floats, UnsharpMaskChannelsFloats(b, needed, brightnessOnly && !lumaApart));
    }
    const int32_t rows = int32_t((floats + size_t(b.Width()) - 1) / size_t(b.Width()));
    return CreateFloatImageLike(PixelLayout(4, 1, false, 1, 1), KLRect(b.left, b.top, b.right, b.top + rows));
}

template <typename T>
KLRect FocusNeededRect(const RenderContext<T>& context, const Image<float>& image)
{
    return context.destination ? context.destination->Bounds().Intersection(image.Bounds()) : image.Bounds();
}

template <typename T>
void ApplyFocusBlur(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                    Image<float>& work, const ParallelBands* bands, const PendingGlow* glow, RowsStep* mix)
{
    const ParameterMap& parameters = *context.parameters;
    const double sigma = std::max(double(GetBlurApron(parameters, context.ReferenceRect())) / context.inverseScale, 0.35);
    const float lens = float(ClampToControlRange(Key::CFlb, GetIntParameter(parameters, Key::CFlb))) * 0.01f;
    const LensMask mask = MakeLensMask(image.layout.totalChannels, lens, context.PlacementRect());
    const KLRect b = image.Bounds();
    // One channel in a tile: each band is copied just before its row pass (the glow
    // laid over it first), while its pixels are in the cache, instead of a pass over
    // the whole image first.
    const bool between = bands && work.Bounds() == b && image.layout.totalChannels == 1 &&
                         work.layout.totalChannels == 1 && image.pixelStrideT == 1 &&
                         CanBlurOneChannelBetween(work, sigma);
    if (glow && glow->active && !between) {
        ForRowBands(bands, b, [&](const KLRect& band) { LayGlowRows(*glow, image, band); });
        glow = nullptr;
    }
    if (WorksColoursOneAtATime(image, work) && sigma >= 0.5 && b.Width() >= 4 && b.Height() >= 4) {
        // One colour at a time: blurred into work, mixed into its values through the
        // same arithmetic as all three at once below.
        const float f = GetBlurMix(parameters);
        const int32_t width = b.Width();
        for (int32_t c = 0; c < 3; ++c) {
            GaussianBlurChannelColumns(image, c, b.left, b.right, work.Data(), work.rowStrideT, sigma,
                                       context.abortTester, true, &progress, c / 3.0, (c + 1) / 3.0, bands);
            ForRowBands(bands, b, [&](const KLRect& band) {
                std::vector<float> values(static_cast<size_t>(width));
                const BlendRunKernel::Fn blendRun = BlendRunKernel::Current();
                for (int32_t y = band.top; y < band.bottom; ++y) {
                    float* p = image.RowPtr(y) + c;
                    const float* s = work.RowPtr(y);
                    ReadColourOfRgb(p, values.data(), width);
                    if (lens == 0.0f) {
                        blendRun(s, values.data(), width, f);
                    } else {
                        const float dy = LensRowTerm(mask, y);
                        for (int32_t x = 0; x < width; ++x) {
                            const float w = LensWeight(mask, f, b.left + x, dy);
                            float& v = values[size_t(x)];
                            v = v + (s[x] - v) * w;
                        }
                    }
                    WriteColourOfRgb(values.data(), p, width);
                }
            });
        }
        return;
    }
    std::shared_ptr<Image<float>> own;
    if (work.Bounds() != b || work.layout.totalChannels != image.layout.totalChannels) {
        own = CreateFloatImageLike(image.layout, b);
        ApplyFocusBlur(context, progress, image, *own, bands);
        return;
    }
    const auto copyRows = [&](const KLRect& rows) {
        if (glow && glow->active)
            LayGlowRows(*glow, image, rows);
        for (int32_t y = rows.top; y < rows.bottom; ++y)
            std::memcpy(work.RowPtr(y), image.RowPtr(y), size_t(rows.Width()) * sizeof(float));
    };
    if (!(between && BlurOneChannelBetween(work, sigma, *bands, &progress, copyRows)))
        StopIfCancelled(GaussianBlurFrom(image, work, sigma, context.abortTester, true, &progress, 0.0, 1.0, bands));
    const std::function<void(const KLRect&)> mixRows = [&context, &image, &work, lens, mask](const KLRect& band) {
        const Image<float> blurred = FloatView(work, band);
        Image<float> view = FloatView(image, band);
        if (lens == 0.0f)
            BlendBlurredImage(context, blurred, view, image.layout.totalChannels);
        else
            BlendBlurredImageWithLensMask(context, blurred, view, mask);
    };
    if (between && mix) {
        *mix = mixRows; // the next step mixes each band as it reads it
        return;
    }
    ForRowBands(bands, image.Bounds().Intersection(work.Bounds()), mixRows);
}

template <typename T>
void ApplyFocusSharpening(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                          Image<float>& work, bool brightnessOnly, const ParallelBands* bands, float* scratch,
                          size_t scratchFloats, const RowsStep* before)
{
    const ParameterMap& parameters = *context.parameters;
    // Amount and threshold within their controls' ranges, so no stored value can turn
    // the sharpened values infinite or not-a-number.
    const float amount = float(GetBoundedParameter(parameters, Key::CFsa)) * 0.049999997f;
    const float threshold = float(GetBoundedParameter(parameters, Key::CFst)) * 0.01f;
    const double radius = std::max(double(GetSharpenApron(parameters, context.ReferenceRect())) / context.inverseScale, 0.4);
    const bool between = bands && work.Bounds() == image.Bounds() && image.layout.totalChannels == 1 &&
                         work.layout.totalChannels == 1 && image.pixelStrideT == 1 &&
                         CanBlurOneChannelBetween(work, radius);
    if (before && *before && !between) {
        ForRowBands(bands, image.Bounds(), *before);
        before = nullptr;
    }
    if (WorksColoursOneAtATime(image, work)) {
        // Only the pixels the task keeps are sharpened, a colour at a time.
        if (UnsharpMaskChannels(image, FocusNeededRect(context, image), work.Data(),
                                size_t(work.Bounds().Width()) * size_t(work.Bounds().Height()), scratch,
                                scratchFloats, radius, amount, threshold, brightnessOnly, context.abortTester,
                                &progress, 0.0, 1.0, bands))
            return;
    }
    if (work.Bounds() != image.Bounds() || work.layout.totalChannels != image.layout.totalChannels) {
        std::shared_ptr<Image<float>> own = CreateFloatImageLike(image.layout, image.Bounds());
        ApplyFocusSharpening(context, progress, image, *own, brightnessOnly, bands);
        return;
    }
    if (between) {
        // One channel in a tile: each band is copied into work just before the row pass
        // blurs it in image (the step before worked on it first), through the wide
        // chunks of columns of BlurOneChannelBetween; then the unsharp mask of the
        // blurred image (a radius of 0 blurs it no further) against the copy sharpens
        // only the pixels the task keeps, as a colour at a time does, where they lie.
        // The same bits there; the other pixels are left blurred.
        const KLRect needed = FocusNeededRect(context, image);
        ProgressRange blurRange(&progress, 0.0, 0.5);
        BlurOneChannelBetween(image, radius, *bands, &blurRange, [&](const KLRect& rows) {
            if (before && *before)
                (*before)(rows);
            for (int32_t y = rows.top; y < rows.bottom; ++y)
                std::memcpy(work.RowPtr(y), image.RowPtr(y), size_t(rows.Width()) * sizeof(float));
        });
        StopIfCancelled(UnsharpMask(work, image, needed, 0.0, amount, threshold, brightnessOnly, context.abortTester,
                                    &progress, 0.0, 1.0, bands));
        return;
    }
    StopIfCancelled(UnsharpMaskInPlace(image, work, radius, amount, threshold, brightnessOnly, context.abortTester,
                                       &progress, 0.0, 1.0, bands));
}

template <typename T>
void ApplyFocus(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                const ParallelBands* bands)
{
    const ParameterMap& parameters = *context.parameters;
    const float f = GetBlurMix(parameters);
    const double sharpen = GetDoubleParameter(parameters, Key::CFsa);
    if (!(f > 0.0f || sharpen > 0.0 || float(GetIntParameter(parameters, Key::IRho)) > 0.0f))
        return;
    // The glow and the blur share the first half (a quarter each when both work), so
    // the progress never steps back; the sharpening takes the second.
    const double glowEnd = f > 0.0f ? 0.25 : 0.5;
    ProgressRange glowRange(&progress, 0.0, glowEnd);
    ProgressRange blurRange(&progress, glowEnd, 0.5);
    ProgressRange rangeB(&progress, 0.5, 1.0);

    PremultiplyAlpha(image, bands);
    // One work image for the glow, the blur and the sharpening, one after the other.
    std::shared_ptr<Image<float>> work = CreateFloatImageLike(image.layout, image.Bounds());
    // With the blur after it, the halation may leave its glow for the blur to lay over
    // each band as it reads it.
    PendingGlow glow;
    ApplyHalation(context, glowRange, image, bands, work.get(), f > 0.0f ? &glow : nullptr);
    // With the sharpening after it, the blur may leave its mix for the sharpening to
    // work on each band as it reads it.
    RowsStep mix;
    if (f > 0.0f)
        ApplyFocusBlur(context, blurRange, image, *work, bands, &glow, sharpen > 0.001 ? &mix : nullptr);
    // The grey image is sharpened directly ('CFsl' does not apply).
    if (sharpen > 0.001)
        ApplyFocusSharpening(context, rangeB, image, *work, false, bands, nullptr, 0, &mix);
    UnpremultiplyAlpha(image, bands);
}

template void BlendBlurredImage(const RenderContext<unsigned char>&, const Image<float>&, Image<float>&, int32_t);
template void BlendBlurredImage(const RenderContext<unsigned short>&, const Image<float>&, Image<float>&, int32_t);
template void BlendBlurredImageWithLensMask(const RenderContext<unsigned char>&, const Image<float>&, Image<float>&,
                                            const LensMask&);
template void BlendBlurredImageWithLensMask(const RenderContext<unsigned short>&, const Image<float>&,
                                            Image<float>&, const LensMask&);
template void ApplyFocusBlur(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&, Image<float>&,
                             const ParallelBands*, const PendingGlow*, RowsStep*);
template void ApplyFocusBlur(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&, Image<float>&,
                             const ParallelBands*, const PendingGlow*, RowsStep*);
template void ApplyFocusSharpening(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&,
                                   Image<float>&, bool, const ParallelBands*, float*, size_t, const RowsStep*);
template void ApplyFocusSharpening(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&,
                                   Image<float>&, bool, const ParallelBands*, float*, size_t, const RowsStep*);
template std::shared_ptr<Image<float>> CreateFocusWork(const RenderContext<unsigned char>&, const Image<float>&,
                                                       bool, const ParallelBands*, size_t);
template std::shared_ptr<Image<float>> CreateFocusWork(const RenderContext<unsigned short>&, const Image<float>&,
                                                       bool, const ParallelBands*, size_t);
template void ApplyFocus(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&,
                         const ParallelBands*);
template void ApplyFocus(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&,
                         const ParallelBands*);
