#pragma once
// What the whole-image render benchmarks share: the 24-megapixel photograph
// (forest-path.jpg scaled to 6000 x 4000 at run time, made once per depth), the
// settings of effects/tests/data, the resident-memory readings that give a render's own
// peak, and a settings store and texture folder of the benchmark's own.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/BenchSamples.h"
#include "filter/ParameterMap.h"
#include "filter/SettingReader.h"
#include "imaging/KLImageBuffer.h"
#include "effects/VelostraFilter.h"

inline const QString kBenchData = QStringLiteral(VELOSTRA_SOURCE_DIR "/effects/tests/data/");
constexpr int kBenchPhotoWidth = 6000;
constexpr int kBenchPhotoHeight = 4000;

// A field of /proc/self/status in kB (VmHWM, VmRSS), 0 when missing.
inline int64_t ReadStatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::stoll(line.substr(n + 1));
    return 0;
}
inline int64_t PeakResidentBytes()
{
    return ReadStatusKb("VmHWM:") * 1024;
}
inline int64_t ResidentBytes()
{
    return ReadStatusKb("VmRSS:") * 1024;
}
// Processor time of every thread of this process so far, and the time of day, in seconds.
inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
// The part of it the kernel spent for this process (page faults: the zeroing of fresh
// memory, which on a virtual machine costs several times more from one moment to the
// next).
inline double ProcessSystemSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) * 1e-6;
}
inline double WallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
// Lowers the high-water mark to the current resident size, so a run measures its own
// peak.
inline void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The photograph at 6000 x 4000 (coffee.jpg when the large sample is not there), at
// depth 1 (8-bit) or 2 (16-bit, 0..32768).
inline std::shared_ptr<KLImageBuffer> BenchPhoto(int32_t depth)
{
    static std::map<int32_t, std::shared_ptr<KLImageBuffer>> cache;
    auto& b = cache[depth];
    if (b)
        return b;
    QImage image(QString::fromStdString(BenchSamplePath("forest-path.jpg")));
    if (image.isNull())
        image = QImage(QStringLiteral(VELOSTRA_SOURCE_DIR "/data/samples/coffee.jpg"));
    image = image.convertToFormat(QImage::Format_RGB888)
                .scaled(kBenchPhotoWidth, kBenchPhotoHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    b = std::make_shared<KLImageBuffer>(KLRect(0, 0, kBenchPhotoWidth, kBenchPhotoHeight), depth, 3);
    for (int y = 0; y < kBenchPhotoHeight; ++y) {
        const uchar* s = image.constScanLine(y);
        if (depth == 1) {
            std::memcpy(b->PixelAddress(0, y), s, size_t(kBenchPhotoWidth) * 3);
            continue;
        }
        auto* d = reinterpret_cast<unsigned short*>(b->PixelAddress(0, y));
        for (int x = 0; x < kBenchPhotoWidth * 3; ++x)
            d[x] = (unsigned short)((s[x] * 32768 + 127) / 255);
    }
    return b;
}

// The film filter's defaults with the setting file effects/tests/data/<name>.f1s over
// them; a file that cannot be read is reported and leaves the defaults.
inline ParameterMap ReadBenchSetting(const char* name)
{
    auto filter = CreateFilter(0);
    ParameterMap map;
    filter->FillDefaultParameters(map);
    if (!SettingReader::Read(kBenchData + QLatin1String(name) + QStringLiteral(".f1s"), map))
        std::fprintf(stderr, "cannot read the benchmark setting %s\n", name);
    return map;
}

// A settings store (test mode, under the given application name) and a user texture
// folder holding paper.png, for the lifetime of the object; the store is cleared at
// the end.
class BenchRenderEnvironment
{
public:
    explicit BenchRenderEnvironment(const char* applicationName)
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("KorvellineBench"));
        QCoreApplication::setApplicationName(QString::fromLatin1(applicationName));
        const QString textures = userData_.path() + QStringLiteral("/Korvelline/Velostra 4/Textures");
        QDir().mkpath(textures);
        QFile::copy(kBenchData + QStringLiteral("textures/paper.png"), textures + QStringLiteral("/paper.png"));
        qputenv("VELOSTRA_USERDATA_DIR", userData_.path().toLocal8Bit());
    }
    ~BenchRenderEnvironment() { QSettings().clear(); }
    BenchRenderEnvironment(const BenchRenderEnvironment&) = delete;
    BenchRenderEnvironment& operator=(const BenchRenderEnvironment&) = delete;

private:
    QTemporaryDir userData_;
};
