// The stand-alone batch on a 24-megapixel JPEG and a 16-bit LZW TIFF of the same
// picture: the whole read-render-write of one file through the batch render loop
// (with the share of loading, rendering and saving as counters), and its parts on
// their own: decode, render, encode, and the metadata read and write (for the TIFF as
// the batch does them, and as they were done on the whole file in memory). The files are
// made at start from the sample photograph scaled up (with its camera's EXIF) in a
// temporary folder. The JPEG also goes through the batch with the typical colour look.
#include <atomic>
#include <chrono>
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/BenchColourLook.h"
#include "bench/BenchMain.h"
#include "bench/LargeSampleImage.h"
#include "bench/BenchSamples.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterMap.h"
#include "filter/SettingReader.h"
#include "platform/imagecodec/ImageCodec.h"
#include "platform/imagecodec/ImageMetadata.h"
#include "effects/VelostraFilter.h"
#include "effects/RenderImage.h"
#include "render/RenderRequest.h"
#include "standalone/ImageIO.h"
#include "standalone/RenderDelegates.h"
#include "standalone/Renderer.h"
#include "standalone/StandaloneHostAdapter.h"

using namespace imagecodec;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
const std::string kSample = BenchSamplePath("forest-path.jpg");

struct Fixture
{
    QTemporaryDir dir;
    QString jpeg, tiff;
    QByteArray jpegBytes, tiffBytes; // the files as made, restored before every batch
    std::unique_ptr<FileMetadata> sampleMetadata;
    StandaloneHostAdapter host;
    IGeneralFilter* facade = nullptr;
    ParameterMap parameters;
    ParameterMap colourParameters; // the same with the typical colour look
};

// On the thread pool, as the editor's writes compress their TIFF strips.
std::vector<uint8_t> Encode(Container container, int bits, uint16_t compression, const void* rows, size_t stride)
{
    return EncodeSampleRows(container, kWidth, kHeight, bits, compression, rows, stride, ImageIO::RunOnThreadPool);
}

QByteArray Bytes(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

void Save(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

Fixture& Files()
{
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        const LargeSampleImage picture = ScaleUpSample(kSample, kWidth, kHeight);
        f->sampleMetadata = std::make_unique<FileMetadata>(FileMetadata::Read(kSample));
        MetadataEdit withCamera;
        withCamera.copyFrom = f->sampleMetadata.get();
        f->jpegBytes = Bytes(ApplyMetadata(Encode(Container::Jpeg, 8, 1, picture.pixels8.data(), size_t(kWidth) * 3), withCamera));
        f->tiffBytes =
            Bytes(ApplyMetadata(Encode(Container::Tiff, 16, 5, picture.pixels16.data(), size_t(kWidth) * 6), withCamera));
        f->jpeg = QDir(f->dir.path()).filePath("forest-24mp.jpg");
        f->tiff = QDir(f->dir.path()).filePath("forest-24mp.tif");
        Save(f->jpeg, f->jpegBytes);
        Save(f->tiff, f->tiffBytes);
        // The fixture lives until the process ends; its half-gigabyte of files must not.
        static const QString folder = f->dir.path();
        std::atexit([] { QDir(folder).removeRecursively(); });

        // The batch's host and facade, and a typical black-and-white setting.
        f->facade = GeneralFilter::Create(&f->host, 0);
        f->facade->GetFilter()->FillDefaultParameters(f->parameters);
        SettingReader::Read(QStringLiteral(VELOSTRA_SOURCE_DIR "/effects/tests/data/bw-typical.f1s"), f->parameters);
        f->colourParameters = f->parameters;
        AddTypicalColourSteps(f->colourParameters);
        return f;
    }();
    return *fixture;
}

// Times the three phases of each image of a batch. A JPEG's encoder starts on the rows
// the render has finished while the render goes on: render_ms holds that part of the
// encode, save_ms the rest of the write (the last rows, metadata, the file to disk).
// Streamed (the batch's way for a JPEG), the decode goes on while the first tiles
// render: load_ms is then the header, the metadata and the start of the decode,
// render_ms includes wait_ms, the time the render waited for rows of the source, and
// finish_ms the wait for the decode after the render; band_wait_ms is the time the
// pool threads of the film stages waited for their bands' rows (summed over threads).
class TimingDelegate : public RenderAndSaveToDiskDelegate
{
public:
    explicit TimingDelegate(bool stream) : RenderAndSaveToDiskDelegate(nullptr, QString(), QString())
    {
        StreamSourceImages(stream);
    }

    std::shared_ptr<KLImageBuffer> BeginSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                    KLRect& wholeImageRect, KLRect& filterRect) override
    {
        clock.start();
        auto source = RenderAndSaveToDiskDelegate::BeginSourceImage(errors, layout, imageRect, wholeImageRect,
                                                                    filterRect);
        loadMs += clock.nsecsElapsed() / 1e6;
        clock.start();
        return source;
    }
    KLResult AwaitSourceRows(int rows) override
    {
        QElapsedTimer wait;
        wait.start();
        const KLResult code = RenderAndSaveToDiskDelegate::AwaitSourceRows(rows);
        waitMs += wait.nsecsElapsed() / 1e6;
        return code;
    }
    // The pool threads' waits of the film stages' bands (thread time, summed over the
    // threads; the render goes on meanwhile on the threads whose rows are there).
    SourceRowsWait SourceRowsWaiter() override
    {
        SourceRowsWait read = RenderAndSaveToDiskDelegate::SourceRowsWaiter();
        if (!read)
            return read;
        return [this, read](int rows, std::chrono::milliseconds timeout) {
            const auto start = std::chrono::steady_clock::now();
            const SourceRows answer = read(rows, timeout);
            bandWaitNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                              .count();
            return answer;
        };
    }
    bool FinishSourceImage(QString& errors) override
    {
        QElapsedTimer wait;
        wait.start();
        const bool read = RenderAndSaveToDiskDelegate::FinishSourceImage(errors);
        finishMs += wait.nsecsElapsed() / 1e6;
        return read;
    }
    void SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult code, QString& errors) override
    {
        renderMs += clock.nsecsElapsed() / 1e6;
        clock.start();
        RenderAndSaveToDiskDelegate::SaveResultImage(result, code, errors);
        saveMs += clock.nsecsElapsed() / 1e6;
        lastCode = code.Code();
    }
    void ReportErrors(const QString& errors) override { failures = errors; }

    QElapsedTimer clock;
    double loadMs = 0, renderMs = 0, saveMs = 0, waitMs = 0, finishMs = 0;
    std::atomic<int64_t> bandWaitNs{0};
    int lastCode = 0;
    QString failures;
};

