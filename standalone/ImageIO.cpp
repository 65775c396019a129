#include "standalone/ImageIO.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>

#include "filter/ApplicationInfo.h"
#include "imaging/HugePages.h"
#include "imaging/PixelPool.h"
#include "imaging/RandomGenerator.h"
#include "platform/FileNames.h"
#include "platform/imagecodec/ImageMetadata.h"
#include "platform/SafeFileReplace.h"
#include "render/ParallelBands.h"

using imagecodec::CodecError;
using imagecodec::Failure;

namespace {

// The machine's physical memory in bytes (0 when the system does not say).
uint64_t PhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

// A path as the system takes it: the very bytes of a name that is no UTF-8.
std::string ToLocalPath(const QString& path)
{
    return EncodeFileName(path).toStdString();
}

// 0..65535 from the file to the engine's 0..32768, rounded down. Done in 32 bits
// unsigned: 65535 x 32768 + 32768 does not fit a signed int.
inline uint16_t From16BitFile(uint16_t v)
{
    return static_cast<uint16_t>((uint32_t(v) * 32768u + 32768u) / 65535u);
}

// The engine's 0..32768 to the file's 0..65535 and 0..255; stray values above
// 32768 are held at white rather than wrapping round to black.
inline uint16_t To16BitFile(uint16_t v)
{
    return static_cast<uint16_t>((uint32_t(std::min<uint16_t>(v, 32768)) * 65535u + 16384u) >> 15);
}

inline uint8_t To8BitFile(uint16_t v)
{
    return static_cast<uint8_t>((uint32_t(std::min<uint16_t>(v, 32768)) * 255u + 16384u) >> 15);
}

// Threads that make the DCT work of a JPEG's last rows once the render has ended,
// while the encoder's own thread codes the stream (about three keep ahead of it), one
// core being the encoder's.
int JpegTailHelpers()
{
    return std::clamp(QThread::idealThreadCount() - 1, 0, 4);
}

// A photograph's buffer is a hundred megabytes and more, first touched by the decoder:
// in huge pages its memory arrives in a few dozen page faults instead of tens of
// thousands, which took a third of the time of reading a file. Only a hint: where the
// system refuses it, the buffer works the same.
void PreferHugePages(const KLImageBuffer& buffer)
{
    constexpr size_t kWorthIt = size_t(8) << 20;
    const size_t size = size_t(buffer.rowBytes) * size_t(buffer.bounds.Height());
    if (size >= kWorthIt)
        ::PreferHugePages(buffer.data, size);
}

// Turns an image of three-sample pixels for orientation 3, 6 or 8 into `target`,
// which has the turned size. Walks the result in blocks so both images stay in cache.
template <typename T>
void TurnPixels(const KLImageBuffer& source, KLImageBuffer& target, int orientation)
{
    const int w = source.bounds.Width(), h = source.bounds.Height();
    const int tw = target.bounds.Width(), th = target.bounds.Height();
    const ptrdiff_t srcRow = source.rowStride, dstRow = target.rowStride;
    const ptrdiff_t srcPixel = source.pixelStride, dstPixel = target.pixelStride;
    const T* src = reinterpret_cast<const T*>(source.data);
    T* dst = reinterpret_cast<T*>(target.data);
    constexpr int kBlock = 64;
    for (int by = 0; by < th; by += kBlock) {
        const int yEnd = std::min(th, by + kBlock);
        for (int bx = 0; bx < tw; bx += kBlock) {
            const int xEnd = std::min(tw, bx + kBlock);
            for (int y = by; y < yEnd; ++y) {
                T* out = dst + y * dstRow + bx * dstPixel;
                for (int x = bx; x < xEnd; ++x, out += dstPixel) {
                    int sx, sy;
                    if (orientation == 3) {
                        sx = w - 1 - x;
                        sy = h - 1 - y;
                    } else if (orientation == 6) {
                        sx = y;
                        sy = h - 1 - x;
                    } else {
                        sx = w - 1 - y;
                        sy = x;
                    }
                    const T* in = src + sy * srcRow + sx * srcPixel;
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                }
            }
        }
    }
}

ImageIO::ImageFileFormat FormatOfSuffix(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return ImageIO::Jpeg;
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return ImageIO::Tiff;
    throw ImageIOException(0, QString());
}

imagecodec::Container ContainerOf(ImageIO::ImageFileFormat format)
{
    return format == ImageIO::Jpeg ? imagecodec::Container::Jpeg : imagecodec::Container::Tiff;
}

// One row of the engine's image as the file stores it: three samples a pixel, 8 or 16
// bits (the file's range).
void ToFileSamples(const KLImageBuffer& source, int bitsPerSample, int y, uint8_t* out)
{
    const int width = source.bounds.Width();
    const unsigned char* row = source.data + ptrdiff_t(y) * source.rowBytes;
    if (source.bytesPerChannel == 1) {
        if (source.pixelBytes == 3) {
            std::memcpy(out, row, size_t(width) * 3);
            return;
        }
        for (int x = 0; x < width; ++x, out += 3) {
            const unsigned char* in = row + ptrdiff_t(x) * source.pixelBytes;
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    } else if (bitsPerSample == 16) {
        uint16_t* out16 = reinterpret_cast<uint16_t*>(out);
        const uint16_t* in = reinterpret_cast<const uint16_t*>(row);
        for (int x = 0; x < width; ++x, out16 += 3, in += source.channels) {
            out16[0] = To16BitFile(in[0]);
            out16[1] = To16BitFile(in[1]);
            out16[2] = To16BitFile(in[2]);
        }
    } else {
        const uint16_t* in = reinterpret_cast<const uint16_t*>(row);
        for (int x = 0; x < width; ++x, out += 3, in += source.channels) {
            out[0] = To8BitFile(in[0]);
            out[1] = To8BitFile(in[1]);
            out[2] = To8BitFile(in[2]);
        }
    }
}

size_t FileRowBytes(const imagecodec::EncodeSettings& settings)
{
    return size_t(settings.width) * 3 * size_t(settings.bitsPerSample / 8);
}

// TIFF tag 259 of the source to the compression the result is written with.
uint16_t CompressionToWrite(uint32_t tiffCompression)
{
    return tiffCompression == 5 || tiffCompression == 8 ? static_cast<uint16_t>(tiffCompression) : 1;
}

}  // namespace

void ImageIO::RunOnThreadPool(int count, const std::function<void(int)>& job)
{
    if (count <= 0)
        return;
    // The calling thread runs jobs too and asks the pool only for helpers that may
    // come or not: a decode that itself runs on a pool thread (a strip thumbnail's
    // load) never waits for threads that the pool cannot give it.
    const ParallelBands bands(uint32_t(std::max(1, PixelPool()->maxThreadCount())));
    bands.Run(count, 1, [&job](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i)
            job(i);
    });
}

