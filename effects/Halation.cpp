#include "effects/Halation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "effects/ChannelRows.h"
#include "effects/Focus.h"
#include "effects/GaussianBlur.h"
#include "effects/Lanes.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "render/ParallelBands.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

// The glow's threshold and its mix run over packed rows as lanes (effects/Lanes.h),
// every lane through the arithmetic of one value.
#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

// count values in place: 0 below t, 1 above 1, a smoothstep between.
[[gnu::always_inline]] inline void ThresholdRunBody(float* p, int32_t count, float t)
{
    ForLanes(0, count, [p, t](auto lanes, int32_t i) __attribute__((always_inline)) {
        using F = decltype(lanes);
        const F v = LoadLanes<F>(p + i);
        const F u = (v - t) / (1.0f - t);
        const F smooth = u * u * (3.0f - 2.0f * u);
        StoreLanes(p + i, v < t ? Broadcast<F>(0.0f) : (v > 1.0f ? Broadcast<F>(1.0f) : smooth));
    });
}

// count values p moved toward 1 by the glow g times a, held to 0..1.
[[gnu::always_inline]] inline void GlowRunBody(const float* g, float* p, int32_t count, float a)
{
    ForLanes(0, count, [g, p, a](auto lanes, int32_t i) __attribute__((always_inline)) {
        using F = decltype(lanes);
        const F s = ClampToRangeLanes(LoadLanes<F>(g + i) * a, Broadcast<F>(0.0f), Broadcast<F>(1.0f));
        const F v = LoadLanes<F>(p + i);
        StoreLanes(p + i, v + s * (1.0f - v));
    });
}

using ThresholdRunKernel = VectorKernel<ThresholdRunBody>;
using GlowRunKernel = VectorKernel<GlowRunBody>;

} // namespace

bool WorksColoursOneAtATime(const Image<float>& image, const Image<float>& work)
{
    const PixelLayout& l = image.layout;
    const KLRect& b = image.Bounds();
    const KLRect& w = work.Bounds();
    return !l.hasAlpha && l.colourChannels == 3 && l.totalChannels == 3 && image.pixelStrideT == 3 &&
           work.layout.totalChannels == 1 && work.pixelStrideT == 1 && w.left == b.left && w.right == b.right &&
           w.top == b.top && w.bottom >= b.bottom;
}

float GetHalationApron(const ParameterMap& parameters, const KLRect& reference)
{
    if (!(GetDoubleParameter(parameters, Key::IRho) > 0.0))
        return 0.0f;
    const float mean = float(reference.Width() + reference.Height()) * 0.5f;
    return std::max(1.0f, float(double(mean) * 0.0002 * GetBoundedParameter(parameters, Key::IRhg)));
}

