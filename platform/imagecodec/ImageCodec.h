#pragma once
// The image codec layer: decodes and encodes JPEG and TIFF files with the pixel
// formats, resolution, ICC profile and compression the stand-alone editor needs.
// It knows nothing of the editor's buffers: rows come and go as interleaved samples
// (8-bit bytes or 16-bit native-endian values, red, green, blue order).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace imagecodec {

enum class Container
{
    Unknown = 0,
    Jpeg,
    Tiff,
};

enum class PixelFormat
{
    Unknown = 0,
    Gray8,
    Gray16,
    Rgb24,
    Rgb48,
    Rgba32,
    Rgba64,
    Cmyk32,
    Cmyk64,
    Other,
};

const char* PixelFormatName(PixelFormat format);

// What went wrong, in the terms the caller turns into its own messages.
enum class Failure
{
    OpenFailed,              // the file cannot be opened, or holds no JPEG or TIFF
    Corrupt,                 // the header or the pixel data cannot be decoded
    UnsupportedCompression,  // a TIFF compression this build cannot decode
    InvalidSize,             // the encoder refuses the image size
    InvalidResolution,       // the encoder refuses the resolution
    UnsupportedFormat,       // the encoder cannot write these samples
    EncodeFailed,            // the encoder failed while taking rows
    FinishFailed,            // the encoder failed while completing the file
};

class CodecError : public std::runtime_error
{
public:
    CodecError(Failure failure, int code, const std::string& detail)
        : std::runtime_error(detail), failure_(failure), code_(code)
    {
    }
    Failure failure() const { return failure_; }
    // errno for a file that could not be opened, else the library's message number (or -1).
    int code() const { return code_; }

private:
    Failure failure_;
    int code_;
};

// Runs job(0) .. job(count - 1) and returns once every one has run; the jobs may run
// at the same time on several threads and never throw. The codecs use it to decode
// and compress the strips of a TIFF file side by side; without one they work alone.
using ParallelFor = std::function<void(int count, const std::function<void(int index)>& job)>;

// The container a file's first bytes announce (the suffix plays no part).
Container DetectContainer(const std::string& path);
Container DetectContainer(const uint8_t* data, size_t size);

struct ImageInfo
{
    Container container = Container::Unknown;
    int width = 0;
    int height = 0;
    int channels = 0;        // samples per pixel as stored (1 grey, 3 RGB, 4 CMYK or RGBA)
    int bitsPerSample = 0;
    // Unsigned integer samples (the TIFF sample format 1); false for floats and signed
    // integers, which the decoder refuses.
    bool unsignedSamples = true;
    PixelFormat format = PixelFormat::Unknown;
    double resolutionX = 72.0;  // dots per inch
    double resolutionY = 72.0;
    bool hasCompressionTag = false;
    uint32_t compression = 0;   // TIFF tag 259; JPEG files have none
    bool compressionSupported = true;
    std::vector<uint8_t> iccProfile;  // empty when the file embeds none
    int orientation = 0;              // TIFF tag 274 when present, else 0
};

class ImageDecoder
{
public:
    // Opens a file and reads its header. Failure::OpenFailed when the file cannot be
    // opened or is not a JPEG or TIFF; Failure::Corrupt when its header is broken.
    static std::unique_ptr<ImageDecoder> Open(const std::string& path);

    virtual ~ImageDecoder() = default;
    virtual const ImageInfo& Info() const = 0;
    // Decodes every row, top to bottom. Each row holds width x channels samples:
    // uint8_t for 8 bits, uint16_t (native endian, 0..65535) for 16 bits. Only RGB
    // images of 8 or 16 bits with a supported compression can be decoded; others
    // throw Failure::Corrupt or Failure::UnsupportedCompression. A truncated or
    // damaged file throws Failure::Corrupt rather than giving made-up rows.
    using RowSink = std::function<void(int y, const void* samples)>;
    void ReadRows(const RowSink& sink) { ReadRows(sink, ParallelFor()); }
    // The same, with the rows of a TIFF file decoded through `parallel` when it is set:
    // rows then reach the sink from several threads at once and in no set order, each
    // row once, so the sink must be safe to call for different rows concurrently.
    virtual void ReadRows(const RowSink& sink, const ParallelFor& parallel) = 0;
    // Decodes the rows of an 8-bit RGB image top to bottom straight into memory: row y
    // lands at first + y x strideBytes (width x 3 bytes). After each band of rows,
    // `done(n)` is told that rows 0 .. n - 1 are in place (the last call tells every
    // row); it may throw to stop the decode, and the exception comes out of this call.
    // Failures as ReadRows's; other formats throw Failure::Corrupt.
    using RowsDone = std::function<void(int rows)>;
    virtual void ReadRowsInto(uint8_t* first, size_t strideBytes, const RowsDone& done);
};

struct EncodeSettings
{
    Container container = Container::Jpeg;
    int width = 0;
    int height = 0;
    int bitsPerSample = 8;         // JPEG: 8; TIFF: 8 or 16
    double resolutionX = 72.0;     // dots per inch
    double resolutionY = 72.0;
    uint16_t tiffCompression = 1;  // TIFF tag values: 1 none, 5 LZW, 8 Deflate
    float jpegQuality = 0.9f;      // 0..1
    std::vector<uint8_t> iccProfile;
    int orientation = 0;           // TIFF tag 274 to write; 0 writes none
    // When set, the strips of a compressed TIFF are compressed side by side through it
    // (the file is the same as without it).
    ParallelFor parallel;
};