ImageIO::ImageIO() = default;
ImageIO::~ImageIO() = default;

ImageIO::ImageFileFormat ImageIO::FormatOfPath(const QString& path)
{
    return FormatOfSuffix(path);
}

void ImageIO::AddWarning(const QString& text)
{
    if (!warnings.contains(text))
        warnings.append(text);
}

void ImageIO::ResetFileState()
{
    image.reset();
    warnings.clear();
    readFormat.reset();
    fileName.clear();
    orientation = 1;
    metadata.clear();
    profileSize = 0;
    profile.clear();
    tiffCompression = 1;
    resolutionX = 72.0;
    resolutionY = 72.0;
    pixelFormat = imagecodec::PixelFormat::Rgb24;
}

// The decoder thread of a SourceRead and what it shares with the thread that renders.
struct ImageIO::SourceRead::State
{
    struct Stopped
    {
    };

    ImageIO* io = nullptr;
    std::unique_ptr<imagecodec::ImageDecoder> decoder;
    std::shared_ptr<KLImageBuffer> buffer;

    std::mutex mutex;
    std::condition_variable changed;
    int rowsRead = 0;
    int wanted = std::numeric_limits<int>::max(); // the fewest rows a wait needs
    bool ended = false;
    bool stopped = false;
    std::exception_ptr failure;
    std::thread thread;

    void Run()
    {
        std::exception_ptr caught;
        try {
            DecodeRows(*decoder, *buffer, [this](int rows) {
                bool wake = false;
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (stopped)
                        throw Stopped{};
                    rowsRead = rows;
                    // Only the waits these rows answer are woken (the render's threads
                    // would otherwise all wake for every band).
                    wake = rowsRead >= wanted;
                    if (wake)
                        wanted = std::numeric_limits<int>::max();
                }
                if (wake)
                    changed.notify_all();
            });
        } catch (const Stopped&) {
        } catch (...) {
            caught = std::current_exception();
        }
        decoder.reset(); // the file is closed before anyone learns that the read has ended
        {
            const std::lock_guard<std::mutex> lock(mutex);
            failure = caught;
            ended = true;
        }
        changed.notify_all();
    }

    void Join()
    {
        if (thread.joinable())
            thread.join();
    }
};

ImageIO::SourceRead::SourceRead(std::shared_ptr<State> state) : state_(std::move(state)) {}

ImageIO::SourceRead::~SourceRead()
{
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopped = true;
    }
    state_->Join();
}

bool ImageIO::SourceRead::AwaitRows(int rows, std::chrono::milliseconds timeout)
{
    return WaitForRows(rows, timeout) == SourceRows::Arrived;
}

