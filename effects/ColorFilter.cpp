#include "effects/ColorFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "effects/ColourLanes.h"
#include "effects/LaneWidening.h"
#include "effects/Lanes.h"
#include "effects/RgbLanes.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "imaging/KLColor.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/Image.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

// The colour film's filter and saturation are written once over lanes
// (effects/Lanes.h): a float for one pixel, eight pixels of a row in a vector, every
// lane through the arithmetic of one pixel.
#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

// The tints of the warming and cooling slider.
const char* const kWarmingColour = "RGB: 255 228 191 ";
const char* const kCoolingColour = "RGB: 191 243 255 ";

template <typename F>
[[gnu::always_inline]] inline F Smooth(F t)
{
    return t * t * (3.0f - 2.0f * t);
}

template <typename F>
[[gnu::always_inline]] inline F Luma(F r, F g, F b)
{
    return 0.299f * r + 0.587f * g + 0.114f * b;
}

inline float Luma(const float* p)
{
    return Luma(p[0], p[1], p[2]);
}

// std::min(a, b) and std::max(a, b).
template <typename F>
[[gnu::always_inline]] inline F Min2(F a, F b)
{
    return b < a ? b : a;
}
template <typename F>
[[gnu::always_inline]] inline F Max2(F a, F b)
{
    return a < b ? b : a;
}

// Whether every lane of a comparison holds, and whether any does.
[[gnu::always_inline]] inline bool EveryLane(int32_t holds)
{
    return holds != 0;
}
[[gnu::always_inline]] inline bool EveryLane(v8i holds)
{
    uint64_t words[4];
    std::memcpy(words, &holds, sizeof words);
    return (words[0] & words[1] & words[2] & words[3]) == ~uint64_t(0);
}
[[gnu::always_inline]] inline bool AnyLane(int32_t holds)
{
    return holds != 0;
}
[[gnu::always_inline]] inline bool AnyLane(v8i holds)
{
    uint64_t words[4];
    std::memcpy(words, &holds, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) != 0;
}
// Sixteen lanes as two vectors of eight, and back. A mask of sixteen lanes that is more
// than one comparison (combined, negated or tested as a whole) is worked out on the
// halves: GCC would work it lane by lane.
[[gnu::always_inline]] inline v8f LowHalf(v16f v)
{
    return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
}
[[gnu::always_inline]] inline v8f HighHalf(v16f v)
{
    return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}
[[gnu::always_inline]] inline v16f JoinHalves(v8f low, v8f high)
{
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// step(q) on the eight-lane halves q of the three channels p, joined again.
template <typename Step>
[[gnu::always_inline]] inline void ByHalves(v16f (&p)[3], Step&& step)
{
    v8f low[3], high[3];
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        low[c] = LowHalf(p[c]);
        high[c] = HighHalf(p[c]);
    }
    step(low);
    step(high);
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
        p[c] = JoinHalves(low[c], high[c]);
}

// Whether some lane takes the weakened filter: it does not restore the brightness by
// the gain, and the filter darkens it by more than 0.001.
template <typename F>
[[gnu::always_inline]] inline bool SomeLaneWeakens(F gain, F ratio, F y, F yf)
{
    if constexpr (kLanesOf<F> == 16)
        return SomeLaneWeakens(LowHalf(gain), LowHalf(ratio), LowHalf(y), LowHalf(yf)) ||
               SomeLaneWeakens(HighHalf(gain), HighHalf(ratio), HighHalf(y), HighHalf(yf));
    else
        return AnyLane((!(gain >= ratio)) & (y - yf > 0.001f));
}

// Whether every lane of every channel is within 0..1 (not a number is not).
template <typename F>
[[gnu::always_inline]] inline bool EveryLaneWithin01(const F (&p)[3])
{
    if constexpr (kLanesOf<F> == 16) {
        const v8f low[3] = {LowHalf(p[0]), LowHalf(p[1]), LowHalf(p[2])};
        const v8f high[3] = {HighHalf(p[0]), HighHalf(p[1]), HighHalf(p[2])};
        return EveryLaneWithin01(low) && EveryLaneWithin01(high);
    } else {
        return EveryLane((p[0] >= 0.0f) & (p[0] <= 1.0f) & (p[1] >= 0.0f) & (p[1] <= 1.0f) & (p[2] >= 0.0f) &
                         (p[2] <= 1.0f));
    }
}

