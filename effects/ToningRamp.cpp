#include "effects/ToningRamp.h"

#include "effects/SplitToning.h"
#include "effects/Toning.h"
#include "effects/WorkingImage.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"

namespace {

// Pixel i of the ramp is i / (n - 1); a one-pixel ramp is black.
float RampValue(int i, int n)
{
    return n > 1 ? float(i) / float(n - 1) : 0.0f;
}

void StoreStrip(const Image<float>& rgb, int n, unsigned char* out)
{
    const float* p = rgb.RowPtr(0);
    for (int i = 0; i < n; ++i, p += rgb.pixelStrideT)
        for (int c = 0; c < 3; ++c)
            *out++ = static_cast<unsigned char>(ClampToRange(p[c], 0.0f, 1.0f) * 255.0f);
}

} // namespace

void RenderToningRampStrip(int position1, int position2, int strength1, int strength2, const QString& colour1,
                           const QString& colour2, int n, unsigned char* out)
{
    if (n < 1)
        return;
    Image<float> grey(PixelLayout(KLColorSpaceGray, 1, false), KLRect(0, 0, n, 1));
    Image<float> rgb(PixelLayout(KLColorSpaceRGB, 3, false), KLRect(0, 0, n, 1));
    float* g = grey.RowPtr(0);
    for (int i = 0; i < n; ++i, g += grey.pixelStrideT)
        *g = RampValue(i, n);
    ToneWithInks(grey, rgb, colour1, colour2, float(strength1) * 0.01f, float(strength2) * 0.01f,
                 float(position1) * 0.01f, float(position2) * 0.01f);
    StoreStrip(rgb, n, out);
}

void RenderSplitToningRampStrip(int position1, int position2, int strength1, int strength2, const QString& colour1,
                                const QString& colour2, int n, unsigned char* out)
{
    if (n < 1)
        return;
    Image<float> rgb(PixelLayout(KLColorSpaceRGB, 3, false), KLRect(0, 0, n, 1));
    float* p = rgb.RowPtr(0);
    for (int i = 0; i < n; ++i, p += rgb.pixelStrideT)
        p[0] = p[1] = p[2] = RampValue(i, n);
    SplitToneImage(rgb, colour1, colour2, float(strength1) * 0.01f, float(strength2) * 0.01f,
                   float(position1) * 0.01f, float(position2) * 0.01f);
    StoreStrip(rgb, n, out);
}