SourceRows ImageIO::SourceRead::WaitForRows(int rows, std::chrono::milliseconds timeout)
{
    State& s = *state_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!s.ended && s.rowsRead < rows) {
        s.wanted = std::min(s.wanted, rows);
        if (s.changed.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    // A read that ended with every row has them all, whatever the counter said last.
    if (s.rowsRead >= rows || (s.ended && !s.failure && !s.stopped))
        return SourceRows::Arrived;
    return s.ended ? SourceRows::Never : SourceRows::Pending;
}

bool ImageIO::SourceRead::Ended()
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ended;
}

void ImageIO::SourceRead::Finish()
{
    State& s = *state_;
    s.Join();
    if (!s.failure)
        return;
    // A read that failed leaves no picture, and none of its memory.
    s.buffer.reset();
    s.io->image.reset();
    std::rethrow_exception(s.failure);
}

std::unique_ptr<ImageIO::SourceRead> ImageIO::BeginReadImage(const QString& path)
{
    // A batch reads file after file with one ImageIO: a file without a profile or
    // XMP must not inherit those of the one before. The last picture goes too (a read
    // that fails leaves none), but its memory may serve the new one.
    std::shared_ptr<KLImageBuffer> spare = std::move(image);
    ResetFileState();
    // The suffix must name one of our formats; the contents say which one it is (a
    // JPEG renamed .tif stays a JPEG, with its metadata).
    FormatOfSuffix(path);
    fileName = QFileInfo(path).fileName();
    std::unique_ptr<imagecodec::ImageDecoder> decoder = OpenDecoder(path);
    const ImageFileFormat format = decoder->Info().container == imagecodec::Container::Jpeg ? Jpeg : Tiff;
    auto state = std::make_shared<SourceRead::State>();
    state->io = this;
    PrepareImage(decoder->Info(), image, format, std::move(spare));
    if (format == Jpeg && image->bytesPerChannel == 1) {
        // One entropy-coded stream: its rows come one after another on a thread of their
        // own, while the metadata is read here and the render may begin on the top rows.
        state->decoder = std::move(decoder);
        state->buffer = image;
        SourceRead::State* s = state.get();
        state->thread = std::thread([s] { s->Run(); });
    } else {
        // A TIFF's strips decode side by side on the thread pool, before anything else.
        DecodeRows(*decoder, *image);
        state->ended = true;
    }
    std::unique_ptr<SourceRead> read(new SourceRead(std::move(state)));
    readFormat = format;
    ReadMetadata(path, metadata);
    if (orientation == 3 || orientation == 6 || orientation == 8) {
        // Turning reads every row.
        read->Finish();
        TurnUpright();
    }
    return read;
}

void ImageIO::ReadImage(const QString& path)
{
    BeginReadImage(path)->Finish();
}

