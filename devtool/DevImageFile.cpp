/*
 * Reads image files into the engine's 8-bit (0..255) or 16-bit (0..32768) images and writes such
 * images back to disk. All pixels pass through RawImage, which carries its own maximum value, so
 * the readers and writers need not know the engine's ranges. On loading, ReadRaw picks a reader
 * from the name and the first bytes, and ToImage rescales the samples and picks the channels. On
 * saving, FromImage gathers the samples and Save picks a writer by extension, which stretches them
 * to the file's full range. The problems checked for here end in Fail, which throws
 * std::runtime_error with the path in front.
 */
#include "devtool/DevImageFile.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/FileNames.h"
#include "standalone/ImageIO.h"

namespace {

constexpr int32_t kModeRgb = 0;
constexpr int32_t kModeGrey = 4;

// Interleaved samples as the file holds them, each in 0..maxval.
struct RawImage
{
    int width = 0;
    int height = 0;
    int channels = 0; // 1 grey, 3 RGB, 4 RGBA
    // The sample value that means full intensity. It need not be 255 or 65535: the application's
    // reader yields 32768 and a PNM header may give any value from 1 to 65535.
    uint32_t maxval = 255;
    // Depth of the file itself, kept apart from maxval: an 8-bit PNG arrives with maxval 65535 but
    // fileBits 8, and LoadDevImage chooses the automatic depth from this field.
    int fileBits = 8;
    // width * height * channels values, top row first, with no padding between rows.
    std::vector<uint16_t> samples;
};

[[noreturn]] void Fail(const std::string& path, const std::string& what)
{
    throw std::runtime_error(path + ": " + what);
}

// A dot before the last slash belongs to a folder, so "a.b/file" gives an empty extension while
// "a.b/file.PPM" gives "ppm".
std::string LowerExtension(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

bool IsPnmExtension(const std::string& ext)
{
    return ext == "ppm" || ext == "pgm" || ext == "pnm";
}

// ---- binary PPM / PGM ----

class PnmHeaderReader
{
public:
    PnmHeaderReader(const QByteArray& bytes, const std::string& path) : bytes_(bytes), path_(path) {}

    // Leaves the first character after the digits unread, because DataStart has to find the blank
    // that follows the last number.
    uint32_t Number()
    {
        SkipBlanksAndComments();
        uint64_t v = 0;
        int digits = 0;
        while (pos_ < bytes_.size() && std::isdigit(static_cast<unsigned char>(bytes_[pos_]))) {
            v = v * 10 + uint64_t(bytes_[pos_] - '0');
            // Checked after each digit, so the 64-bit v stays far from wrapping however many
            // digits the header holds.
            if (v > 0xffffffffu)
                Fail(path_, "PNM header value out of range");
            ++pos_;
            ++digits;
        }
        if (digits == 0)
            Fail(path_, "corrupt PNM header");
        return uint32_t(v);
    }
    // The single blank that ends the header.
    qsizetype DataStart()
    {
        if (pos_ >= bytes_.size() || !std::isspace(static_cast<unsigned char>(bytes_[pos_])))
            Fail(path_, "corrupt PNM header");
        // Exactly one byte is passed over. Skipping further blanks or comments here would eat
        // pixel data, since a sample byte may equal a space or '#'.
        return pos_ + 1;
    }
    void Skip(qsizetype n) { pos_ += n; }

private:
    void SkipBlanksAndComments()
    {
        while (pos_ < bytes_.size()) {
            const char c = bytes_[pos_];
            if (c == '#') {
                // Stops on the newline itself, which the next turn of the outer loop skips as a
                // blank.
                while (pos_ < bytes_.size() && bytes_[pos_] != '\n')
                    ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else {
                break;
            }
        }
    }

    // Both are references, so the bytes and the path must outlive the reader.
    const QByteArray& bytes_;
    const std::string& path_;
    qsizetype pos_ = 0;
};

// The header calls must keep their order: Skip passes the two magic characters, three Number calls
// give width, height and maxval, and DataStart then finds the first sample byte.
RawImage ReadPnm(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        Fail(path, "cannot open: " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
        Fail(path, "not a binary PPM/PGM file (P5 or P6)");
    PnmHeaderReader header(bytes, path);
    header.Skip(2);
    RawImage raw;
    raw.channels = bytes[1] == '6' ? 3 : 1;
    const uint32_t w = header.Number();
    const uint32_t h = header.Number();
    raw.maxval = header.Number();
    // With each side at most 2^20, the sample and byte counts below fit easily in 64 bits.
    if (w == 0 || h == 0 || w > 1u << 20 || h > 1u << 20)
        Fail(path, "unsupported image size");
    if (raw.maxval == 0 || raw.maxval > 65535)
        Fail(path, "PNM maxval must be 1 to 65535");
    raw.width = int(w);
    raw.height = int(h);
    raw.fileBits = raw.maxval > 255 ? 16 : 8;
    const qsizetype start = header.DataStart();
    const uint64_t count = uint64_t(w) * h * uint64_t(raw.channels);
    const uint64_t bytesPerSample = raw.maxval > 255 ? 2 : 1;
    // DataStart never answers more than the file size, so the difference is not negative. Bytes
    // beyond the needed count are ignored.
    if (uint64_t(bytes.size() - start) < count * bytesPerSample)
        Fail(path, "PNM pixel data is truncated");
    raw.samples.resize(count);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + start);
    for (uint64_t i = 0; i < count; ++i) {
        // Two-byte samples have the high byte first: 0x01 0x02 is 258. A sample above maxval is
        // limited to it, which keeps the later scaling in range.
        const uint32_t v = bytesPerSample == 2 ? (uint32_t(p[2 * i]) << 8) | p[2 * i + 1] : p[i];
        raw.samples[i] = uint16_t(std::min(v, raw.maxval));
    }
    return raw;
}

// The channel count decides between P5 and P6, whatever the extension says. Samples are stretched
// to 255 or 65535, so an engine maximum of 32768 is written as 65535.
void WritePnm(const std::string& path, const RawImage& raw)
{
    // PPM has no alpha: four-channel images lose it.
    const int outChannels = raw.channels == 1 ? 1 : 3;
    const bool wide = raw.maxval > 255;
    const uint32_t outMax = wide ? 65535 : 255;
    QByteArray out = QByteArray(outChannels == 1 ? "P5\n" : "P6\n") + QByteArray::number(raw.width) + " " +
                     QByteArray::number(raw.height) + "\n" + QByteArray::number(outMax) + "\n";
    const qsizetype headerSize = out.size();
    out.resize(headerSize + qsizetype(raw.width) * raw.height * outChannels * (wide ? 2 : 1));
    // Taken only after the resize, which may move the buffer.
    auto* d = reinterpret_cast<unsigned char*>(out.data() + headerSize);
    const size_t pixels = size_t(raw.width) * size_t(raw.height);
    for (size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < outChannels; ++c) {
            // The step between pixels is raw.channels while c stops at outChannels; this is how
            // the alpha of a four-channel image is passed over.
            const uint32_t v = raw.samples[i * size_t(raw.channels) + size_t(c)];
            // Adding half of maxval rounds to nearest: 16384 of 32768 becomes (16384 * 65535 +
            // 16384) / 32768 = 32768.
            const uint32_t o = uint32_t((uint64_t(v) * outMax + raw.maxval / 2) / raw.maxval);
            if (wide) {
                *d++ = uint8_t(o >> 8);
                *d++ = uint8_t(o & 0xff);
            } else {
                *d++ = uint8_t(o);
            }
        }
    }
    QFile file(QString::fromStdString(path));
    // A short write counts as a failure too, not just an error on opening.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size())
        Fail(path, "cannot write: " + file.errorString().toStdString());
}

// ---- everything else through QImage ----

bool IsSixteenBit(QImage::Format f)
{
    // Formats outside this list count as 8 bits, which steers the automatic depth in LoadDevImage.
    return f == QImage::Format_RGBX64 || f == QImage::Format_RGBA64 || f == QImage::Format_RGBA64_Premultiplied ||
           f == QImage::Format_Grayscale16;
}

RawImage ReadWithQImage(const std::string& path)
{
    // Qt refuses images above 128 MB by default; a scan or a panorama is larger.
    QImageReader::setAllocationLimit(0);
    QImageReader reader(QString::fromStdString(path));
    QImage image = reader.read();
    if (image.isNull())
        Fail(path, "cannot read image: " + reader.errorString().toStdString());
    RawImage raw;
    raw.width = image.width();
    raw.height = image.height();
    // Has to be read before the conversion below, after which every image is in a 16-bit format.
    raw.fileBits = IsSixteenBit(image.format()) ? 16 : 8;
    raw.maxval = 65535;
    // Qt judges 32-bit images by their pixels, so an RGB file whose pixels are all grey is taken
    // as one channel. An image with alpha keeps four channels even when it is grey.
    const bool grey = image.isGrayscale() && !image.hasAlphaChannel();
    raw.channels = grey ? 1 : (image.hasAlphaChannel() ? 4 : 3);
    image = image.convertToFormat(grey ? QImage::Format_Grayscale16
                                       : (raw.channels == 4 ? QImage::Format_RGBA64 : QImage::Format_RGBX64));
    raw.samples.resize(size_t(raw.width) * size_t(raw.height) * size_t(raw.channels));
    uint16_t* d = raw.samples.data();
    for (int y = 0; y < raw.height; ++y) {
        // Fetched anew for each row because QImage may pad its scan lines. The colour formats hold
        // four values per pixel, so s advances by 4 even when only three are copied.
        const auto* s = reinterpret_cast<const uint16_t*>(image.constScanLine(y));
        if (grey) {
            std::copy(s, s + raw.width, d);
            d += raw.width;
        } else {
            for (int x = 0; x < raw.width; ++x, s += 4)
                for (int c = 0; c < raw.channels; ++c)
                    *d++ = s[c];
        }
    }
    return raw;
}

// The 16-bit RGB format has four slots per pixel and the 8-bit one has three, hence the different
// strides in the inner loop.
void WriteWithQImage(const std::string& path, const RawImage& raw)
{
    const bool wide = raw.maxval > 255;
    QImage::Format format;
    if (raw.channels == 1)
        format = wide ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8;
    else if (raw.channels == 3)
        format = wide ? QImage::Format_RGBX64 : QImage::Format_RGB888;
    else
        format = wide ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
    QImage image(raw.width, raw.height, format);
    if (image.isNull())
        Fail(path, "out of memory for the image");
    const uint32_t outMax = wide ? 65535 : 255;
    const uint16_t* s = raw.samples.data();
    for (int y = 0; y < raw.height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < raw.width; ++x) {
            for (int c = 0; c < raw.channels; ++c) {
                const uint32_t o = uint32_t((uint64_t(*s++) * outMax + raw.maxval / 2) / raw.maxval);
                if (wide)
                    reinterpret_cast<uint16_t*>(line)[x * (raw.channels == 1 ? 1 : 4) + c] = uint16_t(o);
                else
                    line[x * raw.channels + c] = uchar(o);
            }
            // The unused fourth slot of RGBX64 must hold full opacity, as Qt expects of that
            // format.
            if (wide && raw.channels == 3)
                reinterpret_cast<uint16_t*>(line)[x * 4 + 3] = 65535;
        }
    }
    if (!image.save(QString::fromStdString(path)))
        Fail(path, "cannot write image (unknown extension or write error)");
}

// ---- JPEG and TIFF files through the application's own reader ----

// The name of a JPEG or TIFF file as the application takes it (suffix "jpg", "jpeg",
// "tif" or "tiff"), else nothing.
std::optional<QString> ApplicationImagePath(const std::string& path)
{
    const QString name = DecodeFileName(QByteArray::fromStdString(path));
    try {
        // Only whether this throws matters; the format it answers is dropped.
        ImageIO::FormatOfPath(name);
        return name;
    } catch (const ImageIOException&) {
        return std::nullopt;
    }
}

// What the application makes of the file: three channels of 8 bits (0..255) or 16 bits
// (0..32768), turned upright.
RawImage ReadWithImageIO(const std::string& path, const QString& name)
{
    // The buffer below refers to the image held by io, so the samples are copied out before io
    // goes out of scope.
    ImageIO io;
    try {
        io.ReadImage(name);
    } catch (const ImageIOException& error) {
        Fail(path, error.GetMessage().toStdString());
    } catch (const std::bad_alloc&) {
        Fail(path, "out of memory for the image");
    }
    const KLImageBuffer& buffer = *io.image;
    RawImage raw;
    raw.width = buffer.bounds.Width();
    raw.height = buffer.bounds.Height();
    raw.channels = 3;
    raw.fileBits = buffer.bytesPerChannel * 8;
    raw.maxval = buffer.bytesPerChannel == 1 ? 255 : 32768;
    raw.samples.resize(size_t(raw.width) * size_t(raw.height) * 3);
    uint16_t* d = raw.samples.data();
    for (int y = 0; y < raw.height; ++y)
        for (int x = 0; x < raw.width; ++x) {
            const unsigned char* pixel = buffer.PixelAddress(x, y);
            for (int c = 0; c < 3; ++c)
                *d++ = buffer.bytesPerChannel == 1 ? pixel[c] : reinterpret_cast<const uint16_t*>(pixel)[c];
        }
    return raw;
}

// The order decides the outcome: a missing file gets a plain message before any decoder runs, JPEG
// and TIFF names go to the application's reader, and PNM files are known by their first two bytes,
// not their extension. A file that cannot be opened for probing falls through to QImage, which
// reports the error.
RawImage ReadRaw(const std::string& path)
{
    if (StatusOfPath(DecodeFileName(QByteArray::fromStdString(path))).kind == PathKind::Missing)
        Fail(path, "no such file");
    if (const std::optional<QString> name = ApplicationImagePath(path))
        return ReadWithImageIO(path, *name);
    QFile probe(QString::fromStdString(path));
    if (probe.open(QIODevice::ReadOnly)) {
        const QByteArray magic = probe.read(2);
        if (magic == "P5" || magic == "P6")
            return ReadPnm(path);
    }
    return ReadWithQImage(path);
}

// ---- conversion into and out of the engine's ranges ----

template <typename T>
constexpr uint32_t FullScale()
{
    // Full intensity in a 16-bit engine image is 32768, not 65535.
    return sizeof(T) == 1 ? 255u : 32768u;
}

template <typename T>
std::shared_ptr<Image<T>> ToImage(const RawImage& raw, DevChannels want)
{
    PixelLayout layout;
    if (want == DevChannels::Grey)
        layout = PixelLayout(kModeGrey, 1, false);
    else
        layout = PixelLayout(kModeRgb, 3, want == DevChannels::ColourAlpha && raw.channels == 4);
    auto image = std::make_shared<Image<T>>(layout, KLRect(0, 0, raw.width, raw.height));
    const int outChannels = image->layout.totalChannels;
    const uint32_t full = FullScale<T>();
    const uint32_t maxval = raw.maxval;
    // Rounds to nearest: 128 of 255 becomes (128 * 32768 + 127) / 255 = 16448 at 16 bits. An 8-bit
    // 128 that Qt widened to 32896 of 65535 comes back as 128 at 8 bits.
    auto scale = [&](uint32_t v) { return T((uint64_t(v) * full + maxval / 2) / maxval); };

    const uint16_t* s = raw.samples.data();
    for (int y = 0; y < raw.height; ++y) {
        T* d = image->RowPtr(y);
        for (int x = 0; x < raw.width; ++x, s += raw.channels, d += image->pixelStrideT) {
            if (outChannels == 1) {
                if (raw.channels == 1) {
                    d[0] = scale(s[0]);
                } else {
                    // Rec. 601 luminance, rounded.
                    const uint32_t l = (299u * s[0] + 587u * s[1] + 114u * s[2] + 500u) / 1000u;
                    // The weights add up to 1000, so equal channels keep their value and l never
                    // exceeds maxval. The largest sum, 65535500, fits in 32 bits.
                    d[0] = scale(l);
                }
                continue;
            }
            // A grey source repeats its one sample in all three channels.
            for (int c = 0; c < 3; ++c)
                d[c] = scale(raw.channels == 1 ? s[0] : s[c]);
            if (outChannels == 4)
                d[3] = scale(s[3]);
        }
    }
    return image;
}

template <typename T>
RawImage FromImage(const std::string& path, const Image<T>& image)
{
    const PixelLayout& l = image.layout;
    if (l.colourChannels != 1 && l.colourChannels != 3)
        Fail(path, "only grey and RGB images can be saved");
    if (image.Bounds().IsEmpty() || image.Data() == nullptr)
        Fail(path, "the image is empty");
    RawImage raw;
    raw.width = image.Bounds().Width();
    raw.height = image.Bounds().Height();
    // RawImage has no grey-with-alpha form, so the alpha of a grey image is dropped.
    raw.channels = l.colourChannels + (l.hasAlpha && l.colourChannels == 3 ? 1 : 0);
    raw.maxval = FullScale<T>();
    raw.fileBits = sizeof(T) == 1 ? 8 : 16;
    raw.samples.resize(size_t(raw.width) * size_t(raw.height) * size_t(raw.channels));
    uint16_t* d = raw.samples.data();
    // Rows are addressed in the image's own bounds, which need not start at 0.
    for (int y = image.Bounds().top; y < image.Bounds().bottom; ++y) {
        const T* s = image.RowPtr(y);
        for (int x = 0; x < raw.width; ++x, s += image.pixelStrideT) {
            // Limits 16-bit values above 32768, which the type can hold, so that the writers'
            // scaling cannot exceed the output maximum.
            for (int c = 0; c < l.colourChannels; ++c)
                *d++ = uint16_t(std::min<uint32_t>(s[l.ColourIndex(c)], raw.maxval));
            if (raw.channels == 4)
                *d++ = uint16_t(std::min<uint32_t>(s[l.AlphaIndex()], raw.maxval));
        }
    }
    return raw;
}

// Extensions other than ppm, pgm and pnm go to Qt, including the JPEG and TIFF names that loading
// hands to the application's reader.
template <typename T>
void Save(const std::string& path, const Image<T>& image)
{
    const RawImage raw = FromImage(path, image);
    if (IsPnmExtension(LowerExtension(path)))
        WritePnm(path, raw);
    else
        WriteWithQImage(path, raw);
}

} // namespace

