// TIFF through libtiff. Errors and warnings go to a handler per open file, so one
// file's messages never mix with another's and nothing is printed.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tiffio.h>

#include "platform/imagecodec/ImageCodec.h"
#include "platform/imagecodec/TiffLzw.h"

namespace imagecodec::detail {
namespace {

// Its address goes to libtiff with the open call and is used for as long as the handle lives, so
// it must outlive the handle.
struct TiffMessages
{
    std::string lastError;
};

// Keeps the newest message and overwrites the one before. The nonzero answer tells libtiff not to
// call its global handler as well.
int OnTiffError(TIFF*, void* userData, const char* module, const char* format, va_list args)
{
    auto* messages = static_cast<TiffMessages*>(userData);
    // Longer messages are cut to 511 characters by vsnprintf, which still ends them with a zero.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    messages->lastError = (module ? std::string(module) + ": " : std::string()) + text;
    return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Holds the options just for the duration of an open call. The handlers set here stay in force on
// the opened handle after the options are freed.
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

// 100 dots per centimetre become 254 per inch. A value without a unit passes through as if it were
// per inch.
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

    // Runs after construction, so when it throws, the destructor still runs and closes a handle
    // that was already opened.
    void Open()
    {
        TiffOptions options(messages_);
        tiff_ = TIFFOpenExt(path_.c_str(), "r", options.options);
        if (!tiff_)
            throw CodecError(Failure::Corrupt, -1, path_ + ": " + messages_.lastError);

        uint32_t width = 0, height = 0;
        uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
        // The size is the one thing a file must state; the tags below fall back to defaults or to
        // the values set above.
        if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height))
            throw CodecError(Failure::Corrupt, -1, path_ + ": no image size");
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        // Read without libtiff's defaulting, so a file that lacks the tag keeps
        // PHOTOMETRIC_MINISBLACK from the declaration.
        TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        photometric_ = photometric;
        // Half floats and signed integers share their bit counts with the unsigned
        // samples we read: only the sample format tag tells them apart.
        uint16_t sampleFormat = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        header_.unsignedSamples = sampleFormat == SAMPLEFORMAT_UINT;

        header_.container = Container::Tiff;
        header_.width = static_cast<int>(width);
        header_.height = static_cast<int>(height);
        header_.bitsPerSample = bits;
        header_.hasCompressionTag = true;
        header_.compression = compression;
        // Recorded rather than refused here, so the image's information can be read even when its
        // pixels cannot; ReadRows does the refusing.
        header_.compressionSupported = TIFFIsCODECConfigured(compression) != 0;
        // A palette holds one index per pixel, whatever the colours it points to.
        header_.channels = photometric == PHOTOMETRIC_PALETTE ? 1 : samples;
        header_.format = header_.unsignedSamples ? ClassifyFormat(photometric, header_.channels, bits) : PixelFormat::Other;