std::unique_ptr<imagecodec::ImageDecoder> ImageIO::OpenDecoder(const QString& path)
{
    // Another program may still be writing the file (a camera import, a sync) and
    // have made it without its bytes yet: an empty file gets two seconds to fill.
    const std::string localPath = ToLocalPath(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        struct stat status {};
        if (::stat(localPath.c_str(), &status) != 0)
            throw ImageIOException(errno == ENOENT || errno == ENOTDIR ? 11 : errno == EACCES ? 10 : 1, QString());
        if (::access(localPath.c_str(), R_OK) != 0 && errno == EACCES)
            throw ImageIOException(10, QString());
        if (status.st_size > 0)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            throw ImageIOException(8, QString());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (imagecodec::DetectContainer(localPath) == imagecodec::Container::Unknown)
        throw ImageIOException(9, QString());
    try {
        return imagecodec::ImageDecoder::Open(localPath);
    } catch (const CodecError& error) {
        if (error.failure() != Failure::OpenFailed)
            throw ImageIOException(3, QString());
        switch (error.code()) {
        case EACCES:
        case EPERM: throw ImageIOException(10, QString());
        case ENOENT: throw ImageIOException(11, QString());
        default: throw ImageIOException(1, QString());
        }
    }
}

void ImageIO::PrepareImage(const imagecodec::ImageInfo& info, std::shared_ptr<KLImageBuffer>& target,
                           ImageFileFormat format, std::shared_ptr<KLImageBuffer> spare)
{
    if (info.width <= 0 || info.height <= 0)
        throw ImageIOException(3, QString());
    if (!info.unsignedSamples)
        throw ImageIOException(0, QString());
    resolutionX = info.resolutionX;
    resolutionY = info.resolutionY;
    pixelFormat = info.format;
    if (info.channels != 3)
        throw ImageIOException(4, QString());
    const int bytesPerChannel = info.bitsPerSample / 8;
    if ((bytesPerChannel != 1 && bytesPerChannel != 2) || info.bitsPerSample % 8 != 0)
        throw ImageIOException(5, QString());
    const uint32_t compression = info.hasCompressionTag ? info.compression : 0;
    if (!info.compressionSupported)
        throw ImageIOException(6, QString());
    tiffCompression = format == Tiff || info.container == imagecodec::Container::Tiff ? compression : 0;
    if (!info.iccProfile.empty()) {
        profile = QByteArray(reinterpret_cast<const char*>(info.iccProfile.data()),
                             static_cast<qsizetype>(info.iccProfile.size()));
        profileSize = static_cast<uint32_t>(info.iccProfile.size());
    }

    // The size the header declares is looked at before anything is had for it (a file
    // of a few hundred bytes may declare 65500 x 65500 pixels). A row no buffer can
    // address is no photograph's: the header is damaged.
    const uint64_t rowBytes = uint64_t(info.width) * 3 * uint64_t(bytesPerChannel);
    if (rowBytes > uint64_t(INT32_MAX) - 3)
        throw ImageIOException(3, QString());
    // The most the product holds of a picture at once: the picture, its upright copy and
    // the render's result, 3 or 6 bytes a pixel each (8 or 16 bits a sample). A size
    // whose three buffers exceed the machine's memory is refused by its size, at once,
    // before a minute of paging ends in "out of memory".
    const uint64_t physical = PhysicalMemory();
    if (physical > 0 && rowBytes * uint64_t(info.height) > physical / 3)
        throw ImageIOException(12, QStringLiteral("%1 x %2").arg(info.width).arg(info.height));

    // A batch reads file after file with one ImageIO: the last picture's memory, when
    // nothing else holds it and the new picture has its size, takes the new one, with
    // none of the fresh pages a new buffer would fault in one by one.
    const KLRect bounds(0, 0, info.width, info.height);
    const bool reusable = spare && spare.use_count() == 1 && spare->ownsData && spare->bounds == bounds &&
                          spare->bytesPerChannel == bytesPerChannel && spare->channels == 3;
    if (reusable) {
        target = std::move(spare);
    } else {
        spare.reset(); // the old picture's memory goes before the new one is had
        target = std::make_shared<KLImageBuffer>(bounds, bytesPerChannel, 3);
        PreferHugePages(*target);
    }
}

void ImageIO::DecodeRows(imagecodec::ImageDecoder& decoder, KLImageBuffer& buffer,
                         const imagecodec::ImageDecoder::RowsDone& rowsDone)
{
    const int width = buffer.bounds.Width();
    try {
        if (buffer.bytesPerChannel == 1 && decoder.Info().container == imagecodec::Container::Jpeg) {
            // In order, straight into the buffer.
            decoder.ReadRowsInto(buffer.data, size_t(buffer.rowBytes), rowsDone ? rowsDone : [](int) {});
        } else if (buffer.bytesPerChannel == 1) {
            // Each row lands in its own place, so rows may arrive from several threads.
            decoder.ReadRows(
                [&](int y, const void* samples) {
                    std::memcpy(buffer.data + ptrdiff_t(y) * buffer.rowBytes, samples, size_t(width) * 3);
                },
                RunOnThreadPool);
        } else {
            decoder.ReadRows(
                [&](int y, const void* samples) {
                    const uint16_t* in = static_cast<const uint16_t*>(samples);
                    uint16_t* out = reinterpret_cast<uint16_t*>(buffer.data + ptrdiff_t(y) * buffer.rowBytes);
                    for (int i = 0; i < width * 3; ++i)
                        out[i] = From16BitFile(in[i]);
                },
                RunOnThreadPool);
        }
    } catch (const CodecError& error) {
        throw ImageIOException(error.failure() == Failure::UnsupportedCompression ? 6 : 3, QString());
    }
}

bool ImageIO::ReadMetadata(QString path, QByteArray& packet)
{
    orientation = 1;
    packet.clear();
    try {
        const imagecodec::FileMetadata blocks = imagecodec::FileMetadata::Read(ToLocalPath(path));
        AddMetadataWarnings(blocks);
        packet = QByteArray::fromStdString(blocks.XmpPacket());
        // Viewers go by the EXIF (in a TIFF: the tag itself); the XMP copy counts
        // only when there is none.
        const int exif = blocks.ExifOrientation();
        const int xmp = blocks.XmpOrientation();
        if (exif > 0)
            orientation = exif;
        else if (xmp > 0)
            orientation = xmp;
        return true;
    } catch (const imagecodec::MetadataError& error) {
        AddWarning(tr("its metadata cannot be read (%1); the result is written without it")
                       .arg(QString::fromStdString(error.what())));
        return false;
    }
}

void ImageIO::AddMetadataWarnings(const imagecodec::FileMetadata& blocks)
{
    for (const std::string& problem : blocks.Problems())
        AddWarning(QString::fromStdString(problem));
}

void ImageIO::TurnUpright()
{
    if (!image || (orientation != 3 && orientation != 6 && orientation != 8))
        return;
    const KLImageBuffer& source = *image;
    const int w = source.bounds.Width(), h = source.bounds.Height();
    const KLRect turned = orientation == 3 ? KLRect(0, 0, w, h) : KLRect(0, 0, h, w);
    auto result = std::make_shared<KLImageBuffer>(turned, source.bytesPerChannel, source.channels);
    PreferHugePages(*result);
    if (source.bytesPerChannel == 1)
        TurnPixels<uint8_t>(source, *result, orientation);
    else
        TurnPixels<uint16_t>(source, *result, orientation);
    image = std::move(result);
    orientation = 1;
}

void ImageIO::WriteImage(const QString& sourcePath, const QString& targetPath, const ParameterMap& parameters,
                         std::shared_ptr<KLImageBuffer> imageToWrite, float quality)
{
    if (!imageToWrite)
        imageToWrite = outputImage;
    if (!imageToWrite || !imageToWrite->data)
        throw ImageIOException(7, tr("There is no image to write."));
    const WritePlan plan = PlanWrite(sourcePath, targetPath, *imageToWrite, quality);
    WritePlanned(plan, targetPath, parameters, std::move(imageToWrite), std::nullopt);
}

ImageIO::WritePlan ImageIO::PlanWrite(const QString& sourcePath, const QString& targetPath, const KLImageBuffer& image,
                                      float quality)
{
    // Written in the format it was read in when it goes back under a name of the same
    // kind (most often over itself); else in the format the target's suffix names.
    WritePlan plan;
    plan.format = FormatOfSuffix(targetPath);
    if (readFormat && QFileInfo(targetPath).suffix().compare(QFileInfo(sourcePath).suffix(), Qt::CaseInsensitive) == 0)
        plan.format = *readFormat;
    plan.copiedBlocks = ReadBlocksToCopy(sourcePath, plan.format);
    plan.settings = EncodeSettingsFor(image, plan.format, quality);
    return plan;
}

namespace {

constexpr QLatin1StringView kTemporaryPrefix("korvel_tmp_image_final_");

} // namespace

bool ImageIO::PassOverTemporaryFile(const QString& path)
{
    // The prefix, six digits, and a suffix a write is made for, in lower case.
    static const QRegularExpression name(QLatin1Char('^') + QString(kTemporaryPrefix) +
                                         QStringLiteral("[0-9]{6}\\.(jpe?g|tiff?)$"));
    if (!name.match(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)).hasMatch())
        return false;
    safefile::RemoveAbandonedTemporaryFile(ToLocalPath(path));
    return true;
}