// Depth 0 follows the file: more than 8 bits gives image16, otherwise image8. An invalid depth is
// reported only after the file has been read. Just one of the two images is set in the result.
DevImage LoadDevImage(const std::string& path, int depth, DevChannels channels)
{
    const RawImage raw = ReadRaw(path);
    DevImage result;
    result.fileBits = raw.fileBits;
    result.depth = depth == 0 ? (raw.fileBits > 8 ? 2 : 1) : depth;
    if (result.depth == 1)
        result.image8 = ToImage<unsigned char>(raw, channels);
    else if (result.depth == 2)
        result.image16 = ToImage<unsigned short>(raw, channels);
    else
        Fail(path, "depth must be 1 (8-bit) or 2 (16-bit)");
    return result;
}

// The depth is fixed whatever the file holds: a 16-bit file is scaled down to 0..255.
std::shared_ptr<Image<unsigned char>> LoadDevImage8(const std::string& path, DevChannels channels)
{
    return ToImage<unsigned char>(ReadRaw(path), channels);
}

// An 8-bit file is scaled up, so its 255 becomes 32768.
std::shared_ptr<Image<unsigned short>> LoadDevImage16(const std::string& path, DevChannels channels)
{
    return ToImage<unsigned short>(ReadRaw(path), channels);
}