// MixFilterColor on lanes.
template <typename F>
[[gnu::always_inline]] inline void MixFilterLanes(const float* f, bool preserve, F (&p)[3])
{
    if (!preserve) {
        #pragma GCC unroll 3
        for (int c = 0; c < 3; ++c)
            p[c] *= f[c];
        return;
    }
    F filtered[3];
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
        filtered[c] = p[c] * f[c];
    const F top = Max3(filtered[0], filtered[1], filtered[2]);
    const F gain = top > 0.6666667f ? 1.0f / top : Broadcast<F>(1.5f);
    const F y = Luma(p[0], p[1], p[2]);
    const F yf = Luma(filtered[0], filtered[1], filtered[2]);
    const F ratio = y / Max2(Broadcast<F>(0.001f), yf);
    if (!SomeLaneWeakens(gain, ratio, y, yf)) {
        // No lane takes the weakened filter: the one below is not worked out.
        #pragma GCC unroll 3
        for (int c = 0; c < 3; ++c)
            p[c] = gain >= ratio ? Clamp01(filtered[c] * ratio) : filtered[c];
        return;
    }
    if constexpr (kLanesOf<F> == 16) {
        ByHalves(p, [f](v8f(&q)[3]) __attribute__((always_inline)) { MixFilterLanes(f, true, q); });
    } else {
        using D = typename WideLane<F>::D;
        const auto restore = gain >= ratio;
        const auto weaken = y - yf > 0.001f;
        // Weaken the filter until the largest gain allowed restores the brightness.
        const D raw = BroadcastDouble<D>(1.0) - Widen((1.0f - 1.0f / gain) * y / (y - yf));
        const D zero = BroadcastDouble<D>(0.0), one = BroadcastDouble<D>(1.0);
        const F t = Narrow(raw >= zero ? (raw <= one ? raw : one) : zero);
        #pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            const F pf = p[c] * f[c];
            const F weakened = Clamp01(gain * (pf + (p[c] - pf) * t));
            p[c] = restore ? Clamp01(filtered[c] * ratio) : (weaken ? weakened : filtered[c]);
        }
    }
}

// SaturationFactor on lanes.
template <typename F>
[[gnu::always_inline]] inline F SaturationLanes(const ColorFilterSetup& s, F r, F g, F b)
{
    const F v = Max3(r, g, b);
    const F delta = v - Min3(r, g, b);
    const F zero = Broadcast<F>(0.0f), one = Broadcast<F>(1.0f);

    // Tone: highlights above 0.6, midtones 0.2 .. 0.6, shadows below 0.4.
    F k = Broadcast<F>(s.master);
    const F e1 = v < 0.6f ? zero : (v > 1.0f ? one : Smooth((v - 0.6f) / (1.0f - 0.6f)));
    if (s.highlights != 0.0f)
        k = s.master + s.highlights * e1;
    if (s.midtones != 0.0f) {
        const F e2 = v < 0.2f ? zero : (v > 0.6f ? one : Smooth((v - 0.2f) / (0.6f - 0.2f)));
        k = k + s.midtones * (e2 - e1);
    }
    if (s.shadows != 0.0f) {
        const F dark = 1.0f - v;
        const F e3 = dark < 0.4f ? zero : (dark > 0.8f ? one : Smooth((0.6f - v) / 0.4f));
        k = k + s.shadows * e3;
    }

    // Hue: between the two bands that enclose the pixel's hue.
    const float* sat = s.bandSaturation;
    const auto isR = v == r, isG = v == g;
    const auto up = isR ? (g > b) : (isG ? (b > r) : (r > g));
    const F a = isR ? (up ? g : b) : (isG ? (up ? b : r) : (up ? r : g));
    const F c = isR ? (up ? b : g) : (isG ? (up ? r : b) : (up ? g : r));
    const F t = (a - c) / delta;
    const F from = isR ? Broadcast<F>(sat[0]) : (isG ? Broadcast<F>(sat[2]) : Broadcast<F>(sat[4]));
    const F toUp = isR ? Broadcast<F>(sat[1]) : (isG ? Broadcast<F>(sat[3]) : Broadcast<F>(sat[5]));
    const F toDown = isR ? Broadcast<F>(sat[5]) : (isG ? Broadcast<F>(sat[1]) : Broadcast<F>(sat[3]));
    const F to = up ? toUp : toDown;
    const F banded = k * (from + (to - from) * Smooth(t));
    k = delta > 0.0f ? banded : k;
    return Max2(zero, k);
}

// ScaleSaturationInGamut on lanes: k held to what keeps every channel within 0..1,
// (1 - m) / (p - m) for a channel above the mean, -m / (p - m) below it (one division
// of the numerator that applies).
template <typename F>
[[gnu::always_inline]] inline void ScaleSaturationLanes(F k, F (&p)[3])
{
    const F m = (p[0] + p[1] + p[2]) / 3.0f;
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const auto above = p[c] > m, below = p[c] < m;
        const F limit = Min2(k, (above ? 1.0f - m : -m) / (p[c] - m));
        k = (above | below) ? limit : k;
    }
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
        p[c] = Clamp01((p[c] - m) * k + m);
}

