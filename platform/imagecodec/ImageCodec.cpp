/*
 * Picks the JPEG or TIFF codec and hands the work to it, after the checks both share. Decoding
 * chooses by the file's first bytes, encoding by the container in the settings, which are
 * validated before an encoder is made. Decoding into memory is layered on the decoder's own
 * ReadRows, and failures found here are thrown as CodecError, except that container detection just
 * answers Unknown.
 */
#include "platform/imagecodec/ImageCodec.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace imagecodec {

const char* PixelFormatName(PixelFormat format)
{
    // There is no default label, so a compiler that checks enum switches can report a missing
    // enumerator; a value outside the list ends at the final return.
    switch (format) {
    case PixelFormat::Gray8: return "Gray8";
    case PixelFormat::Gray16: return "Gray16";
    case PixelFormat::Rgb24: return "Rgb24";
    case PixelFormat::Rgb48: return "Rgb48";
    case PixelFormat::Rgba32: return "Rgba32";
    case PixelFormat::Rgba64: return "Rgba64";
    case PixelFormat::Cmyk32: return "Cmyk32";
    case PixelFormat::Cmyk64: return "Cmyk64";
    case PixelFormat::Other: return "Other";
    case PixelFormat::Unknown: break;
    }
    return "Unknown";
}

Container DetectContainer(const uint8_t* data, size_t size)
{
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return Container::Jpeg;
    // The first two bytes give the byte order in which the number after them is stored: 42 is I I
    // 42 0 in little-endian and M M 0 42 in big-endian. 43 marks a BigTIFF.
    if (size >= 4 && ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
                      (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43))))
        return Container::Tiff;
    return Container::Unknown;
}

Container DetectContainer(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return Container::Unknown;
    uint8_t head[4] = {};
    // A file shorter than 4 bytes is no error: the count really read is passed on, and the size
    // tests keep the unread zeros out of the decision.
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return DetectContainer(head, got);
}

std::unique_ptr<ImageDecoder> ImageDecoder::Open(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        // Saved at once, because the calls that build the message may change errno.
        const int error = errno;
        throw CodecError(Failure::OpenFailed, error, path + ": " + std::strerror(error));
    }
    uint8_t head[4] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    // The decoder is given the path rather than this handle, so the probe is closed first.
    std::fclose(file);
    switch (DetectContainer(head, got)) {
    case Container::Jpeg: return detail::OpenJpegDecoder(path);
    case Container::Tiff: return detail::OpenTiffDecoder(path);
    case Container::Unknown: break;
    }
    throw CodecError(Failure::OpenFailed, -1, path + ": neither a JPEG nor a TIFF file");
}

void ImageDecoder::ReadRowsInto(uint8_t* first, size_t strideBytes, const RowsDone& done)
{
    const ImageInfo& info = Info();
    // The copy below relies on 3 bytes a pixel, so other formats are refused before any row is
    // written.
    if (info.bitsPerSample != 8 || info.channels != 3)
        throw CodecError(Failure::Corrupt, -1, "only 8-bit RGB rows can be decoded into memory");
    // In order (no parallel decode), so the rows done are always the top ones.
    constexpr int kBand = 16;
    const size_t rowBytes = size_t(info.width) * 3;
    ReadRows([&](int y, const void* samples) {
        std::memcpy(first + size_t(y) * strideBytes, samples, rowBytes);
        // A height of 40 reports 16, 32 and 40; a height of 32 reports 16 and 32, the last once,
        // since both conditions meet in one call.
        if ((y + 1) % kBand == 0 || y + 1 == info.height)
            done(y + 1);
    });
}

bool IsResolutionAccepted(double resolutionX, double resolutionY)
{
    // isfinite turns away infinity, which would pass the test against zero.
    auto fine = [](double v) { return std::isfinite(v) && v > 0.0; };
    return fine(resolutionX) && fine(resolutionY);
}

void detail::CheckEncodeSettings(const EncodeSettings& settings)
{
    // The upper limit binds JPEG alone: a width of 70000 throws InvalidSize there but passes for a
    // TIFF. Size is tested before resolution and format, so it decides the failure when several
    // settings are wrong.
    if (settings.width <= 0 || settings.height <= 0 ||
        (settings.container == Container::Jpeg && (settings.width > 65500 || settings.height > 65500)))
        throw CodecError(Failure::InvalidSize, -1,
                         "image size " + std::to_string(settings.width) + " x " + std::to_string(settings.height));
    if (!IsResolutionAccepted(settings.resolutionX, settings.resolutionY))
        throw CodecError(Failure::InvalidResolution, -1, "resolution not accepted");
    switch (settings.container) {
    case Container::Jpeg:
        if (settings.bitsPerSample != 8)
            throw CodecError(Failure::UnsupportedFormat, -1, "JPEG takes 8-bit samples only");
        return;
    case Container::Tiff:
        if (settings.bitsPerSample != 8 && settings.bitsPerSample != 16)
            throw CodecError(Failure::UnsupportedFormat, -1, "TIFF takes 8-bit or 16-bit samples");
        return;
    case Container::Unknown: break;
    }
    throw CodecError(Failure::UnsupportedFormat, -1, "no encoder for this container");
}

std::unique_ptr<ImageEncoder> ImageEncoder::Create(const EncodeSettings& settings)
{
    detail::CheckEncodeSettings(settings);
    // The check has already thrown for Unknown, so whatever is not a JPEG here is a TIFF.
    return settings.container == Container::Jpeg ? detail::CreateJpegEncoder(settings)
                                                 : detail::CreateTiffEncoder(settings);
}

std::vector<uint8_t> EncodeJpegAsRowsArrive(const EncodeSettings& settings, const uint8_t* first, size_t strideBytes,
                                            const std::function<int(int)>& rowsFinal, int helpers)
{
    detail::CheckEncodeSettings(settings);
    // Valid TIFF settings pass the shared check, so they have to be stopped here.
    if (settings.container != Container::Jpeg)
        throw CodecError(Failure::UnsupportedFormat, -1, "only a JPEG is encoded as its rows arrive");
    return detail::EncodeStreamedJpeg(settings, first, strideBytes, rowsFinal, helpers);
}

}  // namespace imagecodec