void ImageIO::WritePlanned(const WritePlan& plan, const QString& targetPath, const ParameterMap& parameters,
                           std::shared_ptr<KLImageBuffer> image, std::optional<std::vector<uint8_t>> encoded)
{
    // The result replaces the user's file in one step, and only once it is complete
    // on disk: a full disk or a refused folder leaves the original as it was.
    const QString suffix = QFileInfo(targetPath).suffix().toLower();
    RandomGenerator random;
    auto temporaryName = [&](int) {
        return ToLocalPath(
            QString(kTemporaryPrefix) + QStringLiteral("%1.%2").arg(random.NextInRange(100000, 999999)).arg(suffix));
    };
    const imagecodec::EncodeSettings& settings = plan.settings;
    try {
        if (!encoded) {
            if (plan.format == Tiff && WriteTiffAsItIsCompressed(*image, settings, plan.copiedBlocks.get(),
                                                                 parameters, targetPath, temporaryName))
                return;
            encoded = EncodeImage(*image, settings);
        }
        image.reset();
        const imagecodec::EncodedFile bytes =
            WriteMetadata(*encoded, plan.format, plan.copiedBlocks.get(), parameters, settings.width, settings.height);
        encoded.reset();
        safefile::ReplaceFile(ToLocalPath(targetPath), bytes.data(), bytes.size(), temporaryName);
    } catch (const CodecError& error) {
        throw EncodeFailure(error, settings);
    } catch (const safefile::FileReplaceError& error) {
        throw ImageIOException(7, ReplaceFailureText(error, targetPath));
    }
}

// The encoder thread of a ResultWrite and what it shares with the thread that renders.
struct ImageIO::ResultWrite::State
{
    struct Stopped
    {
    };

    ImageIO* io = nullptr;
    QString sourcePath, targetPath;
    ParameterMap parameters;
    std::shared_ptr<KLImageBuffer> image;
    float quality = 0.8f;

    // Written by the encoder thread, read once it has ended.
    std::optional<WritePlan> plan;
    std::optional<std::vector<uint8_t>> encoded;
    std::exception_ptr failure;

    std::mutex mutex;
    std::condition_variable changed;
    int rowsFinished = 0;
    bool stopped = false;
    std::thread thread;

