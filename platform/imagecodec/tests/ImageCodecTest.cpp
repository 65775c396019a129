/*
 * Drives the image codec from the outside: pictures made from formulas are encoded, written into a
 * temporary folder, decoded again and compared with what went in. Where two ways of coding should
 * agree (one encoder or rows as they arrive, one thread or several, a whole TIFF or one streamed
 * after its head), the tests compare the files byte for byte or the samples they hold. Damaged,
 * foreign and refused inputs must end in a CodecError of the right kind, and an exception thrown
 * by a callback must reach the caller unchanged. Some checks need the command line tools tiffcp,
 * tiffinfo or exiv2 and are skipped without them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <lcms2.h>
#include <tiffio.h>

#include "platform/imagecodec/ImageCodec.h"
#include "platform/imagecodec/ImageMetadata.h"
#include "platform/imagecodec/PhotoshopResources.h"
#include "platform/SafeFileReplace.h"

using namespace imagecodec;

namespace {

std::vector<uint8_t> SrgbProfileBytes()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // With no buffer given, this call only reports the size the profile needs; the second call
    // fills a vector of just that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The stream closes as it goes out of scope, so the file is complete on disk when the caller opens
// it again by its path.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened gives an empty vector rather than an error, so tests that depend on
// a sample check its size first.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Decoded
{
    ImageInfo info;
    // Rows one after the other without padding, with 16-bit samples as the two bytes the decoder
    // left in memory.
    std::vector<uint8_t> bytes;
};

// Takes three samples a pixel for granted and places each row by its number, so the order in which
// rows arrive does not matter. A file that fails to open or decode throws out of here and fails
// the test.
Decoded DecodeAll(const std::string& path)
{
    auto decoder = ImageDecoder::Open(path);
    Decoded result{decoder->Info(), {}};
    const size_t rowBytes = size_t(result.info.width) * 3 * (result.info.bitsPerSample / 8);
    result.bytes.resize(rowBytes * result.info.height);
    decoder->ReadRows([&](int y, const void* row) { std::memcpy(result.bytes.data() + y * rowBytes, row, rowBytes); });
    return result;
}

// The test framework makes a new fixture for each test, so each has its own folder, removed with
// the fixture. Names can repeat between tests, and a loop that reuses a name overwrites the file
// of the pass before.
class ImageCodecTest : public ::testing::Test
{
protected:
    std::string Path(const char* name) const { return QDir(dir.path()).filePath(name).toStdString(); }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(ImageCodecTest, SixteenBitTiffKeepsEverySampleProfileAndResolutionInEachCompression)
{
    // The ends of the 16-bit range and the values next to them, where a conversion through 8 bits
    // or a signed type would show. The samples after these take bits 16 to 31 of the index times a
    // large odd number (index 6 gives 46412), so neighbours differ widely and a lost or swapped
    // byte can't pass.
    const std::vector<uint16_t> edge = {0, 1, 32767, 65534, 65535, 12345};
    const int width = 40, height = 30;
    std::vector<uint16_t> pixels(size_t(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i < edge.size() ? edge[i] : static_cast<uint16_t>((i * 2654435761u) >> 16);
    const std::vector<uint8_t> icc = SrgbProfileBytes();

    // The TIFF tag values for no compression, LZW and Deflate. All three are lossless, so the
    // samples are compared exactly.
    for (uint16_t compression : {1, 5, 8}) {
        SCOPED_TRACE(compression);
        EncodeSettings settings;
        settings.container = Container::Tiff;
        settings.width = width;
        settings.height = height;
        settings.bitsPerSample = 16;
        settings.tiffCompression = compression;
        settings.resolutionX = 300;
        settings.resolutionY = 240;
        settings.iccProfile = icc;
        auto encoder = ImageEncoder::Create(settings);
        encoder->WriteRows(pixels.data(), height, size_t(width) * 6);
        const std::string path = Path("t.tif");
        WriteBytes(path, encoder->Finish());

        const Decoded d = DecodeAll(path);
        EXPECT_EQ(d.info.container, Container::Tiff);
        EXPECT_EQ(d.info.format, PixelFormat::Rgb48);
        EXPECT_EQ(d.info.compression, compression);
        EXPECT_DOUBLE_EQ(d.info.resolutionX, 300);
        EXPECT_DOUBLE_EQ(d.info.resolutionY, 240);
        EXPECT_EQ(d.info.iccProfile, icc);
        // Has to stop the test on a mismatch: the comparison after it reads as many bytes from
        // both buffers.
        ASSERT_EQ(d.bytes.size(), pixels.size() * 2);
        EXPECT_EQ(0, std::memcmp(d.bytes.data(), pixels.data(), d.bytes.size()));
    }
}

TEST_F(ImageCodecTest, JpegKeepsSizeProfileAndResolution)
{
    // One more than 32 and one more than 16, so the last blocks in both directions are only partly
    // filled by the picture.
    const int width = 33, height = 17;
    std::vector<uint8_t> pixels(size_t(width) * height * 3, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            pixels[(y * width + x) * 3 + 0] = 200;
            pixels[(y * width + x) * 3 + 1] = 60;
            pixels[(y * width + x) * 3 + 2] = 20;
        }
    // No container is set here: the default has to be JPEG, which the check on the decoded
    // container confirms.
    EncodeSettings settings;
    settings.width = width;
    settings.height = height;
    settings.resolutionX = settings.resolutionY = 180;
    settings.jpegQuality = 1.0f;
    settings.iccProfile = SrgbProfileBytes();
    auto encoder = ImageEncoder::Create(settings);
    encoder->WriteRows(pixels.data(), height, size_t(width) * 3);
    WriteBytes(Path("a.jpg"), encoder->Finish());

    const Decoded d = DecodeAll(Path("a.jpg"));
    EXPECT_EQ(d.info.container, Container::Jpeg);
    EXPECT_EQ(d.info.width, width);
    EXPECT_EQ(d.info.height, height);
    EXPECT_EQ(d.info.channels, 3);
    EXPECT_DOUBLE_EQ(d.info.resolutionX, 180);
    EXPECT_EQ(d.info.iccProfile, settings.iccProfile);
    // JPEG is lossy even at full quality, through its colour conversion and rounding. On a flat
    // colour that costs a few steps at most, hence a tolerance of 4.
    EXPECT_NEAR(d.bytes[0], 200, 4);
    EXPECT_NEAR(d.bytes[1], 60, 4);
    EXPECT_NEAR(d.bytes[2], 20, 4);
}

// An encoder given up halfway (a batch stopped while its result is written), after
// its output has grown several times, frees what it holds once; one that finishes
// gives a file that decodes to the rows written.
TEST_F(ImageCodecTest, AJpegEncoderGivenUpHalfwayFreesItsOutputOnce)
{
    const int width = 512, height = 512;
    std::vector<uint8_t> noise(size_t(width) * height * 3);
    uint32_t state = 12345;
    for (uint8_t& v : noise) {
        // The state wraps round at 32 bits. The top byte is taken because the low bits of such a
        // generator repeat after short cycles.
        state = state * 1664525u + 1013904223u;
        v = uint8_t(state >> 24);
    }
    EncodeSettings settings;
    settings.width = width;
    settings.height = height;
    settings.jpegQuality = 1.0f;
    for (const bool finish : {false, true}) {
        auto encoder = ImageEncoder::Create(settings);
        // The first pass hands over 256 of the 512 rows and then leaves the loop body, which
        // destroys the encoder without a Finish. The second pass hands over all of them.
        encoder->WriteRows(noise.data(), finish ? height : height / 2, size_t(width) * 3);
        if (!finish)
            continue; // destroyed with half the rows in (about 300 KB compressed)
        const std::vector<uint8_t> bytes = encoder->Finish();
        // The floor is 262144 bytes, a third of the 786432 raw ones. It shows that the noise
        // really does give a large output, without which the halfway pass would not make the
        // encoder's memory grow.
        EXPECT_GT(bytes.size(), size_t(4) << 16);
        WriteBytes(Path("noise.jpg"), bytes);
        const Decoded d = DecodeAll(Path("noise.jpg"));
        EXPECT_EQ(d.info.width, width);
        EXPECT_EQ(d.info.height, height);
    }
}

namespace {


// A picture with smooth areas, edges and noise (every kind of block), in rows
// strideBytes apart.
std::vector<uint8_t> TestPicture(int width, int height, size_t strideBytes)
{
    // Whatever lies between the end of a row and the next stride keeps this fill value; the loops
    // write only the pixels.
    std::vector<uint8_t> rows(strideBytes * size_t(height), 0xEE);
    // The seed comes from the size alone, so a given size makes the same picture on each run and
    // two encodes of it can be compared byte for byte.
    uint32_t state = uint32_t(width * 7919 + height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            uint8_t* p = rows.data() + size_t(y) * strideBytes + size_t(x) * 3;
            // The top five bits, so 0 to 31.
            const int noise = int(state >> 27);
            // A ramp from 0 at the left to 255 at the right with noise on top, held at 255 so that
            // it doesn't wrap to black. The lower bound of 1 on the divisor keeps a picture one
            // pixel wide from dividing by zero; the blue ramp does the same for one row.
            p[0] = uint8_t(std::min(255, x * 255 / std::max(1, width - 1) + noise));
            // Hard edges: cells 9 pixels wide and 5 high that alternate. Pixel (9, 0) adds up to 1
            // and gets 230, pixel (9, 5) adds up to 2 and gets 20.
            p[1] = uint8_t((x / 9 + y / 5) % 2 ? 230 : 20);
            p[2] = uint8_t(std::min(255, y * 255 / std::max(1, height - 1) + (noise & 7)));
        }
    return rows;
}

// The rows of an image made final from the top by another thread, in uneven steps.
class ArrivingRows
{
public:
    explicit ArrivingRows(int height)
        : producer_([this, height] {
              // The steps run 1, 4, 13, 40, 24, 73 and so on, so the totals are 1, 5, 18, 58, 82,
              // 155. A step lies between 1 and 97 and is never zero, so the loop is sure to reach
              // the height.
              for (int rows = 0, step = 1; rows < height; step = step * 3 % 97 + 1) {
                  {
                      const std::lock_guard<std::mutex> lock(mutex_);
                      // Cut off at the height, so the final count is exact and a wait for the last
                      // row is met.
                      rows = final_ = std::min(height, rows + step);
                  }
                  // Told after the lock is released, so that a woken waiter does not run straight
                  // into a mutex still held.
                  changed_.notify_all();
                  std::this_thread::yield();
              }
          })
    {
    }
    // The producer waits for nobody and runs to the full height on its own, so this join returns
    // even when the encode ended early.
    ~ArrivingRows() { producer_.join(); }
    // Blocks until at least `needed` rows are final and returns how many are, which may be more.
    // The number must not exceed the height given to the constructor, or the wait would never end.
    int Await(int needed)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested under the lock before sleeping and after each wake, so a notice
        // sent before the wait began is not lost and a wake without cause does no harm.
        changed_.wait(lock, [&] { return final_ >= needed; });
        return final_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int final_ = 0;
    // Must stay the last member: members are built in the order they are declared, and the thread
    // uses the mutex, the condition and the count as soon as it starts.
    std::thread producer_;
};

// A type of its own with no base class, so a test that expects it can't be satisfied by an
// exception the codec threw itself.
struct StoppedWrite
{
};

} // namespace

// A JPEG encoded as its rows become final (its DCT work shared out once every row is,
// its stream coded in order) is byte for byte the file one encoder given every row
// makes: every size of edge MCU, qualities down to the coarse and up to 100, a
// profile, a padded stride, rows that come in steps or all at once, with and without
// helper threads.
TEST_F(ImageCodecTest, AJpegEncodedAsItsRowsArriveIsTheFileOfOneEncoder)
{
    struct Case
    {
        int width, height;
        float quality;
        bool profile;
    };
    // 1 by 1 is a single block with one real pixel, and 640 by 480 divides evenly by 8 and 16, so
    // it has no partial blocks. The other widths all leave a partly filled block at the right
    // edge.
    const Case cases[] = {
        {1, 1, 0.8f, false},    {37, 29, 0.8f, true},  {517, 33, 0.3f, false},
        {640, 480, 0.8f, true}, {1931, 419, 1.0f, false}, {300, 1000, 0.92f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // Five bytes of padding after each row: code that took the rows to be packed would slip by
        // five bytes more with each row.
        const size_t stride = size_t(c.width) * 3 + 5;
        const std::vector<uint8_t> rows = TestPicture(c.width, c.height, stride);
        EncodeSettings settings;
        settings.width = c.width;
        settings.height = c.height;
        settings.jpegQuality = c.quality;
        settings.resolutionX = settings.resolutionY = 240;
        if (c.profile)
            settings.iccProfile = SrgbProfileBytes();
        // The reference is made once for each case; the four ways of streaming are then all held
        // against this one file.
        auto encoder = ImageEncoder::Create(settings);
        encoder->WriteRows(rows.data(), c.height, stride);
        const std::vector<uint8_t> reference = encoder->Finish();

        for (const bool helped : {false, true})
            for (const bool stepwise : {false, true}) {
                SCOPED_TRACE(std::string(helped ? "with helpers" : "alone") + (stepwise ? ", rows in steps" : ""));
                // A new producer for each pass that wants one, since its count only goes up. It is
                // joined at the end of the pass, before the next one starts.
                std::optional<ArrivingRows> arriving;
                if (stepwise)
                    arriving.emplace(c.height);
                // The pixels all stand in memory beforehand; only the count of rows declared final
                // comes in steps. Without a producer the callback reports the full height at the
                // first call.
                const std::vector<uint8_t> streamed =
                    EncodeJpegAsRowsArrive(
                        settings, rows.data(), stride,
                        [&](int needed) {
                            // EXPECT and not ASSERT, because ASSERT leaves by a plain return,
                            // which does not compile in a lambda that returns a number.
                            EXPECT_GE(needed, 1);
                            EXPECT_LE(needed, c.height);
                            return arriving ? arriving->Await(needed) : c.height;
                        },
                        helped ? 3 : 0);
                // Compared inside EXPECT_TRUE so that a failure prints the two sizes instead of
                // dumping both files.
                EXPECT_TRUE(streamed == reference) << "the streamed file differs (" << streamed.size() << " bytes against "
                                                   << reference.size() << ")";
            }
    }
}

// A wait for rows that throws (a write given up) ends the encode with its exception,
// with helper threads or without, and whatever was made is freed.
TEST_F(ImageCodecTest, AJpegEncodedAsItsRowsArriveStopsWithItsRowWaitsException)
{
    const int width = 700, height = 900;
    const std::vector<uint8_t> rows = TestPicture(width, height, size_t(width) * 3);
    EncodeSettings settings;
    settings.width = width;
    settings.height = height;
    for (const bool helped : {false, true}) {
        int asked = 0;
        EXPECT_THROW(EncodeJpegAsRowsArrive(settings, rows.data(), size_t(width) * 3,
                                            [&](int needed) {
                                                // Up to 450 rows are granted at once. The encoder
                                                // needs all 900, so it has to ask for more at some
                                                // point, and that question throws.
                                                ++asked;
                                                if (needed > height / 2)
                                                    throw StoppedWrite{};
                                                return height / 2;
                                            },
                                            helped ? 3 : 0),
                     StoppedWrite);
        // Shows that the row wait was really used, and reset for each pass, so both the run alone
        // and the helped one must have asked.
        EXPECT_GE(asked, 1);
    }
    // An empty picture is refused with the codec's own error, although the callback would gladly
    // report a row.
    settings.width = 0;
    EXPECT_THROW(EncodeJpegAsRowsArrive(settings, rows.data(), 3, [](int) { return 1; }, 0), CodecError);
}

TEST_F(ImageCodecTest, TruncatedJpegIsCorruptNotPaddedWithGrey)
{
    const std::vector<uint8_t> whole = ReadBytes(VELOSTRA_SOURCE_DIR "/data/samples/coffee.jpg");
    // Catches a sample that was not found, which reads as an empty vector; half of nothing would
    // test nothing.
    ASSERT_GT(whole.size(), 1000u);
    // The first half keeps the headers, so opening still works and the failure has to come from
    // reading the rows. The open stands outside the try for that reason: if it threw, the test
    // would fail.
    WriteBytes(Path("cut.jpg"), std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    auto decoder = ImageDecoder::Open(Path("cut.jpg"));
    try {
        // libjpeg by itself only warns about a premature end and fills up the picture. The decoder
        // has to turn that into an error; if it returns normally, the next statement fails the
        // test.
        decoder->ReadRows([](int, const void*) {});
        FAIL() << "a truncated file decoded";
    } catch (const CodecError& error) {
        EXPECT_EQ(error.failure(), Failure::Corrupt);
    }
}

// The rows decoded straight into memory are ReadRows's, told from the top in bands,
// with a padded stride; a JPEG cut short fails after the rows it had; a callback that
// throws stops the decode with its exception.
TEST_F(ImageCodecTest, RowsDecodedIntoMemoryAreTheRowsReadOneByOne)
{
    const std::vector<uint8_t> sample = ReadBytes(VELOSTRA_SOURCE_DIR "/data/samples/coffee.jpg");
    WriteBytes(Path("whole.jpg"), sample);
    const Decoded plain = DecodeAll(Path("whole.jpg"));
    const int width = plain.info.width, height = plain.info.height;
    const size_t rowBytes = size_t(width) * 3, stride = rowBytes + 5;
    // An 8-bit TIFF of the same rows takes the decoder's general way.
    EncodeSettings tiff;
    tiff.container = Container::Tiff;
    tiff.width = width;
    tiff.height = height;
    // LZW is lossless, so the TIFF gives back exactly the rows the JPEG decoded to, and one set of
    // expected rows serves both files.
    tiff.tiffCompression = 5;
    auto encoder = ImageEncoder::Create(tiff);
    encoder->WriteRows(plain.bytes.data(), height, rowBytes);
    WriteBytes(Path("same.tif"), encoder->Finish());

    for (const char* name : {"whole.jpg", "same.tif"}) {
        SCOPED_TRACE(name);
        // The fill value marks memory the decoder has not written; the check on the byte after
        // each row looks for it.
        std::vector<uint8_t> memory(stride * size_t(height), 0xA5);
        std::vector<int> told;
        ImageDecoder::Open(Path(name))->ReadRowsInto(memory.data(), stride, [&](int rows) { told.push_back(rows); });
        ASSERT_FALSE(told.empty());
        // The callback is told a running total of finished rows, not the size of a band, so the
        // numbers must not go down and the last one is the height.
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_EQ(told.back(), height);
        // The first report has to come after 16 rows at the latest, so a caller can start on the
        // top of the picture long before the decode ends.
        EXPECT_LE(told.front(), 16);
        for (int y = 0; y < height; ++y) {
            ASSERT_EQ(std::memcmp(memory.data() + size_t(y) * stride, plain.bytes.data() + size_t(y) * rowBytes, rowBytes), 0)
                << "row " << y;
            ASSERT_EQ(memory[size_t(y) * stride + rowBytes], 0xA5); // the padding stays untouched
        }
    }

    // Three quarters of the file: enough for a good part of the rows to decode before the data
    // runs out.
    WriteBytes(Path("cut.jpg"), std::vector<uint8_t>(sample.begin(), sample.begin() + sample.size() * 3 / 4));
    std::vector<uint8_t> memory(rowBytes * size_t(height));
    int lastTold = 0;
    try {
        ImageDecoder::Open(Path("cut.jpg"))->ReadRowsInto(memory.data(), rowBytes, [&](int rows) { lastTold = rows; });
        FAIL() << "a truncated file decoded";
    } catch (const CodecError& error) {
        EXPECT_EQ(error.failure(), Failure::Corrupt);
    }
    EXPECT_GT(lastTold, 0);
    EXPECT_LT(lastTold, height);
    // A row once told must be a real one: all rows up to the last number reported equal those of
    // the whole file, even though the decode then failed.
    EXPECT_EQ(std::memcmp(memory.data(), plain.bytes.data(), size_t(lastTold) * rowBytes), 0);

    struct Stop
    {
    };
    int calls = 0;
    // The callback throws at the second band, when a decode is under way and some rows are already
    // out.
    EXPECT_THROW(ImageDecoder::Open(Path("whole.jpg"))->ReadRowsInto(memory.data(), rowBytes,
                                                                     [&](int) {
                                                                         if (++calls == 2)
                                                                             throw Stop{};
                                                                     }),
                 Stop);
    // Still two: after the throw the callback was not called again.
    EXPECT_EQ(calls, 2);
}

TEST_F(ImageCodecTest, OpenTellsMissingAndForeignFilesApart)
{
    WriteBytes(Path("note.jpg"), {'h', 'e', 'l', 'l', 'o'});
    // A path with no file and a file of five letters named .jpg both give the same failure kind.
    // The content decides whether a file is an image, not its suffix.
    for (const std::string& path : {Path("missing.jpg"), Path("note.jpg")}) {
        try {
            ImageDecoder::Open(path);
            FAIL() << path;
        } catch (const CodecError& error) {
            EXPECT_EQ(error.failure(), Failure::OpenFailed) << path;
        }
    }
}

TEST_F(ImageCodecTest, EncoderRefusesWhatItCannotWrite)
{
    EncodeSettings settings;
    settings.width = 0;
    settings.height = 10;
    EXPECT_THROW(ImageEncoder::Create(settings), CodecError);
    // The width is made valid first, so that the resolution is the only thing left to refuse and
    // the failure kind is certain.
    settings.width = 10;
    settings.resolutionX = 0;
    try {
        ImageEncoder::Create(settings);
        FAIL();
    } catch (const CodecError& error) {
        EXPECT_EQ(error.failure(), Failure::InvalidResolution);
    }
    // NaN compares false with everything, so a check that only looks for values of zero or less
    // would let it through.
    EXPECT_FALSE(IsResolutionAccepted(std::nan(""), 72));
    EXPECT_FALSE(IsResolutionAccepted(72, -1));
}

namespace {

// Puts together up to four bytes as one number in either byte order: 0x01 0x2C is 300 read
// big-endian and 11265 read little-endian. There is no range check, so `at` plus `bytes` must lie
// within the vector.
uint32_t Unsigned(const std::vector<uint8_t>& b, size_t at, int bytes, bool big)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(b[at + size_t(i)]) << (8 * (big ? bytes - 1 - i : i));
    return v;
}

// The numerator and denominator of a RATIONAL tag of a TIFF's first directory, as
// stored.
std::pair<uint32_t, uint32_t> TiffRational(const std::vector<uint8_t>& tiff, uint16_t tag)
{
    // A TIFF begins with MM when its numbers are big-endian and with II when they are
    // little-endian. All later reads depend on this.
    const bool big = tiff[0] == 'M';
    const uint32_t ifd = Unsigned(tiff, 4, 4, big);
    const uint32_t count = Unsigned(tiff, ifd, 2, big);
    for (uint32_t i = 0; i < count; ++i) {
        // The directory is a two-byte count followed by entries of 12 bytes: tag, type, count, and
        // value or offset. With the directory at 8, entry 2 is at 8 + 2 + 24 = 34.
        const size_t entry = ifd + 2 + 12 * i;
        if (Unsigned(tiff, entry, 2, big) == tag && Unsigned(tiff, entry + 2, 2, big) == 5) {
            // A rational (type 5) takes eight bytes and does not fit the four-byte value field, so
            // the field holds the position of the numerator, with the denominator right after it.
            const uint32_t at = Unsigned(tiff, entry + 8, 4, big);
            return {Unsigned(tiff, at, 4, big), Unsigned(tiff, at + 4, 4, big)};
        }
    }
    // A tag that is not there gives a zero denominator, which the caller checks for before it
    // divides.
    return {0, 0};
}

// The unit and the two densities of a JPEG's JFIF segment.
std::array<int, 3> JfifDensity(const std::vector<uint8_t>& jpeg)
{
    // Starts after the two-byte start marker. A segment's length counts its own two bytes but not
    // the marker, so a JFIF segment of length 16 at position 2 is followed by one at 20. The bound
    // keeps the reads up to at + 15 inside the file, and the five compared bytes include the zero
    // that ends the name.
    for (size_t at = 2; at + 16 < jpeg.size(); at += 2 + Unsigned(jpeg, at + 2, 2, true))
        if (jpeg[at + 1] == 0xE0 && std::memcmp(&jpeg[at + 4], "JFIF", 5) == 0)
            return {jpeg[at + 11], int(Unsigned(jpeg, at + 12, 2, true)), int(Unsigned(jpeg, at + 14, 2, true))};
    return {-1, -1, -1};
}

// Only the horizontal resolution varies; the vertical one stays at 72, so the test can see it
// change along with the unit.
std::vector<uint8_t> EncodeGrey(Container container, double resolution)
{
    EncodeSettings settings;
    settings.container = container;
    settings.width = settings.height = 8;
    settings.resolutionX = resolution;
    settings.resolutionY = 72.0;
    auto encoder = ImageEncoder::Create(settings);
    const std::vector<uint8_t> rows(8 * 8 * 3, 128);
    encoder->WriteRows(rows.data(), 8, 8 * 3);
    return encoder->Finish();
}

}  // namespace

TEST_F(ImageCodecTest, ResolutionsAreWrittenAsTheNearestValueTheFileHolds)
{
    // Dots per inch asked for, what a TIFF's rational then holds, and the JFIF unit
    // (1 inch, 2 centimetre) and density of a JPEG.
    const double perCentimetre32 = 4294967296.0 * 2.54; // 2^32 dots per centimetre
    const struct
    {
        // JFIF densities are whole numbers of 16 bits. 300.25 is stored as 300, and 0.4 as 1,
        // since 0 would be no density. 70000 is too large per inch, so it goes per centimetre:
        // 70000 / 2.54 is 27559. Beyond that the value stops at 65535. A TIFF's limit here is
        // 4294967040, which is 2^32 minus 256, the largest single-precision number below 2^32.
        double asked, tiff;
        int jfifUnit, jfif;
    } cases[] = {
        {300.0, 300.0, 1, 300},
        {300.25, 300.25, 1, 300},
        {0.4, 0.4, 1, 1},
        {1e-12, 1e-9, 1, 1},
        {70000.0, 70000.0, 2, 27559},
        {1e15, 4294967040.0, 2, 65535},
        {perCentimetre32, 4294967040.0, 2, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto [num, den] = TiffRational(EncodeGrey(Container::Tiff, c.asked), TIFFTAG_XRESOLUTION);
        ASSERT_NE(den, 0u);
        ASSERT_NE(num, 0u);
        // The tolerance is a millionth of the expected value, so it means the same for 1e-9 as for
        // four thousand million.
        EXPECT_NEAR(double(num) / double(den), c.tiff, c.tiff * 1e-6);
        const auto [unit, x, y] = JfifDensity(EncodeGrey(Container::Jpeg, c.asked));
        EXPECT_EQ(unit, c.jfifUnit);
        EXPECT_EQ(x, c.jfif);
        EXPECT_EQ(y, c.jfifUnit == 1 ? 72 : 28); // the other direction in the same unit
    }
}

TEST_F(ImageCodecTest, TiledSeparatePlaneAndJpegCompressedTiffsDecodeLikeStrips)
{
    if (QStandardPaths::findExecutable("tiffcp").isEmpty())
        GTEST_SKIP() << "tiffcp missing";
    const int width = 70, height = 45;  // not a multiple of the tile size
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        std::vector<uint16_t> samples(size_t(width) * height * 3);
        // Each sample is twice the column plus the row plus 20 for each channel. The largest is
        // 138 + 44 + 40 = 222, which fits 8 bits; for 16 bits, times 257 stretches 0 to 255 over 0
        // to 65535.
        for (size_t i = 0; i < samples.size(); ++i)
            // A smooth ramp per channel, as JPEG compression expects of a photograph.
            samples[i] = static_cast<uint16_t>(((i / 3) % width * 2 + (i / 3) / width + (i % 3) * 20) *
                                               (bits == 16 ? 257 : 1));
        std::vector<uint8_t> rows(samples.size() * (bits / 8));
        for (size_t i = 0; i < samples.size(); ++i) {
            if (bits == 8)
                rows[i] = static_cast<uint8_t>(samples[i]);
            else
                std::memcpy(&rows[i * 2], &samples[i], 2);
        }
        EncodeSettings settings;
        settings.container = Container::Tiff;
        settings.width = width;
        settings.height = height;
        settings.bitsPerSample = bits;
        auto encoder = ImageEncoder::Create(settings);
        encoder->WriteRows(rows.data(), height, size_t(width) * 3 * (bits / 8));
        WriteBytes(Path("strips.tif"), encoder->Finish());

        struct Variant
        {
            QStringList options;
            int tolerance;
        };
        // Tiles of 16 by 16 cut 70 columns into four whole tiles and 6 columns over, and 45 rows
        // into two and 13 over, so the tiles at the right and bottom are only partly picture.
        std::vector<Variant> variants = {{{"-t", "-w", "16", "-l", "16"}, 0}};
        if (bits == 8) {  // tiffcp makes these of 8-bit files only
            variants.push_back({{"-p", "separate"}, 0});
            // Compressed strips of one plane each, which no line-by-line read can take.
            variants.push_back({{"-p", "separate", "-c", "lzw", "-r", "8"}, 0});
            variants.push_back({{"-p", "separate", "-c", "zip"}, 0});
            // The one lossy variant, so it is allowed a difference of 12 steps; the others must
            // match.
            variants.push_back({{"-r", "16", "-c", "jpeg:95"}, 12});
        }
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.options.join(' ').toStdString());
            QProcess process;
            process.start("tiffcp", QStringList(v.options) << QString::fromStdString(Path("strips.tif"))
                                                           << QString::fromStdString(Path("variant.tif")));
            // A tool that failed or hung stops the test here, with its own message, before a
            // leftover variant.tif of an earlier pass could be decoded in its place.
            ASSERT_TRUE(process.waitForFinished() && process.exitCode() == 0) << process.readAllStandardError().toStdString();
            const Decoded d = DecodeAll(Path("variant.tif"));
            ASSERT_EQ(d.info.width, width);
            ASSERT_EQ(d.info.channels, 3);
            ASSERT_EQ(d.bytes.size(), rows.size());
            int worst = 0;
            for (size_t i = 0; i < samples.size(); ++i) {
                // A 16-bit sample is put together low byte first, as it lies in the memory of a
                // little-endian machine.
                int got = bits == 8 ? d.bytes[i] : (d.bytes[i * 2] | (d.bytes[i * 2 + 1] << 8));
                // Counted in whole 8-bit steps for both depths, so one tolerance serves both; a
                // 16-bit difference is divided by 257 and rounded down.
                worst = std::max(worst, std::abs(got - int(samples[i])) / (bits == 16 ? 257 : 1));
            }
            EXPECT_LE(worst, v.tolerance);
        }
    }
}

namespace {

// Builds one Photoshop resource: signature, number, empty name, four-byte size and data, all
// numbers big-endian. The size leaves out the padding byte that makes odd data even: five bytes of
// data give size 5 and 12 + 5 + 1 = 18 bytes in all.
std::vector<uint8_t> Resource(uint16_t id, std::vector<uint8_t> data)
{
    std::vector<uint8_t> r = {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), 0, 0};  // empty name, padded
    const uint32_t size = uint32_t(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        r.push_back(uint8_t(size >> shift));
    r.insert(r.end(), data.begin(), data.end());
    if (size & 1)
        r.push_back(0);
    return r;
}

}  // namespace

TEST_F(ImageCodecTest, PhotoshopResourcesTravelWithoutResolutionAndThumbnail)
{
    const std::vector<uint8_t> resolution = Resource(kResolutionInfoResource, std::vector<uint8_t>(16, 1));
    const std::vector<uint8_t> copyright = Resource(0x040A, {1});
    // Five bytes, an odd length, so the block also has a padding byte that reading and removing
    // must step over.
    const std::vector<uint8_t> thumbnail = Resource(kThumbnailResource, {9, 9, 9, 9, 9});
    // The resource to keep lies between the two to remove, so the removal is tried at the start
    // and at the end of the block.
    std::vector<uint8_t> block = resolution;
    block.insert(block.end(), copyright.begin(), copyright.end());
    block.insert(block.end(), thumbnail.begin(), thumbnail.end());

    EncodeSettings settings;
    settings.width = settings.height = 8;
    auto encoder = ImageEncoder::Create(settings);
    std::vector<uint8_t> rows(8 * 8 * 3, 128);
    encoder->WriteRows(rows.data(), 8, 24);
    const std::vector<uint8_t> jpeg = encoder->Finish();
    WriteBytes(Path("ps.jpg"), WithPhotoshopResources(jpeg, block));

    const std::vector<uint8_t> head = ReadJpegHead(Path("ps.jpg"));
    // The block comes back whole from the file's head, both unwanted resources included: nothing
    // is dropped until the caller asks for it.
    EXPECT_EQ(ReadPhotoshopResources(head.data(), head.size()), block);
    EXPECT_EQ(DecodeAll(Path("ps.jpg")).info.width, 8);
    EXPECT_EQ(WithoutPhotoshopResources(block, {kResolutionInfoResource, kThumbnailResource}), copyright);
    // A resource cut off within its header is dropped, even with no number listed for removal,
    // instead of being passed on broken.
    EXPECT_TRUE(WithoutPhotoshopResources({'8', 'B', 'I', 'M', 0}, {}).empty());
    // A file that is not there gives an empty head and no exception.
    EXPECT_TRUE(ReadJpegHead(Path("missing.jpg")).empty());
}

namespace {


// Four threads taking the jobs one by one, as the thread pool does.
void RunOnFourThreads(int count, const std::function<void(int)>& job)
{
    // Each index is handed out once, to whichever thread comes next. A job must not let an
    // exception out: one that leaves a thread's function ends the program, so the codec has to
    // catch its failures inside the job and carry them to the caller. The tests with damaged or
    // failing strips depend on that.
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                job(i);
        });
    // Returns only when all jobs are done, so jobs may refer to the caller's local variables.
    for (std::thread& thread : threads)
        thread.join();
}

std::vector<uint8_t> EncodeTiff(const std::vector<uint8_t>& rows, int width, int height, int bits,
                                uint16_t compression, const ParallelFor& parallel)
{
    EncodeSettings settings;
    settings.container = Container::Tiff;
    settings.width = width;
    settings.height = height;
    settings.bitsPerSample = bits;
    settings.tiffCompression = compression;
    settings.parallel = parallel;
    auto encoder = ImageEncoder::Create(settings);
    // Handed over in uneven bands, as a writer converting its rows would.
    const size_t rowBytes = size_t(width) * 3 * (bits / 8);
    // 37 rows at a time, unrelated to the strip height, so the encoder has to gather and split
    // rows itself. For 250 rows that is six bands and a last one of 28.
    for (int top = 0; top < height; top += 37)
        encoder->WriteRows(rows.data() + size_t(top) * rowBytes, std::min(37, height - top), rowBytes);
    return encoder->Finish();
}

}  // namespace

TEST_F(ImageCodecTest, StripsCompressedAndDecodedSideBySideKeepEverySample)
{
    // Wide rows make strips of a few rows each, so the image spans more than one batch
    // of strips and ends in a short strip.
    const int width = 12000;
    // Both cases hold 18,000,000 bytes of samples: half the bytes a row in 8 bits, twice the rows.
    const struct
    {
        int bits;
        uint16_t compression;
        int height;
    } cases[] = {{16, 5, 250}, {8, 8, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bit, compression " << c.compression);
        const size_t rowBytes = size_t(width) * 3 * (c.bits / 8);
        std::vector<uint8_t> rows(rowBytes * c.height);
        // A slow ramp shifted by 3 for each row and mixed with a hash of the index: it still
        // compresses, yet a strip put in another's place would show.
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<uint8_t>((i / 7 + i / rowBytes * 3) ^ ((i * 2654435761u) >> 29));

        // An empty ParallelFor makes the encoder do all the work on the calling thread.
        const std::vector<uint8_t> alone = EncodeTiff(rows, width, c.height, c.bits, c.compression, {});
        const std::vector<uint8_t> sideBySide =
            EncodeTiff(rows, width, c.height, c.bits, c.compression, RunOnFourThreads);
        // LZW has one way to code a strip; Deflate is coded by whichever zlib-compatible
        // library libtiff has at hand, so only its samples are compared.
        if (c.compression == 5) {
            EXPECT_TRUE(alone == sideBySide) << "the file differs when its strips are compressed side by side";
        }
        WriteBytes(Path("parallel.tif"), sideBySide);

        for (bool parallelDecode : {false, true}) {
            SCOPED_TRACE(parallelDecode ? "decoded side by side" : "decoded alone");
            auto decoder = ImageDecoder::Open(Path("parallel.tif"));
            ASSERT_EQ(decoder->Info().compression, c.compression);
            std::vector<uint8_t> decoded(rows.size(), 0xAB);
            // Counts the deliveries of each row. The counters are atomic because the callback may
            // run on several threads at once; the copy beside them needs no lock, since each row
            // has its own bytes.
            std::vector<std::atomic<int>> seen(size_t(c.height));
            decoder->ReadRows(
                [&](int y, const void* row) {
                    ++seen[size_t(y)];
                    std::memcpy(decoded.data() + size_t(y) * rowBytes, row, rowBytes);
                },
                parallelDecode ? ParallelFor(RunOnFourThreads) : ParallelFor());
            // Exactly one: a row left out and a row delivered twice both fail, even if the samples
            // came out right.
            EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::atomic<int>& n) { return n == 1; }));
            EXPECT_TRUE(decoded == rows) << "samples changed";
        }
        if (!QStandardPaths::findExecutable("tiffinfo").isEmpty()) {
            QProcess process;
            // With -D the tool reads the image data too, not just the tags, so libtiff itself has
            // to decode the strips without a complaint.
            process.start("tiffinfo", {"-D", QString::fromStdString(Path("parallel.tif"))});
            ASSERT_TRUE(process.waitForFinished(60000));
            EXPECT_EQ(process.exitCode(), 0);
            EXPECT_TRUE(process.readAllStandardError().isEmpty());
        }
    }
}

TEST_F(ImageCodecTest, ADamagedStripFailsADecodeSideBySide)
{
    const int width = 12000, height = 60;
    const size_t rowBytes = size_t(width) * 3 * 2;
    std::vector<uint8_t> rows(rowBytes * height);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(i / 5);
    std::vector<uint8_t> file = EncodeTiff(rows, width, height, 16, 8, {});
    // Garbage in the middle of the strip data; the directory at the end stays readable.
    for (size_t i = file.size() / 3; i < file.size() / 3 + 4096; ++i)
        file[i] = 0xFF;
    WriteBytes(Path("damaged.tif"), file);
    auto decoder = ImageDecoder::Open(Path("damaged.tif"));
    try {
        // The damage is met on one of the worker threads, but the error must arrive here, on the
        // calling thread, and still as a CodecError.
        decoder->ReadRows([](int, const void*) {}, RunOnFourThreads);
        FAIL() << "a damaged strip decoded";
    } catch (const CodecError& error) {
        EXPECT_EQ(error.failure(), Failure::Corrupt);
    }
}

namespace {

struct StreamedTiff
{
    std::vector<uint8_t> file;
    // Where the strips begin in the file: the length of the head before any strip was added.
    size_t headSize = 0;
};

// A TIFF made the way the editor writes one to disk: the head (with the metadata
// `edit` written into it), then the strips as the sink receives them, then the tables.
StreamedTiff StreamTiff(const EncodeSettings& settings, const std::vector<uint8_t>& rows, const MetadataEdit& edit)
{
    // The metadata goes in before the strips follow. Added later it would lengthen the head and
    // move the strips away from where the tables say they are.
    TiffHead head(ApplyMetadata(MakeTiffHead(settings), edit), PlanTiffStrips(settings).strips);
    StreamedTiff result;
    result.file = head.Bytes();
    result.headSize = result.file.size();
    const size_t rowBytes = size_t(settings.width) * 3 * (settings.bitsPerSample / 8);
    // The first callback fills a buffer with `count` rows from row `top`. The second only appends,
    // so the strips must reach it in file order even when they are compressed side by side.
    const std::vector<uint64_t> sizes = EncodeTiffStrips(
        settings,
        [&](int top, int count, uint8_t* out) { std::memcpy(out, rows.data() + size_t(top) * rowBytes, count * rowBytes); },
        [&](const uint8_t* data, size_t size) { result.file.insert(result.file.end(), data, data + size); });
    // The compressed sizes are known only now. The head takes them into its tables, whose range
    // keeps its place and length, so just those bytes are written over in the file and the strips
    // stay where they are.
    head.SetStripSizes(sizes);
    const auto [at, size] = head.TablesRange();
    std::memcpy(result.file.data() + at, head.Bytes().data() + at, size);
    return result;
}

// Waits a minute at the most and leaves the exit code aside: the callers judge by what the tool
// wrote to its output and error streams.
QString ToolOutput(const QString& tool, const QStringList& arguments, QByteArray* errors = nullptr)
{
    QProcess process;
    process.start(tool, arguments);
    process.waitForFinished(60000);
    if (errors)
        *errors = process.readAllStandardError();
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

TEST_F(ImageCodecTest, TiffStreamedAfterItsHeadMatchesTheEncodersFileAndKeepsTheMetadata)
{
    if (QStandardPaths::findExecutable("tiffinfo").isEmpty() || QStandardPaths::findExecutable("exiv2").isEmpty())
        GTEST_SKIP() << "tiffinfo or exiv2 missing";
    const std::vector<uint8_t> icc = SrgbProfileBytes();
    const struct
    {
        int width, height, bits;
        uint16_t compression;
    } cases[] = {
        {12000, 250, 16, 5},  // many strips of a few rows, the last one short
        {40, 30, 8, 1},       // one strip, its offset and size inside the directory
        {3000, 100, 16, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.bits << " bit, compression "
                                        << c.compression);
        EncodeSettings settings;
        settings.container = Container::Tiff;
        settings.width = c.width;
        settings.height = c.height;
        settings.bitsPerSample = c.bits;
        settings.tiffCompression = c.compression;
        settings.resolutionX = 300;
        settings.resolutionY = 240;
        settings.iccProfile = icc;
        settings.orientation = 1;
        const size_t rowBytes = size_t(c.width) * 3 * (c.bits / 8);
        std::vector<uint8_t> rows(rowBytes * c.height);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<uint8_t>((i / 7 + i / rowBytes * 3) ^ ((i * 2654435761u) >> 29));

        auto encoder = ImageEncoder::Create(settings);
        encoder->WriteRows(rows.data(), c.height, rowBytes);
        WriteBytes(Path("whole.tif"), encoder->Finish());

        MetadataEdit edit;
        // One line of text that the encoder does not write itself, so finding it later proves that
        // the edit reached the file.
        edit.xmpText = {{"Xmp.xmp.CreatorTool", "Strip test"}};
        for (bool sideBySide : {false, true}) {
            SCOPED_TRACE(sideBySide ? "side by side" : "alone");
            settings.parallel = sideBySide ? ParallelFor(RunOnFourThreads) : ParallelFor();
            const StreamedTiff streamed = StreamTiff(settings, rows, edit);
            // The first case has 18,000,000 bytes of samples, so a head this small can't be
            // carrying them along.
            EXPECT_LT(streamed.headSize, 16384u + icc.size()) << "the head holds more than tags";
            WriteBytes(Path("streamed.tif"), streamed.file);

            const Decoded whole = DecodeAll(Path("whole.tif"));
            const Decoded d = DecodeAll(Path("streamed.tif"));
            EXPECT_EQ(d.info.compression, c.compression);
            EXPECT_EQ(d.info.format, c.bits == 16 ? PixelFormat::Rgb48 : PixelFormat::Rgb24);
            EXPECT_DOUBLE_EQ(d.info.resolutionX, 300);
            EXPECT_DOUBLE_EQ(d.info.resolutionY, 240);
            EXPECT_EQ(d.info.iccProfile, icc);
            EXPECT_EQ(d.info.orientation, 1);
            // Checked against the source rows and, after it, against the decode of the encoder's
            // own file, which shows which of the two ways went wrong.
            EXPECT_TRUE(d.bytes == rows) << "samples changed";
            EXPECT_TRUE(whole.bytes == d.bytes);

            QByteArray errors;
            const QString info = ToolOutput("tiffinfo", {"-D", QString::fromStdString(Path("streamed.tif"))}, &errors);
            EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
            EXPECT_TRUE(info.contains(QStringLiteral("Image Width: %1 Image Length: %2").arg(c.width).arg(c.height)))
                << info.toStdString();
            const QString exiv = ToolOutput("exiv2", {"-Pkv", QString::fromStdString(Path("streamed.tif"))}, &errors);
            // exiv2 pads its key column with blanks, hence one or more of them between key and
            // value.
            EXPECT_TRUE(exiv.contains(QRegularExpression("Xmp.xmp.CreatorTool +Strip test"))) << exiv.toStdString();
            EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        }
    }
}

TEST_F(ImageCodecTest, TiffHeadRefusesBytesWithoutTheStripsTables)
{
    EncodeSettings settings;
    settings.container = Container::Tiff;
    settings.width = 10;
    settings.height = 10;
    const std::vector<uint8_t> head = MakeTiffHead(settings);
    ASSERT_EQ(PlanTiffStrips(settings).strips, 1u);
    // A TIFF file addresses 4 GiB: strips beyond that are refused, not wrapped round.
    TiffHead taken(head, 1);
    // The largest size that still fits is taken and one byte more is refused. Only numbers are
    // passed, so no such amount of memory is needed.
    EXPECT_NO_THROW(taken.SetStripSizes({taken.RoomForStrips()}));
    try {
        taken.SetStripSizes({taken.RoomForStrips() + 1});
        ADD_FAILURE() << "strips past 4 GiB were taken";
    } catch (const CodecError& error) {
        EXPECT_EQ(error.failure(), Failure::EncodeFailed);
    }
    // Three heads to refuse: a sound one asked to serve two strips although its tables hold one,
    // one cut after 12 bytes so that the 8-byte header is whole but the rest is not, and the first
    // bytes of a JPEG.
    for (const auto& [bytes, strips] : {std::pair(head, 2u), std::pair(std::vector<uint8_t>(head.begin(), head.begin() + 12), 1u),
                                        std::pair(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0}, 1u)}) {
        try {
            TiffHead refused(bytes, strips);
            ADD_FAILURE() << "a head of " << bytes.size() << " bytes for " << strips << " strips was taken";
        } catch (const CodecError& error) {
            EXPECT_EQ(error.failure(), Failure::Corrupt);
        }
    }
}

TEST_F(ImageCodecTest, AStripThatFailsStopsTheOthersAndReachesTheCaller)
{
    EncodeSettings settings;
    settings.container = Container::Tiff;
    settings.width = 12000;
    settings.height = 400;
    settings.bitsPerSample = 16;
    settings.tiffCompression = 5;
    settings.parallel = RunOnFourThreads;
    const uint32_t strips = PlanTiffStrips(settings).strips;
    // Enough strips that many are still to come when the sixth fails; with only a few, stopping
    // early could not be told from finishing.
    ASSERT_GT(strips, 20u);
    struct SourceFault : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    std::atomic<int> delivered{0};
    EXPECT_THROW(EncodeTiffStrips(
                     settings,
                     [&](int top, int count, uint8_t* rows) {
                         // With full strips of `count` rows this lets strips 0 to 4 through and
                         // fails from strip 5 on: at 10 rows a strip, top 40 is filled and top 50
                         // throws.
                         if (top >= 5 * count)
                             throw SourceFault("no rows");
                         std::memset(rows, 0, size_t(count) * 12000 * 6);
                     },
                     [&](const uint8_t*, size_t) { ++delivered; }),
                 SourceFault);
    // At most the five good strips. Fewer is right too, since the failure may come while earlier
    // strips are still being compressed.
    EXPECT_LE(delivered, 5);

    // A sink that fails (a full disk) ends the encoding with its error.
    delivered = 0;
    EXPECT_THROW(EncodeTiffStrips(
                     settings, [&](int, int count, uint8_t* rows) { std::memset(rows, 1, size_t(count) * 12000 * 6); },
                     [&](const uint8_t*, size_t) {
                         if (++delivered == 3)
                             throw safefile::FileReplaceError(safefile::ReplaceStage::Write, 28, "t", "full");
                     }),
                 safefile::FileReplaceError);
    // The sink was not called again after it threw, so nothing is written behind a failed write.
    EXPECT_EQ(delivered, 3);
}

TEST_F(ImageCodecTest, LzwStripsHoldTheCodesLibtiffWrites)
{
    if (QStandardPaths::findExecutable("tiffcp").isEmpty())
        GTEST_SKIP() << "tiffcp missing";
    // Long runs, slow ramps, noise (the table fills up fast), and stretches that turn
    // from smooth to noisy, so the compression ratio falls and the table starts over.
    const struct
    {
        const char* name;
        // Gives the byte at a position, not a sample, so the 16-bit files are made of the same
        // byte sequence as the 8-bit ones. The mixed content changes every 20000 bytes, twice the
        // 10000 that the coder lets pass between two looks at its compression ratio.
        uint8_t (*sample)(size_t i);
    } contents[] = {
        {"flat", [](size_t) { return uint8_t(77); }},
        {"ramp", [](size_t i) { return uint8_t(i / 3 / 40); }},
        {"noise", [](size_t i) { return uint8_t((i * 2654435761u) >> 24); }},
        {"ramp and noise", [](size_t i) { return (i / 20000) % 2 ? uint8_t((i * 2654435761u) >> 24) : uint8_t(i / 3 / 40); }},
    };
    const int width = 3000, height = 60;
    for (int bits : {8, 16}) {
        for (const auto& content : contents) {
            SCOPED_TRACE(testing::Message() << content.name << ", " << bits << " bit");
            const size_t rowBytes = size_t(width) * 3 * (bits / 8);
            std::vector<uint8_t> rows(rowBytes * height);
            for (size_t i = 0; i < rows.size(); ++i)
                rows[i] = content.sample(i);
            // The uncompressed file is tiffcp's input, so libtiff codes the very same samples.
            WriteBytes(Path("plain.tif"), EncodeTiff(rows, width, height, bits, 1, {}));
            WriteBytes(Path("ours.tif"), EncodeTiff(rows, width, height, bits, 5, RunOnFourThreads));

            TIFF* ours = TIFFOpen(Path("ours.tif").c_str(), "r");
            ASSERT_TRUE(ours);
            uint32_t rowsPerStrip = 0;
            // tiffcp must cut the image into strips of the same height, or the strips of the two
            // files could not be compared one to one.
            TIFFGetField(ours, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            QProcess process;
            // The 2 in lzw:2 asks for horizontal differencing before the coding. Without it
            // libtiff would compress the plain samples and no strip could match.
            process.start("tiffcp", {"-c", "lzw:2", "-r", QString::number(rowsPerStrip),
                                     QString::fromStdString(Path("plain.tif")), QString::fromStdString(Path("libtiff.tif"))});
            ASSERT_TRUE(process.waitForFinished(60000) && process.exitCode() == 0);
            TIFF* reference = TIFFOpen(Path("libtiff.tif").c_str(), "r");
            ASSERT_TRUE(reference);
            ASSERT_EQ(TIFFNumberOfStrips(ours), TIFFNumberOfStrips(reference));
            // More than one strip, so the coder also has to start afresh from a table an earlier
            // strip has used.
            ASSERT_GT(TIFFNumberOfStrips(ours), 1u);
            for (uint32_t strip = 0; strip < TIFFNumberOfStrips(ours); ++strip) {
                // The raw reads return the strips as stored, still compressed. Decoded samples
                // could agree although the codes differ, for instance when the table starts over
                // at another place.
                std::vector<uint8_t> a(TIFFGetStrileByteCount(ours, strip)), b(TIFFGetStrileByteCount(reference, strip));
                TIFFReadRawStrip(ours, strip, a.data(), tmsize_t(a.size()));
                TIFFReadRawStrip(reference, strip, b.data(), tmsize_t(b.size()));
                EXPECT_TRUE(a == b) << "strip " << strip << ": " << a.size() << " bytes against libtiff's " << b.size();
            }
            TIFFClose(ours);
            TIFFClose(reference);
        }
    }
}
