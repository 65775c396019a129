// TIFF through libtiff. Errors and warnings go to a handler per open file, so one
// file's messages never mix with another's and nothing is printed.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include "platform/imagecodec/ImageCodec.h"

namespace imagecodec::detail {
namespace {

struct TiffMessages
{
    std::string lastError;
};

int OnTiffError(TIFF*, void* userData, const char* module, const char* format, va_list args)
{
    auto* messages = static_cast<TiffMessages*>(userData);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    messages->lastError = (module ? std::string(module) + ": " : std::string()) + text;
    return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffOptions
{
    explicit TiffOptions(TiffMessages& messages) : options(TIFFOpenOptionsAlloc())
    {
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    }
    ~TiffOptions() { TIFFOpenOptionsFree(options); }
    TiffOptions(const TiffOptions&) = delete;
    TiffOptions& operator=(const TiffOptions&) = delete;
    TIFFOpenOptions* options;
};

double ToDotsPerInch(float value, uint16_t unit)
{
    return unit == RESUNIT_CENTIMETER ? value * 2.54 : value;
}

class TiffDecoder final : public ImageDecoder
{
public:
    explicit TiffDecoder(const std::string& path) : path_(path) {}
    ~TiffDecoder() override
    {
        if (tiff_)
            TIFFClose(tiff_);
    }

    void Open()
    {
        TiffOptions options(messages_);
        tiff_ = TIFFOpenExt(path_.c_str(), "r", options.options);
        if (!tiff_)
            throw CodecError(Failure::Corrupt, -1, path_ + ": " + messages_.lastError);

        uint32_t width = 0, height = 0;
        uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
        if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height))
            throw CodecError(Failure::Corrupt, -1, path_ + ": no image size");
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        photometric_ = photometric;

        header_.container = Container::Tiff;
        header_.width = static_cast<int>(width);
        header_.height = static_cast<int>(height);
        header_.bitsPerSample = bits;
        header_.hasCompressionTag = true;
        header_.compression = compression;
        header_.compressionSupported = TIFFIsCODECConfigured(compression) != 0;
        // A palette holds one index per pixel, whatever the colours it points to.
        header_.channels = photometric == PHOTOMETRIC_PALETTE ? 1 : samples;
        header_.format = ClassifyFormat(photometric, header_.channels, bits);

        float resolutionX = 0.0f, resolutionY = 0.0f;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
        if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &resolutionX) && resolutionX > 0.0f)
            header_.resolutionX = ToDotsPerInch(resolutionX, unit);
        if (TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &resolutionY) && resolutionY > 0.0f)
            header_.resolutionY = ToDotsPerInch(resolutionY, unit);

        uint32_t iccSize = 0;
        void* icc = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize > 0)
            header_.iccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);

        uint16_t orientation = 0;
        if (TIFFGetField(tiff_, TIFFTAG_ORIENTATION, &orientation))
            header_.orientation = orientation;
    }

    const ImageInfo& Info() const override { return header_; }

    void ReadRows(const RowSink& sink) override
    {
        if (!header_.compressionSupported)
            throw CodecError(Failure::UnsupportedCompression, static_cast<int>(header_.compression),
                             path_ + ": compression " + std::to_string(header_.compression) + " cannot be decoded");
        if (header_.channels != 3 || (header_.bitsPerSample != 8 && header_.bitsPerSample != 16))
            throw CodecError(Failure::Corrupt, -1, path_ + ": only 8-bit and 16-bit RGB TIFF files can be decoded");
        if (photometric_ == PHOTOMETRIC_YCBCR) {
            uint16_t compression = header_.compression;
            if (compression != COMPRESSION_JPEG)
                throw CodecError(Failure::UnsupportedCompression, compression, path_ + ": YCbCr samples");
            TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else if (photometric_ != PHOTOMETRIC_RGB) {
            throw CodecError(Failure::Corrupt, -1, path_ + ": the samples are not RGB");
        }
        uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        if (TIFFIsTiled(tiff_))
            ReadTiles(sink, planar);
        else if (planar == PLANARCONFIG_CONTIG)
            ReadStrips(sink);
        else
            ReadSeparatePlanes(sink);
    }

private:
    static PixelFormat ClassifyFormat(uint16_t photometric, int channels, int bits)
    {
        const bool b8 = bits == 8, b16 = bits == 16;
        if ((photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR) && channels == 3)
            return b8 ? PixelFormat::Rgb24 : b16 ? PixelFormat::Rgb48 : PixelFormat::Other;
        if (photometric == PHOTOMETRIC_RGB && channels == 4)
            return b8 ? PixelFormat::Rgba32 : b16 ? PixelFormat::Rgba64 : PixelFormat::Other;
        if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && channels == 1)
            return b8 ? PixelFormat::Gray8 : b16 ? PixelFormat::Gray16 : PixelFormat::Other;
        if (photometric == PHOTOMETRIC_SEPARATED && channels == 4)
            return b8 ? PixelFormat::Cmyk32 : b16 ? PixelFormat::Cmyk64 : PixelFormat::Other;
        return PixelFormat::Other;
    }

    [[noreturn]] void Fail() const
    {
        throw CodecError(Failure::Corrupt, -1, path_ + ": " + messages_.lastError);
    }

    size_t RowBytes() const { return static_cast<size_t>(header_.width) * 3 * (header_.bitsPerSample / 8); }

    void ReadStrips(const RowSink& sink)
    {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, static_cast<uint32_t>(header_.height));
        const size_t rowBytes = RowBytes();
        buffer_.resize(rowBytes * rowsPerStrip);
        for (uint32_t top = 0; top < static_cast<uint32_t>(header_.height); top += rowsPerStrip) {
            const uint32_t rows = std::min<uint32_t>(rowsPerStrip, header_.height - top);
            const tmsize_t want = static_cast<tmsize_t>(rows * rowBytes);
            const tmsize_t got = TIFFReadEncodedStrip(tiff_, TIFFComputeStrip(tiff_, top, 0), buffer_.data(), want);
            if (got < want)
                Fail();
            for (uint32_t r = 0; r < rows; ++r)
                sink(static_cast<int>(top + r), buffer_.data() + r * rowBytes);
        }
    }

    void ReadSeparatePlanes(const RowSink& sink)
    {
        const size_t bytesPerSample = header_.bitsPerSample / 8;
        const size_t planeRow = static_cast<size_t>(header_.width) * bytesPerSample;
        std::vector<uint8_t> plane(static_cast<size_t>(TIFFScanlineSize(tiff_)) + planeRow);
        buffer_.resize(RowBytes());
        for (int y = 0; y < header_.height; ++y) {
            for (uint16_t s = 0; s < 3; ++s) {
                if (TIFFReadScanline(tiff_, plane.data(), static_cast<uint32_t>(y), s) < 0)
                    Fail();
                for (int x = 0; x < header_.width; ++x)
                    std::memcpy(buffer_.data() + (static_cast<size_t>(x) * 3 + s) * bytesPerSample,
                                plane.data() + static_cast<size_t>(x) * bytesPerSample, bytesPerSample);
            }
            sink(y, buffer_.data());
        }
    }

    void ReadTiles(const RowSink& sink, uint16_t planar)
    {
        if (planar != PLANARCONFIG_CONTIG)
            throw CodecError(Failure::Corrupt, -1, path_ + ": tiles with separate planes are not supported");
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileHeight);
        if (tileWidth == 0 || tileHeight == 0)
            Fail();
        const size_t pixelBytes = 3 * (header_.bitsPerSample / 8);
        const size_t rowBytes = RowBytes();
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff_)));
        buffer_.resize(rowBytes * tileHeight);
        for (uint32_t top = 0; top < static_cast<uint32_t>(header_.height); top += tileHeight) {
            const uint32_t rows = std::min<uint32_t>(tileHeight, header_.height - top);
            for (uint32_t left = 0; left < static_cast<uint32_t>(header_.width); left += tileWidth) {
                if (TIFFReadTile(tiff_, tile.data(), left, top, 0, 0) < 0)
                    Fail();
                const uint32_t columns = std::min<uint32_t>(tileWidth, header_.width - left);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(buffer_.data() + r * rowBytes + left * pixelBytes,
                                tile.data() + static_cast<size_t>(r) * tileWidth * pixelBytes, columns * pixelBytes);
            }
            for (uint32_t r = 0; r < rows; ++r)
                sink(static_cast<int>(top + r), buffer_.data() + r * rowBytes);
        }
    }

    std::string path_;
    TiffMessages messages_;
    TIFF* tiff_ = nullptr;
    uint16_t photometric_ = 0;
    ImageInfo header_;
    std::vector<uint8_t> buffer_;
};