void Batch(benchmark::State& state, const QString& path, const QByteArray& original, bool colour = false,
           bool stream = true)
{
    Fixture& f = Files();
    TimingDelegate delegate(stream);
    for (auto _ : state) {
        state.PauseTiming();
        Save(path, original); // every run renders the same picture
        f.host.RemoveImages(f.host.GetImageIDs());
        f.host.AddFiles({path});
        const int id = f.host.GetImageIDs().first();
        f.host.SetParameters(id, colour ? f.colourParameters : f.parameters);
        state.ResumeTiming();
        Renderer renderer;
        if (renderer.RenderFiles(&delegate, {id}).Code() != 0 || !delegate.failures.isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("batch failed: %1").arg(delegate.failures)));
            break;
        }
    }
    const double n = double(std::max<int64_t>(1, state.iterations()));
    const double total = delegate.loadMs + delegate.renderMs + delegate.saveMs;
    state.counters["load_ms"] = delegate.loadMs / n;
    state.counters["render_ms"] = delegate.renderMs / n;
    state.counters["save_ms"] = delegate.saveMs / n;
    state.counters["wait_ms"] = delegate.waitMs / n;
    state.counters["finish_ms"] = delegate.finishMs / n;
    state.counters["band_wait_ms"] = double(delegate.bandWaitNs.load()) / 1e6 / n;
    state.counters["io_share"] = total > 0 ? (delegate.loadMs + delegate.saveMs) / total : 0;
}

void BM_BatchJpeg(benchmark::State& state) { Batch(state, Files().jpeg, Files().jpegBytes); }
void BM_BatchJpegColour(benchmark::State& state) { Batch(state, Files().jpeg, Files().jpegBytes, true); }
// The same with the whole file decoded before the render.
void BM_BatchJpegColourWholeRead(benchmark::State& state)
{
    Batch(state, Files().jpeg, Files().jpegBytes, true, false);
}
void BM_BatchTiff16Lzw(benchmark::State& state) { Batch(state, Files().tiff, Files().tiffBytes); }

// The parts on their own.
void Decode(benchmark::State& state, const QString& path)
{
    std::vector<uint8_t> target;
    for (auto _ : state) {
        DecodeFileInto(path.toStdString(), target, ImageIO::RunOnThreadPool);
        benchmark::DoNotOptimize(target.data());
    }
}