        float resolutionX = 0.0f, resolutionY = 0.0f;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
        // A zero or negative resolution is taken as absent and leaves the header's initial value.
        if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &resolutionX) && resolutionX > 0.0f)
            header_.resolutionX = ToDotsPerInch(resolutionX, unit);
        if (TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &resolutionY) && resolutionY > 0.0f)
            header_.resolutionY = ToDotsPerInch(resolutionY, unit);

        uint32_t iccSize = 0;
        void* icc = nullptr;
        // The pointer refers to memory owned by the handle, hence the copy.
        if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize > 0)
            header_.iccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);

        uint16_t orientation = 0;
        if (TIFFGetField(tiff_, TIFFTAG_ORIENTATION, &orientation))
            header_.orientation = orientation;
    }

    const ImageInfo& Info() const override { return header_; }

    // Refuses what the readers below cannot handle, then picks one by layout. They all rely on
    // these checks: three unsigned samples of 8 or 16 bits per pixel. With `parallel` the sink may
    // be called from several threads and out of row order; otherwise rows arrive from top to
    // bottom.
    void ReadRows(const RowSink& sink, const ParallelFor& parallel) override
    {
        if (!header_.compressionSupported)
            throw CodecError(Failure::UnsupportedCompression, static_cast<int>(header_.compression),
                             path_ + ": compression " + std::to_string(header_.compression) + " cannot be decoded");
        if (header_.channels != 3 || (header_.bitsPerSample != 8 && header_.bitsPerSample != 16))
            throw CodecError(Failure::Corrupt, -1, path_ + ": only 8-bit and 16-bit RGB TIFF files can be decoded");
        if (!header_.unsignedSamples)
            throw CodecError(Failure::Corrupt, -1, path_ + ": only unsigned integer samples can be decoded");
        // JPEG-compressed YCbCr is converted by the codec once it is asked for RGB; with another
        // compression the samples would reach the sink unconverted, so it is refused. The colour
        // mode is set on tiff_ alone, which is why the side-by-side reader, with handles of its
        // own, is used for plain RGB only.
        if (photometric_ == PHOTOMETRIC_YCBCR) {
            uint16_t compression = header_.compression;
            if (compression != COMPRESSION_JPEG)
                throw CodecError(Failure::UnsupportedCompression, compression, path_ + ": YCbCr samples");
            TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else if (photometric_ != PHOTOMETRIC_RGB) {
            throw CodecError(Failure::Corrupt, -1, path_ + ": the samples are not RGB");
        }
        // Tiles are tested first because strip calls do not work on a tiled file; after that the
        // plane layout and the presence of `parallel` decide.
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
    // YCbCr with three channels counts as RGB because ReadRows delivers it converted. A palette
    // image matches no branch and becomes Other, as does any depth but 8 and 16: RGB with 4
    // channels of 16 bits gives Rgba64, with 12 bits Other.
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

    // For use right after a libtiff call on tiff_ has failed, while messages_ holds the reason.
    [[noreturn]] void Fail() const
    {
        throw CodecError(Failure::Corrupt, -1, path_ + ": " + messages_.lastError);
    }

    // Three interleaved samples per pixel without padding: a row of 1000 pixels takes 3000 bytes
    // at 8 bits and 6000 at 16.
    size_t RowBytes() const { return static_cast<size_t>(header_.width) * 3 * (header_.bitsPerSample / 8); }

    void ReadStrips(const RowSink& sink)
    {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // Without the tag libtiff reports the largest 32-bit number, meaning one strip for the
        // whole image; the clamp turns that into the height. Zero becomes 1, or the loop below
        // would not advance.
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, static_cast<uint32_t>(header_.height));
        const size_t rowBytes = RowBytes();
        buffer_.resize(rowBytes * rowsPerStrip);
        for (uint32_t top = 0; top < static_cast<uint32_t>(header_.height); top += rowsPerStrip) {
            // The last strip may be short: 100 rows in strips of 32 give 32, 32, 32 and 4.
            const uint32_t rows = std::min<uint32_t>(rowsPerStrip, header_.height - top);
            const tmsize_t want = static_cast<tmsize_t>(rows * rowBytes);
            const tmsize_t got = TIFFReadEncodedStrip(tiff_, TIFFComputeStrip(tiff_, top, 0), buffer_.data(), want);
            // Covers both an error, reported as -1, and a strip that decodes to fewer bytes than
            // its rows need.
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
        // A single strip leaves nothing to share out, so the handle already open does the work.
        if (runs < 2) {
            ReadStrips(sink);
            return;
        }
        const size_t rowBytes = RowBytes();
        std::vector<std::string> failures(static_cast<size_t>(runs));
        // Each run writes its own element without a lock. A vector of bool would pack neighbours
        // into one byte and make those writes collide.
        std::vector<char> failed(static_cast<size_t>(runs), 0);
        parallel(runs, [&](int run) {
            // The end of a run is the start of the next, so no strip is skipped or read twice: 100
            // strips in 64 runs give strip 0 to run 0 and strips 1 and 2 to run 1. The product is
            // taken in 64 bits because it may exceed 32.
            const uint32_t first = static_cast<uint32_t>(uint64_t(strips) * run / runs);
            const uint32_t end = static_cast<uint32_t>(uint64_t(strips) * (run + 1) / runs);
            // Declared outside the try block so that it is still alive when the handle is closed
            // below.
            TiffMessages messages;
            TIFF* tiff = nullptr;
            // No exception leaves the callback, the sink's included; each is noted as text and
            // raised as a CodecError once all runs are over.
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
                    // Reached from several threads at once, each with different rows. The row
                    // pointer is good only during the call, since the next strip overwrites the
                    // buffer.
                    for (uint32_t r = 0; r < rows; ++r)
                        sink(static_cast<int>(top + r), buffer.data() + r * rowBytes);
                }
            } catch (const std::exception& error) {
                failed[size_t(run)] = 1;
                failures[size_t(run)] = error.what();
            } catch (...) {
                failed[size_t(run)] = 1;
            }
            // Placed after the handlers so that the handle is closed on success and failure alike.
            if (tiff)
                TIFFClose(tiff);
        });
        // The lowest failed run is the one reported. Other runs are not stopped early, so the sink
        // may have received rows from all over the image by then.
        for (int run = 0; run < runs; ++run)
            if (failed[size_t(run)])
                throw CodecError(Failure::Corrupt, -1, path_ + ": " + failures[size_t(run)]);
    }

    // Each plane's strips are decoded whole: a compressed strip (LZW, Deflate) cannot be
    // read a line of one plane at a time.
    void ReadSeparatePlanes(const RowSink& sink)
    {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        const uint32_t height = static_cast<uint32_t>(header_.height);
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
        const size_t bytesPerSample = header_.bitsPerSample / 8;
        const size_t planeRow = static_cast<size_t>(header_.width) * bytesPerSample;
        // One strip of each plane is held at a time, all covering the same rows.
        std::vector<uint8_t> planes[3];
        for (auto& plane : planes)
            plane.resize(planeRow * rowsPerStrip);
        const size_t rowBytes = RowBytes();
        buffer_.resize(rowBytes);
        for (uint32_t top = 0; top < height; top += rowsPerStrip) {
            const uint32_t rows = std::min<uint32_t>(rowsPerStrip, height - top);
            const tmsize_t want = static_cast<tmsize_t>(rows * planeRow);
            // Strips are numbered plane after plane: with 4 strips per plane, the second strip of
            // the third plane is number 9.
            for (uint16_t s = 0; s < 3; ++s)
                if (TIFFReadEncodedStrip(tiff_, TIFFComputeStrip(tiff_, top, s), planes[s].data(), want) < want)
                    Fail();
            for (uint32_t r = 0; r < rows; ++r) {
                uint8_t* out = buffer_.data();
                // Interleaves the planes into R, G, B order. Samples are moved whole, so 16-bit
                // values keep their byte order.
                for (int x = 0; x < header_.width; ++x)
                    for (uint16_t s = 0; s < 3; ++s, out += bytesPerSample)
                        std::memcpy(out, planes[s].data() + r * planeRow + static_cast<size_t>(x) * bytesPerSample,
                                    bytesPerSample);
                sink(static_cast<int>(top + r), buffer_.data());
            }
        }
    }

    void ReadTiles(const RowSink& sink, uint16_t planar)
    {
        if (planar != PLANARCONFIG_CONTIG)
            throw CodecError(Failure::Corrupt, -1, path_ + ": tiles with separate planes are not supported");
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileHeight);
        // A missing tag leaves zero here, and a zero step would keep the loops below from ending.
        if (tileWidth == 0 || tileHeight == 0)
            Fail();
        const size_t pixelBytes = 3 * (header_.bitsPerSample / 8);
        const size_t rowBytes = RowBytes();
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff_)));
        // Holds one full row of tiles, since an image row is complete only after the last tile
        // that crosses it.
        buffer_.resize(rowBytes * tileHeight);
        for (uint32_t top = 0; top < static_cast<uint32_t>(header_.height); top += tileHeight) {
            const uint32_t rows = std::min<uint32_t>(tileHeight, header_.height - top);
            for (uint32_t left = 0; left < static_cast<uint32_t>(header_.width); left += tileWidth) {
                if (TIFFReadTile(tiff_, tile.data(), left, top, 0, 0) < 0)
                    Fail();
                // Edge tiles are decoded at full size, and the part beyond the image is left out.
                // A width of 1000 with tiles of 256 takes 232 columns from the last one, while the
                // source still advances by the whole tile width.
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
    // Outlives the handle: the destructor closes tiff_ in its body, before any member is
    // destroyed.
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
    // May lie beyond the end of `bytes` after a seek: a read there yields nothing, and a write
    // fills the gap with zeros.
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

// Overwrites in the middle or grows at the end, as libtiff goes back to patch what it wrote
// earlier. Growth at least doubles the capacity, so many small writes do not copy the buffer each
// time.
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

// The offset is unsigned, yet a step backwards works: a negative value wraps around, and adding it
// wraps back to the right position.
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

// The buffer belongs to the caller and survives the close, which lets finished bytes be taken
// after TIFFClose.
int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Zero says the file cannot be mapped, so libtiff uses the read callback instead.
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, void*, toff_t) {}

// The tags that shape the pixel data of a strip: the same on the file's own handle and
// on the scratch handles its strips are compressed through, so the bytes agree.
bool SetLayoutTags(TIFF* tiff, uint32_t width, uint32_t height, uint16_t bits, uint16_t compression,
                   uint32_t rowsPerStrip)
{
    // The compression must be set before the predictor, because that tag exists only once its
    // codec is chosen. The chain ends at the first tag refused.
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

// Both `file` and `messages` are kept by address and must stay in place until the handle is
// closed. The name serves for messages; no file of that name is made.
TIFF* OpenMemoryTiff(const char* name, MemoryFile& file, TiffMessages& messages)
{
    TiffOptions options(messages);
    return TIFFClientOpenExt(name, "w", &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize,
                             MemoryMap, MemoryUnmap, options.options);
}

// Both Deflate codes are written as the Adobe one. Any other request, JPEG for instance, yields an
// uncompressed file rather than an error.
uint16_t CompressionToWrite(uint16_t requested)
{
    if (requested == COMPRESSION_LZW)
        return COMPRESSION_LZW;
    if (requested == COMPRESSION_ADOBE_DEFLATE || requested == COMPRESSION_DEFLATE)
        return COMPRESSION_ADOBE_DEFLATE;
    return COMPRESSION_NONE;
}

size_t RowBytesOf(const EncodeSettings& settings)
{
    return static_cast<size_t>(settings.width) * 3 * static_cast<size_t>(settings.bitsPerSample / 8);
}

TiffStripPlan PlanStrips(const EncodeSettings& settings)
{
    // Strips of about 256 KiB keep the compressors efficient.
    TiffStripPlan plan;
    // At 6000 pixels of 8 bits a row is 18000 bytes, so 262144 / 18000 gives 14 rows per strip and
    // 4000 rows need 286 strips. A row larger than the target still gets a strip of its own, and a
    // low image gets one strip of its full height.
    const uint32_t height = static_cast<uint32_t>(settings.height);
    plan.rowsPerStrip =
        std::min<uint32_t>(static_cast<uint32_t>(std::max<size_t>(1, (256 * 1024) / RowBytesOf(settings))), height);
    plan.strips = (height + plan.rowsPerStrip - 1) / plan.rowsPerStrip;
    return plan;
}

// A resolution as libtiff holds it (a float) that becomes a valid rational: libtiff
// writes one above 2^32 - 1 (the float of 4294967295 already is) as 4294967295/0,
// and one below 1 / (2^32 - 1) as 0, both of which readers refuse.
float ResolutionTagValue(double dotsPerInch)
{
    constexpr double kMost = 4294967040.0; // the largest float below 2^32
    // Well above 1 / (2^32 - 1), which is about 2.3e-10. A resolution of 0 ends up here, so the
    // tag is still a valid rational.
    constexpr double kLeast = 1e-9;
    return static_cast<float>(std::clamp(dotsPerInch, kLeast, kMost));
}

// Every tag of the file: the layout, the resolution, the orientation and the profile.
bool SetFileTags(TIFF* tiff, const EncodeSettings& settings, uint32_t rowsPerStrip)
{
    // Used for the encoder's own file and for MakeTiffHead, so both routes describe an image with
    // the same tags.
    bool ok = SetLayoutTags(tiff, static_cast<uint32_t>(settings.width), static_cast<uint32_t>(settings.height),
                            static_cast<uint16_t>(settings.bitsPerSample), CompressionToWrite(settings.tiffCompression),
                            rowsPerStrip) &&
              TIFFSetField(tiff, TIFFTAG_XRESOLUTION, ResolutionTagValue(settings.resolutionX)) &&
              TIFFSetField(tiff, TIFFTAG_YRESOLUTION, ResolutionTagValue(settings.resolutionY)) &&
              TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Zero or less means no orientation is known, and the tag is left out.
    if (ok && settings.orientation > 0)
        ok = TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<uint16_t>(settings.orientation));
    if (ok && !settings.iccProfile.empty())
        ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(settings.iccProfile.size()),
                          settings.iccProfile.data());
    return ok;
}

