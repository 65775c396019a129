// Reading and writing the stand-alone editor's image files: a 24-megapixel JPEG and
// a 16-bit LZW TIFF of the same picture, split into decode, encode and metadata, and
// whole ImageIO reads and writes. The files are made at start from the sample
// photograph scaled up (with its camera's EXIF) in a temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "bench/BenchMain.h"
#include "bench/LargeSampleImage.h"
#include "bench/BenchSamples.h"
#include "platform/FloatEnvironment.h"
#include "platform/imagecodec/ImageCodec.h"
#include "platform/imagecodec/ImageMetadata.h"
#include "standalone/DisplayColor.h"
#include "standalone/ImageIO.h"

using namespace imagecodec;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
const std::string kSample = BenchSamplePath("forest-path.jpg");

struct Fixture
{
    QTemporaryDir dir;
    QString jpeg, tiff;
    std::vector<uint8_t> pixels8;    // kWidth x kHeight x 3
    std::vector<uint16_t> pixels16;  // file range 0..65535
    std::vector<uint8_t> encodedJpeg, encodedTiff;
    std::unique_ptr<FileMetadata> sampleMetadata;
};

// On the thread pool, as the editor's writes compress their TIFF strips.
std::vector<uint8_t> Encode(Container container, int bits, uint16_t compression, const void* rows, size_t stride)
{
    return EncodeSampleRows(container, kWidth, kHeight, bits, compression, rows, stride, ImageIO::RunOnThreadPool);
}

void Save(const QString& path, const std::vector<uint8_t>& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

Fixture& Files()
{
    static Fixture* fixture = [] {
        auto* f = new Fixture;
        const std::string sample = kSample;
        f->sampleMetadata = std::make_unique<FileMetadata>(FileMetadata::Read(sample));
        LargeSampleImage picture = ScaleUpSample(sample, kWidth, kHeight);
        f->pixels8 = std::move(picture.pixels8);
        f->pixels16 = std::move(picture.pixels16);
        f->encodedJpeg = Encode(Container::Jpeg, 8, 1, f->pixels8.data(), size_t(kWidth) * 3);
        f->encodedTiff = Encode(Container::Tiff, 16, 5, f->pixels16.data(), size_t(kWidth) * 6);
        MetadataEdit withCamera;
        withCamera.copyFrom = f->sampleMetadata.get();
        f->jpeg = QDir(f->dir.path()).filePath("forest-24mp.jpg");
        f->tiff = QDir(f->dir.path()).filePath("forest-24mp.tif");
        Save(f->jpeg, ApplyMetadata(f->encodedJpeg, withCamera));
        Save(f->tiff, ApplyMetadata(f->encodedTiff, withCamera));
        // The fixture lives until the process ends; its quarter-gigabyte of files must not.
        static const QString folder = f->dir.path();
        std::atexit([] { QDir(folder).removeRecursively(); });
        return f;
    }();
    return *fixture;
}

void Decode(benchmark::State& state, const QString& path, const ParallelFor& parallel = ImageIO::RunOnThreadPool)
{
    const std::string file = path.toStdString();
    std::vector<uint8_t> target;
    for (auto _ : state) {
        DecodeFileInto(file, target, parallel);
        benchmark::DoNotOptimize(target.data());
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["pixels_MB"] = double(target.size()) / 1e6;
}

void BM_DecodeJpeg(benchmark::State& state) { Decode(state, Files().jpeg); }
void BM_DecodeTiff16Lzw(benchmark::State& state) { Decode(state, Files().tiff); }
// The same on the calling thread alone, to show what the thread pool gains.
void BM_DecodeTiff16LzwOneThread(benchmark::State& state) { Decode(state, Files().tiff, {}); }

void BM_EncodeJpeg(benchmark::State& state)
{
    Fixture& f = Files();
    for (auto _ : state)
        benchmark::DoNotOptimize(Encode(Container::Jpeg, 8, 1, f.pixels8.data(), size_t(kWidth) * 3).size());
}

void BM_EncodeTiff16Lzw(benchmark::State& state)
{
    Fixture& f = Files();
    for (auto _ : state)
        benchmark::DoNotOptimize(Encode(Container::Tiff, 16, 5, f.pixels16.data(), size_t(kWidth) * 6).size());
}

void BM_EncodeTiff16LzwOneThread(benchmark::State& state)
{
    Fixture& f = Files();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            EncodeSampleRows(Container::Tiff, kWidth, kHeight, 16, 5, f.pixels16.data(), size_t(kWidth) * 6).size());
}

void MetadataRead(benchmark::State& state, const QString& path)
{
    const std::string file = path.toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(FileMetadata::Read(file).HasExif());
}

void BM_MetadataReadJpeg(benchmark::State& state) { MetadataRead(state, Files().jpeg); }
void BM_MetadataReadTiff16Lzw(benchmark::State& state) { MetadataRead(state, Files().tiff); }

// What a write adds to the encoded bytes: the copied blocks, no thumbnail, the XMP fields.
void MetadataWrite(benchmark::State& state, const std::vector<uint8_t>& encoded)
{
    Fixture& f = Files();
    MetadataEdit edit;
    edit.copyFrom = f.sampleMetadata.get();
    edit.dropThumbnail = true;
    edit.replaceXmp = true;
    edit.xmpText = {{"Xmp.xmp.CreatorTool", "Korvelline Velostra 4"}, {"Xmp.tiff.Orientation", "1"}};
    edit.exifOrientation = 1;
    size_t written = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(written = ApplyMetadata(encoded, edit).size());
    state.counters["file_MB"] = double(written) / 1e6;
}

void BM_MetadataWriteJpeg(benchmark::State& state) { MetadataWrite(state, Files().encodedJpeg); }
void BM_MetadataWriteTiff16Lzw(benchmark::State& state) { MetadataWrite(state, Files().encodedTiff); }

// Whole ImageIO reads and writes: decode, metadata, upright turn and the safe replace.
void ReadImage(benchmark::State& state, const QString& path)
{
    ImageIO io;
    for (auto _ : state) {
        io.ReadImage(path);
        benchmark::DoNotOptimize(io.image->data);
    }
}

void WriteImage(benchmark::State& state, const QString& path, const QString& suffix)
{
    ImageIO io;
    io.ReadImage(path);
    const QString target = QDir(Files().dir.path()).filePath("written." + suffix);
    for (auto _ : state)
        io.WriteImage(path, target, ParameterMap(), io.image, 0.9f);
}

void BM_ReadImageJpeg(benchmark::State& state) { ReadImage(state, Files().jpeg); }
void BM_ReadImageTiff16Lzw(benchmark::State& state) { ReadImage(state, Files().tiff); }
void BM_WriteImageJpeg(benchmark::State& state) { WriteImage(state, Files().jpeg, "jpg"); }
void BM_WriteImageTiff16Lzw(benchmark::State& state) { WriteImage(state, Files().tiff, "tif"); }

// The preview's colour correction: a 1024 x 640 tile from the file's profile to the
// monitor's, in place and into a 4-byte destination.
void DisplayCorrect(benchmark::State& state, bool intoDestination)
{
    Fixture& f = Files();
    const QByteArray profile = [] {
        auto decoder = ImageDecoder::Open(kSample);
        const auto& icc = decoder->Info().iccProfile;
        return QByteArray(reinterpret_cast<const char*>(icc.data()), qsizetype(icc.size()));
    }();
    Image<unsigned char> tile(PixelLayout(0, 3, false), KLRect(0, 0, 1024, 640));
    std::vector<unsigned char> destination(size_t(1024) * 640 * 4);
    for (auto _ : state) {
        state.PauseTiming();
        for (int y = 0; y < 640; ++y)
            std::memcpy(tile.RowPtr(y), &f.pixels8[size_t(y) * kWidth * 3], 1024 * 3);
        state.ResumeTiming();
        DisplayColor::CorrectForDisplay(tile, profile, QByteArray(), intoDestination ? destination.data() : nullptr);
    }
}

void BM_DisplayCorrectInPlace(benchmark::State& state) { DisplayCorrect(state, false); }
void BM_DisplayCorrectToDestination(benchmark::State& state) { DisplayCorrect(state, true); }

}  // namespace