// The JPEG's rows decoded straight into the picture's memory, as the batch reads it.
void BM_DecodeJpegIntoPicture(benchmark::State& state)
{
    const std::string path = Files().jpeg.toStdString();
    std::vector<uint8_t> target(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        ImageDecoder::Open(path)->ReadRowsInto(target.data(), size_t(kWidth) * 3, [](int) {});
        benchmark::DoNotOptimize(target.data());
    }
}

void Render(benchmark::State& state, const QString& path)
{
    Fixture& f = Files();
    Save(f.jpeg, f.jpegBytes);
    Save(f.tiff, f.tiffBytes);
    ImageIO io;
    io.ReadImage(path);
    const std::shared_ptr<KLImageBuffer> source = io.image;
    auto destination = std::make_shared<KLImageBuffer>(source->bounds, source->bytesPerChannel, source->channels);
    const std::shared_ptr<Filter> filter = CreateFilter(0);
    for (auto _ : state) {
        const RenderRequest request(nullptr, nullptr, filter, 1.0, true, f.parameters, f.host.GetImageFormat(source),
                                    source->bounds, source->bounds, source->bounds, kRenderPurposeFinal, source,
                                    destination);
        if (RenderImage(request).Code() != 0) {
            state.SkipWithError("render failed");
            break;
        }
    }
}

// The file's range, as the writer hands the samples of a 16-bit TIFF to the encoder.
std::vector<uint16_t> TiffFileSamples(const KLImageBuffer& b)
{
    std::vector<uint16_t> rows16(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(b.data + ptrdiff_t(y) * b.rowBytes);
        for (int i = 0; i < kWidth * 3; ++i)
            rows16[size_t(y) * kWidth * 3 + i] = uint16_t(std::min(65535u, (unsigned(in[i]) * 65535u + 16384u) >> 15));
    }
    return rows16;
}

EncodeSettings TiffSettings()
{
    EncodeSettings settings;
    settings.container = Container::Tiff;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.bitsPerSample = 16;
    settings.tiffCompression = 5;
    settings.parallel = ImageIO::RunOnThreadPool;
    return settings;
}

std::shared_ptr<KLImageBuffer> LoadedImage(bool tiff)
{
    Fixture& f = Files();
    Save(f.jpeg, f.jpegBytes);
    Save(f.tiff, f.tiffBytes);
    ImageIO io;
    io.ReadImage(tiff ? f.tiff : f.jpeg);
    return io.image;
}

// The whole file made in memory (the JPEG's way, and the TIFF's when it cannot be
// written as it is compressed).
void EncodeImage(benchmark::State& state, bool tiff)
{
    const std::shared_ptr<KLImageBuffer> image = LoadedImage(tiff);
    const KLImageBuffer& b = *image;
    const std::vector<uint16_t> rows16 = tiff ? TiffFileSamples(b) : std::vector<uint16_t>();
    for (auto _ : state) {
        if (tiff)
            benchmark::DoNotOptimize(Encode(Container::Tiff, 16, 5, rows16.data(), size_t(kWidth) * 6).size());
        else
            benchmark::DoNotOptimize(Encode(Container::Jpeg, 8, 1, b.data, size_t(b.rowBytes)).size());
    }
}

// The JPEG as the batch encodes the rows its render has finished, here with every row
// final from the start: on the encoder's thread alone (the way of the rows encoded
// while the render goes on), or with the helper threads the rows left after the
// render get (file_same: the bytes are EncodeJpeg's).
void EncodeJpegAsRowsArrive(benchmark::State& state, int helpers)
{
    const std::shared_ptr<KLImageBuffer> image = LoadedImage(false);
    const KLImageBuffer& b = *image;
    EncodeSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    const std::vector<uint8_t> reference = Encode(Container::Jpeg, 8, 1, b.data, size_t(b.rowBytes));
    bool same = true;
    for (auto _ : state) {
        const std::vector<uint8_t> bytes =
            EncodeJpegAsRowsArrive(settings, b.data, size_t(b.rowBytes), [](int) { return kHeight; }, helpers);
        same = same && bytes == reference;
    }
    state.counters["file_same"] = same ? 1 : 0;
}

void BM_EncodeJpegAsRowsArriveAlone(benchmark::State& state) { EncodeJpegAsRowsArrive(state, 0); }
void BM_EncodeJpegAsRowsArriveHelped(benchmark::State& state) { EncodeJpegAsRowsArrive(state, 4); }

