#pragma once
// Colour transforms between two ICC profiles over 8-bit RGB pixels, through lcms2.
// The pixel packing is spelled out by the caller, so the transform reads the
// channels in the order the buffer really has them.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace imagecodec {

// How three 8-bit colour samples sit in a pixel.
struct RgbPacking
{
    int pixelBytes = 3;    // 3 (RGB), or 4 with one extra sample (alpha)
    bool extraFirst = false;  // the extra sample comes before red (ARGB)
};

// The written form of the result.
enum class ColorOutput
{
    SamePacking,  // like the input, extra sample copied
    Bgra,         // 4 bytes a pixel: blue, green, red, 255
};

class ColorTransform
{
public:
    // Profiles as ICC bytes; an empty profile stands for sRGB. Answers null when a
    // profile cannot be parsed, is not an RGB profile, or no transform can be built.
    static std::unique_ptr<ColorTransform> Create(const uint8_t* sourceProfile, size_t sourceSize,
                                                  const uint8_t* targetProfile, size_t targetSize,
                                                  RgbPacking packing, ColorOutput output);
    ~ColorTransform();
    ColorTransform(const ColorTransform&) = delete;
    ColorTransform& operator=(const ColorTransform&) = delete;

    // Converts width x height pixels; rows are strides apart. `out` may be `in` when
    // the output keeps the input's packing.
    void Apply(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, int width, int height) const;

private:
    ColorTransform() = default;
    void* transform_ = nullptr;
    ColorOutput output_ = ColorOutput::SamePacking;
};

}  // namespace imagecodec