// An in-memory file for libtiff to write into.
struct MemoryFile
{
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

tmsize_t MemoryRead(thandle_t handle, void* data, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->position >= file->bytes.size())
        return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(size), file->bytes.size() - file->position);
    std::memcpy(data, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t MemoryWrite(thandle_t handle, void* data, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    const size_t end = file->position + static_cast<size_t>(size);
    if (end > file->bytes.size()) {
        if (end > file->bytes.capacity())
            file->bytes.reserve(std::max(end, file->bytes.capacity() * 2));
        file->bytes.resize(end);
    }
    std::memcpy(file->bytes.data() + file->position, data, static_cast<size_t>(size));
    file->position = end;
    return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    switch (whence) {
    case SEEK_SET: file->position = offset; break;
    case SEEK_CUR: file->position += offset; break;
    case SEEK_END: file->position = file->bytes.size() + offset; break;
    default: return static_cast<toff_t>(-1);
    }
    return file->position;
}

int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, void*, toff_t) {}

class TiffEncoder final : public ImageEncoder
{
public:
    explicit TiffEncoder(const EncodeSettings& settings) : settings_(settings) {}
    ~TiffEncoder() override
    {
        if (tiff_)
            TIFFClose(tiff_);
    }

    void Start()
    {
        TiffOptions options(messages_);
        tiff_ = TIFFClientOpenExt("memory", "w", &file_, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                                  MemorySize, MemoryMap, MemoryUnmap, options.options);
        if (!tiff_)
            throw CodecError(Failure::EncodeFailed, -1, messages_.lastError);
        uint16_t compression = COMPRESSION_NONE;
        if (settings_.tiffCompression == COMPRESSION_LZW)
            compression = COMPRESSION_LZW;
        else if (settings_.tiffCompression == COMPRESSION_ADOBE_DEFLATE || settings_.tiffCompression == COMPRESSION_DEFLATE)
            compression = COMPRESSION_ADOBE_DEFLATE;
        const uint16_t bits = static_cast<uint16_t>(settings_.bitsPerSample);
        bool ok = TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(settings_.width)) &&
                  TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(settings_.height)) &&
                  TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, bits) &&
                  TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(3)) &&
                  TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                  TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(tiff_, TIFFTAG_COMPRESSION, compression) &&
                  TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<float>(settings_.resolutionX)) &&
                  TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, static_cast<float>(settings_.resolutionY)) &&
                  TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Differencing neighbours makes photographs compress far better.
        if (ok && compression != COMPRESSION_NONE)
            ok = TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (ok && settings_.orientation > 0)
            ok = TIFFSetField(tiff_, TIFFTAG_ORIENTATION, static_cast<uint16_t>(settings_.orientation));
        if (ok && !settings_.iccProfile.empty())
            ok = TIFFSetField(tiff_, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(settings_.iccProfile.size()),
                              settings_.iccProfile.data());
        if (ok) {
            // Strips of about 256 KiB keep the compressors efficient.
            const size_t rowBytes = static_cast<size_t>(settings_.width) * 3 * (bits / 8);
            const uint32_t rowsPerStrip = static_cast<uint32_t>(std::max<size_t>(1, (256 * 1024) / rowBytes));
            ok = TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, std::min<uint32_t>(rowsPerStrip, settings_.height));
        }
        if (!ok)
            throw CodecError(Failure::EncodeFailed, -1, messages_.lastError);
        scanline_.resize(static_cast<size_t>(settings_.width) * 3 * (bits / 8));
    }

    void WriteRows(const void* rows, int count, size_t strideBytes) override
    {
        for (int i = 0; i < count; ++i) {
            if (nextRow_ >= static_cast<uint32_t>(settings_.height))
                throw CodecError(Failure::EncodeFailed, -1, "more rows than the image holds");
            // libtiff's predictor works in place, so it gets a copy of the caller's row.
            std::memcpy(scanline_.data(), static_cast<const uint8_t*>(rows) + static_cast<size_t>(i) * strideBytes,
                        scanline_.size());
            if (TIFFWriteScanline(tiff_, scanline_.data(), nextRow_, 0) < 0)
                throw CodecError(Failure::EncodeFailed, -1, messages_.lastError);
            ++nextRow_;
        }
    }

    std::vector<uint8_t> Finish() override
    {
        if (nextRow_ != static_cast<uint32_t>(settings_.height))
            throw CodecError(Failure::FinishFailed, -1, "not every row was written");
        const bool ok = TIFFWriteDirectory(tiff_) != 0;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        if (!ok)
            throw CodecError(Failure::FinishFailed, -1, messages_.lastError);
        return std::move(file_.bytes);
    }

private:
    EncodeSettings settings_;
    TiffMessages messages_;
    MemoryFile file_;
    TIFF* tiff_ = nullptr;
    std::vector<uint8_t> scanline_;
    uint32_t nextRow_ = 0;
};

}  // namespace

std::unique_ptr<ImageDecoder> OpenTiffDecoder(const std::string& path)
{
    auto decoder = std::make_unique<TiffDecoder>(path);
    decoder->Open();
    return decoder;
}

std::unique_ptr<ImageEncoder> CreateTiffEncoder(const EncodeSettings& settings)
{
    auto encoder = std::make_unique<TiffEncoder>(settings);
    encoder->Start();
    return encoder;
}

}  // namespace imagecodec::detail
