/*
 * Lets effect code run on a small image without a renderer. A KernelContext ties parameters and an
 * abort tester to a render context, FilledImage makes the input from a function of the
 * coordinates, and SameValues compares the outcome. Tests change the parameters or the countdown
 * before calling the effect, which sees both through pointers.
 */
#pragma once
// A render context for one whole image at scale 1 with its own parameters, and the
// abort testers and progress sinks the effect tests use.
#include <cstring>
#include <memory>
#include <vector>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

struct CountdownAbort : AbortTester
{
    int remaining;
    explicit CountdownAbort(int n = 1 << 30) : remaining(n) {}
    // Counts questions, not time: starting from 2 it answers no twice, then yes.
    bool IsAborted() override { return remaining-- <= 0; }
    void ThrowIfAborted() override
    {
        if (IsAborted())
            throw RenderAbortException();
    }
};

struct RecordingSink : ProgressUpdateSink
{
    std::vector<double> values;
    void SetProgress(double f) override { values.push_back(f); }
};

// The context points at its sibling members, so an object must stay where it was built and not be
// copied.
struct KernelContext
{
    ParameterMap parameters;
    CountdownAbort abort;
    RenderContext<unsigned short> context;

    explicit KernelContext(const KLRect& whole, double scaleDivisor = 1.0)
    {
        context.wholeImageRect = whole;
        context.scaledImageRect = whole.Scaled(1.0 / scaleDivisor);
        context.parameters = &parameters;
        context.abortTester = &abort;
        context.inverseScale = scaleDivisor;
    }
};

inline std::shared_ptr<Image<float>> FilledImage(const PixelLayout& l, const KLRect& r, float (*f)(int32_t, int32_t, int32_t))
{
    auto img = std::make_shared<Image<float>>(l, r);
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            for (int32_t c = 0; c < img->layout.totalChannels; ++c)
                img->PixelPtr(x, y)[c] = f(x, y, c);
    return img;
}

// Compares bits, so 0 and -0 differ. Both images need the same layout and must cover the
// rectangle.
inline bool SameValues(const Image<float>& a, const Image<float>& b, const KLRect& r)
{
    for (int32_t y = r.top; y < r.bottom; ++y)
        if (std::memcmp(a.PixelPtr(r.left, y), b.PixelPtr(r.left, y),
                        sizeof(float) * size_t(r.Width()) * size_t(a.layout.totalChannels)) != 0)
            return false;
    return true;
}