// The saturation step where it changes nothing: with a neutral setup the factor is
// exactly 1 for pixels within 0..1 (the hue bands mix 1 with 1), and the gamut limits
// (1 - m) / (p - m) and -m / (p - m) are then at least 1 (rounding is monotonic), so k
// stays 1. Answers false, leaving p as it was, for lanes outside 0..1 or not a number,
// which take the whole step.
template <typename F>
[[gnu::always_inline]] inline bool NeutralSaturationLanes(F (&p)[3])
{
    if (!EveryLaneWithin01(p))
        return false;
    const F m = (p[0] + p[1] + p[2]) / 3.0f;
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
        p[c] = Clamp01((p[c] - m) * 1.0f + m);
    return true;
}

// The colour film's filter and saturation of a row, V pixels at a time. The setup is
// copied: the rows written cannot alias it, so its values stay in registers.
template <typename V>
[[gnu::always_inline]] inline void FilmFilterRowBody(const ColorFilterSetup& given, float* rgb, int32_t stride,
                                                     int32_t count)
{
    const ColorFilterSetup setup = given;
    ForRgbLanes<V>(rgb, stride, count, [&setup](int32_t, auto& r, auto& g, auto& b) __attribute__((always_inline)) {
        using F = std::remove_reference_t<decltype(r)>;
        F p[3] = {r, g, b};
        if (setup.active)
            MixFilterLanes(setup.transmission, setup.preserve, p);
        if (!setup.neutralSaturation || !NeutralSaturationLanes(p)) {
            if constexpr (kLanesOf<F> == 16)
                ByHalves(p, [&setup](v8f(&q)[3]) __attribute__((always_inline)) {
                    ScaleSaturationLanes(SaturationLanes(setup, q[0], q[1], q[2]), q);
                });
            else
                ScaleSaturationLanes(SaturationLanes(setup, p[0], p[1], p[2]), p);
        }
        r = p[0];
        g = p[1];
        b = p[2];
    });
}

// Sixteen pixels to a vector on AVX-512, eight on AVX2 and the baseline.
struct FilmFilterRowKernel
{
    using Fn = VectorKernel<FilmFilterRowBody<v8f>>::Fn;
    static Fn Current()
    {
        const int32_t bits = VectorWidthInUse();
        return bits >= 512 ? VectorKernel<FilmFilterRowBody<v16f>>::Avx512
                           : VectorKernel<FilmFilterRowBody<v8f>>::For(bits);
    }
};

float Factor(const ParameterMap& params, FourCharCode key, double plus)
{
    return static_cast<float>(ClampToControlRange(key, GetDoubleParameter(params, key)) * 0.01 + plus);
}

} // namespace

void MultiplyByPartialColor(float* f, const float* x, float t)
{
    for (int c = 0; c < 3; ++c) {
        const float fx = f[c] * x[c];
        f[c] = fx + (f[c] - fx) * t;
    }
}

ColorFilterSetup::ColorFilterSetup(const ParameterMap& params)
{
    colourFilm = GetIntParameter(params, Key::FiMO) == Code::v4cf;
    // Density and warming are mixes: held to their control ranges where they are used.
    const double d = ClampToControlRange(Key::CFfd, GetDoubleParameter(params, Key::CFfd));
    const double w = ClampToControlRange(Key::CFwa, GetDoubleParameter(params, Key::CFwa));
    preserve = GetBoolParameter(params, Key::CFpb);
    density = d * 0.01;
    active = GetIntParameter(params, Key::CFfd) != 0 || w != 0.0;

    if (colourFilm) {
        master = Factor(params, Key::CFsb, 1.0);
        const FourCharCode bandKeys[6] = {Key::CSbr, Key::CSby, Key::CSbg, Key::CSbc, Key::CSbb, Key::CSbm};
        for (int i = 0; i < 6; ++i)
            bandSaturation[i] = Factor(params, bandKeys[i], 1.0);
        shadows = Factor(params, Key::CSsh, 0.0);
        midtones = Factor(params, Key::CSmi, 0.0);
        highlights = Factor(params, Key::CShi, 0.0);
        neutralSaturation = master == 1.0f && shadows == 0.0f && midtones == 0.0f && highlights == 0.0f &&
                            std::all_of(bandSaturation, bandSaturation + 6, [](float f) { return f == 1.0f; });
    }

    float filter[3], tint[3];
    ColorTextToFloatChannels(GetStringParameter(params, Key::CFfc), KLColorSpaceRGB, 3, filter);
    ColorTextToFloatChannels(QString::fromLatin1(w > 0.0 ? kWarmingColour : kCoolingColour), KLColorSpaceRGB, 3, tint);
    double tf = 1.0 - d * 0.01;
    if (preserve && !colourFilm)
        tf = 0.0; // the filter acts at full strength; the density blends the result instead
    const double tw = 1.0 - std::fabs(w) * 0.01;
    MultiplyByPartialColor(transmission, filter, static_cast<float>(ClampToRange(tf, 0.0, 1.0)));
    MultiplyByPartialColor(transmission, tint, static_cast<float>(ClampToRange(tw, 0.0, 1.0)));
}

