/*
 * Bends a lookup image by the tone curves held in the parameters, and sends float images through
 * such a lookup. The curves are parsed, the push is added to their contrast, and the result is
 * evaluated in place on the lookup's pixels, for grey or for three colours. To apply a lookup, its
 * top row is copied into a ToneLookupRows, whose row mapper then runs over the image through a
 * vector or a plain kernel. The table is not changed after construction, so one can serve many
 * rows and images.
 */
#include "effects/ToneCurvesBW.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/Lanes.h"
#include "effects/ToneLookup.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "imaging/Image.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

ToneCurveSet ParseToneCurves(const ParameterMap& parameters)
{
    ToneCurveData data; // every channel the identity
    // The order matters: entry 0 is the curve the grey path uses and the colour path applies last,
    // while entries 1 to 3 belong to the pixel's three colour values in turn.
    const FourCharCode keys[kToneCurveChannels] = {Key::CErg, Key::CEre, Key::CEgr, Key::CEbl};
    for (int channel = 0; channel < kToneCurveChannels; ++channel) {
        const QString text = GetStringParameter(parameters, keys[channel]);
        if (!text.isEmpty())
            data.FromText(channel, text);
    }
    ToneCurveSet curves;
    curves.SetData(data, -1);
    return curves;
}

void AddPushToContrast(ToneCurveSet& curves, const ParameterMap& parameters)
{
    double push = GetDoubleParameter(parameters, Key::BWpu);
    if (std::isnan(push))
        push = 0.0; // a value that is not a number pushes nothing
    // A third of the push is added to channel 0's contrast: contrast 0.2 with push 1.5 gives 0.7,
    // and with push 3 gives 1.2, which is then limited to 1.
    const float contrast = curves.GetContrast(0) + static_cast<float>(push / 3.0);
    curves.SetContrast(0, contrast < -1.0f ? -1.0f : std::min(1.0f, contrast));
}

namespace {

// Walks the lookup row(s) with an abort test at each row start and a progress report
// at each row end, handing every pixel to map.
template <typename T, typename Map>
void MapLookup(const RenderContext<T>& context, ProgressRange& progress, Image<float>& lookup, Map map)
{
    const KLRect b = lookup.Bounds();
    if (b.IsEmpty())
        return;
    const double rows = b.Height();
    for (int y = b.top; y < b.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        float* p = lookup.RowPtr(y);
        for (int x = b.left; x < b.right; ++x, p += lookup.pixelStrideT)
            map(p);
        // Counts finished rows, so four rows report 0.25, 0.5, 0.75 and 1, and a single-row lookup
        // goes straight to 1.
        progress.SetProgress((y + 1 - b.top) / rows);
    }
}

} // namespace

template <typename T>
void ApplyToneCurvesGray(const RenderContext<T>& context, ProgressRange& progress, Image<float>& lookup)
{
    ToneCurveSet curves = ParseToneCurves(*context.parameters);
    AddPushToContrast(curves, *context.parameters);
    // Asked after the push is added, so the test sees the final contrast. Unmodified curves return
    // here with no abort test and no progress report.
    if (!curves.IsModified())
        return;
    MapLookup(context, progress, lookup, [&curves](float* p) { p[0] = curves.Evaluate(0, p[0]); });
}

template <typename T>
void ApplyToneCurvesColor(const RenderContext<T>& context, ProgressRange& progress, Image<float>& lookup)
{
    ToneCurveSet curves = ParseToneCurves(*context.parameters);
    AddPushToContrast(curves, *context.parameters);
    if (!curves.IsModified())
        return;
    // Colour values may not start at element 0 of a pixel, so the layout gives their offset.
    const int first = lookup.layout.ColourIndex(0);
    MapLookup(context, progress, lookup, [&curves, first](float* p) {
        // The colour's own curve comes first and channel 0's curve works on its result; swapping
        // them would change the tones.
        for (int c = 0; c < 3; ++c)
            p[first + c] = curves.Evaluate(0, curves.Evaluate(c + 1, p[first + c]));
    });
}