// The compressed bytes of one strip, at `offset` in the buffer that holds them (the
// scratch file libtiff wrote them into, or just the codes).
struct CompressedStrip
{
    // The data is found by offset, not by a stored pointer, so moving the struct leaves data()
    // correct.
    MemoryFile file;
    size_t offset = 0;
    size_t size = 0;
    const uint8_t* data() const { return file.bytes.data() + offset; }
};

// One strip compressed on its own: LZW by our own coder, Deflate through a scratch
// file of just these rows whose only strip are the compressed bytes. A TIFF strip is
// coded independently of every other, so they are the bytes the whole file would hold
// for it. The predictor works in place: `rows` are changed.
bool CompressStrip(uint8_t* rows, uint32_t rowCount, uint32_t width, uint16_t bits, uint16_t compression,
                   CompressedStrip& compressed, std::string& failure)
{
    // On success `compressed` describes the strip; on failure `failure` holds the reason. Nothing
    // is shared between calls, so different strips may be compressed at the same time.
    const tmsize_t size = static_cast<tmsize_t>(size_t(rowCount) * width * 3 * (bits / 8));
    if (compression == COMPRESSION_LZW) {
        // Our own coder, with libtiff's predictor and codes (see TiffLzw.h).
        HorizontalDifference(rows, rowCount, width, bits);
        // Keeps its capacity from strip to strip on each thread; the result takes a copy of just
        // the codes.
        thread_local std::vector<uint8_t> codes;
        EncodeLzw(rows, static_cast<size_t>(size), codes);
        compressed.file.bytes.assign(codes.begin(), codes.end());
        compressed.offset = 0;
        compressed.size = codes.size();
        return true;
    }
    TiffMessages messages;
    MemoryFile& file = compressed.file;
    file.bytes.clear();
    file.position = 0;
    // Reserved for the raw size and some more, so the scratch file need not move as long as
    // compression does not expand the rows much.
    file.bytes.reserve(static_cast<size_t>(size) + 4096);
    TIFF* tiff = OpenMemoryTiff("strip", file, messages);
    // The scratch image is as high as the strip itself, so even a short last strip is a single
    // full strip with index 0.
    bool ok = tiff && SetLayoutTags(tiff, width, rowCount, bits, compression, rowCount) &&
              TIFFWriteEncodedStrip(tiff, 0, rows, size) == size;
    if (ok) {
        // Asked while the handle is open, since it alone knows where behind the header the strip
        // landed. The range check keeps data() and size inside the buffer.
        const uint64_t offset = TIFFGetStrileOffset(tiff, 0);
        const uint64_t count = TIFFGetStrileByteCount(tiff, 0);
        ok = offset + count <= file.bytes.size();
        compressed.offset = static_cast<size_t>(offset);
        compressed.size = static_cast<size_t>(count);
    }
    if (!ok)
        failure = messages.lastError.empty() ? std::string("a strip cannot be compressed") : messages.lastError;
    // The strip is all that is wanted of the scratch file: its directory is never written.
    if (tiff)
        TIFFCleanup(tiff);
    return ok;
}

