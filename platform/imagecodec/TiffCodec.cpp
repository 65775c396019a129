// TIFF through libtiff. Errors and warnings go to a handler per open file, so one
// file's messages never mix with another's and nothing is printed.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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

    void ReadRows(const RowSink& sink, const ParallelFor& parallel) override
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
        else if (planar == PLANARCONFIG_CONTIG && parallel && photometric_ == PHOTOMETRIC_RGB)
            ReadStripsSideBySide(sink, parallel);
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

    // Runs of strips decoded at the same time, each through a handle of its own on the
    // file (a handle keeps its read position and codec state, so it cannot be shared).
    void ReadStripsSideBySide(const RowSink& sink, const ParallelFor& parallel)
    {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        const uint32_t height = static_cast<uint32_t>(header_.height);
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
        const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
        // Enough runs to keep every thread busy to the end, few enough that opening a
        // handle for each costs nothing worth measuring.
        const int runs = static_cast<int>(std::min<uint32_t>(strips, 64));
        if (runs < 2) {
            ReadStrips(sink);
            return;
        }
        const size_t rowBytes = RowBytes();
        std::vector<std::string> failures(static_cast<size_t>(runs));
        std::vector<char> failed(static_cast<size_t>(runs), 0);
        parallel(runs, [&](int run) {
            const uint32_t first = static_cast<uint32_t>(uint64_t(strips) * run / runs);
            const uint32_t end = static_cast<uint32_t>(uint64_t(strips) * (run + 1) / runs);
            TiffMessages messages;
            TIFF* tiff = nullptr;
            try {
                TiffOptions options(messages);
                tiff = TIFFOpenExt(path_.c_str(), "r", options.options);
                if (!tiff)
                    throw std::runtime_error(messages.lastError);
                std::vector<uint8_t> buffer(rowBytes * rowsPerStrip);
                for (uint32_t strip = first; strip < end; ++strip) {
                    const uint32_t top = strip * rowsPerStrip;
                    const uint32_t rows = std::min<uint32_t>(rowsPerStrip, height - top);
                    const tmsize_t want = static_cast<tmsize_t>(rows * rowBytes);
                    if (TIFFReadEncodedStrip(tiff, strip, buffer.data(), want) < want)
                        throw std::runtime_error(messages.lastError);
                    for (uint32_t r = 0; r < rows; ++r)
                        sink(static_cast<int>(top + r), buffer.data() + r * rowBytes);
                }
            } catch (const std::exception& error) {
                failed[size_t(run)] = 1;
                failures[size_t(run)] = error.what();
            } catch (...) {
                failed[size_t(run)] = 1;
            }
            if (tiff)
                TIFFClose(tiff);
        });
        for (int run = 0; run < runs; ++run)
            if (failed[size_t(run)])
                throw CodecError(Failure::Corrupt, -1, path_ + ": " + failures[size_t(run)]);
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

// The tags that shape the pixel data of a strip: the same on the file's own handle and
// on the scratch handles its strips are compressed through, so the bytes agree.
bool SetLayoutTags(TIFF* tiff, uint32_t width, uint32_t height, uint16_t bits, uint16_t compression,
                   uint32_t rowsPerStrip)
{
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(3)) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // Differencing neighbours makes photographs compress far better.
    if (ok && compression != COMPRESSION_NONE)
        ok = TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    return ok && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

TIFF* OpenMemoryTiff(const char* name, MemoryFile& file, TiffMessages& messages)
{
    TiffOptions options(messages);
    return TIFFClientOpenExt(name, "w", &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize,
                             MemoryMap, MemoryUnmap, options.options);
}

// One strip compressed on its own: a scratch file of just these rows, from which the
// compressed bytes of its only strip are taken. A TIFF strip is coded independently
// of every other, so they are the bytes the whole file would hold for it.
bool CompressStrip(const uint8_t* rows, uint32_t rowCount, uint32_t width, uint16_t bits, uint16_t compression,
                   std::vector<uint8_t>& compressed, std::string& failure)
{
    TiffMessages messages;
    MemoryFile file;
    const tmsize_t size = static_cast<tmsize_t>(size_t(rowCount) * width * 3 * (bits / 8));
    file.bytes.reserve(static_cast<size_t>(size) + 4096);
    TIFF* tiff = OpenMemoryTiff("strip", file, messages);
    bool ok = tiff && SetLayoutTags(tiff, width, rowCount, bits, compression, rowCount);
    if (ok) {
        // The predictor may work in place: it gets a copy, not the caller's rows.
        std::vector<uint8_t> copy(rows, rows + size);
        ok = TIFFWriteEncodedStrip(tiff, 0, copy.data(), size) == size;
    }
    if (ok) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, 0);
        const uint64_t count = TIFFGetStrileByteCount(tiff, 0);
        ok = offset + count <= file.bytes.size();
        if (ok)
            compressed.assign(file.bytes.begin() + static_cast<ptrdiff_t>(offset),
                              file.bytes.begin() + static_cast<ptrdiff_t>(offset + count));
    }
    if (!ok)
        failure = messages.lastError.empty() ? std::string("a strip cannot be compressed") : messages.lastError;
    if (tiff)
        TIFFClose(tiff);
    return ok;
}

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
        tiff_ = OpenMemoryTiff("memory", file_, messages_);
        if (!tiff_)
            throw CodecError(Failure::EncodeFailed, -1, messages_.lastError);
        compression_ = COMPRESSION_NONE;
        if (settings_.tiffCompression == COMPRESSION_LZW)
            compression_ = COMPRESSION_LZW;
        else if (settings_.tiffCompression == COMPRESSION_ADOBE_DEFLATE || settings_.tiffCompression == COMPRESSION_DEFLATE)
            compression_ = COMPRESSION_ADOBE_DEFLATE;
        bits_ = static_cast<uint16_t>(settings_.bitsPerSample);
        rowBytes_ = static_cast<size_t>(settings_.width) * 3 * (bits_ / 8);
        // Strips of about 256 KiB keep the compressors efficient.
        rowsPerStrip_ = std::min<uint32_t>(static_cast<uint32_t>(std::max<size_t>(1, (256 * 1024) / rowBytes_)),
                                           static_cast<uint32_t>(settings_.height));
        // Room for the samples as they are: compressed strips rarely need more, and the
        // file then never moves while it grows (untouched room costs no memory).
        file_.bytes.reserve(rowBytes_ * static_cast<size_t>(settings_.height) + settings_.iccProfile.size() + 65536);
        bool ok = SetLayoutTags(tiff_, static_cast<uint32_t>(settings_.width), static_cast<uint32_t>(settings_.height),
                                bits_, compression_, rowsPerStrip_) &&
                  TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<float>(settings_.resolutionX)) &&
                  TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, static_cast<float>(settings_.resolutionY)) &&
                  TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (ok && settings_.orientation > 0)
            ok = TIFFSetField(tiff_, TIFFTAG_ORIENTATION, static_cast<uint16_t>(settings_.orientation));
        if (ok && !settings_.iccProfile.empty())
            ok = TIFFSetField(tiff_, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(settings_.iccProfile.size()),
                              settings_.iccProfile.data());
        if (!ok)
            throw CodecError(Failure::EncodeFailed, -1, messages_.lastError);
        // Compressing is what takes the time: with helpers at hand, rows gather into a
        // batch of whole strips that are compressed side by side and then written in
        // order. Uncompressed rows go straight through.
        batched_ = compression_ != COMPRESSION_NONE && settings_.parallel;
        if (batched_)
            batch_.resize(rowBytes_ * rowsPerStrip_ * kStripsPerBatch);
        else
            scanline_.resize(rowBytes_);
    }

    void WriteRows(const void* rows, int count, size_t strideBytes) override
    {
        for (int i = 0; i < count; ++i) {
            if (nextRow_ >= static_cast<uint32_t>(settings_.height))
                throw CodecError(Failure::EncodeFailed, -1, "more rows than the image holds");
            const uint8_t* row = static_cast<const uint8_t*>(rows) + static_cast<size_t>(i) * strideBytes;
            if (batched_) {
                std::memcpy(batch_.data() + size_t(pendingRows_) * rowBytes_, row, rowBytes_);
                ++nextRow_;
                if (++pendingRows_ == rowsPerStrip_ * kStripsPerBatch)
                    WriteBatch();
                continue;
            }
            // libtiff's predictor works in place, so it gets a copy of the caller's row.
            std::memcpy(scanline_.data(), row, scanline_.size());
            if (TIFFWriteScanline(tiff_, scanline_.data(), nextRow_, 0) < 0)
                throw CodecError(Failure::EncodeFailed, -1, messages_.lastError);
            ++nextRow_;
        }
    }

    std::vector<uint8_t> Finish() override
    {
        if (nextRow_ != static_cast<uint32_t>(settings_.height))
            throw CodecError(Failure::FinishFailed, -1, "not every row was written");
        if (pendingRows_ > 0)
            WriteBatch();
        const bool ok = TIFFWriteDirectory(tiff_) != 0;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        if (!ok)
            throw CodecError(Failure::FinishFailed, -1, messages_.lastError);
        return std::move(file_.bytes);
    }