    // Waits until `needed` rows are final; throws Stopped once the write is given up.
    int AwaitRows(int needed)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stopped || rowsFinished >= needed; });
        if (stopped)
            throw Stopped{};
        return rowsFinished;
    }

    void Run()
    {
        try {
            // The source's metadata is read while the render goes on.
            plan = io->PlanWrite(sourcePath, targetPath, *image, quality);
            if (plan->format != Jpeg)
                return; // a TIFF is compressed on its way to disk, in Finish
            try {
                encoded = io->EncodeImage(*image, plan->settings, [this](int needed) { return AwaitRows(needed); });
            } catch (const CodecError& error) {
                throw io->EncodeFailure(error, plan->settings);
            }
        } catch (const Stopped&) {
        } catch (...) {
            failure = std::current_exception();
        }
    }

    void Stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

ImageIO::ResultWrite::ResultWrite(std::unique_ptr<State> state) : state_(std::move(state)) {}

ImageIO::ResultWrite::~ResultWrite()
{
    state_->Stop();
}

void ImageIO::ResultWrite::RowsFinished(int rows)
{
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->rowsFinished = std::max(state_->rowsFinished, rows);
    }
    state_->changed.notify_all();
}

const std::shared_ptr<KLImageBuffer>& ImageIO::ResultWrite::Image() const
{
    return state_->image;
}

const QString& ImageIO::ResultWrite::Target() const
{
    return state_->targetPath;
}

void ImageIO::ResultWrite::Finish()
{
    State& s = *state_;
    RowsFinished(s.image->bounds.Height());
    if (s.thread.joinable())
        s.thread.join();
    if (s.failure)
        std::rethrow_exception(s.failure);
    s.io->WritePlanned(*s.plan, s.targetPath, s.parameters, std::move(s.image), std::move(s.encoded));
}

std::unique_ptr<ImageIO::ResultWrite> ImageIO::BeginWrite(const QString& sourcePath, const QString& targetPath,
                                                          const ParameterMap& parameters,
                                                          std::shared_ptr<KLImageBuffer> imageToWrite, float quality)
{
    if (!imageToWrite)
        imageToWrite = outputImage;
    if (!imageToWrite || !imageToWrite->data)
        throw ImageIOException(7, tr("There is no image to write."));
    auto state = std::make_unique<ResultWrite::State>();
    state->io = this;
    state->sourcePath = sourcePath;
    state->targetPath = targetPath;
    state->parameters = parameters;
    state->image = std::move(imageToWrite);
    state->quality = quality;
    // Its own thread, not the pool's: the render keeps every pool thread busy, and
    // the encoder waits for rows, which a pool thread must never do.
    ResultWrite::State* s = state.get();
    state->thread = std::thread([s] { s->Run(); });
    return std::unique_ptr<ResultWrite>(new ResultWrite(std::move(state)));
}

QString ImageIO::ReplaceFailureText(const safefile::FileReplaceError& error, const QString& targetPath)
{
    const QString shared = safefile::FailureText(error, targetPath);
    if (!shared.isEmpty())
        return shared;
    const int number = error.errorNumber();
    if (number == EFBIG)
        return tr("The image is too large for its file system.");
    const QString code = QString::number(number);
    switch (error.stage()) {
    case safefile::ReplaceStage::CreateTemporary: return tr("Cannot initialize filestream. Error code: %1.").arg(code);
    case safefile::ReplaceStage::Write: return tr("Cannot write pixels. Error code: %1.").arg(code);
    case safefile::ReplaceStage::Flush: return tr("Cannot commit encoder. Error code: %1.").arg(code);
    case safefile::ReplaceStage::Rename:
        return QStringLiteral("Unable to overwrite original image %1 from tmp directory: %2")
            .arg(PrintableFileName(targetPath), PrintableFileName(DecodeFileName(error.temporaryPath().c_str())));
    }
    return QString::fromLocal8Bit(error.what());
}

std::shared_ptr<imagecodec::FileMetadata> ImageIO::ReadBlocksToCopy(const QString& sourcePath, ImageFileFormat format)
{
    // The source's own blocks (EXIF, IPTC, XMP) travel along when it is of the same
    // kind as the result; a source that has gone leaves only the held XMP packet.
    if (sourcePath.isEmpty() || StatusOfPath(sourcePath).kind == PathKind::Missing)
        return nullptr;
    if (imagecodec::DetectContainer(ToLocalPath(sourcePath)) != ContainerOf(format))
        return nullptr;
    try {
        auto blocks =
            std::make_shared<imagecodec::FileMetadata>(imagecodec::FileMetadata::Read(ToLocalPath(sourcePath)));
        AddMetadataWarnings(*blocks);
        return blocks;
    } catch (const imagecodec::MetadataError& error) {
        AddWarning(tr("its metadata cannot be read (%1); the result is written without it")
                       .arg(QString::fromStdString(error.what())));
    }
    return nullptr;
}