// Wall time: the strip jobs run on other threads than the one timed by CPU time.
#define IMAGEIO_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
IMAGEIO_BENCH(BM_DecodeJpeg);
IMAGEIO_BENCH(BM_EncodeJpeg);
IMAGEIO_BENCH(BM_MetadataReadJpeg);
IMAGEIO_BENCH(BM_MetadataWriteJpeg);
IMAGEIO_BENCH(BM_ReadImageJpeg);
IMAGEIO_BENCH(BM_WriteImageJpeg);
IMAGEIO_BENCH(BM_DecodeTiff16Lzw);
IMAGEIO_BENCH(BM_DecodeTiff16LzwOneThread);
IMAGEIO_BENCH(BM_EncodeTiff16Lzw);
IMAGEIO_BENCH(BM_EncodeTiff16LzwOneThread);
IMAGEIO_BENCH(BM_MetadataReadTiff16Lzw);
IMAGEIO_BENCH(BM_MetadataWriteTiff16Lzw);
IMAGEIO_BENCH(BM_ReadImageTiff16Lzw);
IMAGEIO_BENCH(BM_WriteImageTiff16Lzw);
IMAGEIO_BENCH(BM_DisplayCorrectInPlace);
IMAGEIO_BENCH(BM_DisplayCorrectToDestination);

int main(int argc, char** argv)
{
    EnableFlushToZero();
    QCoreApplication app(argc, argv);
    if (!QFile::exists(QString::fromStdString(kSample))) {
        std::fprintf(stderr, "bench_imageio: %s is missing\n", kSample.c_str());
        return 0;
    }
    return RunBenchmarks(argc, argv);
}