// Must be used in the order Start, WriteRows until the height is reached, Finish. Rows are taken
// from top to bottom, and nextRow_, pendingRows_ and nextStrip_ track how many were accepted, how
// many wait in the batch and which strip of the file comes next.
class TiffEncoder final : public ImageEncoder
{
public:
    explicit TiffEncoder(const EncodeSettings& settings) : settings_(settings) {}
    // Closes a file that was not finished. Closing can still write, and file_ is alive until this
    // body ends.
    ~TiffEncoder() override
    {
        if (tiff_)
            TIFFClose(tiff_);
    }

    void Start()
    {
        // libtiff keeps the addresses of file_ and messages_, so the encoder must not move in
        // memory after this.
        tiff_ = OpenMemoryTiff("memory", file_, messages_);
        if (!tiff_)
            throw CodecError(Failure::EncodeFailed, -1, messages_.lastError);
        compression_ = CompressionToWrite(settings_.tiffCompression);
        bits_ = static_cast<uint16_t>(settings_.bitsPerSample);
        rowBytes_ = RowBytesOf(settings_);
        rowsPerStrip_ = PlanStrips(settings_).rowsPerStrip;
        // Room for the samples as they are: compressed strips rarely need more, and the
        // file then never moves while it grows (untouched room costs no memory).
        file_.bytes.reserve(rowBytes_ * static_cast<size_t>(settings_.height) + settings_.iccProfile.size() + 65536);
        if (!SetFileTags(tiff_, settings_, rowsPerStrip_))
            throw CodecError(Failure::EncodeFailed, -1, messages_.lastError);
        // Compressing is what takes the time: rows gather into a batch of whole strips
        // that are compressed (side by side when helpers are at hand) and then written
        // in order. Uncompressed rows go straight through.
        batched_ = compression_ != COMPRESSION_NONE;
        // The whole batch is allocated up front, even for a small image: 64 strips of about 256
        // KiB make some 16 MiB.
        if (batched_)
            batch_.resize(rowBytes_ * rowsPerStrip_ * kStripsPerBatch);
        else
            scanline_.resize(rowBytes_);
    }