imagecodec::EncodeSettings ImageIO::EncodeSettingsFor(const KLImageBuffer& source, ImageFileFormat format,
                                                      float quality)
{
    if (source.bytesPerChannel != 1 && source.bytesPerChannel != 2)
        throw ImageIOException(tr("Unsupported Bit Depth."));
    if (source.channels < 3)
        throw ImageIOException(4, QString());

    const imagecodec::Container container = ContainerOf(format);
    imagecodec::EncodeSettings settings;
    settings.container = container;
    settings.width = source.bounds.Width();
    settings.height = source.bounds.Height();
    settings.bitsPerSample = format == Tiff ? source.bytesPerChannel * 8 : 8;
    settings.tiffCompression = CompressionToWrite(tiffCompression);
    settings.jpegQuality = quality;
    settings.parallel = RunOnThreadPool;
    // The pixels are still in the colour space of the file they came from.
    if (profileSize > 0)
        settings.iccProfile.assign(profile.constData(), profile.constData() + profile.size());
    if (format == Tiff)
        settings.orientation = orientation;
    settings.resolutionX = resolutionX;
    settings.resolutionY = resolutionY;
    if (!imagecodec::IsResolutionAccepted(settings.resolutionX, settings.resolutionY)) {
        settings.resolutionX = std::max(72.0, resolutionX);
        settings.resolutionY = std::max(72.0, resolutionY);
        if (!imagecodec::IsResolutionAccepted(settings.resolutionX, settings.resolutionY))
            throw ImageIOException(7, tr("Cannot set resolution %1 x %2. Error code: %3.")
                                          .arg(resolutionX)
                                          .arg(resolutionY)
                                          .arg(-1));
    }
    return settings;
}

ImageIOException ImageIO::EncodeFailure(const CodecError& error, const imagecodec::EncodeSettings& settings) const
{
    const QString code = QString::number(error.code());
    switch (error.failure()) {
    case Failure::InvalidSize:
        return ImageIOException(7, tr("Cannot set size %1 x %2. Error code: %3.")
                                       .arg(settings.width)
                                       .arg(settings.height)
                                       .arg(code));
    case Failure::InvalidResolution:
        return ImageIOException(7, tr("Cannot set resolution %1 x %2. Error code: %3.")
                                       .arg(resolutionX)
                                       .arg(resolutionY)
                                       .arg(code));
    case Failure::UnsupportedFormat:
        return ImageIOException(7, tr("Cannot pixel format. Error code: %1.").arg(code));
    case Failure::FinishFailed:
        return ImageIOException(7, tr("Cannot commit encoder. Error code: %1.").arg(code));
    default:
        return ImageIOException(7, tr("Cannot write pixels. Error code: %1.").arg(code));
    }
}

std::vector<uint8_t> ImageIO::EncodeImage(const KLImageBuffer& source, const imagecodec::EncodeSettings& settings,
                                          const std::function<int(int)>& awaitRows)
{
    pixelFormat = settings.bitsPerSample == 16 ? imagecodec::PixelFormat::Rgb48 : imagecodec::PixelFormat::Rgb24;
    const int height = settings.height;
    // How many rows are final once at least `needed` are: all of them unless the
    // image is still being rendered.
    const auto rowsFinal = [&](int needed) { return awaitRows ? std::min(height, awaitRows(needed)) : height; };
    // A JPEG still being rendered: the rows left once the render ends are encoded
    // with helper threads.
    if (awaitRows && settings.container == imagecodec::Container::Jpeg && source.bytesPerChannel == 1 &&
        source.pixelBytes == 3)
        return imagecodec::EncodeJpegAsRowsArrive(settings, source.data, size_t(source.rowBytes), rowsFinal,
                                                  JpegTailHelpers());
    std::unique_ptr<imagecodec::ImageEncoder> encoder = imagecodec::ImageEncoder::Create(settings);
    if (source.bytesPerChannel == 1 && source.pixelBytes == 3) {
        // While the image renders, in bands, so that a write given up stops soon.
        const int band = awaitRows ? 256 : height;
        for (int top = 0; top < height;) {
            const int bottom = std::min(top + band, rowsFinal(top + 1));
            encoder->WriteRows(source.data + ptrdiff_t(top) * source.rowBytes, bottom - top,
                               static_cast<size_t>(source.rowBytes));
            top = bottom;
        }
    } else {
        // Converted a band at a time, its rows side by side on the thread pool: the
        // encoder takes rows of three samples.
        constexpr int kBand = 256;
        const size_t rowBytes = FileRowBytes(settings);
        std::vector<uint8_t> band(rowBytes * kBand);
        for (int top = 0; top < height; top += kBand) {
            const int rows = std::min(kBand, height - top);
            rowsFinal(top + rows);
            RunOnThreadPool(rows, [&](int r) {
                ToFileSamples(source, settings.bitsPerSample, top + r, band.data() + size_t(r) * rowBytes);
            });
            encoder->WriteRows(band.data(), rows, rowBytes);
        }
    }
    return encoder->Finish();
}

