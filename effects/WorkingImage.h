#pragma once
// Float working images and the parameter getters every film effect uses.
//
// A working image is an owning Image<float>: 0.0 is black and 1.0 full scale for
// colour and alpha alike (8-bit samples load as v / 255, 16-bit ones as v x 1/32768).
// Values may leave 0..1 between effects; only the stores clamp.
#include <QString>
#include <cstdint>
#include <memory>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/KLRect.h"
#include "imaging/PixelLayout.h"

// A new float image over rect (absolute coordinates) with the layout's meaning; pixels
// uninitialised. Throws std::bad_alloc when the memory cannot be had. Outside a render
// the image owns its pixels; while a WorkingImageCache exists its pixels come from the
// cache and go back to it when the last holder lets go.
std::shared_ptr<Image<float>> CreateFloatImageLike(const PixelLayout& layout, const KLRect& rect);

// Memory of at least size bytes for a large buffer of a render other than a working
// image (the render engine's tile images), aligned and marked for huge pages: while a
// WorkingImageCache exists it comes from and goes back to the same cache as the
// working images, otherwise it is the holder's own. Throws KLBadAlloc when the memory
// cannot be had.
std::shared_ptr<unsigned char> CreateRenderBlock(size_t size);

// Keeps the memory of freed working images for the next strip or tile while a render
// runs; a freed block serves a request up to a third smaller (the smallest that holds
// it), or any smaller one where fresh memory would lift the render above its peak, so
// tiles and strips of a few different sizes share memory. A block serving a smaller
// request keeps only that request's pages. A render makes dozens of working images of a few to some hundred megabytes;
// fresh ones would each fault in all their pages, and freeing one hands its pages back
// to the system, which on a machine with many cores interrupts every core that runs
// one of the render's threads. Reused memory costs neither.
//
// The cache never holds more than the largest amount of working-image memory the
// render had in use at one time, so the render's peak stays what its tile and strip
// sizes make it. Scopes may nest (a thumbnail rendered inside the final render's event
// loop); the memory is given back when the last one ends. Made and ended on the
// driving thread; working images are made and freed on any thread.
class WorkingImageCache
{
public:
    WorkingImageCache();
    ~WorkingImageCache();
    WorkingImageCache(const WorkingImageCache&) = delete;
    WorkingImageCache& operator=(const WorkingImageCache&) = delete;
};

// Full-scale sample value of a pixel type: 255 for 8-bit, 32768 for 16-bit.
template <typename T>
constexpr int32_t FullScale();
template <>
constexpr int32_t FullScale<unsigned char>()
{
    return 255;
}
template <>
constexpr int32_t FullScale<unsigned short>()
{
    return 32768;
}

// Converts every channel of source's pixels inside image's bounds to float
// (v / 255 for 8-bit, v x 1/32768 for 16-bit) into image.
template <typename T>
void LoadWorkingImage(const Image<T>& source, Image<float>& image);

// Over the overlap of the two images: every channel is clamped to 0..1 (the clamped
// value is written back into the float image too) and stored truncated toward zero.
template <typename T>
void StoreImage(Image<float>& image, Image<T>& destination);

// As StoreImage, then mixed with the destination's current (unprocessed) sample o:
// o + (q - o) x intensity / 100 in integer arithmetic. The intensity is clamped to
// 0..100 first, so any stored setting gives a sample between the source and the
// effect's result.
template <typename T>
void StoreImageWithIntensity(Image<float>& image, Image<T>& destination, int32_t intensity);

// The parameter getters: a missing key or a value that does not convert reads as 0,
// false or a null string; other types convert the way QVariant converts them.
double GetDoubleParameter(const ParameterMap& parameters, int32_t key);
bool GetBoolParameter(const ParameterMap& parameters, int32_t key);
QString GetStringParameter(const ParameterMap& parameters, int32_t key);
int32_t GetIntParameter(const ParameterMap& parameters, int32_t key);

// A non-negative setting read where it becomes arithmetic: clamped to 0 .. the largest
// value its control offers, not-a-number reading as 0. Values inside the control's
// range (and the small ones below it that old settings carry) pass unchanged, while a
// setting file's 1e300 or -5 cannot turn a reach, a mix or a threshold infinite,
// negative or NaN.
double GetBoundedParameter(const ParameterMap& parameters, int32_t key);

// v clamped to lo..hi; not-a-number gives lo.
inline float ClampToRange(float v, float lo, float hi)
{
    return v >= lo ? (v <= hi ? v : hi) : lo;
}
inline double ClampToRange(double v, double lo, double hi)
{
    return v >= lo ? (v <= hi ? v : hi) : lo;
}