// The TIFF strips as the batch compresses them on their way to disk, here to nowhere.
void BM_EncodeTiff16Lzw(benchmark::State& state)
{
    const std::vector<uint16_t> rows16 = TiffFileSamples(*LoadedImage(true));
    const size_t rowBytes = size_t(kWidth) * 6;
    const auto* bytes = reinterpret_cast<const uint8_t*>(rows16.data());
    size_t written = 0;
    for (auto _ : state) {
        written = 0;
        EncodeTiffStrips(
            TiffSettings(),
            [&](int top, int count, uint8_t* rows) { std::memcpy(rows, bytes + size_t(top) * rowBytes, count * rowBytes); },
            [&](const uint8_t*, size_t size) { written += size; });
    }
    state.counters["file_MB"] = double(written) / 1e6;
}

// Reading the blocks of the source and writing them with the result's XMP fields:
// into the whole file, or (for the TIFF the batch writes) into the head of its tags.
MetadataEdit BatchEdit(const FileMetadata& source)
{
    MetadataEdit edit;
    edit.copyFrom = &source;
    edit.dropThumbnail = true;
    edit.replaceXmp = true;
    edit.xmpText = {{"Xmp.xmp.CreatorTool", "Korvelline Velostra 4"}, {"Xmp.tiff.Orientation", "1"}};
    edit.exifOrientation = 1;
    return edit;
}

void Metadata(benchmark::State& state, const QString& path, const QByteArray& encoded)
{
    const std::string file = path.toStdString();
    const std::vector<uint8_t> bytes(encoded.begin(), encoded.end());
    for (auto _ : state) {
        const FileMetadata source = FileMetadata::Read(file);
        benchmark::DoNotOptimize(ApplyMetadata(bytes, BatchEdit(source)).size());
    }
}

void BM_MetadataTiff16Lzw(benchmark::State& state)
{
    const std::string file = Files().tiff.toStdString();
    Save(Files().tiff, Files().tiffBytes);
    const EncodeSettings settings = TiffSettings();
    const uint32_t strips = PlanTiffStrips(settings).strips;
    size_t headBytes = 0;
    for (auto _ : state) {
        const FileMetadata source = FileMetadata::Read(file);
        const TiffHead head(ApplyMetadata(MakeTiffHead(settings), BatchEdit(source)), strips);
        benchmark::DoNotOptimize(headBytes = head.Bytes().size());
    }
    state.counters["head_kB"] = double(headBytes) / 1e3;
}

void BM_DecodeJpeg(benchmark::State& state) { Decode(state, Files().jpeg); }
void BM_DecodeTiff16Lzw(benchmark::State& state) { Decode(state, Files().tiff); }
void BM_RenderJpeg(benchmark::State& state) { Render(state, Files().jpeg); }
void BM_RenderTiff16Lzw(benchmark::State& state) { Render(state, Files().tiff); }
void BM_EncodeJpeg(benchmark::State& state) { EncodeImage(state, false); }
void BM_EncodeTiff16LzwWholeFile(benchmark::State& state) { EncodeImage(state, true); }
void BM_MetadataJpeg(benchmark::State& state) { Metadata(state, Files().jpeg, Files().jpegBytes); }
void BM_MetadataTiff16LzwWholeFile(benchmark::State& state) { Metadata(state, Files().tiff, Files().tiffBytes); }

} // namespace

#define BATCH_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)
BATCH_BENCH(BM_BatchJpeg);
BATCH_BENCH(BM_BatchJpegColour);
BATCH_BENCH(BM_BatchJpegColourWholeRead);
BATCH_BENCH(BM_DecodeJpeg);
BATCH_BENCH(BM_DecodeJpegIntoPicture);
BATCH_BENCH(BM_RenderJpeg);
BATCH_BENCH(BM_EncodeJpeg);
BATCH_BENCH(BM_EncodeJpegAsRowsArriveAlone);
BATCH_BENCH(BM_EncodeJpegAsRowsArriveHelped);
BATCH_BENCH(BM_MetadataJpeg);
BATCH_BENCH(BM_BatchTiff16Lzw);
BATCH_BENCH(BM_DecodeTiff16Lzw);
BATCH_BENCH(BM_RenderTiff16Lzw);
BATCH_BENCH(BM_EncodeTiff16Lzw);
BATCH_BENCH(BM_EncodeTiff16LzwWholeFile);
BATCH_BENCH(BM_MetadataTiff16Lzw);
BATCH_BENCH(BM_MetadataTiff16LzwWholeFile);

VELOSTRA_BENCHMARK_MAIN()
