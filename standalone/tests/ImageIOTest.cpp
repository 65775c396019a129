/*
 * Tests ImageIO with real files in a temporary folder: pictures are encoded or patched, read,
 * written back, and then examined by outside tools and libraries, so that an error ImageIO makes
 * in both directions does not cancel itself out. Covered are pixels, orientation, metadata,
 * compression, refusals that must leave the original file untouched, and reads and writes that run
 * alongside a render. A good part of the tests needs exiftool, exiv2 or tiffinfo and skips without
 * them. Failure texts are compared through MessageOf and Failure, and several write tests run both
 * ways listed in WriteWays.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <jpeglib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "standalone/ImageIO.h"
#include "standalone/tests/ImageIOTestSupport.h"

using namespace imageiotest;
using imagecodec::Container;

namespace {

const QString kSample = QStringLiteral(VELOSTRA_SOURCE_DIR "/data/samples/coffee.jpg");  // 600 x 400

// Every metadata item exiv2 sees, key to raw value.
QMap<QString, QString> ExivItems(const QString& path)
{
    QProcess process;
    // -Pkv makes exiv2 print the key and the plain value of each item, without translating values
    // into words. If the tool cannot run, the output is empty and so is the map.
    process.start("exiv2", {"-Pkv", path});
    process.waitForFinished(60000);
    QMap<QString, QString> items;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QString text = QString::fromUtf8(line);
        // The key ends at the first space; padding before the value is trimmed, while spaces
        // inside it stay. Thus "Exif.Image.Make   VelostraCam" splits at 15. Lines without a
        // space, or starting with one, are passed over, and a key that occurs twice keeps its last
        // value.
        const qsizetype gap = text.indexOf(' ');
        if (gap > 0)
            items.insert(text.left(gap), text.mid(gap).trimmed());
    }
    return items;
}

bool HasKeyWithPrefix(const QMap<QString, QString>& items, const QString& prefix)
{
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it.key().startsWith(prefix))
            return true;
    return false;
}

// Turns an expected exception into text that can be compared. An action that does not throw gives
// "no failure", which matches none of the expected messages, so a missing refusal fails the test.
// Exceptions of other types pass through to the test framework.
std::string MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ImageIOException& error) {
        return error.GetMessage().toStdString();
    }
    return "no failure";
}

// Writes as the batch does while it renders: the write begun first, the rows made
// final in uneven steps (one, a third, the same again, all but the last few), then
// finished.
void WriteAsRendered(ImageIO& io, const QString& source, const QString& target, const ParameterMap& parameters,
                     const std::shared_ptr<KLImageBuffer>& image, float quality)
{
    const std::unique_ptr<ImageIO::ResultWrite> write = io.BeginWrite(source, target, parameters, image, quality);
    const int height = image->bounds.Height();
    // The numbers are totals counted from the top, not increments: for 600 rows they are 1, 200,
    // 200 and 595. The repeated 200 announces nothing new, and the last five rows are left for
    // Finish to release.
    for (int rows : {1, height / 3, height / 3, height - 5})
        write->RowsFinished(rows);
    // Without this call the write would be given up when the pointer goes out of scope, and no
    // target file would appear.
    write->Finish();
}

// The two ways a result is written: at once, or begun while it renders.
using WriteWay = std::function<void(ImageIO&, const QString&, const QString&, const std::shared_ptr<KLImageBuffer>&,
                                    float)>;
// The table lets a test run the same checks on both ways and name the failing one in its trace. It
// is built on the first call and kept. Both entries write with an empty parameter map, so tests
// that need parameters call WriteImage themselves.
const std::vector<std::pair<const char*, WriteWay>>& WriteWays()
{
    static const std::vector<std::pair<const char*, WriteWay>> ways = {
        {"plain", [](ImageIO& io, const QString& s, const QString& t, const std::shared_ptr<KLImageBuffer>& image,
                     float q) { io.WriteImage(s, t, ParameterMap(), image, q); }},
        {"as rendered", [](ImageIO& io, const QString& s, const QString& t,
                           const std::shared_ptr<KLImageBuffer>& image,
                           float q) { WriteAsRendered(io, s, t, ParameterMap(), image, q); }},
    };
    return ways;
}

// Takes the expected text from the table ImageIO's exceptions use, so the tests pin which failure
// occurred rather than its wording. The text argument fills in the detail of those messages that
// have one, such as a size or a folder.
std::string Failure(int code, const QString& text = QString())
{
    return ImageIOException::MessageForCode(code, text).toStdString();
}

// Valid only for buffers with two bytes per channel; the cast does not check it. SampleAt makes
// that choice for tests that handle both depths.
uint16_t Sample16(const KLImageBuffer& b, int x, int y, int c)
{
    return reinterpret_cast<const uint16_t*>(b.PixelAddress(x, y))[c];
}

int SampleAt(const KLImageBuffer& b, int x, int y, int c)
{
    return b.bytesPerChannel == 1 ? b.PixelAddress(x, y)[c] : Sample16(b, x, y, c);
}

// Gives every test a folder of its own, since the framework builds a new fixture object per test
// and QTemporaryDir removes the folder with it. Tests can therefore reuse plain names such as
// photo.jpg and compare the exact list of files left behind.
class ImageIOTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on paths in
        // a folder that does not exist.
        ASSERT_TRUE(dir.isValid());
        // Lets the unprivileged runs below reach the files.
        ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    }
    QString Path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // Hidden files are listed too, so a temporary file with a leading dot that a write left behind
    // would be noticed.
    QStringList FilesInFolder() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    // A copy of the sample with EXIF, IPTC, XMP, a thumbnail and the test profile.
    QString MetadataJpeg(const QString& name, int orientation)
    {
        const QString path = Path(name);
        QFile::copy(kSample, path);
        // Gives the copy mode 0640, an unusual one that the round trip test looks for after the
        // file has been replaced. It also makes the copy writable, whatever the mode of the sample
        // was.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        // The null string tells the caller that the metadata could not be added; callers check for
        // it before they use the path.
        if (!AddMetadata(path, orientation, dir.path()))
            return QString();
        // These two helper files would otherwise appear in FilesInFolder and break the exact
        // comparisons of the folder's contents.
        QFile::remove(Path("thumb.jpg"));
        QFile::remove(Path("test.icc"));
        return path;
    }

    QTemporaryDir dir;
};

bool MetadataToolsPresent()
{
    return HaveTool("exiftool") && HaveTool("exiv2") && HaveTool("tiffinfo");
}

}  // namespace

// Follows one JPEG through a read and a write over itself. Orientation 6 makes the 600 x 400
// sample come out as 400 x 600, so the test also sees that size, orientation tag and thumbnail
// agree with the turned pixels afterwards.
TEST_F(ImageIOTest, JpegRoundTripKeepsMetadataAndProfileDropsThumbnailAndUpdatesXmp)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    const QString path = MetadataJpeg("photo.jpg", 6);
    ASSERT_FALSE(path.isEmpty());
    // Makes sure there is a thumbnail to lose; otherwise its absence after the write would prove
    // nothing.
    ASSERT_TRUE(ExivItems(path).contains("Exif.Thumbnail.JPEGInterchangeFormat"));

    ImageIO io;
    io.ReadImage(path);
    ASSERT_TRUE(io.image);
    EXPECT_EQ(io.image->bounds.Width(), 400);  // turned a quarter
    EXPECT_EQ(io.image->bounds.Height(), 600);
    EXPECT_EQ(io.orientation, 1);
    EXPECT_EQ(io.tiffCompression, 0u);
    EXPECT_EQ(io.fileName, "photo.jpg");
    EXPECT_EQ(io.profile, TestProfile());
    EXPECT_EQ(io.profileSize, uint32_t(TestProfile().size()));
    EXPECT_TRUE(io.metadata.contains("Morning cup"));

    ParameterMap parameters;
    parameters.insert(FourCC("SSrr"), 300);
    // Source and target are the same path, so the metadata has to be taken from the old file
    // before the new one replaces it.
    io.WriteImage(path, path, parameters, io.image, 0.9f);

    const QMap<QString, QString> items = ExivItems(path);
    EXPECT_EQ(items.value("Exif.Image.Make"), "VelostraCam");
    EXPECT_EQ(items.value("Exif.Image.Artist"), "Ada");
    EXPECT_EQ(items.value("Exif.Image.Orientation"), "1");
    EXPECT_EQ(items.value("Iptc.Application2.Caption"), "Harbour at dawn");
    EXPECT_EQ(items.value("Iptc.Application2.Keywords"), "coffee");
    EXPECT_EQ(items.value("Xmp.dc.title"), "lang=\"x-default\" Morning cup");
    EXPECT_EQ(items.value("Xmp.xmp.CreatorTool"), "Korvelline Velostra 4");
    EXPECT_EQ(items.value("Xmp.tiff.Orientation"), "1");
    // The resolution is stored as a fraction over 10000: 300 becomes 3000000/10000.
    EXPECT_EQ(items.value("Xmp.tiff.XResolution"), "3000000/10000");
    EXPECT_EQ(items.value("Xmp.tiff.YResolution"), "3000000/10000");
    EXPECT_EQ(items.value("Xmp.tiff.ResolutionUnit"), "2");
    EXPECT_FALSE(HasKeyWithPrefix(items, "Exif.Thumbnail."));
    EXPECT_EQ(RunTool("exiv2", {"-pC", path}), TestProfile());

    // What the rational cannot hold is clamped.
    for (const auto& [asked, written] : {std::pair{QVariant(1e12), "4294967295/10000"}, {QVariant(-3), "0/10000"},
                                         {QVariant("many"), "0/10000"}, {QVariant(72.5), "725000/10000"}}) {
        ImageIO other;
        const QString copy = Path("copy.jpg");
        other.ReadImage(kSample);
        other.WriteImage(kSample, copy, ParameterMap{{FourCC("SSrr"), asked}}, other.image, 0.9f);
        // 72.5 x 10000 gives 725000, while 1e12 x 10000 is far above the largest 32-bit numerator
        // and stops at 4294967295. A negative number and a text that is no number both end as
        // zero.
        EXPECT_EQ(ExivItems(copy).value("Xmp.tiff.XResolution").toStdString(), written)
            << asked.toString().toStdString();
        QFile::remove(copy);
    }

    // Permissions stay, no temporary file is left, and the upright file is not turned again.
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.toLocal8Bit().constData(), &st));
    // The write replaces the file by a new one, which must be given the old one's mode rather than
    // the default for new files.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(FilesInFolder(), QStringList{"photo.jpg"});
    ImageIO again;
    again.ReadImage(path);
    // Were the tag still 6 over pixels already upright, this read would turn them again and give
    // 600 x 400.
    EXPECT_EQ(again.image->bounds.Width(), 400);
    EXPECT_EQ(again.image->bounds.Height(), 600);
}

// Runs uncompressed, LZW and Deflate files through a write over themselves. Since these
// compressions lose nothing, the 16-bit samples must come back exactly, and both tiffinfo and a
// second read must find the compression that was put in.
TEST_F(ImageIOTest, SixteenBitTiffRoundTripKeepsPixelsCompressionAndMetadata)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    const Pixels pixels = To16Bit(DecodeSample(kSample));
    const struct
    {
        uint16_t compression;
        const char* scheme;
    } cases[] = {{1, "None"}, {5, "LZW"}, {8, "AdobeDeflate"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        const QString path = Path(QStringLiteral("scan-%1.tif").arg(c.compression));
        Encode(path, pixels, Container::Tiff, c.compression);
        ASSERT_TRUE(AddMetadata(path, 0, dir.path()));

        ImageIO io;
        io.ReadImage(path);
        ASSERT_EQ(io.image->bytesPerChannel, 2);
        EXPECT_EQ(io.tiffCompression, c.compression);
        EXPECT_EQ(io.profile, TestProfile());
        // The samples are copied before the write, to be compared with those of the second read.
        // Copying row by row leaves out whatever padding rowBytes adds; a row has three samples of
        // two bytes, so width x 6 bytes.
        std::vector<uint16_t> read(size_t(pixels.width) * pixels.height * 3);
        for (int y = 0; y < pixels.height; ++y)
            std::memcpy(read.data() + size_t(y) * pixels.width * 3, io.image->PixelAddress(0, y), size_t(pixels.width) * 6);

        io.WriteImage(path, path, ParameterMap(), io.image, 1.0f);

        const QString info = QString::fromUtf8(RunTool("tiffinfo", {path}));
        EXPECT_TRUE(info.contains("Bits/Sample: 16")) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("Compression Scheme: %1").arg(c.scheme))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("ICC Profile: <present>, %1 bytes").arg(TestProfile().size())))
            << info.toStdString();
        const QMap<QString, QString> items = ExivItems(path);
        EXPECT_EQ(items.value("Exif.Image.Make"), "VelostraCam");
        EXPECT_EQ(items.value("Exif.Image.ImageWidth"), "600");
        EXPECT_EQ(items.value("Iptc.Application2.Caption"), "Harbour at dawn");
        EXPECT_EQ(items.value("Xmp.dc.title"), "lang=\"x-default\" Morning cup");
        EXPECT_EQ(items.value("Xmp.xmp.CreatorTool"), "Korvelline Velostra 4");

        ImageIO again;
        again.ReadImage(path);
        EXPECT_EQ(again.tiffCompression, c.compression);
        bool same = true;
        // The loop stops at the first differing row, and a single flag is checked at the end, so a
        // broken round trip gives one failure instead of 400.
        for (int y = 0; y < pixels.height && same; ++y)
            same = std::memcmp(read.data() + size_t(y) * pixels.width * 3, again.image->PixelAddress(0, y),
                               size_t(pixels.width) * 6) == 0;
        EXPECT_TRUE(same) << "16-bit samples changed in a round trip";
    }
}

// The engine's 16-bit range ends at 32768, the file's at 65535. A sample v is read as (v x 32768 +
// 32768) / 65535, so 40000 becomes 20000 and 65534 already becomes 32768. For 65535 the dividend
// is 2147483648, one more than a signed 32-bit integer holds, which is why the top values are
// among the samples.
TEST_F(ImageIOTest, SixteenBitSamplesScaleToTheEngineRangeWithoutOverflow)
{
    Pixels p;
    p.width = 2;
    p.height = 1;
    p.bits = 16;
    p.samples = {0, 1, 32767, 65534, 65535, 40000};
    Encode(Path("edge.tif"), p, Container::Tiff);
    ImageIO io;
    io.ReadImage(Path("edge.tif"));
    const KLImageBuffer& b = *io.image;
    const uint16_t expected[] = {0, 1, 16384, 32768, 32768, 20000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Sample16(b, i / 3, 0, i % 3), expected[i]) << i;

    // And back: 32768 is white in both files, 16384 is the middle.
    auto out = std::make_shared<KLImageBuffer>(KLRect(0, 0, 2, 1), 2, 3);
    const uint16_t engine[] = {32768, 16384, 0, 32768, 16384, 0};
    for (int i = 0; i < 6; ++i)
        reinterpret_cast<uint16_t*>(out->PixelAddress(i / 3, 0))[i % 3] = engine[i];
    io.WriteImage(Path("edge.tif"), Path("out.tif"), ParameterMap(), out, 1.0f);
    const Pixels tiff = DecodeSample(Path("out.tif"));
    // On the way back 16384 is 16384 x 65535 / 32768 = 32767.5, which is rounded up to 32768.
    EXPECT_EQ(tiff.samples, (std::vector<uint16_t>{65535, 32768, 0, 65535, 32768, 0}));
    io.WriteImage(Path("edge.tif"), Path("out.jpg"), ParameterMap(), out, 1.0f);
    const Pixels jpeg = DecodeSample(Path("out.jpg"));
    // JPEG is lossy even at full quality, so its samples are allowed two steps. The middle, 16384,
    // lies at 127.5 on the 8-bit scale.
    EXPECT_NEAR(jpeg.samples[0], 255, 2);
    EXPECT_NEAR(jpeg.samples[1], 128, 2);
}

TEST_F(ImageIOTest, OrientationsTurnUprightAndAreWrittenAsOne)
{
    // Each pixel holds its own coordinates, so any misplaced pixel shows.
    Pixels source;
    // Width and height differ, so a quarter turn that forgets to swap them fails on the size
    // already.
    source.width = 5;
    source.height = 3;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            source.samples.insert(source.samples.end(), {uint16_t(10 * x), uint16_t(10 * y), 7});
    const struct
    {
        int orientation;
        int bits;
    } cases[] = {{3, 8}, {6, 8}, {8, 8}, {3, 16}, {6, 16}, {8, 16}, {2, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << ", " << c.bits << " bit");
        Pixels p = source;
        p.bits = c.bits;
        if (c.bits == 16)
            for (auto& v : p.samples)
                v = uint16_t(v * 2);  // 2v read as (2v x 32768 + 32768) / 65535 = v for small v
        // The files are written uncompressed, so the coordinates stored in the samples survive
        // exactly.
        Encode(Path("o.tif"), p, Container::Tiff, 1, c.orientation);
        ImageIO io;
        io.ReadImage(Path("o.tif"));
        const KLImageBuffer& b = *io.image;
        const int w = source.width, h = source.height;
        const bool quarter = c.orientation == 6 || c.orientation == 8;
        ASSERT_EQ(b.bounds.Width(), quarter ? h : w);
        ASSERT_EQ(b.bounds.Height(), quarter ? w : h);
        // Orientation 2 is a mirror image, not a turn. Such a picture keeps its pixels as stored
        // and its tag stays 2, while the turned ones report 1 from here on.
        EXPECT_EQ(io.orientation, c.orientation == 2 ? 2 : 1);
        for (int y = 0; y < b.bounds.Height(); ++y)
            for (int x = 0; x < b.bounds.Width(); ++x) {
                // For each pixel of the upright picture this finds the stored pixel it must have
                // come from. With orientation 6 the upright top left, (0, 0), comes from (0, 2),
                // the stored bottom left; with 8 it comes from (4, 0), the stored top right; with
                // 3 from (4, 2), the opposite corner.
                int sx = x, sy = y;
                if (c.orientation == 3) {
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                } else if (c.orientation == 6) {
                    sx = y;
                    sy = h - 1 - x;
                } else if (c.orientation == 8) {
                    sx = w - 1 - y;
                    sy = x;
                }
                // Red holds ten times the stored column and green ten times the stored row, so a
                // failure tells directly which pixel landed here. The assertion is fatal, as one
                // misplaced pixel usually means many.
                ASSERT_EQ(SampleAt(b, x, y, 0), 10 * sx) << x << "," << y;
                ASSERT_EQ(SampleAt(b, x, y, 1), 10 * sy) << x << "," << y;
            }
        io.WriteImage(Path("o.tif"), Path("o.tif"), ParameterMap(), io.image, 1.0f);
        ImageIO again;
        again.ReadImage(Path("o.tif"));
        // A second read of the written file must not turn it once more, so the width has to stay
        // that of the first read.
        EXPECT_EQ(again.image->bounds.Width(), b.bounds.Width());
        if (HaveTool("exiv2")) {
            EXPECT_EQ(ExivItems(Path("o.tif")).value("Exif.Image.Orientation"), c.orientation == 2 ? "2" : "1");
        }
    }
}

// Uses one ImageIO for several files on purpose. The file rich in metadata is read first, so
// anything a later read fails to reset, such as the profile, the XMP or the TIFF compression,
// would still be there to be found.
TEST_F(ImageIOTest, NothingOfOneFileLeaksIntoTheNext)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    const QString rich = MetadataJpeg("rich.jpg", 6);
    ASSERT_FALSE(rich.isEmpty());
    Encode(Path("plain.tif"), To16Bit(DecodeSample(kSample)), Container::Tiff, 5);
    QFile::copy(QStringLiteral(VELOSTRA_SOURCE_DIR "/data/samples/chelsea.jpg"), Path("plain.jpg"));

    ImageIO io;
    io.ReadImage(rich);
    // Confirms that the first read did fill these fields, without which the checks for emptiness
    // below would hold trivially.
    ASSERT_GT(io.profileSize, 0u);
    ASSERT_FALSE(io.metadata.isEmpty());
    io.ReadImage(Path("plain.tif"));
    EXPECT_EQ(io.profileSize, 0u);
    EXPECT_TRUE(io.profile.isEmpty());
    EXPECT_TRUE(io.metadata.isEmpty());
    EXPECT_EQ(io.orientation, 1);
    EXPECT_EQ(io.tiffCompression, 5u);
    EXPECT_EQ(io.fileName, "plain.tif");
    io.ReadImage(Path("plain.jpg"));
    EXPECT_EQ(io.tiffCompression, 0u);
    EXPECT_EQ(io.image->bounds.Width(), 451);

    // A write after the plain read must not carry the first file's profile.
    io.WriteImage(Path("plain.jpg"), Path("plain.jpg"), ParameterMap(), io.image, 0.9f);
    // Asks the written file itself, since a profile could also be carried over inside the writer
    // while the public fields look empty.
    EXPECT_TRUE(RunTool("exiv2", {"-pC", Path("plain.jpg")}).isEmpty());
}

TEST_F(ImageIOTest, TheNextPictureOfTheSameSizeTakesTheLastOnesMemoryOnlyWhenNothingHoldsIt)
{
    // Two lossless pictures of one size, each sample different.
    Pixels a = DecodeSample(kSample), b = a;
    for (size_t i = 0; i < b.samples.size(); ++i)
        b.samples[i] = uint16_t(255 - b.samples[i]);
    Encode(Path("a.tif"), a, Container::Tiff, 5);
    Encode(Path("b.tif"), b, Container::Tiff, 5);
    // Collects the samples of an 8-bit buffer without the row padding, in the order the Pixels
    // struct uses. The result is a copy and stays valid when the buffer is filled again.
    const auto samplesOf = [](const KLImageBuffer& image) {
        std::vector<uint16_t> out;
        for (int y = 0; y < image.bounds.Height(); ++y)
            for (int i = 0; i < image.bounds.Width() * 3; ++i)
                out.push_back(image.data[ptrdiff_t(y) * image.rowBytes + i]);
        return out;
    };

    ImageIO io;
    io.ReadImage(Path("a.tif"));
    // A weak pointer watches the buffer without counting as a holder. If the second read had
    // dropped it and allocated another, lock would give null, even if the new one sat at the same
    // address.
    const std::weak_ptr<KLImageBuffer> first = io.image;
    io.ReadImage(Path("b.tif"));
    EXPECT_EQ(first.lock(), io.image) << "nothing held the first picture";
    EXPECT_EQ(samplesOf(*io.image), b.samples);

    // A holder keeps its picture: the next read gets memory of its own.
    const std::shared_ptr<KLImageBuffer> held = io.image;
    io.ReadImage(Path("a.tif"));
    EXPECT_NE(io.image, held);
    EXPECT_EQ(samplesOf(*held), b.samples);
    EXPECT_EQ(samplesOf(*io.image), a.samples);

    // A read that fails leaves no picture, as before.
    EXPECT_THROW(io.ReadImage(Path("missing.tif")), ImageIOException);
    // A caller that goes on after the exception finds no picture, rather than the one of the file
    // before.
    EXPECT_EQ(io.image, nullptr);
}

TEST_F(ImageIOTest, WritingWithoutItsSourceKeepsTheHeldXmp)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    const QString rich = MetadataJpeg("gone.jpg", 0);
    ASSERT_FALSE(rich.isEmpty());
    ImageIO io;
    io.ReadImage(rich);
    // With the source gone, the writer has no file to copy EXIF from; what remains is the XMP that
    // the read kept in memory. That is why the title survives below while the camera make does
    // not.
    QFile::remove(rich);
    // The target's suffix is in capitals and in its long form, and must still be recognised as
    // JPEG.
    io.WriteImage(rich, Path("new.JPEG"), ParameterMap(), io.image, 0.8f);
    const QMap<QString, QString> items = ExivItems(Path("new.JPEG"));
    EXPECT_EQ(items.value("Xmp.dc.title"), "lang=\"x-default\" Morning cup");
    EXPECT_FALSE(items.contains("Exif.Image.Make"));
    EXPECT_EQ(io.pixelFormat, imagecodec::PixelFormat::Rgb24);
}

namespace {

void WriteJpegWithColourSpace(const QString& path, J_COLOR_SPACE space, int components)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
    jpeg_stdio_dest(&info, file);
    info.image_width = 16;
    info.image_height = 8;
    info.input_components = components;
    // The number of components and the colour space must be set before jpeg_set_defaults, which
    // derives the file's own colour space from them. Here that yields a CMYK or a grey file
    // instead of the usual three channels.
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(16 * components, 100);
    JSAMPROW rows[1] = {row.data()};
    // The same row of constant samples is written for every line until the library has counted all
    // eight. A row takes 16 x components bytes, which is 64 for CMYK.
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows, 1);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // libjpeg does not close the stream it was given, and the last bytes may still be in its
    // buffer, so it is closed here before the file is read.
    std::fclose(file);
}

}  // namespace

namespace {

// A TIFF of 16-bit samples of the given sample format (1 unsigned, 2 signed, 3 float).
void WriteTiffWithSampleFormat(const QString& path, uint16_t bits, uint16_t format)
{
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    // A fatal assertion inside a helper only leaves the helper; the calling test goes on and then
    // fails on the file that is missing.
    ASSERT_TRUE(tiff);
    const uint32_t width = 8, height = 4;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    // The bytes of one row: 8 pixels of 3 samples make 48 bytes at 16 bits and 24 at 8 bits. What
    // the samples hold does not matter, since the file is to be refused for its sample format.
    std::vector<uint8_t> row(width * 3 * bits / 8, 0x3c);
    for (uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(tiff, row.data(), y, 0);
    TIFFClose(tiff);
}

// An LZW TIFF of 16-bit RGB that claims this size, with one strip of a few bytes.
void WriteTiffClaiming(const QString& path, uint32_t width, uint32_t height)
{
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    ASSERT_TRUE(tiff);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // With as many rows to a strip as the picture has, the whole claimed picture is one strip, and
    // the single raw strip below completes the file's structure.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    const uint8_t code[] = {0x80, 0x00};
    // A raw strip goes into the file as given, past the encoder, so libtiff does not ask for the
    // pixels the header promises. The file stays tiny whatever size it claims.
    TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(code), 2);
    TIFFClose(tiff);
}

// A JPEG header alone (SOI, quantisation and Huffman tables, SOF0 with the given size,
// SOS), followed by a few bytes of scan and the end marker.
QByteArray JpegHeaderClaiming(const QByteArray& sample, int width, int height)
{
    QByteArray bytes = sample;
    // The frame header starts with its marker, two bytes of length and one of precision; height
    // follows at offset 5 and width at 7, both high byte first. A size of 65500 is stored as 0xFF
    // 0xDC.
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    const qsizetype sos = bytes.indexOf(QByteArray("\xFF\xDA", 2));
    // The length stored in the scan header counts its own two bytes but not the marker before it,
    // hence the extra 2 in the cut below. After the header, 64 bytes of real scan data remain.
    const int sosLength = (uint8_t(bytes[sos + 2]) << 8) | uint8_t(bytes[sos + 3]);
    return bytes.left(sos + 2 + sosLength + 64) + QByteArray("\xFF\xD9", 2);
}

}  // namespace

// Each case makes one bad file, expects the message of one failure code and checks that reading
// did not alter the file. The cases tell apart damage, unsupported content, a wrong suffix and a
// file that is missing or empty, which must not be reported as one another.
TEST_F(ImageIOTest, BadFilesFailWithTheirMessageAndStayAsTheyWere)
{
    const QByteArray sample = ReadFile(kSample);
    const qsizetype scan = sample.indexOf(QByteArray("\xFF\xDA", 2));
    // The damaged case aims at the middle of the scan, so the start of the scan must have been
    // found.
    ASSERT_GT(scan, 0);
    // Suffix and contents are both judged: JPEG bytes under a .png name fail with code 0, while
    // PNG bytes under a .jpg name fail with code 9. In the wide TIFF one row would take 400000000
    // x 6 = 2.4 billion bytes, more than a signed 32-bit count can express.
    const struct
    {
        const char* name;
        std::function<void(const QString&)> make;
        std::string expected;
    } cases[] = {
        {"truncated.jpg", [&](const QString& p) { WriteFile(p, sample.left(sample.size() / 2)); }, Failure(3)},
        // Cut short with its end marker kept: libjpeg only warns and fills with grey.
        {"cut.jpg",
         [&](const QString& p) { WriteFile(p, sample.left(sample.size() / 2) + QByteArray("\xFF\xD9", 2)); },
         Failure(3)},
        // Damaged in the middle of the scan.
        {"damaged.jpg",
         [&](const QString& p) {
             QByteArray bytes = sample;
             // The damage begins halfway between the scan header and the end of the file, so the
             // headers and the upper rows are still good and the fault appears only during
             // decoding. The bytes run down from 0xFF to 0xF0 over and over, which puts pairs like
             // 0xFF 0xFE inside the scan data, where they look like markers.
             const qsizetype middle = scan + (sample.size() - scan) / 2;
             for (qsizetype i = middle; i < middle + 64; ++i)
                 bytes[i] = char(0xFF - (i & 0x0F));
             WriteFile(p, bytes);
         },
         Failure(3)},
        {"cmyk.jpg", [](const QString& p) { WriteJpegWithColourSpace(p, JCS_CMYK, 4); }, Failure(4)},
        {"grey.jpg", [](const QString& p) { WriteJpegWithColourSpace(p, JCS_GRAYSCALE, 1); }, Failure(4)},
        {"jpeg2000.tif",
         [&](const QString& p) {
             Encode(p, DecodeSample(kSample), Container::Tiff, 1);
             // The file is encoded normally and then only labelled as JPEG 2000, because no
             // encoder for it is assumed to be there. The next assertion makes sure this libtiff
             // has no decoder for it either, as otherwise the expected failure would be a
             // different one.
             ASSERT_TRUE(PatchTiffCompression(p, COMPRESSION_JP2000));
             ASSERT_FALSE(TIFFIsCODECConfigured(COMPRESSION_JP2000));
         },
         Failure(6)},
        {"half.tif", [](const QString& p) { WriteTiffWithSampleFormat(p, 16, SAMPLEFORMAT_IEEEFP); }, Failure(0)},
        {"signed16.tif", [](const QString& p) { WriteTiffWithSampleFormat(p, 16, SAMPLEFORMAT_INT); }, Failure(0)},
        {"signed8.tif", [](const QString& p) { WriteTiffWithSampleFormat(p, 8, SAMPLEFORMAT_INT); }, Failure(0)},
        // Rows longer than any buffer can address: the header is damaged.
        {"wide.tif", [](const QString& p) { WriteTiffClaiming(p, 400000000, 1); }, Failure(3)},
        {"picture.png", [&](const QString& p) { WriteFile(p, sample); }, Failure(0)},
        {"png-named.jpg", [&](const QString& p) { WriteFile(p, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)); },
         Failure(9)},
        {"noise.jpg", [&](const QString& p) { WriteFile(p, "not a picture"); }, Failure(9)},
        {"missing.tif", [](const QString&) {}, Failure(11)},
        // An empty file may still be being written: it gets two seconds to fill.
        {"empty.jpg", [](const QString& p) { WriteFile(p, QByteArray()); }, Failure(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(c.name);
        c.make(path);
        const QByteArray before = ReadFile(path);
        ImageIO io;
        // A new ImageIO for each case, so no state of an earlier failure plays a part in the
        // message.
        EXPECT_EQ(MessageOf([&] { io.ReadImage(path); }), c.expected);
        EXPECT_EQ(ReadFile(path), before);
    }
}

// A size the machine cannot hold is refused from the header, by its size, before its
// pixels are had: the picture, its upright copy and the render's result would each take
// width x height x 3 samples. The file stays as it was.
TEST_F(ImageIOTest, ASizeTheMachineCannotHoldIsRefusedFromTheHeader)
{
    // The machine's whole memory, not the part now free, so whether a case runs does not depend on
    // what else is running.
    const uint64_t physical = uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGE_SIZE));
    const struct
    {
        const char* name;
        std::function<void(const QString&)> make;
        uint64_t bytes; // of each of the three buffers
        std::string expected;
    } cases[] = {
        // 880 bytes that claim 65500 x 65500 pixels: 12 GB of samples, three times that
        // for the render.
        {"huge.jpg", [](const QString& p) { WriteFile(p, JpegHeaderClaiming(ReadFile(kSample), 65500, 65500)); },
         uint64_t(65500) * 65500 * 3, Failure(12, "65500 x 65500")},
        // A few hundred bytes of 16-bit TIFF that claim 200000 x 200000 pixels.
        {"huge.tif", [](const QString& p) { WriteTiffClaiming(p, 200000, 200000); }, uint64_t(200000) * 200000 * 6,
         Failure(12, "200000 x 200000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The JPEG case needs 65500 x 65500 x 3 = 12.9 billion bytes for each buffer, 38.6 billion
        // for the three; the TIFF case needs 720 billion. On a machine with that much memory the
        // refusal would not come, so the case is left out there.
        if (physical >= c.bytes * 3)
            continue; // a machine that could render it
        const QString path = Path(c.name);
        c.make(path);
        const QByteArray before = ReadFile(path);
        ImageIO io;
        EXPECT_EQ(MessageOf([&] { io.ReadImage(path); }), c.expected);
        EXPECT_FALSE(io.image);
        EXPECT_EQ(ReadFile(path), before);
    }
    // The comparisons above take the expected text from the same function as the exception, so the
    // wording is pinned here once as a literal, with the size filled in.
    EXPECT_EQ(Failure(12, "65500 x 65500"), "The image is too large: 65500 x 65500 pixels.");
}

// A result is first written beside its target and then takes its place, which needs a folder that
// can be written to. Both ways of writing have to notice this and name the folder.
TEST_F(ImageIOTest, ReadOnlyFolderLeavesTheOriginalUntouched)
{
    const QString folder = Path("readonly");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + "/photo.jpg";
    QFile::copy(kSample, path);
    ::chmod(path.toLocal8Bit().constData(), 0666);
    // The file itself was made writable by anyone, so the refusal can come from the folder alone.
    // The folder gets its write permission back at the end, without which the temporary folder
    // could not be cleared by an ordinary user.
    ASSERT_EQ(0, ::chmod(folder.toLocal8Bit().constData(), 0555));
    for (const auto& [way, write] : WriteWays()) {
        SCOPED_TRACE(way);
        // Root may write into any folder whatever its mode, so the attempt is made as an ordinary
        // user. The write function is captured by an explicit initialiser, since a name from a
        // structured binding cannot be captured by default before C++20.
        const std::string message = AsUnprivileged([&, &write = write] {
            ImageIO io;
            return MessageOf([&] {
                io.ReadImage(path);
                write(io, path, path, io.image, 0.9f);
            });
        });
        EXPECT_EQ(message, Failure(7, "The folder " + folder + " is read-only."));
        EXPECT_EQ(ReadFile(path), ReadFile(kSample));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"photo.jpg"});
    }
    ::chmod(folder.toLocal8Bit().constData(), 0755);
}

// Checks that a write which runs out of space reports the full disk, keeps the original and
// removes its own half-written file. Mounting needs privileges, so the test skips where they are
// lacking.
TEST_F(ImageIOTest, FullDiskLeavesTheOriginalUntouched)
{
    // A small file system of its own, filled nearly to the brim. A TIFF is written to
    // disk while its strips are compressed, so the disk fills up halfway through.
    const QString mountPoint = Path("small");
    ASSERT_TRUE(QDir().mkdir(mountPoint));
    if (::mount("tmpfs", mountPoint.toLocal8Bit().constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Unmounts when the test ends, also when a fatal assertion leaves it early. As a local object
    // it goes before the fixture's temporary folder, which could not be removed while something is
    // mounted in it.
    struct Unmount
    {
        QString point;
        ~Unmount() { ::umount(point.toLocal8Bit().constData()); }
    } unmount{mountPoint};

    for (const QString name : {"photo.jpg", "scan.tif"}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = mountPoint + "/" + name;
        if (name.endsWith(".jpg"))
            QFile::copy(kSample, path);
        else
            Encode(path, To16Bit(DecodeSample(kSample)), Container::Tiff, 5);
        // Read before the disk is filled, so the comparison rests on the file as it was while
        // there was still room.
        const QByteArray original = ReadFile(path);
        {
            QFile filler(mountPoint + "/filler");
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            // Writes blocks until one no longer fits. QFile buffers its output, so without the
            // flush a write could be reported as done although the disk had already refused it.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        // Gives 16 KiB back, enough to create and begin a temporary file but not to hold the
        // picture. The failure therefore comes in the middle of writing and not at opening.
        QFile::resize(mountPoint + "/filler", QFileInfo(mountPoint + "/filler").size() - 16 * 1024);

        for (const auto& [way, write] : WriteWays()) {
            SCOPED_TRACE(way);
            ImageIO io;
            io.ReadImage(path);
            EXPECT_EQ(MessageOf([&, &write = write] { write(io, path, path, io.image, 1.0f); }),
                      Failure(7, "The disk is full."));
            EXPECT_EQ(ReadFile(path), original);
            QStringList files = QDir(mountPoint).entryList(QDir::Files);
            files.sort();
            // The exact list would reveal a partial file left behind. It also matters for the
            // second way, which would otherwise start with less space than the first.
            EXPECT_EQ(files, (QStringList{"filler", name}));
        }
        QFile::remove(path);
        // Frees the space again, as the next picture has to be created on the same small file
        // system.
        QFile::remove(mountPoint + "/filler");
    }
}

TEST_F(ImageIOTest, UnknownTargetSuffixFailsBeforeAnythingIsWritten)
{
    ImageIO io;
    io.ReadImage(kSample);
    EXPECT_EQ(MessageOf([&] { io.WriteImage(kSample, Path("out.bmp"), ParameterMap(), io.image, 0.9f); }), Failure(0));
    // The sample lies outside the test folder, so the folder is empty unless the refused write had
    // already created something.
    EXPECT_TRUE(FilesInFolder().isEmpty());
}

namespace {

// A property given twice, as some photo managers write it: no XMP parser accepts it.
const QByteArray kUnparsableXmp =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>"
    "<photoshop:City>Lisbon</photoshop:City><photoshop:City>Lisbon</photoshop:City>"
    "<tiff:Orientation>6</tiff:Orientation>"
    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// The JPEG with its XMP packet replaced by `packet`, stored as it is.
void PutRawXmp(const QString& path, const QByteArray& packet)
{
    // The packet already there is removed first, so the file ends up with the one inserted below.
    // RunTool's null answer means the tool failed, while an empty one may simply mean that it
    // printed nothing.
    ASSERT_FALSE(RunTool("exiftool", {"-q", "-overwrite_original", "-XMP:all=", path}).isNull());
    // The segment's signature ends with a zero byte, which belongs to it and is added explicitly
    // because the string literal's own terminator is not copied.
    QByteArray segment = QByteArray("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
    const int length = int(segment.size()) + 2;
    // Each prepend goes in front of the one before, so the calls stand in reverse: the file reads
    // 0xFF, 0xE1, the high byte of the length, then the low byte. The length includes its own two
    // bytes.
    segment.prepend(char(length & 0xFF)).prepend(char(length >> 8)).prepend(char(0xE1)).prepend(char(0xFF));
    QByteArray file = ReadFile(path);
    // Offset 2 is directly behind the two-byte start marker, which must stay first in the file.
    file.insert(2, segment);
    WriteFile(path, file);
}

}  // namespace

TEST_F(ImageIOTest, XmpThatCannotBeParsedTravelsUnchangedWithTheOtherBlocks)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    // Turned upright, the picture must also be tagged upright, or every later render
    // turns it another quarter; the packet itself is not ours to mend.
    for (int orientation : {0, 6, 8}) {
        SCOPED_TRACE(orientation);
        const QString path = MetadataJpeg("broken.jpg", orientation);
        ASSERT_FALSE(path.isEmpty());
        PutRawXmp(path, kUnparsableXmp);

        ImageIO io;
        io.ReadImage(path);
        // The tag in the EXIF must change while the XMP stays byte for byte as it is, although
        // that packet still says 6. The writer has to handle the blocks separately instead of
        // giving up on them together.
        io.WriteImage(path, path, ParameterMap(), io.image, 0.9f);
        EXPECT_EQ(RunTool("exiv2", {"-pX", path}).trimmed(), kUnparsableXmp);
        const QMap<QString, QString> items = ExivItems(path);
        EXPECT_EQ(items.value("Exif.Image.Make"), "VelostraCam");
        EXPECT_EQ(items.value("Exif.Image.Orientation"), "1");
        EXPECT_EQ(items.value("Iptc.Application2.Caption"), "Harbour at dawn");
        EXPECT_EQ(RunTool("exiv2", {"-pC", path}), TestProfile());
        // One warning in total: the packet is named as kept, and the other blocks cause no
        // complaint.
        EXPECT_EQ(io.warnings, QStringList{"its XMP packet cannot be parsed; it is kept as it is"});
        ImageIO again;
        again.ReadImage(path);
        // Orientations 6 and 8 leave the picture 400 wide and upright; 0 leaves it at 600. Reading
        // the written file again shows that no further turn is made.
        EXPECT_EQ(again.image->bounds.Width(), orientation ? 400 : 600);
        // QFile::copy does not overwrite, so the file has to go before MetadataJpeg makes the next
        // one under the same name.
        QFile::remove(path);
    }
}

TEST_F(ImageIOTest, UprightTiffKeepsAnXmpPacketThatCannotBeParsed)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    const QString path = Path("scan.tif");
    Encode(path, DecodeSample(kSample), Container::Tiff, 5, 6);
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "r+");
    ASSERT_TRUE(tiff);
    ASSERT_TRUE(TIFFSetField(tiff, TIFFTAG_XMLPACKET, uint32_t(kUnparsableXmp.size()), kUnparsableXmp.constData()));
    // The packet is set on a file that already has its directory, so the directory has to be
    // written anew before closing.
    ASSERT_TRUE(TIFFRewriteDirectory(tiff));
    TIFFClose(tiff);

    // Checks the preparation: the packet really is in the file and exiv2 hands it out unchanged.
    // Otherwise a loss while preparing would look like one made by the writer.
    ASSERT_EQ(RunTool("exiv2", {"-pX", path}).trimmed().toStdString(), kUnparsableXmp.toStdString());
    ImageIO io;
    io.ReadImage(path);
    ASSERT_EQ(io.image->bounds.Width(), 400);
    ASSERT_EQ(io.metadata.toStdString(), kUnparsableXmp.toStdString());
    io.WriteImage(path, path, ParameterMap(), io.image, 0.9f);
    EXPECT_EQ(RunTool("exiv2", {"-pX", path}).trimmed().toStdString(), kUnparsableXmp.toStdString());
    EXPECT_EQ(ExivItems(path).value("Exif.Image.Orientation"), "1");
    ImageIO again;
    again.ReadImage(path);
    EXPECT_EQ(again.image->bounds.Width(), 400);
}

TEST_F(ImageIOTest, ABrokenExifBlockCostsTheExifOnly)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    const QString path = MetadataJpeg("card.jpg", 0);
    ASSERT_FALSE(path.isEmpty());
    // The EXIF's first directory points far outside the file: exiv2 refuses the file.
    QByteArray file = ReadFile(path);
    // Six bytes of signature come before the EXIF's own header. If the signature is not found,
    // indexOf gives -1 and the sum is 5, which the next assertion catches.
    const qsizetype tiffHeader = file.indexOf(QByteArray("Exif\0\0", 6)) + 6;
    ASSERT_GT(tiffHeader, 6);
    ASSERT_EQ(file.mid(tiffHeader, 2), "MM");
    // The header begins with "MM", so its numbers have the high byte first. Its bytes 4 to 7 hold
    // the offset of the first directory, which now becomes 0x7FFFFF00, about two billion.
    file.replace(tiffHeader + 4, 4, QByteArray("\x7f\xff\xff\x00", 4));
    WriteFile(path, file);
    // Shows that exiv2 as a whole refuses this file, so the writer cannot get the other blocks by
    // simply asking for everything at once.
    ASSERT_TRUE(RunTool("exiv2", {"-pa", path}).isNull());

    ImageIO io;
    io.ReadImage(path);
    io.WriteImage(path, path, ParameterMap(), io.image, 0.9f);
    const QMap<QString, QString> items = ExivItems(path);
    EXPECT_EQ(items.value("Iptc.Application2.Caption"), "Harbour at dawn");
    EXPECT_EQ(items.value("Iptc.Application2.Keywords"), "coffee");
    EXPECT_TRUE(items.value("Xmp.dc.title").contains("Morning cup")) << items.value("Xmp.dc.title").toStdString();
    EXPECT_EQ(RunTool("exiv2", {"-pC", path}), TestProfile());
    // Fatal, because the next line reads the first warning and there has to be one.
    ASSERT_EQ(io.warnings.size(), 1);
    EXPECT_TRUE(io.warnings[0].startsWith("its EXIF block cannot be read")) << io.warnings[0].toStdString();
}

// A JPEG named .tif and a TIFF named .jpg are written over themselves. The name must not change
// the format, or a render would turn a lossless file into a lossy one behind the user's back, or
// the other way round.
TEST_F(ImageIOTest, FormatComesFromTheContentsAndIsKeptOnWriting)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    const QString jpeg = MetadataJpeg("source.jpg", 0);
    ASSERT_FALSE(jpeg.isEmpty());
    const QString tiff = Path("source.tif");
    Encode(tiff, DecodeSample(kSample), Container::Tiff, 8);
    ASSERT_TRUE(AddMetadata(tiff, 0, dir.path()));
    const struct
    {
        QString source, misnamed;
        Container container;
    } cases[] = {{jpeg, Path("camera.tif"), Container::Jpeg}, {tiff, Path("scan.jpg"), Container::Tiff}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.misnamed.toStdString());
        ASSERT_TRUE(QFile::copy(c.source, c.misnamed));
        ImageIO io;
        io.ReadImage(c.misnamed);
        io.WriteImage(c.misnamed, c.misnamed, ParameterMap(), io.image, 0.9f);
        // Looks at the written file's contents, as its name says the opposite on purpose.
        EXPECT_EQ(imagecodec::DetectContainer(c.misnamed.toStdString()), c.container);
        const QMap<QString, QString> items = ExivItems(c.misnamed);
        EXPECT_EQ(items.value("Exif.Image.Make"), "VelostraCam");
        EXPECT_EQ(items.value("Iptc.Application2.Caption"), "Harbour at dawn");
        ImageIO again;
        again.ReadImage(c.misnamed);
        EXPECT_EQ(again.image->bounds.Width(), 600);
    }
}

TEST_F(ImageIOTest, ReadOnlyFileIsNotReplaced)
{
    // A folder anyone may write to, so only the file's own permission can refuse.
    const QString folder = Path("open");
    ASSERT_TRUE(QDir().mkdir(folder));
    // Set by chmod after creation because mkdir's permissions pass through the process's umask,
    // which would take away the write permission of others.
    ASSERT_EQ(0, ::chmod(folder.toLocal8Bit().constData(), 0777));
    const QString path = folder + "/kept.jpg";
    QFile::copy(kSample, path);
    ASSERT_EQ(0, ::chmod(path.toLocal8Bit().constData(), 0444));
    // Reading is permitted by mode 0444, so the exception comes from the write. The same lambda is
    // used for the present user and for an unprivileged one, each time with an ImageIO of its own.
    auto writeOver = [&] {
        ImageIO io;
        return MessageOf([&] {
            io.ReadImage(path);
            io.WriteImage(path, path, ParameterMap(), io.image, 0.9f);
        });
    };
    // Refused alike for an ordinary user and for root, whom the file system would let
    // write anything.
    for (const std::string& message : {writeOver(), AsUnprivileged(writeOver)}) {
        EXPECT_EQ(message, Failure(7, "The file " + path + " is read-only."));
        // Root could have replaced the file in spite of its mode, so the contents are compared as
        // well as the message.
        EXPECT_EQ(ReadFile(path), ReadFile(kSample));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"kept.jpg"});
    }
}

TEST_F(ImageIOTest, ResultCompressionFollowsTheSource)
{
    const Pixels pixels = DecodeSample(kSample);
    Encode(Path("none.tif"), pixels, Container::Tiff, 1);
    Encode(Path("lzw.tif"), pixels, Container::Tiff, 5);
    Encode(Path("deflate.tif"), pixels, Container::Tiff, 8);
    QFile::copy(kSample, Path("photo.jpg"));
    // The encoder used here is not asked for PackBits; tiffcp makes that file from the
    // uncompressed one. Without the tool its case is passed over and the other four still run.
    const bool packBits =
        HaveTool("tiffcp") && !RunTool("tiffcp", {"-c", "packbits", Path("none.tif"), Path("packbits.tif")}).isNull();
    // Each row gives the compression number read from the source and the one expected in the TIFF
    // written from it. None, LZW and Deflate are kept; PackBits (32773) and a JPEG source, which
    // reports 0, give an uncompressed TIFF, number 1.
    const struct
    {
        const char* source;
        uint32_t read;
        uint32_t written;
    } cases[] = {
        {"none.tif", 1, 1}, {"lzw.tif", 5, 5}, {"deflate.tif", 8, 8}, {"packbits.tif", 32773, 1}, {"photo.jpg", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        if (QString(c.source) == "packbits.tif" && !packBits)
            continue;
        ImageIO io;
        io.ReadImage(Path(c.source));
        EXPECT_EQ(io.tiffCompression, c.read);
        io.WriteImage(Path(c.source), Path("result.tif"), ParameterMap(), io.image, 1.0f);
        // The result is opened with the decoder directly, so the number comes from the file and
        // not from a field ImageIO filled in.
        auto decoder = imagecodec::ImageDecoder::Open(Path("result.tif").toStdString());
        EXPECT_EQ(decoder->Info().compression, c.written);
    }
}

TEST_F(ImageIOTest, TurnedImageGetsItsNewPixelDimensionsInTheExif)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    const QString path = MetadataJpeg("turned.jpg", 6);
    ASSERT_FALSE(path.isEmpty());
    // The dimensions are set explicitly to those of the stored picture, so that after the quarter
    // turn both have to change: 600 x 400 becomes 400 x 600.
    ASSERT_FALSE(RunTool("exiftool", {"-q", "-overwrite_original", "-ExifImageWidth=600", "-ExifImageHeight=400", path})
                     .isNull());
    ImageIO io;
    io.ReadImage(path);
    io.WriteImage(path, path, ParameterMap(), io.image, 0.9f);
    const QMap<QString, QString> items = ExivItems(path);
    EXPECT_EQ(items.value("Exif.Photo.PixelXDimension"), "400");
    EXPECT_EQ(items.value("Exif.Photo.PixelYDimension"), "600");
}

TEST_F(ImageIOTest, PhotoshopResourcesOtherThanResolutionAndThumbnailAreKept)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    const QString path = MetadataJpeg("resources.jpg", 0);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_FALSE(
        RunTool("exiftool", {"-q", "-overwrite_original", "-Photoshop:CopyrightFlag=True", "-Photoshop:URL=https://example.org/p",
                             path})
            .isNull());
    ImageIO io;
    io.ReadImage(path);
    io.WriteImage(path, path, ParameterMap(), io.image, 0.9f);
    // Asks for the Photoshop and IPTC groups together, since in a JPEG the IPTC block is stored as
    // one of the Photoshop resources. Dropping the whole segment would lose the caption too.
    const QString tags = QString::fromUtf8(RunTool("exiftool", {"-s", "-Photoshop:all", "-IPTC:all", path}));
    EXPECT_TRUE(tags.contains(QRegularExpression("CopyrightFlag\\s+: True"))) << tags.toStdString();
    EXPECT_TRUE(tags.contains("https://example.org/p")) << tags.toStdString();
    EXPECT_TRUE(tags.contains(QRegularExpression("Caption-Abstract\\s+: Harbour at dawn"))) << tags.toStdString();
    EXPECT_FALSE(tags.contains("PhotoshopThumbnail")) << tags.toStdString();
    // The old resolution resource must be gone, as it could contradict the resolution the result
    // is written with. The search is confined to the two groups asked for, so an EXIF resolution
    // does not disturb it.
    EXPECT_FALSE(tags.contains("XResolution")) << tags.toStdString();
}

namespace {

// The payloads of a JPEG's comment segments, read marker by marker up to the scan.
QList<QByteArray> CommentsOf(const QByteArray& jpeg)
{
    QList<QByteArray> comments;
    // Starts behind the start marker and hops from segment to segment. The loop ends at the scan
    // header, at a byte that is no marker, or when fewer than four bytes are left for a marker and
    // its length.
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF && uint8_t(jpeg[at + 1]) != 0xDA) {
        const int length = (uint8_t(jpeg[at + 2]) << 8) | uint8_t(jpeg[at + 3]);
        // The length counts its own two bytes, so the payload is length - 2 bytes from offset 4.
        // The next segment begins 2 + length bytes further on, the 2 being the marker.
        if (uint8_t(jpeg[at + 1]) == 0xFE)
            comments.append(jpeg.mid(at + 4, length - 2));
        at += 2 + length;
    }
    return comments;
}

QByteArray CommentSegment(const QByteArray& payload)
{
    // The counterpart of CommentsOf: a payload of 7 bytes gets the length 9, stored as 0x00 0x09.
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF\xFE", 2) + char(length >> 8) + char(length & 0xFF) + payload;
}

}  // namespace

TEST_F(ImageIOTest, CommentSegmentsAreKeptByteForByteInTheirOrder)
{
    if (!MetadataToolsPresent())
        GTEST_SKIP() << "exiftool, exiv2 or tiffinfo missing";
    // One before the APP segments and one after them, as cameras and editors put them:
    // a licence notice, and bytes that are no text at all (a zero, 0xFF, Latin-1).
    const QList<QByteArray> comments = {QByteArray("Licence: CC BY 4.0, Jane Doe"),
                                        QByteArray("\x00\xFF\xE9t\xE9\n\x01", 7)};
    const QString path = MetadataJpeg("comments.jpg", 1);
    ASSERT_FALSE(path.isEmpty());
    QByteArray jpeg = ReadFile(path);
    const qsizetype afterApp = [&] {
        qsizetype at = 2;
        // Steps over the run of application segments, markers 0xE0 to 0xEF, and stops at the first
        // segment of another kind.
        while (uint8_t(jpeg[at + 1]) >= 0xE0 && uint8_t(jpeg[at + 1]) <= 0xEF)
            at += 2 + ((uint8_t(jpeg[at + 2]) << 8) | uint8_t(jpeg[at + 3]));
        return at;
    }();
    // The later position is filled first. Inserting at offset 2 before this would shift everything
    // behind it and make afterApp point into the middle of a segment.
    jpeg.insert(afterApp, CommentSegment(comments[1]));
    jpeg.insert(2, CommentSegment(comments[0]));
    // Makes sure both comments were placed where a reader finds them, and in this order, before
    // the writer is judged by it.
    ASSERT_EQ(CommentsOf(jpeg), comments);
    for (const auto& [way, write] : WriteWays()) {
        SCOPED_TRACE(way);
        // The write goes over its own source, so the prepared file is put back for each way.
        WriteFile(path, jpeg);
        ImageIO io;
        io.ReadImage(path);
        write(io, path, path, io.image, 0.9f);
        const QByteArray written = ReadFile(path);
        EXPECT_EQ(CommentsOf(written), comments);
        // The rest of the metadata is there as before.
        EXPECT_EQ(ExivItems(path).value("Iptc.Application2.Caption"), "Harbour at dawn");
        EXPECT_TRUE(io.warnings.isEmpty()) << io.warnings.join("; ").toStdString();
    }
    // A file without comments gets none.
    const QString plain = MetadataJpeg("plain.jpg", 1);
    ImageIO io;
    io.ReadImage(plain);
    io.WriteImage(plain, plain, ParameterMap(), io.image, 0.9f);
    EXPECT_TRUE(CommentsOf(ReadFile(plain)).isEmpty());
}

TEST_F(ImageIOTest, AnyTiffResolutionIsWrittenBackAsAValidRational)
{
    // The resolution a file holds (numerator, denominator, unit) and the dots per inch
    // its rendered copy holds: what a rational cannot hold is clamped, and a zero is
    // written as 72 (libtiff reads a zero denominator as 0).
    const struct
    {
        uint32_t numerator, denominator;
        uint16_t unit;
        double written;
    } cases[] = {
        {4294967295u, 1, RESUNIT_CENTIMETER, 4294967040.0}, // about 2^32 per centimetre
        {0, 1, RESUNIT_INCH, 72.0},
        {1, 3, RESUNIT_CENTIMETER, 2.54 / 3.0},
        {7201, 24, RESUNIT_INCH, 7201.0 / 24.0},
    };
    Pixels pixels;
    pixels.width = pixels.height = 8;
    pixels.samples.assign(8 * 8 * 3, 100);
    const QString path = Path("scan.tif");
    for (const auto& c : cases) {
        SCOPED_TRACE(double(c.numerator) / c.denominator);
        Encode(path, pixels, Container::Tiff);
        // The rational is patched into the finished file, because libtiff takes resolutions as
        // floating point numbers and would choose numerator and denominator itself.
        ASSERT_TRUE(PatchTiffResolution(path, c.numerator, c.denominator, c.unit));
        ImageIO io;
        io.ReadImage(path);
        io.WriteImage(path, path, ParameterMap(), io.image, 0.9f);
        TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "r");
        ASSERT_NE(tiff, nullptr);
        float x = 0, y = 0;
        uint16_t unit = 0;
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y));
        EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit));
        TIFFClose(tiff);
        // The tolerance is relative, one millionth of the value, since the expected values range
        // from under 1 to over four billion. A float's own rounding stays well inside it.
        EXPECT_NEAR(x, c.written, c.written * 1e-6);
        EXPECT_EQ(x, y);
        // The unit is inches even where the source counted per centimetre, so the number is
        // checked together with the unit that gives it its meaning.
        EXPECT_EQ(unit, RESUNIT_INCH);
    }
}

TEST_F(ImageIOTest, AWriteBegunWhileRenderingGivesTheBytesAndWarningsOfThePlainWrite)
{
    // A JPEG with every kind of metadata written over its own kind, a 16-bit TIFF
    // written as a JPEG (its samples converted in bands), and a TIFF (written at Finish).
    const QString jpeg = MetadataJpeg("photo.jpg", 1);
    ASSERT_FALSE(jpeg.isEmpty());
    const QString tiff = Path("scan.tif");
    Encode(tiff, To16Bit(DecodeSample(kSample)), Container::Tiff, 5);
    struct Case
    {
        QString source, suffix;
    } cases[] = {{jpeg, "jpg"}, {tiff, "jpg"}, {tiff, "tif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.source + " as " + c.suffix).toStdString());
        ImageIO io;
        io.ReadImage(c.source);
        // Both writes get the same buffer, so a difference between the files can come only from
        // the way of writing.
        const std::shared_ptr<KLImageBuffer> image = io.image;
        const QString plain = Path("plain." + c.suffix), begun = Path("begun." + c.suffix);
        io.WriteImage(c.source, plain, ParameterMap(), image, 0.85f);
        // Copied now, because both writes report through the same list in io.
        const QStringList plainWarnings = io.warnings;
        WriteAsRendered(io, c.source, begun, ParameterMap(), image, 0.85f);
        EXPECT_EQ(io.warnings, plainWarnings);
        const QByteArray written = ReadFile(plain);
        ASSERT_FALSE(written.isEmpty());
        // The two arrays are compared inside EXPECT_TRUE so that a failure does not print two
        // whole files.
        EXPECT_TRUE(ReadFile(begun) == written);
    }
}

TEST_F(ImageIOTest, AWriteGivenUpWhileRenderingStopsItsEncoderAndWritesNothing)
{
    const QString path = MetadataJpeg("photo.jpg", 1);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray original = ReadFile(path);
    // The listing taken beforehand is the measure for each round: giving up must leave neither a
    // target nor a temporary file.
    const QStringList before = FilesInFolder();
    ImageIO io;
    io.ReadImage(path);
    const int height = io.image->bounds.Height();
    // Given up before any row, halfway through, and with every row final but unfinished.
    for (int rows : {0, height / 2, height}) {
        SCOPED_TRACE(rows);
        {
            // The write is destroyed at the end of this block without Finish, which is how a
            // cancelled render gives it up. With 0 rows its encoder may still be waiting for the
            // first one and has to be released from that wait.
            const std::unique_ptr<ImageIO::ResultWrite> write =
                io.BeginWrite(path, path, ParameterMap(), io.image, 0.9f);
            write->RowsFinished(rows);
        }
        EXPECT_EQ(ReadFile(path), original);
        EXPECT_EQ(FilesInFolder(), before);
    }
    // The same ImageIO writes again afterwards.
    WriteAsRendered(io, path, path, ParameterMap(), io.image, 0.9f);
    // The new encoding differs from the original bytes, which shows that this write did go through
    // after three abandoned ones.
    EXPECT_NE(ReadFile(path), original);
}

// A JPEG read while it decodes ends with the pixels of a read that waited for them; a
// read given up at once stops its decoder and the next read is whole; one damaged
// below its top rows hands those over and fails with ReadImage's message, keeping no
// picture; one to be turned is read whole before the read begins.
TEST_F(ImageIOTest, AJpegReadWhileItDecodesEndsAsAWholeReadFailsAsOneOrStopsWhenGivenUp)
{
    // Large enough that decoding takes noticeable time, so the read can still be under way when
    // the test asks for rows. The blue channel mixes x and y to give detail over the whole area
    // and a longer scan.
    Pixels picture;
    picture.width = 1800;
    picture.height = 1200;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.samples.insert(picture.samples.end(), {uint16_t(x * 255 / picture.width),
                                                           uint16_t(y * 255 / picture.height), uint16_t((x ^ y) & 255)});
    Encode(Path("big.jpg"), picture, Container::Jpeg);
    ImageIO whole;
    whole.ReadImage(Path("big.jpg"));
    // Compares 1800 x 3 = 5400 bytes of each row with the picture ReadImage gave, row starts being
    // taken from each buffer's own rowBytes.
    const auto same = [&](const KLImageBuffer& image) {
        for (int y = 0; y < picture.height; ++y)
            if (std::memcmp(image.data + ptrdiff_t(y) * image.rowBytes,
                            whole.image->data + ptrdiff_t(y) * whole.image->rowBytes, size_t(picture.width) * 3) != 0)
                return false;
        return true;
    };
    // An upper bound so that a stuck decoder fails the test instead of hanging it; a normal wait
    // ends as soon as the rows are there.
    const std::chrono::seconds patience(20);

    ImageIO io;
    std::unique_ptr<ImageIO::SourceRead> read = io.BeginReadImage(Path("big.jpg"));
    // The buffer has its full size as soon as the read has begun, though its rows are still being
    // filled. A caller must wait with AwaitRows before it looks at them.
    ASSERT_TRUE(io.image);
    EXPECT_EQ(io.image->bounds, KLRect(0, 0, picture.width, picture.height));
    EXPECT_EQ(io.readFormat, std::optional<ImageIO::ImageFileFormat>(ImageIO::Jpeg));
    EXPECT_TRUE(read->AwaitRows(1, patience));
    read->Finish();
    EXPECT_TRUE(read->Ended());
    // After Finish every row is there, so even a wait of no time at all has to answer true.
    EXPECT_TRUE(read->AwaitRows(picture.height, std::chrono::milliseconds(0)));
    EXPECT_TRUE(same(*io.image));

    // Destroying the read at once stops the decoder. The ReadImage on the same object that follows
    // would show it if the old decoder still wrote into a buffer.
    io.BeginReadImage(Path("big.jpg")).reset();
    io.ReadImage(Path("big.jpg"));
    EXPECT_TRUE(same(*io.image));

    const QByteArray bytes = ReadFile(Path("big.jpg"));
    // Three quarters of the file are kept. That is ample for the top quarter of the picture, 300
    // rows, but the last of the 1200 rows cannot come.
    WriteFile(Path("cut.jpg"), bytes.left(bytes.size() * 3 / 4));
    read = io.BeginReadImage(Path("cut.jpg"));
    EXPECT_TRUE(read->AwaitRows(picture.height / 4, patience));
    // The wait ends with false when the decode fails, not by running out its twenty seconds.
    EXPECT_FALSE(read->AwaitRows(picture.height, patience));
    EXPECT_TRUE(read->Ended());
    try {
        read->Finish();
        // Reached only if Finish did not throw; FAIL then leaves the test.
        FAIL() << "a file cut short was read";
    } catch (const ImageIOException& e) {
        EXPECT_EQ(e.GetMessage().toStdString(), Failure(3));
    }
    // The rows handed out before the failure do not make a picture: as after a failed ReadImage,
    // the object holds none.
    EXPECT_EQ(io.image, nullptr);
    EXPECT_THROW(ImageIO().ReadImage(Path("cut.jpg")), ImageIOException);

    if (!HaveTool("exiftool"))
        GTEST_SKIP() << "exiftool missing";
    const QString turned = MetadataJpeg("turned.jpg", 6);
    ASSERT_FALSE(turned.isEmpty());
    read = io.BeginReadImage(turned);
    // A picture to be turned has its first upright row spread over all stored rows, so no row
    // could be handed out early. The read has therefore ended by the time it is returned, and the
    // image is already 400 x 600.
    EXPECT_TRUE(read->Ended());
    EXPECT_EQ(io.orientation, 1);
    EXPECT_EQ(io.image->bounds, KLRect(0, 0, 400, 600));
}