    // The stride is the distance between rows in the caller's memory and may exceed the row size;
    // rowBytes_ bytes are taken from each. Calls may bring any number of rows, without regard to
    // strips.
    void WriteRows(const void* rows, int count, size_t strideBytes) override
    {
        for (int i = 0; i < count; ++i) {
            // Tested per row before copying, so a surplus row is refused while those before it in
            // the same call are already accepted.
            if (nextRow_ >= static_cast<uint32_t>(settings_.height))
                throw CodecError(Failure::EncodeFailed, -1, "more rows than the image holds");
            const uint8_t* row = static_cast<const uint8_t*>(rows) + static_cast<size_t>(i) * strideBytes;
            if (batched_) {
                std::memcpy(batch_.data() + size_t(pendingRows_) * rowBytes_, row, rowBytes_);
                ++nextRow_;
                // The batch is emptied the moment it fills, so there is room for the next row at
                // the top of the loop.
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

    // To be called once: the last partial batch goes out first, then the directory, which needs
    // the place of every strip, and the bytes are moved out at the end.
    std::vector<uint8_t> Finish() override
    {
        if (nextRow_ != static_cast<uint32_t>(settings_.height))
            throw CodecError(Failure::FinishFailed, -1, "not every row was written");
        if (pendingRows_ > 0)
            WriteBatch();
        const bool ok = TIFFWriteDirectory(tiff_) != 0;
        // Closed before the result is looked at, and cleared so that the destructor does not close
        // it a second time.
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
        // Only the last batch of an image can end in a short strip, because a full batch is a
        // multiple of rowsPerStrip_. With 14 rows per strip, 30 pending rows make strips of 14, 14
        // and 2.
        const uint32_t strips = (pendingRows_ + rowsPerStrip_ - 1) / rowsPerStrip_;
        // The three tables are sized before the work starts, so each call fills its own elements
        // without a lock.
        std::vector<CompressedStrip> compressed(strips);
        std::vector<std::string> failures(strips);
        std::vector<char> done(strips, 0);
        auto compress = [&](int i) {
            const uint32_t top = uint32_t(i) * rowsPerStrip_;
            const uint32_t rows = std::min(rowsPerStrip_, pendingRows_ - top);
            try {
                // The batch is a copy of the caller's rows, free to be changed in place.
                done[size_t(i)] = CompressStrip(batch_.data() + size_t(top) * rowBytes_, rows,
                                                static_cast<uint32_t>(settings_.width), bits_, compression_,
                                                compressed[size_t(i)], failures[size_t(i)]);
            } catch (const std::bad_alloc&) {
                // Caught here so that it does not leave a helper thread; the zero in `done` turns
                // it into an EncodeFailed below.
                failures[size_t(i)] = "out of memory";
            }
        };
        // The call has to return only after all strips are done, as the lambda refers to locals
        // and the loop below reads the results.
        if (settings_.parallel)
            settings_.parallel(static_cast<int>(strips), compress);
        else
            for (uint32_t i = 0; i < strips; ++i)
                compress(static_cast<int>(i));
        for (uint32_t i = 0; i < strips; ++i) {
            if (!done[i])
                throw CodecError(Failure::EncodeFailed, -1, failures[i]);
            CompressedStrip& strip = compressed[i];
            // The bytes are stored as they are, without passing through the codec again. The cast
            // is needed because libtiff takes a pointer to non-const data.
            if (TIFFWriteRawStrip(tiff_, nextStrip_ + i, const_cast<uint8_t*>(strip.data()),
                                  static_cast<tmsize_t>(strip.size)) < 0)
                throw CodecError(Failure::EncodeFailed, -1, messages_.lastError);
        }
        // Moves on only after the whole batch is written, so the next batch continues the strip
        // numbers of the file and refills from the start.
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

namespace imagecodec {

namespace {

// `big` is the byte order of the file, not of the machine. The caller makes sure that both bytes
// lie inside the buffer.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at, bool big)
{
    return big ? uint16_t(b[at] << 8 | b[at + 1]) : uint16_t(b[at] | b[at + 1] << 8);
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at, bool big)
{
    return big ? uint32_t(Get16(b, at, true)) << 16 | Get16(b, at + 2, true)
               : uint32_t(Get16(b, at + 2, false)) << 16 | Get16(b, at, false);
}

// 0x1234 is stored as 12 34 in a big-endian file and as 34 12 in a little-endian one.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v, bool big)
{
    b[at + (big ? 0 : 1)] = uint8_t(v >> 8);
    b[at + (big ? 1 : 0)] = uint8_t(v);
}

// The high half comes first in a big-endian file and last in a little-endian one; Put16 then
// orders the bytes inside each half.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool big)
{
    Put16(b, at + (big ? 0 : 2), uint16_t(v >> 16), big);
    Put16(b, at + (big ? 2 : 0), uint16_t(v), big);
}

constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTypeLong = 4;

}  // namespace

TiffStripPlan PlanTiffStrips(const EncodeSettings& settings)
{
    // Comes first because the plan divides by the size of a row.
    detail::CheckEncodeSettings(settings);
    if (settings.container != Container::Tiff)
        throw CodecError(Failure::UnsupportedFormat, -1, "strips belong to TIFF files");
    return detail::PlanStrips(settings);
}

// Lets libtiff write a complete small TIFF in which each strip is a single byte. That yields a
// directory with tables for all the strips, which TiffHead then points at the real data.
std::vector<uint8_t> MakeTiffHead(const EncodeSettings& settings)
{
    const TiffStripPlan plan = PlanTiffStrips(settings);
    detail::TiffMessages messages;
    detail::MemoryFile file;
    TIFF* tiff = detail::OpenMemoryTiff("head", file, messages);
    bool ok = tiff && detail::SetFileTags(tiff, settings, plan.rowsPerStrip);
    uint8_t placeholder = 0;
    // Each strip of the plan is written, so that both tables list as many entries as TiffHead will
    // expect.
    for (uint32_t strip = 0; ok && strip < plan.strips; ++strip)
        ok = TIFFWriteRawStrip(tiff, strip, &placeholder, 1) == 1;
    ok = ok && TIFFWriteDirectory(tiff) != 0;
    if (tiff)
        TIFFClose(tiff);
    if (!ok)
        throw CodecError(Failure::EncodeFailed, -1, messages.lastError);
    return std::move(file.bytes);
}

// Checks the layout of the given bytes, then redirects the two strip tables to places
// SetStripSizes can fill. After this the size of the head no longer changes, so strip data can be
// placed behind it before the sizes are known.
TiffHead::TiffHead(std::vector<uint8_t> bytes, uint32_t strips) : bytes_(std::move(bytes)), strips_(strips)
{
    auto refuse = [](const char* what) { throw CodecError(Failure::Corrupt, -1, what); };
    // 43 is the version number of BigTIFF, in byte 2 or 3 depending on the byte order; its 64-bit
    // offsets do not fit the reading below.
    if (strips == 0 || DetectContainer(bytes_.data(), bytes_.size()) != Container::Tiff || bytes_.size() < 8 ||
        bytes_[2] == 43 || bytes_[3] == 43)
        refuse("the head is not a TIFF file");
    bigEndian_ = bytes_[0] == 'M';
    const size_t directory = Get32(bytes_, 4, bigEndian_);
    if (directory + 2 > bytes_.size())
        refuse("the head has no directory");
    const size_t entries = Get16(bytes_, directory, bigEndian_);
    // The directory is a 2-byte count and 12 bytes per entry: tag, type, number of values, and the
    // value or its offset. With this checked, the loop can read entries without further tests.
    if (directory + 2 + 12 * entries > bytes_.size())
        refuse("the head's directory is cut short");
    // Zero can stand for not found, because an entry lies at least 2 bytes into the file.
    size_t offsetsEntry = 0, sizesEntry = 0;
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        const uint16_t tag = Get16(bytes_, entry, bigEndian_);
        if (tag == kTagStripOffsets)
            offsetsEntry = entry;
        else if (tag == kTagStripByteCounts)
            sizesEntry = entry;
    }
    if (!offsetsEntry || !sizesEntry)
        refuse("the head has no strip tables");
    if (Get32(bytes_, offsetsEntry + 4, bigEndian_) != strips || Get32(bytes_, sizesEntry + 4, bigEndian_) != strips)
        refuse("the head's strip tables do not list the strips");

    // The placeholder bytes and the tables the head came with stay where they are,
    // unused: new tables of 32-bit values take any offset and size a strip may have.
    if (strips == 1) {
        // One value fits the directory entry itself.
        offsetsAt_ = offsetsEntry + 8;
        sizesAt_ = sizesEntry + 8;
    } else {
        if (bytes_.size() & 1)
            bytes_.push_back(0);  // values start on a word boundary
        offsetsAt_ = bytes_.size();
        // The two tables lie back to back at the end of the head. A head of 1001 bytes with 3
        // strips is padded to 1002, gets offsets at 1002 and sizes at 1014, and ends at 1026.
        sizesAt_ = offsetsAt_ + size_t(4) * strips;
        bytes_.resize(sizesAt_ + size_t(4) * strips, 0);
    }
    if (bytes_.size() > 0xFFFFFFFFu)
        refuse("the head is too large");
    // The type is rewritten along with the place, since the old tables may hold 16-bit values and
    // would be read wrongly at 4 bytes each. A single strip gets 0 for now, as its field holds the
    // value itself and not a place.
    for (const auto& [entry, at] : {std::pair(offsetsEntry, offsetsAt_), std::pair(sizesEntry, sizesAt_)}) {
        Put16(bytes_, entry + 2, kTypeLong, bigEndian_);
        Put32(bytes_, entry + 8, strips == 1 ? 0u : static_cast<uint32_t>(at), bigEndian_);
    }
}

// The strips must follow the head directly, in order and without gaps. With a head of 1026 bytes,
// sizes of 500 and 300 give offsets 1026 and 1526.
void TiffHead::SetStripSizes(const std::vector<uint64_t>& sizes)
{
    if (sizes.size() != strips_)
        throw CodecError(Failure::FinishFailed, -1, "not every strip was written");
    uint64_t offset = bytes_.size();
    for (uint32_t i = 0; i < strips_; ++i) {
        // The end of each strip, not just its start, must be within 32 bits. A throw here can
        // leave earlier entries already filled in.
        if (offset + sizes[i] > 0xFFFFFFFFu)
            throw CodecError(Failure::EncodeFailed, -1, "the image is too large for a TIFF file");
        Put32(bytes_, offsetsAt_ + size_t(4) * i, static_cast<uint32_t>(offset), bigEndian_);
        Put32(bytes_, sizesAt_ + size_t(4) * i, static_cast<uint32_t>(sizes[i]), bigEndian_);
        offset += sizes[i];
    }
}

// The span that SetStripSizes changes, as start and length, so a head already stored can be
// corrected by rewriting just this part. For one strip it runs from one directory field to the
// other and includes the unchanged bytes between them.
std::pair<size_t, size_t> TiffHead::TablesRange() const
{
    const size_t first = std::min(offsetsAt_, sizesAt_);
    const size_t end = std::max(offsetsAt_, sizesAt_) + (strips_ == 1 ? 4 : size_t(4) * strips_);
    return {first, end - first};
}

// Workers fetch rows, compress them and leave the result in the slot of its strip, from where the
// sink receives the strips in file order. The sizes returned are in the order that
// TiffHead::SetStripSizes expects.
std::vector<uint64_t> EncodeTiffStrips(const EncodeSettings& settings, const TiffRowSource& source,
                                       const TiffStripSink& sink)
{
    const TiffStripPlan plan = PlanTiffStrips(settings);
    const uint16_t compression = detail::CompressionToWrite(settings.tiffCompression);
    const uint16_t bits = static_cast<uint16_t>(settings.bitsPerSample);
    const size_t rowBytes = detail::RowBytesOf(settings);
    const uint32_t width = static_cast<uint32_t>(settings.width), height = static_cast<uint32_t>(settings.height);

    struct Slot
    {
        detail::CompressedStrip strip;
        bool ready = false;
    };
    // Never resized, so a reference to a slot stays good while the lock is released. Finished
    // bytes stay here until their turn comes.
    std::vector<Slot> slots(plan.strips);
    std::vector<uint64_t> sizes(plan.strips, 0);
    std::mutex mutex;  // guards slots, sizes, nextToWrite, writing and failure
    uint32_t nextToWrite = 0;
    bool writing = false;
    std::exception_ptr failure;
    std::atomic<uint32_t> nextStrip{0};
    // Atomic because workers look at it between strips without taking the lock.
    std::atomic<bool> stop{false};

    // Must be called from a catch block, with the lock held or not, and leaves it held. The first
    // failure is kept, and later ones, often mere consequences, are dropped.
    auto fail = [&](std::unique_lock<std::mutex>& lock) {
        if (!lock.owns_lock())
            lock.lock();
        if (!failure)
            failure = std::current_exception();
        stop = true;
    };
    // Hands on every strip that is next in line. One thread at a time does so, outside
    // the lock; the others leave their strips and go on compressing.
    auto deliver = [&](std::unique_lock<std::mutex>& lock) {
        // Entered and left with the lock held. If strip 1 is ready first, its thread finds strip 0
        // missing and goes on; the thread that brings strip 0 then delivers both. No strip is
        // stranded, because the writer looks for the next one under the same lock under which it
        // clears `writing`.
        if (writing)
            return;
        writing = true;
        while (!stop && nextToWrite < plan.strips && slots[nextToWrite].ready) {
            Slot& slot = slots[nextToWrite];
            // Other workers can hand in strips while the sink runs. The slot may be read unlocked,
            // since `writing` keeps a second thread from delivering it.
            lock.unlock();
            try {
                sink(slot.strip.data(), slot.strip.size);
            } catch (...) {
                fail(lock);
                break;
            }
            lock.lock();
            sizes[nextToWrite] = slot.strip.size;
            // Frees the compressed bytes at once, so memory holds strips still waiting and not the
            // whole file.
            slot = Slot();
            ++nextToWrite;
        }
        writing = false;
    };
    // Each worker takes the next strip in file order, so the strips come out nearly in
    // order and few wait for the one before them.
    auto work = [&](int) {
        // Starts unlocked: fetching and compressing run in parallel, and the lock is taken just to
        // hand a strip in. If an exception ends the loop, the destructor releases it.
        std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
        try {
            std::vector<uint8_t> rows(rowBytes * plan.rowsPerStrip);
            // The atomic increment gives each strip to one worker. The counter runs past the last
            // strip as the workers finish, which ends their loops.
            for (uint32_t strip = nextStrip++; strip < plan.strips && !stop; strip = nextStrip++) {
                const uint32_t top = strip * plan.rowsPerStrip;
                const uint32_t count = std::min(plan.rowsPerStrip, height - top);
                Slot done;
                // Called from several threads at once when helpers are used, for strips that do
                // not overlap. The rows must be filled anew each time, because compression changes
                // them in place.
                source(static_cast<int>(top), static_cast<int>(count), rows.data());
                if (compression == COMPRESSION_NONE) {
                    // Copied, since this worker's buffer is overwritten by its next strip while
                    // the finished one may still be waiting.
                    done.strip.file.bytes.assign(rows.begin(), rows.begin() + ptrdiff_t(count * rowBytes));
                    done.strip.size = count * rowBytes;
                } else {
                    std::string message;
                    if (!detail::CompressStrip(rows.data(), count, width, bits, compression, done.strip, message))
                        throw CodecError(Failure::EncodeFailed, -1, message);
                }
                done.ready = true;
                lock.lock();
                slots[strip] = std::move(done);
                deliver(lock);
                lock.unlock();
            }
        } catch (...) {
            fail(lock);
        }
    };

    // hardware_concurrency may answer 0 when the number is unknown. There is no gain in more
    // workers than strips, so the smaller number is used below.
    const uint32_t threads = std::max(2u, std::thread::hardware_concurrency());
    if (settings.parallel && plan.strips > 1)
        settings.parallel(static_cast<int>(std::min(plan.strips, threads)), work);
    else
        work(0);
    // Read without the lock, as the workers have ended by now. The original exception continues,
    // so the caller sees the type that the source or the sink threw.
    if (failure)
        std::rethrow_exception(failure);
    // Catches a `parallel` that returned without running any worker; one alone would have gone
    // through all the strips.
    if (nextToWrite != plan.strips)
        throw CodecError(Failure::EncodeFailed, -1, "not every strip was compressed");
    return sizes;
}

}  // namespace imagecodec