template <typename T>
void ApplyHalation(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                   const ParallelBands* bands, Image<float>* work, PendingGlow* pending)
{
    const ParameterMap& parameters = *context.parameters;
    // Opacity and spread within their controls' ranges: beyond them the threshold
    // could reach 1 (a division by zero) and the glow's reach grow without bound.
    const int32_t opacity = ClampToControlRange(Key::IRho, GetIntParameter(parameters, Key::IRho));
    if (!(float(opacity) > 0.0f))
        return;
    const KLRect bounds = image.Bounds();
    // The slope is the double next to -0.005 on the side of zero.
    const float t = float(GetBoundedParameter(parameters, Key::IRhg) * -0.004999999999999999 + 0.7);
    const double sigma = GetHalationApron(parameters, context.ReferenceRect()) / context.inverseScale;
    const float a = float(opacity) * 0.01f;
    if (work && WorksColoursOneAtATime(image, *work) && sigma >= 0.5 && bounds.Width() >= 4 && bounds.Height() >= 4) {
        // One colour at a time: its glow, blurred, mixed into its values; each value
        // through the same kernels as the three colours' runs below.
        Image<float> glow = FloatView(*work, bounds);
        const int32_t width = bounds.Width();
        for (int32_t c = 0; c < 3; ++c) {
            ForRowBands(bands, bounds, [&](const KLRect& band) {
                for (int32_t y = band.top; y < band.bottom; ++y) {
                    float* g = glow.RowPtr(y);
                    ReadColourOfRgb(image.RowPtr(y) + c, g, width);
                    ThresholdRunKernel::Current()(g, width, t);
                }
            });
            GaussianBlur(glow, sigma, context.abortTester, true, &progress, c / 3.0, (c + 1) / 3.0, bands);
            ForRowBands(bands, bounds, [&](const KLRect& band) {
                std::vector<float> values(static_cast<size_t>(width));
                for (int32_t y = band.top; y < band.bottom; ++y) {
                    float* p = image.RowPtr(y) + c;
                    ReadColourOfRgb(p, values.data(), width);
                    GlowRunKernel::Current()(glow.RowPtr(y), values.data(), width, a);
                    WriteColourOfRgb(values.data(), p, width);
                }
            });
        }
        return;
    }
    std::shared_ptr<Image<float>> own;
    if (!work || work->Bounds() != bounds || work->pixelStrideT != image.pixelStrideT) {
        own = CreateFloatImageLike(image.layout, bounds);
        work = own.get();
    }
    Image<float>& glow = *work;
    glow.layout = image.layout;

    if (bands && image.layout.mode != 0 && image.layout.totalChannels == 1 && image.pixelStrideT == 1 &&
        glow.pixelStrideT == 1) {
        // One channel in a tile: each band's glow is isolated just before its row pass,
        // while its pixels are in the cache, instead of a pass over the whole image.
        const auto isolateRows = [&](const KLRect& rows) {
            for (int32_t y = rows.top; y < rows.bottom; ++y) {
                float* g = glow.RowPtr(y);
                std::memcpy(g, image.RowPtr(y), size_t(rows.Width()) * sizeof(float));
                ThresholdRunKernel::Current()(g, rows.Width(), t);
            }
        };
        if (BlurOneChannelBetween(glow, sigma, *bands, &progress, isolateRows)) {
            const PendingGlow glowed{true, &glow, a};
            if (pending && !own) {
                *pending = glowed; // laid over the image by the caller's next pass
                return;
            }
            ForRowBands(bands, bounds, [&](const KLRect& band) { LayGlowRows(glowed, image, band); });
            return;
        }
    }

    const PixelLayout& l = image.layout;
    const int32_t colours = l.mode != 0 ? 1 : 3;
    const int32_t first = l.ColourIndex(0);
    // Pixels of colour values only: each row is one run of values.
    const bool packed = first == 0 && image.pixelStrideT == colours && glow.pixelStrideT == colours;
    const int32_t run = bounds.Width() * colours;
    ForRowBands(bands, bounds, [&](const KLRect& band) {
        CopyImageOverlap(glow, image, band);
        for (int32_t y = band.top; y < band.bottom; ++y) {
            float* p = glow.RowPtr(y);
            if (packed) {
                ThresholdRunKernel::Current()(p, run, t);
                continue;
            }
            for (int32_t x = bounds.left; x < bounds.right; ++x, p += glow.pixelStrideT)
                for (int32_t c = first; c < first + colours; ++c) {
                    const float v = p[c];
                    if (v < t) {
                        p[c] = 0.0f;
                    } else if (v > 1.0f) {
                        p[c] = 1.0f;
                    } else {
                        const float u = (v - t) / (1.0f - t);
                        p[c] = u * u * (3.0f - 2.0f * u);
                    }
                }
        }
    });

    if (GaussianBlur(glow, sigma, context.abortTester, true, &progress, 0.0, 1.0, bands).IsCancelled())
        throw RenderAbortException(); // the small-sigma path answers an abort instead of throwing

    ForRowBands(bands, bounds, [&](const KLRect& band) {
        for (int32_t y = band.top; y < band.bottom; ++y) {
            const float* g = glow.RowPtr(y);
            float* p = image.RowPtr(y);
            if (packed) {
                GlowRunKernel::Current()(g, p, run, a);
                continue;
            }
            for (int32_t x = bounds.left; x < bounds.right; ++x, g += glow.pixelStrideT, p += image.pixelStrideT)
                for (int32_t c = first; c < first + colours; ++c) {
                    const float s = ClampToRange(g[c] * a, 0.0f, 1.0f);
                    p[c] = p[c] + s * (1.0f - p[c]);
                }
        }
    });
}

void LayGlowRows(const PendingGlow& pending, Image<float>& image, const KLRect& rows)
{
    const GlowRunKernel::Fn glowRun = GlowRunKernel::Current();
    for (int32_t y = rows.top; y < rows.bottom; ++y)
        glowRun(pending.glow->PixelPtr(rows.left, y), image.PixelPtr(rows.left, y), rows.Width(), pending.opacity);
}

template void ApplyHalation(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&,
                            const ParallelBands*, Image<float>*, PendingGlow*);
template void ApplyHalation(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&,
                             const ParallelBands*, Image<float>*, PendingGlow*);