// Whether the encoders accept this resolution: any finite one above zero. One the file's fields cannot hold is written as the nearest they can: a JPEG
// holds whole dots per inch, or per centimetre, up to 65535; a TIFF a rational number
// from 1e-9 to 4294967040 dots per inch.
bool IsResolutionAccepted(double resolutionX, double resolutionY);

class ImageEncoder
{
public:
    // Encodes into memory; throws CodecError with InvalidSize, InvalidResolution or
    // UnsupportedFormat when the settings cannot be written.
    static std::unique_ptr<ImageEncoder> Create(const EncodeSettings& settings);

    virtual ~ImageEncoder() = default;
    // Takes `count` rows of width x 3 samples (RGB), `strideBytes` apart.
    virtual void WriteRows(const void* rows, int count, size_t strideBytes) = 0;
    // Completes the file and hands over its bytes.
    virtual std::vector<uint8_t> Finish() = 0;
};

// A JPEG of 8-bit RGB rows (settings.width x 3 samples each, strideBytes apart from
// `first`) that become final from the top while it is encoded: rowsFinal(n) returns
// once at least n rows are final (never written again) and answers how many are; it
// may throw to stop the encode, and the exception comes out of this call. Once every
// row is final, `helpers` threads of its own make the DCT work of the rows still to
// come while this thread codes the stream. The bytes are those of an ImageEncoder
// given every row. Throws CodecError as ImageEncoder does.
std::vector<uint8_t> EncodeJpegAsRowsArrive(const EncodeSettings& settings, const uint8_t* first, size_t strideBytes,
                                            const std::function<int(int needed)>& rowsFinal, int helpers);

// Writing a TIFF straight to its file, strip by strip. The head of the file (the
// header and the directory with every tag) is made first, with one placeholder byte
// for each strip, so that the metadata can be written into a few kilobytes instead of
// a file of a hundred megabytes; the compressed strips then follow that head.
struct TiffStripPlan
{
    uint32_t rowsPerStrip = 0;
    uint32_t strips = 0;
};

// How the rows of a TIFF of these settings are cut into strips (the same as
// ImageEncoder's). Throws CodecError as ImageEncoder::Create does.
TiffStripPlan PlanTiffStrips(const EncodeSettings& settings);

// A TIFF file with every tag ImageEncoder would write for `settings` and one byte in
// place of each strip.
std::vector<uint8_t> MakeTiffHead(const EncodeSettings& settings);

// A head made by MakeTiffHead (and perhaps rewritten since by a tag editor) made
// ready to have the strips follow it: its strip offset and size tags point to new
// tables at its end, filled in by SetStripSizes once the strips are compressed.
class TiffHead
{
public:
    // Throws CodecError (Corrupt) when `bytes` is not a TIFF whose first directory
    // lists `strips` strips.
    TiffHead(std::vector<uint8_t> bytes, uint32_t strips);

    // The head, tables included (zero until SetStripSizes).
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // How many bytes of strips may follow the head: a TIFF file addresses 4 GiB.
    uint64_t RoomForStrips() const { return 0xFFFFFFFFu - bytes_.size(); }
    // Fills the tables for strips of these sizes stored one after another right after
    // the head. Throws CodecError (EncodeFailed) when they exceed RoomForStrips().
    void SetStripSizes(const std::vector<uint64_t>& sizes);
    // The part of Bytes() that SetStripSizes changes, as (offset, size).
    std::pair<size_t, size_t> TablesRange() const;

private:
    std::vector<uint8_t> bytes_;
    uint32_t strips_ = 0;
    bool bigEndian_ = false;
    size_t offsetsAt_ = 0;  // where the strip offsets go (in the directory itself for one strip)
    size_t sizesAt_ = 0;
};

// Fills `rows` with `rowCount` rows of the image from `firstRow`: width x 3 samples
// each, packed, as ImageEncoder::WriteRows takes them. Called from several threads at
// once for different rows.
using TiffRowSource = std::function<void(int firstRow, int rowCount, uint8_t* rows)>;
// Takes the compressed strips in file order, one call at a time (not always on the
// same thread).
using TiffStripSink = std::function<void(const uint8_t* data, size_t size)>;

// Compresses every strip of a TIFF for `settings` from `source` (side by side through
// settings.parallel when it is set) and hands each to `sink` as soon as it and every
// strip before it are ready. Answers the size of each strip. Throws CodecError
// (EncodeFailed), or what `source` or `sink` threw.
std::vector<uint64_t> EncodeTiffStrips(const EncodeSettings& settings, const TiffRowSource& source,
                                       const TiffStripSink& sink);

namespace detail {
// Throws what ImageEncoder::Create throws for settings no encoder can write.
void CheckEncodeSettings(const EncodeSettings& settings);
std::unique_ptr<ImageDecoder> OpenJpegDecoder(const std::string& path);
std::unique_ptr<ImageDecoder> OpenTiffDecoder(const std::string& path);
std::unique_ptr<ImageEncoder> CreateJpegEncoder(const EncodeSettings& settings);
std::vector<uint8_t> EncodeStreamedJpeg(const EncodeSettings& settings, const uint8_t* first, size_t strideBytes,
                                        const std::function<int(int)>& rowsFinal, int helpers);
std::unique_ptr<ImageEncoder> CreateTiffEncoder(const EncodeSettings& settings);
}  // namespace detail

}  // namespace imagecodec
