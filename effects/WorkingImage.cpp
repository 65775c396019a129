#include "effects/WorkingImage.h"

#include <algorithm>
#include <limits>

#include "filter/ParameterRanges.h"

std::shared_ptr<Image<float>> CreateFloatImageLike(const PixelLayout& layout, const KLRect& rect)
{
    PixelLayout l(layout.mode, layout.colourChannels, layout.hasAlpha, layout.alphaKind, layout.alphaLast);
    // Float rows (channels x 4 bytes per pixel) are always a multiple of 4 bytes, so
    // the buffer's own rounding leaves them exactly width x channels x 4.
    return std::make_shared<Image<float>>(l, rect);
}

namespace {

// Clamps every channel of the float image over area, writes the clamped value back,
// and hands each truncated sample with the destination sample's address to store.
template <typename T, typename Store>
void StoreOverlap(Image<float>& image, Image<T>& destination, Store store)
{
    const KLRect area = image.Bounds().Intersection(destination.Bounds());
    if (area.IsEmpty())
        return;
    const int32_t channels = std::min(image.layout.totalChannels, destination.layout.totalChannels);
    const float scale = float(FullScale<T>());
    for (int32_t y = area.top; y < area.bottom; ++y) {
        float* s = image.PixelPtr(area.left, y);
        T* d = destination.PixelPtr(area.left, y);
        for (int32_t x = area.left; x < area.right; ++x, s += image.pixelStrideT, d += destination.pixelStrideT) {
            for (int32_t c = 0; c < channels; ++c) {
                const float v = ClampToRange(s[c], 0.0f, 1.0f);
                s[c] = v;
                store(d[c], int32_t(v * scale));
            }
        }
    }
}

} // namespace

template <typename T>
void StoreImage(Image<float>& image, Image<T>& destination)
{
    StoreOverlap(image, destination, [](T& d, int32_t q) { d = T(q); });
}

template <typename T>
void StoreImageWithIntensity(Image<float>& image, Image<T>& destination, int32_t intensity)
{
    // Beyond 0..100 the mix would leave the sample range (and wrap around).
    const int32_t k = std::clamp(intensity, 0, 100);
    StoreOverlap(image, destination, [k](T& d, int32_t q) {
        const int32_t o = int32_t(d);
        d = T(o + (q - o) * k / 100);
    });
}

template void StoreImage(Image<float>&, Image<unsigned char>&);
template void StoreImage(Image<float>&, Image<unsigned short>&);
template void StoreImageWithIntensity(Image<float>&, Image<unsigned char>&, int32_t);
template void StoreImageWithIntensity(Image<float>&, Image<unsigned short>&, int32_t);

double GetDoubleParameter(const ParameterMap& parameters, int32_t key)
{
    const auto it = parameters.constFind(key);
    if (it == parameters.constEnd())
        return 0.0;
    bool ok = false;
    const double v = it->toDouble(&ok);
    return ok ? v : 0.0;
}

bool GetBoolParameter(const ParameterMap& parameters, int32_t key)
{
    const auto it = parameters.constFind(key);
    if (it == parameters.constEnd() || !it->canConvert<bool>())
        return false;
    return it->toBool();
}

QString GetStringParameter(const ParameterMap& parameters, int32_t key)
{
    const auto it = parameters.constFind(key);
    if (it == parameters.constEnd() || !it->canConvert<QString>())
        return QString();
    return it->toString();
}

int32_t GetIntParameter(const ParameterMap& parameters, int32_t key)
{
    const auto it = parameters.constFind(key);
    if (it == parameters.constEnd())
        return 0;
    bool ok = false;
    const int v = it->toInt(&ok);
    return ok ? int32_t(v) : 0;
}

double GetBoundedParameter(const ParameterMap& parameters, int32_t key)
{
    ControlRange range{0.0, 0.0};
    const double v = GetDoubleParameter(parameters, key);
    if (!GetControlRange(key, range))
        return ClampToRange(v, 0.0, std::numeric_limits<double>::max());
    return ClampToRange(v, 0.0, range.maximum);
}