void MixFilterColor(const float* f, bool preserve, float* p)
{
    float lanes[3] = {p[0], p[1], p[2]};
    MixFilterLanes(f, preserve, lanes);
    for (int c = 0; c < 3; ++c)
        p[c] = lanes[c];
}

void ApplyFilterDensity(const ColorFilterSetup& setup, float* p)
{
    const float* f = setup.transmission;
    if (!setup.preserve) {
        for (int c = 0; c < 3; ++c)
            p[c] *= f[c];
        return;
    }
    float filtered[3], removedBy[3];
    for (int c = 0; c < 3; ++c) {
        filtered[c] = f[c] * p[c];
        removedBy[c] = static_cast<float>((1.0 - f[c]) * p[c]);
    }
    const float top = std::max({filtered[0], filtered[1], filtered[2]});
    const float removed = std::max({removedBy[0], removedBy[1], removedBy[2]});
    for (int c = 0; c < 3; ++c) {
        const float s = Clamp01(1.0f - (1.0f - p[c]) * (p[c] * removed));
        p[c] = static_cast<float>(p[c] + (s * top - p[c]) * setup.density);
    }
}

void ScaleSaturationInGamut(float k, float* p)
{
    float lanes[3] = {p[0], p[1], p[2]};
    ScaleSaturationLanes(k, lanes);
    for (int c = 0; c < 3; ++c)
        p[c] = lanes[c];
}

float SaturationFactor(const ColorFilterSetup& s, const float* p)
{
    return SaturationLanes(s, p[0], p[1], p[2]);
}

void FilterPixel(const ColorFilterSetup& setup, float* p)
{
    if (setup.active) {
        if (setup.colourFilm)
            MixFilterColor(setup.transmission, setup.preserve, p);
        else
            ApplyFilterDensity(setup, p);
    }
    if (setup.colourFilm)
        ScaleSaturationInGamut(SaturationFactor(setup, p), p);
}

template <typename T>
void ApplyColorFilter(const RenderContext<T>& context, ProgressRange& progress, Image<float>& image)
{
    ApplyColorFilter(ColorFilterSetup(*context.parameters), context, progress, image);
}

template <typename T>
void ApplyColorFilter(const ColorFilterSetup& setup, const RenderContext<T>& context, ProgressRange& progress,
                      Image<float>& image)
{
    const KLRect area = image.buffer.bounds;
    if (area.IsEmpty())
        return;
    // Black and white without density or warming changes nothing, but still walks the
    // rows so progress and abort behave the same in every case.
    const bool work = setup.active || setup.colourFilm;
    const int offset = (image.layout.hasAlpha && !image.layout.alphaLast) ? 1 : 0;
    const double rows = area.bottom - area.top;
    const FilmFilterRowKernel::Fn filmRow = FilmFilterRowKernel::Current();
    for (int y = area.top; y < area.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        if (setup.colourFilm) {
            filmRow(setup, image.PixelPtr(area.left, y) + offset, image.pixelStrideT, area.Width());
        } else if (work) {
            float* p = image.PixelPtr(area.left, y) + offset;
            for (int x = area.left; x < area.right; ++x, p += image.pixelStrideT)
                FilterPixel(setup, p);
        }
        progress.SetProgress((y + 1 - area.top) / rows);
    }
}

template void ApplyColorFilter<unsigned char>(const RenderContext<unsigned char>&, ProgressRange&, Image<float>&);
template void ApplyColorFilter<unsigned short>(const RenderContext<unsigned short>&, ProgressRange&, Image<float>&);
template void ApplyColorFilter<unsigned char>(const ColorFilterSetup&, const RenderContext<unsigned char>&,
                                              ProgressRange&, Image<float>&);
template void ApplyColorFilter<unsigned short>(const ColorFilterSetup&, const RenderContext<unsigned short>&,
                                               ProgressRange&, Image<float>&);