namespace {

using LookupPair = ToneLookupPair;

// count values stride floats apart through the table: whole vectors, then single ones.
[[gnu::always_inline]] inline void LookupRowBody(const LookupPair* pairs, const float* t, int32_t n, float* p,
                                                 int32_t stride, int32_t count)
{
    // The highest table index; n must be at least 1, because the last pair is read below.
    const float last = float(n - 1);
    int32_t i = 0;
    for (; i + kLaneCount <= count; i += kLaneCount) {
        v8f v;
        if (stride == 1) {
            v = LoadLanes<v8f>(p + i);
        } else {
            for (int32_t l = 0; l < kLaneCount; ++l)
                v[l] = p[ptrdiff_t(i + l) * stride];
        }
        const v8f r = InterpolateToneLookupLanes(pairs, v8i{}, Broadcast<v8f>(pairs[0].here),
                                                 Broadcast<v8f>(pairs[n - 1].here), last, v);
        if (stride == 1) {
            StoreLanes(p + i, r);
        } else {
            // Writes back only the gathered elements, so the values between them keep their
            // contents.
            for (int32_t l = 0; l < kLaneCount; ++l)
                p[ptrdiff_t(i + l) * stride] = r[l];
        }
    }
    // Takes the remainder that doesn't fill a vector, or the whole row when count is below
    // kLaneCount.
    for (; i < count; ++i)
        p[ptrdiff_t(i) * stride] = InterpolateToneLookup(t, n, last, p[ptrdiff_t(i) * stride]);
}

// The same a value at a time, for processors without the vector units the body above
// is quick with.
inline void LookupRowPlain(const LookupPair*, const float* t, int32_t n, float* p, int32_t stride, int32_t count)
{
    const float last = float(n - 1);
    for (int32_t i = 0; i < count; ++i)
        p[ptrdiff_t(i) * stride] = InterpolateToneLookup(t, n, last, p[ptrdiff_t(i) * stride]);
}

using LookupRowKernel = VectorKernel<LookupRowBody, LookupRowPlain>;

} // namespace

ToneLookupRows::ToneLookupRows(const float* values, int32_t n, int32_t stride)
    : table_(size_t(n)), pairs_(size_t(n))
{
    for (int32_t i = 0; i < n; ++i)
        table_[size_t(i)] = values[ptrdiff_t(i) * stride];
    // Each entry is stored beside its right neighbour, and the last beside itself so that nothing
    // past the end is read: 0, 0.5, 1 gives (0, 0.5), (0.5, 1), (1, 1).
    for (int32_t i = 0; i < n; ++i)
        pairs_[size_t(i)] = {table_[size_t(i)], table_[size_t(std::min(i + 1, n - 1))]};
}

void ToneLookupRows::MapRow(float* p, int32_t stride, int32_t count) const
{
    LookupRowKernel::Current()(pairs_.data(), table_.data(), int32_t(table_.size()), p, stride, count);
}

void ApplyToneLookupTable(const Image<float>& lookup, Image<float>& image)
{
    const KLRect b = image.Bounds();
    const int n = lookup.Bounds().Width();
    if (b.IsEmpty() || n <= 0 || lookup.Bounds().IsEmpty())
        return;
    ApplyToneLookupTable(ToneLookupRows(lookup.RowPtr(lookup.Bounds().top), n, lookup.pixelStrideT), image);
}

void ApplyToneLookupTable(const ToneLookupRows& lookup, Image<float>& image)
{
    const KLRect b = image.Bounds();
    // Maps one value per pixel, the one at the pixel's start; other channels stay as they are.
    for (int y = b.top; y < b.bottom; ++y)
        lookup.MapRow(image.RowPtr(y), image.pixelStrideT, b.Width());
}

// The template bodies live in this source file, so each pixel type that callers use needs its
// instantiation here to link.
template void ApplyToneCurvesGray<unsigned char>(const RenderContext<unsigned char>&, ProgressRange&, Image<float>&);
template void ApplyToneCurvesGray<unsigned short>(const RenderContext<unsigned short>&, ProgressRange&,
                                                  Image<float>&);
template void ApplyToneCurvesColor<unsigned char>(const RenderContext<unsigned char>&, ProgressRange&,
                                                  Image<float>&);
template void ApplyToneCurvesColor<unsigned short>(const RenderContext<unsigned short>&, ProgressRange&,
                                                   Image<float>&);
