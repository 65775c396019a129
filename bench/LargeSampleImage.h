#pragma once
// The large test picture of the image-file benchmarks: a sample photograph scaled up
// (bilinear) to the size of a modern camera's images, as 8-bit samples and as 16-bit
// samples in the file range 0..65535 with a little per-sample variation, as a scan
// would have; and the encoder call that turns such samples into file bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/imagecodec/ImageCodec.h"

struct LargeSampleImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels8;   // width x height x 3
    std::vector<uint16_t> pixels16; // width x height x 3, 0..65535
};

inline LargeSampleImage ScaleUpSample(const std::string& samplePath, int width, int height)
{
    auto decoder = imagecodec::ImageDecoder::Open(samplePath);
    const int sw = decoder->Info().width, sh = decoder->Info().height;
    std::vector<uint8_t> source(size_t(sw) * sh * 3);
    decoder->ReadRows([&](int y, const void* row) { std::memcpy(&source[size_t(y) * sw * 3], row, size_t(sw) * 3); });

    LargeSampleImage image;
    image.width = width;
    image.height = height;
    image.pixels8.resize(size_t(width) * height * 3);
    image.pixels16.resize(image.pixels8.size());
    for (int y = 0; y < height; ++y) {
        const double fy = (y + 0.5) * sh / height - 0.5;
        const int y0 = std::max(0, int(fy)), y1 = std::min(sh - 1, y0 + 1);
        const double wy = std::clamp(fy - y0, 0.0, 1.0);
        for (int x = 0; x < width; ++x) {
            const double fx = (x + 0.5) * sw / width - 0.5;
            const int x0 = std::max(0, int(fx)), x1 = std::min(sw - 1, x0 + 1);
            const double wx = std::clamp(fx - x0, 0.0, 1.0);
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) { return double(source[(size_t(yy) * sw + xx) * 3 + c]); };
                const double v = (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) +
                                 (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy;
                const size_t i = (size_t(y) * width + x) * 3 + c;
                image.pixels8[i] = uint8_t(v + 0.5);
                image.pixels16[i] =
                    uint16_t(std::clamp(v * 257.0 + double((uint32_t(i) * 2654435761u) >> 28) - 8.0, 0.0, 65535.0));
            }
        }
    }
    return image;
}

// Encodes width x height RGB rows, strideBytes apart, into file bytes (TIFF strips
// compressed through `parallel` when it is given, as the editor's writes do).
inline std::vector<uint8_t> EncodeSampleRows(imagecodec::Container container, int width, int height, int bits,
                                             uint16_t compression, const void* rows, size_t strideBytes,
                                             const imagecodec::ParallelFor& parallel = {})
{
    imagecodec::EncodeSettings settings;
    settings.container = container;
    settings.width = width;
    settings.height = height;
    settings.bitsPerSample = bits;
    settings.tiffCompression = compression;
    settings.jpegQuality = 0.9f;
    settings.parallel = parallel;
    auto encoder = imagecodec::ImageEncoder::Create(settings);
    encoder->WriteRows(rows, height, strideBytes);
    return encoder->Finish();
}

// Decodes a file's pixels into target, rows without padding (TIFF strips through
// `parallel` when it is given).
inline void DecodeFileInto(const std::string& path, std::vector<uint8_t>& target,
                           const imagecodec::ParallelFor& parallel = {})
{
    auto decoder = imagecodec::ImageDecoder::Open(path);
    const size_t rowBytes = size_t(decoder->Info().width) * 3 * size_t(decoder->Info().bitsPerSample / 8);
    target.resize(rowBytes * size_t(decoder->Info().height));
    decoder->ReadRows([&](int y, const void* row) { std::memcpy(&target[size_t(y) * rowBytes], row, rowBytes); },
                      parallel);
}
