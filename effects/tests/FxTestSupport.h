#pragma once
// Small fixtures for the film-effect tests: float images filled from values, a render
// context over a parameter map, and a colour hook (the host's part in colour
// conversions) so colour texts turn into their components.
#include <QString>
#include <initializer_list>
#include <memory>
#include <vector>

#include "filter/ParameterMap.h"
#include "devtool/DevColorHook.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

namespace fxtest {

class NeverAbort : public AbortTester
{
public:
    bool IsAborted() override { return false; }
    void ThrowIfAborted() override {}
};

// Aborts at the n-th test (1-based).
class AbortAfter : public AbortTester
{
public:
    explicit AbortAfter(int n) : left_(n) {}
    bool IsAborted() override { return --left_ <= 0; }
    void ThrowIfAborted() override
    {
        if (IsAborted())
            throw RenderAbortException();
    }

private:
    int left_;
};

class RecordingSink : public ProgressUpdateSink
{
public:
    void SetProgress(double f) override { values.push_back(f); }
    std::vector<double> values;
};

// The host's part in colour conversions, done locally as the stand-alone host does.
using ScopedRgbHook = ScopedStandaloneColorHook;

// A render context for one image at scale 1.
struct Context
{
    ParameterMap params;
    NeverAbort never;
    RenderContext<unsigned short> ctx;

    explicit Context(const KLRect& image = KLRect(0, 0, 100, 100))
    {
        ctx.imageRect = ctx.filterRect = ctx.wholeImageRect = ctx.scaledImageRect = ctx.scaledFilterRect = image;
        ctx.outputImageRect = KLRect(0, 0, image.Width(), image.Height());
        ctx.parameters = &params;
        ctx.abortTester = &never;
        ctx.inverseScale = 1.0;
    }
};

inline PixelLayout RgbLayout(bool alpha = false)
{
    return PixelLayout(KLColorSpaceRGB, 3, alpha);
}
inline PixelLayout GreyLayout(bool alpha = false)
{
    return PixelLayout(KLColorSpaceGray, 1, alpha);
}

// A float image whose every pixel holds the given channel values (as many as it has).
inline Image<float> FilledImage(const PixelLayout& layout, const KLRect& bounds, std::initializer_list<float> values)
{
    Image<float> image(layout, bounds);
    for (int y = bounds.top; y < bounds.bottom; ++y)
        for (int x = bounds.left; x < bounds.right; ++x) {
            float* p = image.PixelPtr(x, y);
            int c = 0;
            for (float v : values)
                if (c < layout.totalChannels)
                    p[c++] = v;
        }
    return image;
}

// A one-pixel RGB image.
inline Image<float> RgbPixel(float r, float g, float b)
{
    return FilledImage(RgbLayout(), KLRect(0, 0, 1, 1), {r, g, b});
}

} // namespace fxtest