bool ImageIO::WriteTiffAsItIsCompressed(const KLImageBuffer& source, const imagecodec::EncodeSettings& settings,
                                        const imagecodec::FileMetadata* copiedBlocks, const ParameterMap& parameters,
                                        const QString& targetPath,
                                        const std::function<std::string(int)>& temporaryName)
{
    // The metadata goes into the file's head alone, a few kilobytes with a placeholder
    // byte for each strip; the strips then follow it straight to disk as the thread
    // pool compresses them. A head that comes back from the metadata in a shape that
    // cannot take the strips (never seen) leaves the file to be made whole in memory.
    const imagecodec::TiffStripPlan plan = imagecodec::PlanTiffStrips(settings);
    std::optional<imagecodec::TiffHead> head;
    try {
        head.emplace(WriteMetadata(imagecodec::MakeTiffHead(settings), Tiff, copiedBlocks, parameters, settings.width,
                                   settings.height)
                         .ToVector(),
                     plan.strips);
    } catch (const CodecError&) {
        return false;  // the whole file is then made in memory, with the same metadata
    }
    pixelFormat = settings.bitsPerSample == 16 ? imagecodec::PixelFormat::Rgb48 : imagecodec::PixelFormat::Rgb24;
    const size_t rowBytes = FileRowBytes(settings);
    safefile::ReplaceFileWith(ToLocalPath(targetPath), temporaryName, [&](safefile::ReplacementWriter& out) {
        out.Append(head->Bytes().data(), head->Bytes().size());
        const std::vector<uint64_t> sizes = imagecodec::EncodeTiffStrips(
            settings,
            [&](int top, int count, uint8_t* rows) {
                for (int r = 0; r < count; ++r)
                    ToFileSamples(source, settings.bitsPerSample, top + r, rows + size_t(r) * rowBytes);
            },
            [&, room = head->RoomForStrips()](const uint8_t* data, size_t size) mutable {
                // Beyond what a TIFF file can address the rest need not go to disk first.
                if (size > room)
                    throw CodecError(Failure::EncodeFailed, -1, "the image is too large for a TIFF file");
                room -= size;
                out.Append(data, size);
            });
        head->SetStripSizes(sizes);
        const auto [at, size] = head->TablesRange();
        out.WriteAt(at, head->Bytes().data() + at, size);
    });
    return true;
}

imagecodec::EncodedFile ImageIO::WriteMetadata(const std::vector<uint8_t>& encoded, ImageFileFormat format,
                                               const imagecodec::FileMetadata* copiedBlocks,
                                               const ParameterMap& parameters, int width, int height)
{
    imagecodec::MetadataEdit copyOnly;
    copyOnly.copyFrom = copiedBlocks;
    // A JPEG's thumbnail would show the unrendered picture.
    copyOnly.dropThumbnail = format == Jpeg;
    copyOnly.pixelWidth = width;
    copyOnly.pixelHeight = height;

    imagecodec::MetadataEdit edit = copyOnly;
    edit.replaceXmp = true;
    edit.xmpPacket = metadata.toStdString();
    edit.xmpText.emplace_back("Xmp.xmp.CreatorTool",
                              QStringLiteral("%1 %2").arg(GetOrganizationName(), GetApplicationName()).toStdString());
    edit.xmpText.emplace_back("Xmp.tiff.Orientation", std::to_string(orientation));
    const auto resolution = parameters.constFind(FourCC("SSrr"));
    if (resolution != parameters.constEnd()) {
        // An unsigned rational of 32-bit terms: a negative or unreadable value is 0, one
        // too large for the numerator the most it holds.
        const double perInch = resolution->toDouble();
        const double numerator = perInch > 0.0 ? std::min(std::round(perInch * 10000.0), 4294967295.0) : 0.0;
        const QString value = QStringLiteral("%1/%2").arg(QString::number(numerator, 'f', 0)).arg(10000);
        edit.xmpText.emplace_back("Xmp.tiff.XResolution", value.toStdString());
        edit.xmpText.emplace_back("Xmp.tiff.YResolution", value.toStdString());
        edit.xmpText.emplace_back("Xmp.tiff.ResolutionUnit", "2");
    }
    // Pixels turned upright must not be turned again by the next viewer.
    edit.exifOrientation = orientation;

    QString failure;
    try {
        return imagecodec::ApplyMetadataInMemory(encoded, edit);
    } catch (const imagecodec::MetadataError& error) {
        failure = QString::fromStdString(error.what());
    }
    if (copiedBlocks) {
        try {
            imagecodec::EncodedFile copied = imagecodec::ApplyMetadataInMemory(encoded, copyOnly);
            AddWarning(tr("its metadata could not be updated (%1); it is copied unchanged").arg(failure));
            return copied;
        } catch (const imagecodec::MetadataError& error) {
            failure = QString::fromStdString(error.what());
        }
    }
    AddWarning(tr("its metadata cannot be written (%1); the result is written without it").arg(failure));
    return imagecodec::EncodedFile(encoded);
}
