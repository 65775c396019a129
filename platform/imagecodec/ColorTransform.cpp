/*
 * Turns 8-bit RGB pixels from one ICC profile's colours into another's with an lcms2 transform.
 * Create opens both profiles, builds the transform and closes them again, so the finished object
 * owns only the transform, which its destructor frees. Apply then converts strided rows, and the
 * output form stored by Create tells it whether to fill in alpha first.
 */
#include "platform/imagecodec/ColorTransform.h"

#include <cstring>

#include <lcms2.h>

namespace imagecodec {
namespace {

cmsHPROFILE OpenProfile(const uint8_t* bytes, size_t size)
{
    // The size alone selects sRGB, so the pointer may be null when it is 0.
    if (size == 0)
        return cmsCreate_sRGBProfile();
    return cmsOpenProfileFromMem(bytes, static_cast<cmsUInt32Number>(size));
}

// The lcms2 formatter of a packing: three RGB samples, optionally one extra sample
// before or after them.
cmsUInt32Number FormatterOf(RgbPacking packing)
{
    cmsUInt32Number format = COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(1);
    if (packing.pixelBytes == 4) {
        format |= EXTRA_SH(1);
        // With 4 bytes and extraFirst, lcms2 takes byte 0 as the extra sample and bytes 1 to 3 as
        // red, green, blue; without the swap the extra is byte 3.
        if (packing.extraFirst)
            format |= SWAPFIRST_SH(1);
    }
    return format;
}

}  // namespace

std::unique_ptr<ColorTransform> ColorTransform::Create(const uint8_t* sourceProfile, size_t sourceSize,
                                                       const uint8_t* targetProfile, size_t targetSize,
                                                       RgbPacking packing, ColorOutput output)
{
    if (packing.pixelBytes != 3 && packing.pixelBytes != 4)
        return nullptr;
    cmsHPROFILE source = OpenProfile(sourceProfile, sourceSize);
    cmsHPROFILE target = OpenProfile(targetProfile, targetSize);
    cmsHTRANSFORM transform = nullptr;
    if (source && target && cmsGetColorSpace(source) == cmsSigRgbData && cmsGetColorSpace(target) == cmsSigRgbData) {
        const cmsUInt32Number outFormat = output == ColorOutput::Bgra ? TYPE_BGRA_8 : FormatterOf(packing);
        // Alpha travels with its pixel unless the output sets its own.
        const cmsUInt32Number flags = output == ColorOutput::SamePacking ? cmsFLAGS_COPY_ALPHA : 0;
        transform = cmsCreateTransform(source, FormatterOf(packing), target, outFormat, INTENT_PERCEPTUAL, flags);
    }
    // The transform no longer needs its profiles, so they are closed here on success and failure
    // alike.
    if (source)
        cmsCloseProfile(source);
    if (target)
        cmsCloseProfile(target);
    if (!transform)
        return nullptr;
    std::unique_ptr<ColorTransform> result(new ColorTransform());
    result->transform_ = transform;
    result->output_ = output;
    return result;
}

ColorTransform::~ColorTransform()
{
    if (transform_)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void ColorTransform::Apply(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, int width,
                           int height) const
{
    // Besides skipping empty images, this keeps negatives from the unsigned casts below, where -1
    // would become 4294967295.
    if (width <= 0 || height <= 0)
        return;
    // This overwrites `out` before `in` is read, so the two must not overlap for Bgra.
    if (output_ == ColorOutput::Bgra) {
        // lcms2 leaves extra output samples alone: alpha is set here, once.
        for (int y = 0; y < height; ++y)
            std::memset(out + size_t(y) * outStride, 0xFF, size_t(width) * 4);
    }
    cmsDoTransformLineStride(static_cast<cmsHTRANSFORM>(transform_), in, out, static_cast<cmsUInt32Number>(width),
                             static_cast<cmsUInt32Number>(height), static_cast<cmsUInt32Number>(inStride),
                             static_cast<cmsUInt32Number>(outStride), 0, 0);
}

}  // namespace imagecodec
