#include "effects/ToneCurvesBW.h"

#include <cmath>
#include <vector>

#include "effects/ToneLookup.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "imaging/Image.h"
#include "render/Progress.h"
#include "render/RenderContext.h"

ToneCurveSet ParseToneCurves(const ParameterMap& parameters)
{
    ToneCurveData data; // every channel the identity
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
        progress.SetProgress((y + 1 - b.top) / rows);
    }
}

} // namespace

template <typename T>
void ApplyToneCurvesGray(const RenderContext<T>& context, ProgressRange& progress, Image<float>& lookup)
{
    ToneCurveSet curves = ParseToneCurves(*context.parameters);
    AddPushToContrast(curves, *context.parameters);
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
    const int first = lookup.layout.ColourIndex(0);
    MapLookup(context, progress, lookup, [&curves, first](float* p) {
        for (int c = 0; c < 3; ++c)
            p[first + c] = curves.Evaluate(0, curves.Evaluate(c + 1, p[first + c]));
    });
}

void ApplyToneLookupTable(const Image<float>& lookup, Image<float>& image)
{
    const KLRect b = image.Bounds();
    const int n = lookup.Bounds().Width();
    if (b.IsEmpty() || n <= 0 || lookup.Bounds().IsEmpty())
        return;
    std::vector<float> table(static_cast<size_t>(n));
    const float* src = lookup.RowPtr(lookup.Bounds().top);
    for (int i = 0; i < n; ++i, src += lookup.pixelStrideT)
        table[size_t(i)] = *src;
    const float* t = table.data();
    const float last = float(n - 1);
    for (int y = b.top; y < b.bottom; ++y) {
        float* p = image.RowPtr(y);
        for (int x = b.left; x < b.right; ++x, p += image.pixelStrideT)
            p[0] = InterpolateToneLookup(t, n, last, p[0]);
    }
}

template void ApplyToneCurvesGray<unsigned char>(const RenderContext<unsigned char>&, ProgressRange&, Image<float>&);
template void ApplyToneCurvesGray<unsigned short>(const RenderContext<unsigned short>&, ProgressRange&,
                                                  Image<float>&);
template void ApplyToneCurvesColor<unsigned char>(const RenderContext<unsigned char>&, ProgressRange&,
                                                  Image<float>&);
template void ApplyToneCurvesColor<unsigned short>(const RenderContext<unsigned short>&, ProgressRange&,
                                                   Image<float>&);