private:
    static constexpr uint32_t kStripsPerBatch = 64;

    // Compresses the gathered strips side by side and appends them in order.
    void WriteBatch()
    {
        const uint32_t strips = (pendingRows_ + rowsPerStrip_ - 1) / rowsPerStrip_;
        std::vector<std::vector<uint8_t>> compressed(strips);
        std::vector<std::string> failures(strips);
        std::vector<char> done(strips, 0);
        settings_.parallel(static_cast<int>(strips), [&](int i) {
            const uint32_t top = uint32_t(i) * rowsPerStrip_;
            const uint32_t rows = std::min(rowsPerStrip_, pendingRows_ - top);
            try {
                done[size_t(i)] = CompressStrip(batch_.data() + size_t(top) * rowBytes_, rows,
                                                static_cast<uint32_t>(settings_.width), bits_, compression_,
                                                compressed[size_t(i)], failures[size_t(i)]);
            } catch (const std::bad_alloc&) {
                failures[size_t(i)] = "out of memory";
            }
        });
        for (uint32_t i = 0; i < strips; ++i) {
            if (!done[i])
                throw CodecError(Failure::EncodeFailed, -1, failures[i]);
            std::vector<uint8_t>& bytes = compressed[i];
            if (TIFFWriteRawStrip(tiff_, nextStrip_ + i, bytes.data(), static_cast<tmsize_t>(bytes.size())) < 0)
                throw CodecError(Failure::EncodeFailed, -1, messages_.lastError);
        }
        nextStrip_ += strips;
        pendingRows_ = 0;
    }

    EncodeSettings settings_;
    TiffMessages messages_;
    MemoryFile file_;
    TIFF* tiff_ = nullptr;
    uint16_t compression_ = COMPRESSION_NONE;
    uint16_t bits_ = 8;
    size_t rowBytes_ = 0;
    uint32_t rowsPerStrip_ = 1;
    std::vector<uint8_t> scanline_;
    uint32_t nextRow_ = 0;
    bool batched_ = false;
    std::vector<uint8_t> batch_;  // whole strips of rows waiting to be compressed
    uint32_t pendingRows_ = 0;
    uint32_t nextStrip_ = 0;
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