// Colour files are reduced to luminance first; the grey result is then copied into the
// single-channel type over the same bounds.
std::shared_ptr<SingleChannelImage<unsigned char>> LoadDevMask8(const std::string& path)
{
    auto image = ToImage<unsigned char>(ReadRaw(path), DevChannels::Grey);
    auto mask = std::make_shared<SingleChannelImage<unsigned char>>(image->Bounds());
    CopyImageOverlap<unsigned char>(*mask, *image, image->Bounds());
    return mask;
}

// As for the 8-bit mask, but full intensity is 32768.
std::shared_ptr<SingleChannelImage<unsigned short>> LoadDevMask16(const std::string& path)
{
    auto image = ToImage<unsigned short>(ReadRaw(path), DevChannels::Grey);
    auto mask = std::make_shared<SingleChannelImage<unsigned short>>(image->Bounds());
    CopyImageOverlap<unsigned short>(*mask, *image, image->Bounds());
    return mask;
}

void SaveDevImage(const std::string& path, const Image<unsigned char>& image)
{
    Save(path, image);
}

void SaveDevImage(const std::string& path, const Image<unsigned short>& image)
{
    Save(path, image);
}

// If both images are set, the 8-bit one is saved; if neither is, the call fails.
void SaveDevImage(const std::string& path, const DevImage& image)
{
    if (image.image8)
        Save(path, *image.image8);
    else if (image.image16)
        Save(path, *image.image16);
    else
        Fail(path, "the image is empty");
}
