/*
 * Builds image fixtures while the tests run. A sample is decoded into interleaved RGB held as
 * 16-bit integers, may be spread to true 16-bit values, and is encoded again to a file. That file
 * can then be tagged through exiftool or have single TIFF directory entries rewritten byte by
 * byte. The steps after encoding work on the file in place, so it has to be on disk first.
 * Profile, thumbnail and patched files all pass through the same two read and write helpers.
 */
#include "standalone/tests/ImageIOTestSupport.h"

#include <algorithm>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <lcms2.h>
#include <sys/wait.h>
#include <unistd.h>

namespace imageiotest {

bool HaveTool(const QString& name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

QByteArray RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A tool that runs longer than 60 seconds, crashes or exits with a non-zero code gives the
    // same null array.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    QByteArray out = process.readAllStandardOutput();
    // A tool that succeeds without printing may leave a null array here. An empty but non-null one
    // keeps success apart from failure for callers that test isNull(), as AddMetadata does.
    if (out.isNull())
        out = QByteArray("");
    return out;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

namespace {

QByteArray MakeTestProfile()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    // Red and blue are those of sRGB, but green at (0.21, 0.71) lies well outside sRGB's (0.30,
    // 0.60).
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // The three channels share one curve, so it is freed once. The profile keeps its own copies of
    // the curves and of the description, which is why both can go before it is saved.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Velostra test RGB");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsUInt32Number size = 0;
    // With no buffer the call just reports the size needed; the second call fills the array.
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace

QByteArray TestProfile()
{
    // Made once: a profile carries the time it was made.
    static const QByteArray bytes = MakeTestProfile();
    return bytes;
}

Pixels DecodeSample(const QString& path)
{
    auto decoder = imagecodec::ImageDecoder::Open(QFile::encodeName(path).toStdString());
    Pixels p;
    p.width = decoder->Info().width;
    p.height = decoder->Info().height;
    p.bits = decoder->Info().bitsPerSample;
    p.samples.resize(size_t(p.width) * p.height * 3);
    decoder->ReadRows([&](int y, const void* row) {
        // Samples keep their value whatever the depth: an 8-bit 200 is stored as 200, not scaled
        // up.
        for (int i = 0; i < p.width * 3; ++i)
            p.samples[size_t(y) * p.width * 3 + i] = p.bits == 8 ? static_cast<const uint8_t*>(row)[i]
                                                                 : static_cast<const uint16_t*>(row)[i];
    });
    return p;
}

Pixels To16Bit(const Pixels& pixels)
{
    Pixels p = pixels;
    p.bits = 16;
    // Multiplying by 257 maps 255 to 65535 exactly, and the offset runs from -64 to 64 with the
    // sample index. 100 at index 0 becomes 25700 - 64 = 25636, so low bytes carry detail that a
    // detour through 8 bits would lose. The clamp catches 0 - 64 and 65535 + 64. The input must
    // hold 8-bit values.
    for (size_t i = 0; i < p.samples.size(); ++i)
        p.samples[i] = static_cast<uint16_t>(std::clamp(pixels.samples[i] * 257 + int(i % 129) - 64, 0, 65535));
    return p;
}

void Encode(const QString& path, const Pixels& pixels, imagecodec::Container container, uint16_t compression,
            int orientation, float quality)
{
    imagecodec::EncodeSettings settings;
    settings.container = container;
    settings.width = pixels.width;
    settings.height = pixels.height;
    settings.bitsPerSample = pixels.bits;
    settings.tiffCompression = compression;
    settings.orientation = orientation;
    settings.jpegQuality = quality;
    auto encoder = imagecodec::ImageEncoder::Create(settings);
    // One packed row without padding, so its size is also the stride given to WriteRows. At 16
    // bits the samples are copied in the machine's own byte order.
    std::vector<uint8_t> row(size_t(pixels.width) * 3 * (pixels.bits / 8));
    for (int y = 0; y < pixels.height; ++y) {
        const uint16_t* in = pixels.samples.data() + size_t(y) * pixels.width * 3;
        if (pixels.bits == 8)
            for (int i = 0; i < pixels.width * 3; ++i)
                row[i] = static_cast<uint8_t>(in[i]);
        else
            std::memcpy(row.data(), in, row.size());
        encoder->WriteRows(row.data(), 1, row.size());
    }
    // The encoder hands over the whole file in memory, so the disk is written once, after the last
    // row.
    const std::vector<uint8_t> bytes = encoder->Finish();
    WriteFile(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

// The image must already exist. The helper files test.icc and, for a JPEG, thumb.jpg stay behind
// in the folder, which matters to a test that lists it.
bool AddMetadata(const QString& path, int orientation, const QString& folder)
{
    const QString icc = QDir(folder).filePath("test.icc");
    WriteFile(icc, TestProfile());
    // Without -overwrite_original exiftool would leave a backup copy beside the image. The form
    // "<=" loads a tag's value from a file.
    QStringList args = {"-q",
                        "-overwrite_original",
                        "-Make=VelostraCam",
                        "-Model=X1",
                        "-Artist=Ada",
                        "-IPTC:Caption-Abstract=Harbour at dawn",
                        "-IPTC:Keywords=coffee",
                        "-XMP-dc:Title=Morning cup",
                        "-ICC_Profile<=" + icc};
    if (path.endsWith(".jpg", Qt::CaseInsensitive)) {
        Pixels thumb;
        thumb.width = thumb.height = 16;
        thumb.samples.assign(16 * 16 * 3, 90);
        const QString thumbPath = QDir(folder).filePath("thumb.jpg");
        Encode(thumbPath, thumb, imagecodec::Container::Jpeg);
        args << "-ThumbnailImage<=" + thumbPath;
    }
    // The # makes exiftool take the number itself instead of a description of the rotation.
    if (orientation > 0)
        args << QStringLiteral("-Orientation#=%1").arg(orientation);
    args << path;
    return !RunTool("exiftool", args).isNull();
}

namespace {

void Put16(QByteArray& bytes, qsizetype at, uint16_t v)
{
    bytes[at] = char(v & 0xFF);
    bytes[at + 1] = char(v >> 8);
}

// The low half goes first: 0x12345678 is stored as 78 56 34 12.
void Put32(QByteArray& bytes, qsizetype at, uint32_t v)
{
    Put16(bytes, at, uint16_t(v & 0xFFFF));
    Put16(bytes, at + 2, uint16_t(v >> 16));
}

// Hands the directory entry of `tag` in the first directory of a little-endian
// classic TIFF to `patch`, and writes the file back; false when there is none.
bool PatchTiffEntry(const QString& path, uint16_t tag,
                    const std::function<void(QByteArray& bytes, qsizetype entry, uint32_t value)>& patch)
{
    QByteArray bytes = ReadFile(path);
    if (bytes.size() < 8 || bytes[0] != 'I' || bytes[1] != 'I')
        return false;
    // The casts to uint8_t stop a byte of 0x80 or more from being sign-extended into the upper
    // bits.
    auto u16 = [&](qsizetype at) { return uint16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8)); };
    auto u32 = [&](qsizetype at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
    const uint32_t ifd = u32(4);
    const uint16_t count = u16(ifd);
    for (uint16_t i = 0; i < count; ++i) {
        // A directory is a 16-bit count followed by entries of 12 bytes. With the directory at 8,
        // entry 2 starts at 8 + 2 + 24 = 34.
        const qsizetype entry = ifd + 2 + qsizetype(i) * 12;
        if (u16(entry) == tag) {
            // The last four bytes of an entry hold either the value itself or the file offset of a
            // longer one, so the patch gets both the entry and that number.
            patch(bytes, entry, u32(entry + 8));
            WriteFile(path, bytes);
            return true;
        }
    }
    return false;
}

} // namespace

bool PatchTiffCompression(const QString& path, uint16_t compression)
{
    return PatchTiffEntry(path, 259, [&](QByteArray& bytes, qsizetype entry, uint32_t) {
        // A single 16-bit value sits inside the entry. The pixel data stays as it was encoded, so
        // the tag may then disagree with it.
        Put16(bytes, entry + 8, compression);
    });
}

bool PatchTiffResolution(const QString& path, uint32_t numerator, uint32_t denominator, uint16_t unit)
{
    // Tags 282 and 283 are the horizontal and vertical resolution. Each is a pair of 32-bit
    // numbers, too long for the entry, so the patch writes at the offset the entry gives. Each
    // call rewrites the file, so a false answer can leave earlier patches in place.
    for (uint16_t tag : {282, 283})
        if (!PatchTiffEntry(path, tag, [&](QByteArray& bytes, qsizetype, uint32_t at) {
                Put32(bytes, at, numerator);
                Put32(bytes, at + 4, denominator);
            }))
            return false;
    return PatchTiffEntry(path, 296, [&](QByteArray& bytes, qsizetype entry, uint32_t) { Put16(bytes, entry + 8, unit); });
}

// As root, fn runs in a forked child, so giving up the rights does not touch the test process.
// Just the text comes back: changes fn makes to captured variables are lost.
std::string AsUnprivileged(const std::function<std::string()>& fn)
{
    if (::geteuid() != 0)
        return fn();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The group must go first, because after setuid the process may no longer change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        // The child leaves through _exit, so exit handlers and static destructors inherited from
        // the test process do not run a second time.
        const std::string text = fn();
        const ssize_t written = ::write(pipeFds[1], text.data(), text.size());
        ::_exit(written == ssize_t(text.size()) ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string text;
    char chunk[512];
    ssize_t n;
    // Reading to the end before waiting avoids a deadlock: a text larger than the pipe's buffer
    // would block the child's write while the parent waited for its exit.
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The text shows the raw wait status, so the child's exit code 3 appears as 768.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed with status " + std::to_string(status);
    return text;
}

}  // namespace imageiotest
