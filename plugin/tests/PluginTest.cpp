// The plug-in's parts on a small host of the test's own: the parameter codec, the
// colour fallbacks, the kept selection, the new-layer answer, the descriptors, the
// request handlers' refusals and the wait dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "ipc/ParameterBlock.h"
#include "plugin/FilterGlobals.h"
#include "plugin/PluginEntry.h"

namespace {

// ---------------------------------------------------------------------------
// A small host

struct HandleRecordStore
{
    // A handle given to the plug-in is the address of this store cast to Handle, so the bytes stay
    // where they are until the handle is disposed of.
    std::vector<char> bytes;
};

// What the host callbacks read and record. A test changes these fields to steer the next callback,
// then checks the counters and buffers that the plug-in's calls left behind.
struct TestHost
{
    int width = 8, height = 6;
    // Rows run top-down without padding, so pixel (x, y) starts at byte (y * width + x) * 3.
    std::vector<std::uint8_t> pixels; // 8-bit RGB
    std::vector<std::uint8_t> mask;   // 1 byte a pixel, or empty
    std::vector<std::uint8_t> inBuffer, outBuffer, maskBuffer;
    int advanceCalls = 0;
    // Any value but 0 is returned by HostAdvance as it stands, before a buffer or a data pointer
    // of the record changes.
    int advanceFailsWith = 0;
    int colourCalls = 0;
    bool colourFails = false;
    std::map<std::string, intptr_t> properties;
    std::map<std::string, DescriptorTypeID> eventIds;
    std::pair<int, int> progress{-1, -1}; // the last progressProc call
};
// The callbacks are plain C functions without a context argument, so they find their host here.
// SetUp sets it and TearDown clears it; a callback run outside a fixture would follow a null
// pointer.
TestHost* gHost = nullptr;

// Serves the rectangles the plug-in left in the current record: copies the input rectangle into
// inBuffer, points maskData into the host's mask, and stores the addresses and the row sizes in
// the record. An empty rectangle gives a null data pointer.
OSErr HostAdvance()
{
    TestHost& h = *gHost;
    FilterRecord& r = Record();
    // Counted before the failure check, so a test can tell a request refused by the plug-in (count
    // unchanged) from one refused by the host (count raised).
    ++h.advanceCalls;
    if (h.advanceFailsWith)
        return OSErr(h.advanceFailsWith);
    const VRect in = r.bigDocumentData ? r.bigDocumentData->inRect32 : VRect{};
    r.inData = nullptr;
    if (in.right > in.left && in.bottom > in.top) {
        const int w = in.right - in.left;
        // Input rows are packed to the requested width, not to the image's. For columns 2 to 7 of
        // row 1 a row has 15 bytes, and the copy starts at source byte (1 * 8 + 2) * 3 = 30.
        r.inRowBytes = w * 3;
        // The assignment can move the buffer, so inData is taken after it, and an address from an
        // earlier call must not be used once this one has run.
        h.inBuffer.assign(std::size_t(r.inRowBytes) * (in.bottom - in.top), 0);
        for (int y = in.top; y < in.bottom; ++y)
            std::memcpy(&h.inBuffer[std::size_t(y - in.top) * r.inRowBytes], &h.pixels[(std::size_t(y) * h.width + in.left) * 3],
                        std::size_t(w) * 3);
        r.inData = h.inBuffer.data();
    }
    const VRect m = r.bigDocumentData->maskRect32;
    r.maskData = nullptr;
    if (!h.mask.empty() && m.right > m.left && m.bottom > m.top) {
        // Unlike the input, the mask is not copied: maskData points into the whole mask, so the
        // step between rows is the full image width even for a narrow rectangle. Top 2 and left 3
        // give byte 2 * 8 + 3 = 19.
        r.maskRowBytes = h.width;
        r.maskData = &h.mask[std::size_t(m.top) * h.width + m.left];
    }
    return noErr;
}
Boolean HostAbort()
{
    return 0;
}
void HostProgress(int32 done, int32 total)
{
    gHost->progress = {done, total};
}
OSErr HostColour(ColorServicesInfo* info)
{
    // Failed calls count too, since the counter moves before the failure check.
    ++gHost->colourCalls;
    if (gHost->colourFails)
        return -1;
    for (auto& c : info->colorComponents)
        c = int16(c + 1); // a host that is recognisably not the fallback
    return noErr;
}
OSErr HostDisplay(const PSPixelMap*, const VRect*, int32, int32, void*)
{
    return noErr;
}
Handle HostNewHandle(int32 size)
{
    auto* h = new HandleRecordStore;
    h->bytes.assign(std::size_t(size), 0);
    return reinterpret_cast<Handle>(h);
}
void HostDisposeHandle(Handle h)
{
    delete reinterpret_cast<HandleRecordStore*>(h);
}
int32 HostHandleSize(Handle h)
{
    // Reports the size given at creation, because the table below offers no routine to resize a
    // handle.
    return int32(reinterpret_cast<HandleRecordStore*>(h)->bytes.size());
}
char* HostLock(Handle h, Boolean)
{
    // Locking keeps no state: the address is the same on each call, and HostUnlock has nothing to
    // undo.
    return reinterpret_cast<HandleRecordStore*>(h)->bytes.data();
}
void HostUnlock(Handle) {}
OSErr HostGetProperty(ResType, DescriptorKeyID key, int32, intptr_t* simple, Handle*)
{
    // Unpacks the key from its most significant byte down, the reverse of FourCC, so that tests
    // can name a property by its four letters, such as "liss".
    char name[5] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key), 0};
    const auto it = gHost->properties.find(name);
    // A property the test did not set is an error and leaves the caller's variable untouched,
    // which differs from a property that is present with the value 0.
    if (it == gHost->properties.end())
        return -1;
    *simple = it->second;
    return noErr;
}
OSErr HostStringId(const char* id, DescriptorTypeID* type)
{
    // An unknown string gives type 0 and still noErr, so a caller learns whether the host knows an
    // id from the value and not from the result code.
    const auto it = gHost->eventIds.find(id);
    *type = it == gHost->eventIds.end() ? 0 : it->second;
    return noErr;
}

// The fourth routine, setSizeProc, is null: a plug-in call that resized a handle would crash the
// test.
HandleProcs gHandleProcs{1, 6, HostNewHandle, HostDisposeHandle, HostHandleSize, nullptr, HostLock, HostUnlock};
PropertyProcs gPropertyProcs{1, 2, HostGetProperty, nullptr};
BufferProcs gBufferProcs{};
PSActionControlProcs gActionControl{nullptr, nullptr, HostStringId};

// A record of the host, current for the plug-in while the fixture lives.
class PluginFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first because the callbacks set up below reach their data through this pointer.
        gHost = &host;
        host.pixels.resize(std::size_t(host.width) * host.height * 3);
        // The 8 * 6 * 3 = 144 bytes all differ, since multiplying by the odd number 7 modulo 256
        // repeats no value within 256 steps. A copy from a wrong offset therefore shows up in a
        // comparison.
        for (std::size_t i = 0; i < host.pixels.size(); ++i)
            host.pixels[i] = std::uint8_t(i * 7);
        record.abortProc = HostAbort;
        record.progressProc = HostProgress;
        record.advanceState = HostAdvance;
        record.colorServices = HostColour;
        record.displayPixels = HostDisplay;
        record.handleProcs = &gHandleProcs;
        record.bufferProcs = &gBufferProcs;
        record.propertyProcs = &gPropertyProcs;
        record.planes = 3;
        record.depth = 8;
        record.imageMode = plugInModeRGBColor;
        // Point holds the vertical value first, so the height precedes the width; the same goes
        // for VPoint below.
        record.imageSize = Point{int16(host.height), int16(host.width)};
        record.filterRect = Rect{0, 0, int16(host.height), int16(host.width)};
        // The 32-bit rectangles of this structure are the ones HostAdvance reads; the 16-bit ones
        // in the record are kept equal where the fixture sets them.
        big.PluginUsing32BitCoordinates = 1;
        big.imageSize32 = VPoint{host.height, host.width};
        big.filterRect32 = VRect{0, 0, host.height, host.width};
        record.bigDocumentData = &big;
        record.filterCase = filterCaseFlatImageNoSelection;
        // The plug-in's state is global to the process. It is replaced as a whole before the
        // record is set, so that nothing from an earlier test remains in it.
        Plugin() = PluginState();
        Plugin().record = &record;
        // Answers learned from the host outlive a PluginState, so replacing the state is not
        // enough: a test would otherwise see what an earlier test's host had answered.
        ResetHostCapabilityCaches();
    }
    void TearDown() override
    {
        // Drops the pointer to the record, which is a member of this fixture and is destroyed with
        // it.
        Plugin() = PluginState();
        gHost = nullptr;
    }
    // Takes top, left, bottom, right and writes the rectangle in both widths, so the two never
    // disagree about what is being filtered.
    void SetFilterRect(const VRect& r)
    {
        big.filterRect32 = r;
        record.filterRect = Rect{int16(r.top), int16(r.left), int16(r.bottom), int16(r.right)};
    }

    TestHost host;
    FilterRecord record{};
    BigDocumentStruct big{};
};

// ---------------------------------------------------------------------------
// Codec

TEST(PluginParameters, EncodesEntriesInKeyOrderAndReadsThemBack)
{
    PluginParameterDictionary d;
    d[Key("SEna")] = PluginValue::MakeText("abc");
    std::vector<std::uint8_t> block = EncodeParameterBlock(d);
    // The layout of one entry: the key with its least significant byte first, hence "SEna"
    // reversed; a 4-byte length that counts the text's closing 0, so 3 + 1 = 4; a tag byte, 0 for
    // text; then the value.
    const std::vector<std::uint8_t> expected = {'a', 'n', 'E', 'S', 4, 0, 0, 0, 0, 'a', 'b', 'c', 0};
    EXPECT_EQ(block, expected);

    d[Key("SEca")] = PluginValue::MakeText("");
    d[Key("Intn")] = PluginValue::MakeInteger(-7, PluginValue::Long);
    d[Key("CGsa")] = PluginValue::MakeDouble(1.5);
    d[Key("NLnl")] = PluginValue::MakeBool(true);
    d[Key("NLri")] = PluginValue::MakeInteger(4242);
    const PluginParameterDictionary back = DecodeParameterBlock(EncodeParameterBlock(d));
    ASSERT_EQ(back.size(), d.size());
    EXPECT_EQ(back.at(Key("SEca")), PluginValue::MakeText(""));
    EXPECT_EQ(back.at(Key("Intn")), PluginValue::MakeInteger(-7)); // a long comes back as an integer
    EXPECT_EQ(back.at(Key("CGsa")), PluginValue::MakeDouble(1.5));
    EXPECT_EQ(back.at(Key("NLnl")), PluginValue::MakeBool(true));
    EXPECT_EQ(back.at(Key("NLri")), PluginValue::MakeInteger(4242));
}

TEST(PluginParameters, LargeBlocksAreWholeAndDuplicateKeysKeepTheLast)
{
    PluginParameterDictionary d;
    // Adding i to the number behind the key gives 300 different keys, so no entry replaces
    // another.
    for (int i = 0; i < 300; ++i)
        d[Key("Aaaa") + i] = PluginValue::MakeText(std::string(20, char('a' + i % 26)));
    const std::vector<std::uint8_t> block = EncodeParameterBlock(d);
    // An entry takes 4 + 4 + 1 = 9 bytes for key, length and tag, and 21 for 20 letters and their
    // 0. That makes 30 bytes each and 9000 in all.
    EXPECT_EQ(block.size(), 300u * (9 + 21));
    EXPECT_EQ(DecodeParameterBlock(block), d);

    // A dictionary cannot hold a key twice, so the block with the duplicate is put together entry
    // by entry.
    std::vector<std::uint8_t> twice;
    AppendParameterEntry(twice, ParameterEntry{Key("Intn"), kParameterInt, {}, 0, 1});
    AppendParameterEntry(twice, ParameterEntry{Key("Intn"), kParameterInt, {}, 0, 2});
    EXPECT_EQ(DecodeParameterBlock(twice).at(Key("Intn")).integer, 2);
}

TEST(PluginParameters, DecodingStopsAtTheFirstBadEntry)
{
    struct Case
    {
        const char* name;
        std::int32_t length;
        std::uint8_t tag;
        std::vector<std::uint8_t> value;
    };
    // The length is chosen apart from the value so that the two can disagree. In the last row the
    // length does match its 3 bytes, but the final byte is 'c' and not the 0 a text must end with.
    const Case cases[] = {
        {"negative length", -1, 2, {1, 0, 0, 0}},
        {"past the end", 40, 2, {1, 0, 0, 0}},
        {"tag above 3", 4, 4, {1, 0, 0, 0}},
        {"short value", 2, 2, {1, 0}},
        {"text without its 0", 3, 0, {'a', 'b', 'c'}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> block;
        // The bad entry stands between two good ones. Only the one before it may survive: after a
        // wrong length the decoder cannot know where the next entry starts, so it must not go on
        // to "Late".
        AppendParameterEntry(block, ParameterEntry{Key("Good"), kParameterInt, {}, 0, 5});
        const std::int32_t key = Key("Badd");
        // Key and length are copied as they lie in memory, which matches the block's layout on a
        // little-endian machine.
        block.insert(block.end(), reinterpret_cast<const std::uint8_t*>(&key), reinterpret_cast<const std::uint8_t*>(&key) + 4);
        block.insert(block.end(), reinterpret_cast<const std::uint8_t*>(&c.length),
                     reinterpret_cast<const std::uint8_t*>(&c.length) + 4);
        block.push_back(c.tag);
        block.insert(block.end(), c.value.begin(), c.value.end());
        AppendParameterEntry(block, ParameterEntry{Key("Late"), kParameterInt, {}, 0, 6});
        const PluginParameterDictionary d = DecodeParameterBlock(block);
        EXPECT_EQ(d.size(), 1u) << c.name;
        EXPECT_EQ(d.count(Key("Good")), 1u) << c.name;
    }
}

TEST(PluginParameters, Utf16RoundTripAndBadText)
{
    const std::string text = "Süß \xF0\x9F\x98\x80";
    // The result carries its closing 0, which Utf16ToUtf8 leaves out again. The last character
    // lies outside the basic plane and takes two units, so the text becomes 4 + 2 + 1 = 7 units.
    const std::u16string units = Utf8ToUtf16(text);
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units.back(), u'\0');
    EXPECT_EQ(Utf16ToUtf8(units), text);
    // A lead byte without its continuation gives no units at all, not even the closing 0, so an
    // empty result means that the text could not be converted.
    EXPECT_TRUE(Utf8ToUtf16("\xC3").empty());
}

// ---------------------------------------------------------------------------
// Colours

TEST_F(PluginFixture, FallbackConversionsInvertEachOther)
{
    struct Case
    {
        int from, to;
        std::array<int16, 4> in, out;
    };
    // Spaces are numbered as in the colour services: 0 RGB, 2 CMYK, 3 Lab, 4 grey. To CMYK, K is
    // the largest component and the others are raised by 255 - K: 100, 50, 25 gives K = 100 and
    // 255, 205, 180. Back, each is component + K - 255, so 205 + 100 - 255 = 50, while 10 + 100 -
    // 255 is clamped to 0. The Lab to RGB pair has no formula and copies its four values.
    const Case cases[] = {
        {0, 2, {255, 128, 0, 0}, {255, 128, 0, 255}},
        {0, 2, {100, 50, 25, 0}, {255, 205, 180, 100}},
        {2, 0, {255, 205, 180, 100}, {100, 50, 25, 9}},
        {2, 0, {10, 10, 10, 100}, {0, 0, 0, 9}}, // clamped at 0
        {0, 4, {1, 1, 2, 0}, {1, 9, 9, 9}},
        {4, 2, {77, 0, 0, 0}, {255, 255, 255, 77}},
        {2, 4, {255, 255, 255, 77}, {77, 9, 9, 9}},
        {4, 0, {77, 0, 0, 0}, {77, 77, 77, 9}},
        {3, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // The 9s mark components the conversion leaves alone: a result in RGB writes three values
        // and one in grey a single value, so the rest must still read 9.
        int16 out[4] = {9, 9, 9, 9};
        ConvertColorFallback(c.from, c.in.data(), c.to, out);
        EXPECT_EQ((std::array<int16, 4>{out[0], out[1], out[2], out[3]}), c.out) << c.from << "->" << c.to;
    }
    // Gray to CMYK and back gives the grey, RGB to CMYK and back the colour.
    for (int g : {0, 1, 128, 255}) {
        // Grey g becomes 255, 255, 255, g, and the way back gives 255 + g - 255 = g in each
        // component, also at the ends 0 and 255.
        int16 in[4] = {int16(g), 0, 0, 0}, cmyk[4] = {}, rgb[4] = {};
        ConvertColorFallback(4, in, 2, cmyk);
        ConvertColorFallback(2, cmyk, 0, rgb);
        EXPECT_EQ(rgb[0], g);
        EXPECT_EQ(rgb[2], g);
    }
}

TEST_F(PluginFixture, HostConversionOnlyWhenTheProbeSucceededAndNeverForTheSameSpace)
{
    int16 in[4] = {10, 20, 30, 40}, out[4] = {};
    // Equal spaces are copied without asking the host, not even for the probe, so the count stays
    // 0.
    ConvertColorWithHost(0, in, 0, out);
    EXPECT_EQ(host.colourCalls, 0);
    EXPECT_EQ(out[2], 30);
    ConvertColorWithHost(0, in, 4, out); // the probe (9 calls), then the conversion
    EXPECT_EQ(host.colourCalls, 10);
    // The host's conversion adds 1 to each component, so 10 becomes 11; the fallback would have
    // given 20, the mean.
    EXPECT_EQ(out[0], 11);

    // Makes the next conversion probe the host afresh, this time one that fails every call.
    ResetHostCapabilityCaches();
    host.colourFails = true;
    ConvertColorWithHost(0, in, 4, out);
    // The fallback's rounded mean: (10 + 20 + 30 + 1) / 3 = 61 / 3 = 20 in whole numbers.
    EXPECT_EQ(out[0], (10 + 20 + 30 + 1) / 3);
}

// ---------------------------------------------------------------------------
// The kept selection

TEST_F(PluginFixture, KeptMaskFollowsTheSelectionAndTheFilterRectangle)
{
    std::unique_ptr<KLImageBuffer> mask;
    EXPECT_EQ(ReadHostPixels(mask), 0);
    EXPECT_EQ(mask, nullptr); // the whole image, no selection

    // VRect takes top, left, bottom, right but KLRect takes left, top, right, bottom, so the
    // expected bounds below hold the same numbers in another order.
    SetFilterRect(VRect{1, 2, 4, 7});
    // A filter rectangle smaller than the image is kept as a fully selected mask, whose full value
    // depends on the depth: 255 at 8 bits, 32768 at 16 and 1.0 at 32.
    for (int depth : {8, 16, 32}) {
        record.depth = depth;
        ASSERT_EQ(ReadHostPixels(mask), 0);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->bounds, KLRect(2, 1, 7, 4));
        // The last pixel of the mask, because right 7 and bottom 4 lie just outside it.
        const std::uint8_t* p = mask->PixelAddress(6, 3);
        if (depth == 8)
            EXPECT_EQ(p[0], 255);
        else if (depth == 16)
            EXPECT_EQ(p[0] | (p[1] << 8), 32768);
        else
            EXPECT_EQ(*reinterpret_cast<const float*>(p), 1.0f);
    }

    // A host mask over the whole image is cropped to what it selects.
    SetFilterRect(VRect{0, 0, host.height, host.width});
    record.depth = 16;
    record.haveMask = 1;
    host.mask.assign(std::size_t(host.width) * host.height, 0);
    // With a width of 8 this is pixel (3, 2), and the next line sets pixel (5, 4). Their bounding
    // box, with right and bottom one past the last pixel, is 3, 2, 6, 5.
    host.mask[2 * host.width + 3] = 128;
    host.mask[4 * host.width + 5] = 255;
    ASSERT_EQ(ReadHostPixels(mask), 0);
    EXPECT_EQ(mask->bounds, KLRect(3, 2, 6, 5));
    EXPECT_EQ(mask->rowBytes, 8); // 3 pixels of 2 bytes, padded
    std::uint16_t v = 0;
    std::memcpy(&v, mask->PixelAddress(3, 2), 2);
    // The host's 8-bit values are scaled from 255 to 32768: 128 * 32768 / 255 = 16448.25, stored
    // as 16448.
    EXPECT_EQ(v, 16448);
    std::memcpy(&v, mask->PixelAddress(5, 4), 2);
    EXPECT_EQ(v, 32768);

    // A mask that selects nothing gives an empty mask object, not a null one. Null stands for no
    // selection, where the whole image is filtered, so callers must keep the two apart.
    host.mask.assign(host.mask.size(), 0);
    ASSERT_EQ(ReadHostPixels(mask), 0);
    EXPECT_TRUE(mask->bounds.IsEmpty());

    // The host's cancel code -128 becomes 1, and the other failure tried here becomes -1, so a
    // caller can treat a cancelled run differently from a failed one.
    host.advanceFailsWith = -128;
    EXPECT_EQ(ReadHostPixels(mask), 1);
    host.advanceFailsWith = -30000;
    EXPECT_EQ(ReadHostPixels(mask), -1);
}

TEST(PluginMasks, RowsArePaddedToFourBytes)
{
    // 5 pixels of 1 byte are padded from 5 to 8 bytes, 3 pixels of 2 bytes from 6 to 8, and 3
    // pixels of 4 bytes already fill 12.
    EXPECT_EQ(MakeConstantMask(KLRect(0, 0, 5, 2), 1)->rowBytes, 8);
    EXPECT_EQ(MakeConstantMask(KLRect(0, 0, 3, 2), 2)->rowBytes, 8);
    EXPECT_EQ(MakeConstantMask(KLRect(0, 0, 3, 2), 4)->rowBytes, 12);
}

// ---------------------------------------------------------------------------
// The new-layer answer

TEST_F(PluginFixture, NewLayerDependsOnTheEventIdsTheDepthAndTheProperties)
{
    struct Case
    {
        const char* name;
        bool first, second;
        int depth;
        const char* property;
        bool expected;
    };
    // The rows together give the rule: the host must know the first id, and neither property may
    // be set. Knowing the second id as well turns the answer to no at 16 bits but not at 8.
    const Case cases[] = {
        {"both ids, 16-bit", true, true, 16, nullptr, false},
        {"first id only, 16-bit", true, false, 16, nullptr, true},
        {"both ids, 8-bit", true, true, 8, nullptr, true},
        {"no ids", false, false, 8, nullptr, false},
        {"liss set", true, false, 8, "liss", false},
        {"plip set", true, false, 8, "plip", false},
    };
    PSActionDescriptorProcs descriptors{};
    for (const Case& c : cases) {
        // The answer is kept after the first call, so without this reset each row would repeat the
        // result of the row before.
        ResetHostCapabilityCaches();
        host.eventIds.clear();
        host.properties.clear();
        if (c.first)
            host.eventIds["13EA872F-9089-4cda-B2A0-C3E62A4EF52B"] = 1;
        if (c.second)
            host.eventIds["1111a5ef-2c42-4cd0-80fa-c15fbb04551b"] = 2;
        if (c.property)
            host.properties[c.property] = 1;
        record.depth = c.depth;
        Plugin().suites[1] = &gActionControl;
        Plugin().suites[2] = &descriptors;
        EXPECT_EQ(CanCreateNewLayer(), c.expected) << c.name;
    }
    // Without the suites the answer is no, for good.
    ResetHostCapabilityCaches();
    Plugin().suites[1] = nullptr;
    // The first id is still known from the last row and the depth is 8, so with the properties
    // gone the answer would be yes if the suite were there. The no comes from the null suite
    // alone.
    host.properties.clear();
    EXPECT_FALSE(CanCreateNewLayer());
    Plugin().suites[1] = &gActionControl;
    // The suite is back, yet the no was kept; a fresh answer needs another reset.
    EXPECT_FALSE(CanCreateNewLayer());
}

// ---------------------------------------------------------------------------
// Descriptors, through a descriptor store of the test's own

struct Stored
{
    // Type and value of each key. One double serves numbers and booleans alike, and it holds every
    // int32 exactly.
    std::map<DescriptorKeyID, std::pair<DescriptorTypeID, double>> values;
    std::map<DescriptorKeyID, std::u16string> texts;
    // Keys in the order they were put, since descriptors are read by index and the map above would
    // sort them.
    std::vector<DescriptorKeyID> order;
};
OSErr SMake(PIActionDescriptor* d)
{
    *d = reinterpret_cast<PIActionDescriptor>(new Stored);
    return noErr;
}
Stored* S(PIActionDescriptor d)
{
    return reinterpret_cast<Stored*>(d);
}
OSErr SFree(PIActionDescriptor d)
{
    // HandleToDescriptor hands out a copy of the Stored behind the handle, so the plug-in's Free
    // deletes that copy and not the test's local variable.
    delete S(d);
    return noErr;
}
OSErr SFromHandle(PIDescriptorHandle h, PIActionDescriptor* d)
{
    *d = reinterpret_cast<PIActionDescriptor>(new Stored(*reinterpret_cast<Stored*>(h)));
    return noErr;
}
OSErr SCount(PIActionDescriptor d, uint32* n)
{
    *n = uint32(S(d)->order.size());
    return noErr;
}
OSErr SKey(PIActionDescriptor d, uint32 i, DescriptorKeyID* k)
{
    *k = S(d)->order.at(i);
    return noErr;
}
OSErr SHas(PIActionDescriptor d, DescriptorKeyID k, Boolean* has)
{
    *has = S(d)->values.count(k) ? 1 : 0;
    return noErr;
}
// An absent key makes at() throw instead of giving an error code, so the plug-in has to take its
// keys from the list or ask HasKey first.
OSErr SType(PIActionDescriptor d, DescriptorKeyID k, DescriptorTypeID* t)
{
    *t = S(d)->values.at(k).first;
    return noErr;
}
OSErr SFloat(PIActionDescriptor d, DescriptorKeyID k, double* v)
{
    *v = S(d)->values.at(k).second;
    return noErr;
}
OSErr SInteger(PIActionDescriptor d, DescriptorKeyID k, int32* v)
{
    *v = int32(S(d)->values.at(k).second);
    return noErr;
}
OSErr SBool(PIActionDescriptor d, DescriptorKeyID k, Boolean* v)
{
    *v = S(d)->values.at(k).second != 0;
    return noErr;
}

void Put(Stored& s, const char (&key)[5], const char (&type)[5], double value)
{
    // The key goes into both containers, because the plug-in finds it through the order and then
    // reads the value from the map. Putting one key twice would list it twice.
    s.values[FourCC(key)] = {FourCC(type), value};
    s.order.push_back(FourCC(key));
}

TEST_F(PluginFixture, DescriptorsReplaceKeepOrReattach)
{
    // Routines not filled in stay null, so a call that writes to the descriptor would crash the
    // test instead of passing unnoticed.
    PSActionDescriptorProcs procs{};
    procs.Make = SMake;
    procs.Free = SFree;
    procs.HandleToDescriptor = SFromHandle;
    procs.GetCount = SCount;
    procs.GetKey = SKey;
    procs.HasKey = SHas;
    procs.GetType = SType;
    procs.GetFloat = SFloat;
    procs.GetInteger = SInteger;
    procs.GetBoolean = SBool;
    Plugin().suites[2] = &procs;
    Plugin().suites[1] = &gActionControl;
    FilterGlobals globals;
    Plugin().globals = &globals;
    PIDescriptorParameters parameters{};
    record.descriptorParameters = &parameters;
    const PluginParameterDictionary fromHandle = {{Key("NLrt"), PluginValue::MakeText("77")},
                                                  {Key("NLri"), PluginValue::MakeInteger(99)}};

    // Keys: they replace the handle's dictionary; recording keys go.
    Stored keys;
    Put(keys, "Intn", "long", 60);
    Put(keys, "NLnl", "bool", 1);
    Put(keys, "NLab", "bool", 1);
    Put(keys, "Ssps", "doub", 0.25);
    Put(keys, "KLsf", "bool", 1);
    parameters.descriptor = reinterpret_cast<PIDescriptorHandle>(&keys);
    PluginParameterDictionary d = fromHandle;
    ReadScriptingDescriptor(d);
    // Five keys went in; "NLab" only marks a recording and is dropped. The size also shows that
    // the handle's "NLrt" and "NLri" are gone instead of being merged.
    EXPECT_EQ(d.size(), 4u); // Intn, NLnl, Ssps, KLsf
    EXPECT_EQ(d.at(Key("Intn")), PluginValue::MakeInteger(60, PluginValue::Long));
    EXPECT_EQ(d.count(Key("NLab")), 0u);
    EXPECT_TRUE(Plugin().recordedParameters);
    EXPECT_EQ(globals.suppressFinalRendering, 1);
    // "Ssps" came without "Sspe", and the progress range is taken over only when both ends are
    // given.
    EXPECT_EQ(Plugin().progressStart, 0.0); // one of the two only: unchanged

    // No keys: nothing changes.
    Plugin().recordedParameters = false;
    Stored none;
    parameters.descriptor = reinterpret_cast<PIDescriptorHandle>(&none);
    d = fromHandle;
    ReadScriptingDescriptor(d);
    EXPECT_EQ(d, fromHandle);
    EXPECT_FALSE(Plugin().recordedParameters);

    // 'NLap': the handle's dictionary stays, the sub-range is read, the run re-attaches.
    Stored replay;
    Put(replay, "NLap", "bool", 1);
    Put(replay, "Ssps", "doub", 0.5);
    Put(replay, "Sspe", "doub", 0.75);
    Put(replay, "KLsf", "bool", 0);
    // Set beforehand because the descriptor holds "KLsf" as 0: the check below shows that a replay
    // does not clear the flag.
    globals.suppressFinalRendering = 1;
    host.eventIds["Running from KLPlyweave"] = 5;
    parameters.descriptor = reinterpret_cast<PIDescriptorHandle>(&replay);
    d = fromHandle;
    ReadScriptingDescriptor(d);
    EXPECT_EQ(d, fromHandle);
    EXPECT_EQ(globals.reattachMode, 1);
    EXPECT_EQ(globals.suppressFinalRendering, 1);
    EXPECT_EQ(Plugin().progressStart, 0.5);
    EXPECT_EQ(Plugin().progressEnd, 0.75);
    // The globals are a local that dies when the test body ends, before TearDown runs, so the
    // pointer must not outlive it.
    Plugin().globals = nullptr;
}

// ---------------------------------------------------------------------------
// Handlers, against an application end of the test's own in this process

class PeerApplication : public ProxyBase
{
public:
    PeerApplication(const std::string& id, std::uint32_t fakePid)
    {
        // Both ends live in one process and their channels are told apart by process id. The
        // plug-in's channel is opened under the real id, and the peer's own is created under the
        // made-up one.
        setChannelId(id);
        openRemoteChannel(getProcessId());
        createOwnChannel(fakePid);
    }
    template <typename T>
    void Post(const T& m)
    {
        // Each side posts its requests in its own channel and the other side reads them there. The
        // assertion ends this function, not the calling test.
        ASSERT_TRUE(ownChannel()->postRequest(&m, sizeof m, 1000));
    }
    template <typename T>
    T Reply()
    {
        T r{};
        // The plug-in answers in the channel the request came from, so the reply is read from the
        // peer's own channel. After a second without one the test is marked failed and a message
        // with its initial values is returned.
        EXPECT_TRUE(ownChannel()->receiveResponse(&r, sizeof r, 1000));
        return r;
    }
};

class HandlerFixture : public PluginFixture
{
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        globals = std::make_unique<FilterGlobals>();
        Plugin().globals = globals.get();
        // The order matters because a channel must exist before the other end opens it: the
        // plug-in creates its own, the peer opens that and creates a second one, and the plug-in
        // then opens the second.
        globals->createOwnChannel();
        app = std::make_unique<PeerApplication>(globals->channelId(), fakePid);
        globals->openRemoteChannel(fakePid);
    }
    void TearDown() override
    {
        app.reset();
        // Cleared before the globals are destroyed, so the plug-in's state does not point to a
        // freed object while the base fixture takes down the rest.
        Plugin().globals = nullptr;
        globals.reset();
        PluginFixture::TearDown();
    }
    // A received message of the plug-in's own request queue (what the application reads).
    template <typename T>
    bool PluginPosted(T& m)
    {
        return globals->ownChannel()->tryReceiveRequest(&m, sizeof m);
    }

    // Well above the process ids Linux hands out, so it cannot name a real process. The test's own
    // id is mixed in so that test processes running side by side use different channels.
    const std::uint32_t fakePid = 900000000u + std::uint32_t(getpid() % 1000000);
    std::unique_ptr<FilterGlobals> globals;
    std::unique_ptr<PeerApplication> app;
};

TEST_F(HandlerFixture, InputRequestsAreCheckedAgainstTheirBlockBeforeAnyCopy)
{
    IPCMemoryBuffer block("In", globals->channelId(), 4 * 24, true);
    std::memset(block.data(), 0xEE, block.size());
    struct Case
    {
        const char* name;
        KLRect tile;
        int rowBytes, bytesPerChannel, channels;
        int status;
    };
    // Each refused row breaks one rule. The block holds 4 * 24 = 96 bytes: five rows need 120, and
    // 8 pixels of 3 bytes do not fit into 20. The last two fit their rows, with 4 * 2 * 3 = 24 and
    // 4 * 4 = 16 bytes, and fail on depth or planes alone.
    const Case cases[] = {
        {"fits", KLRect(0, 0, 8, 4), 24, 1, 3, 0},
        {"rows past the block", KLRect(0, 0, 8, 5), 24, 1, 3, -1},
        {"row shorter than the pixels", KLRect(0, 0, 8, 2), 20, 1, 3, -1},
        {"not the host's depth", KLRect(0, 0, 4, 2), 24, 2, 3, -1},
        {"not the host's planes", KLRect(0, 0, 4, 2), 24, 1, 4, -1},
    };
    for (const Case& c : cases) {
        // Filled again for each row, because the row that fits overwrites the pattern the refused
        // ones are checked against.
        std::memset(block.data(), 0xEE, block.size());
        const int before = host.advanceCalls;
        msgReadScaledInputPixels r;
        r.tile = WireRect(c.tile);
        r.rowBytes = c.rowBytes;
        r.bytesPerChannel = c.bytesPerChannel;
        r.channels = c.channels;
        r.firstTile = 1;
        SetNameField(r.name, block.fullName());
        app->Post(r);
        // Handles the posted message on this thread, so the reply is already waiting when the next
        // line asks for it.
        ASSERT_TRUE(globals->serveOneRequest()) << c.name;
        EXPECT_EQ(app->Reply<msgReadScaledInputPixelsResponse>().value, c.status) << c.name;
        if (c.status != 0) {
            // The refusal has to come before the host is asked for pixels, not merely before the
            // copy.
            EXPECT_EQ(host.advanceCalls, before) << c.name;
            EXPECT_EQ(block.data()[0], 0xEE) << c.name;
        } else {
            // The tile spans the full width from the top, so its packed rows equal the first 96
            // bytes of the image and can be compared in one go.
            EXPECT_EQ(std::memcmp(block.data(), host.pixels.data(), block.size()), 0);
        }
    }
    // A host refusal passes to the application and leaves the request set.
    host.advanceFailsWith = -30;
    msgReadScaledInputPixels r;
    r.tile = WireRect(KLRect(0, 0, 8, 4));
    r.rowBytes = 24;
    r.bytesPerChannel = 1;
    r.channels = 3;
    SetNameField(r.name, block.fullName());
    app->Post(r);
    ASSERT_TRUE(globals->serveOneRequest());
    EXPECT_EQ(app->Reply<msgReadScaledInputPixelsResponse>().value, -30);
    EXPECT_EQ(big.inRect32.right, 8);
}

TEST_F(HandlerFixture, OutputMaskAndDisplayRefusalsCopyNothing)
{
    IPCMemoryBuffer block("OutData", globals->channelId(), 16, true);
    msgWriteOutputPixels w;
    w.rect = WireRect(KLRect(0, 0, 8, 4)); // 96 bytes into a 16-byte block
    w.rowBytes = 24;
    w.bytesPerChannel = 1;
    w.channels = 3;
    SetNameField(w.name, block.fullName());
    app->Post(w);
    ASSERT_TRUE(globals->serveOneRequest());
    msgWriteOutputPixelsDone done;
    // The outcome of a write comes back as a request in the plug-in's own queue and not as a
    // response, hence PluginPosted and not Reply.
    ASSERT_TRUE(PluginPosted(done));
    EXPECT_EQ(done.selector, kMsgWriteOutputPixelsDone);
    EXPECT_EQ(done.value, -1);
    EXPECT_EQ(host.advanceCalls, 0);

    globals->maskBuffer = MakeConstantMask(KLRect(0, 0, 8, 6), 1);
    msgReadScaledMaskPixels m;
    m.tile = WireRect(KLRect(0, 0, 8, 6));
    m.rowBytes = 8;
    m.bytesPerChannel = 1;
    m.channels = 1;
    SetNameField(m.name, block.fullName()); // 48 bytes into 16
    app->Post(m);
    ASSERT_TRUE(globals->serveOneRequest());
    const auto reply = app->Reply<msgReadScaledMaskPixelsResponse>();
    // A value other than 0 here reports the failure. It is separate from copied, which is also 0
    // when there is simply no mask to give, as in the next request.
    EXPECT_NE(reply.zero, 0);
    EXPECT_EQ(reply.copied, 0);
    m.noData = 1; // no data wanted: no mask, whatever is kept
    app->Post(m);
    ASSERT_TRUE(globals->serveOneRequest());
    EXPECT_EQ(app->Reply<msgReadScaledMaskPixelsResponse>().copied, 0);

    msgColorCorrect c;
    c.rect = WireRect(KLRect(0, 0, 4, 4));
    c.rowBytes = 12;
    c.bytesPerChannel = 1;
    c.channels = 3;
    c.pixelBytes = 3;
    c.layoutColourChannels = 3;
    c.inPlace = 1;
    SetNameField(c.sourceName, block.fullName()); // 48 bytes into 16
    app->Post(c);
    ASSERT_TRUE(globals->serveOneRequest());
    // 4 rows of 12 bytes need 48, so the source block is too small and the correction is refused
    // with a value other than 0.
    EXPECT_NE(app->Reply<msgColorCorrectResponse>().value, 0);
}

TEST_F(HandlerFixture, ProgressControlMessagesAndNewLayerTexts)
{
    msgProgress p;
    p.done = 500;
    p.total = 0; // ignored
    app->Post(p);
    EXPECT_TRUE(globals->serveOneRequest());
    // Still the starting value, so a total of 0 was dropped before a division and before any call
    // to the host.
    EXPECT_EQ(host.progress, std::make_pair(-1, -1));
    // Within the range the action recorded, also past the message's total.
    Plugin().progressStart = 0.2;
    Plugin().progressEnd = 0.6;
    // The host is shown start + (end - start) * done / total, in parts of 10000: 500 of 1000 gives
    // 0.2 + 0.4 * 0.5 = 0.4, so 4000. The share done is capped at 1, so 1500 of 1000 stays at the
    // end, 6000.
    for (const auto& [done, shown] : std::vector<std::pair<int, int>>{{500, 4000}, {1000, 6000}, {1500, 6000}}) {
        p.done = done;
        p.total = 1000;
        app->Post(p);
        ASSERT_TRUE(globals->serveOneRequest());
        EXPECT_EQ(host.progress, std::make_pair(shown, 10000)) << done;
    }
    Plugin().progressStart = 0.0;
    Plugin().progressEnd = 1.0;

    msgFinishedRendering f;
    // Codes from the application are translated before they are kept: the cancel -128 becomes 1,
    // -12100 becomes the out-of-memory code -108, which itself passes unchanged, and the positive
    // 2 becomes the general failure -1.
    for (const auto& [sent, kept] : std::vector<std::pair<int, int>>{{-128, 1}, {-12100, -108}, {2, -1}, {-108, -108}}) {
        f.result = sent;
        app->Post(f);
        ASSERT_TRUE(globals->serveOneRequest());
        EXPECT_EQ(Plugin().applicationResult, kept);
    }

    // Reply 28's texts end at their field, with or without a 0.
    msgGetNewLayerParametersResponse r;
    // Fills the field without a closing 0, so reading it as a C string would run on into the next
    // field. The identifier below is copied with its 0 and ends there.
    std::memset(r.title, 'T', sizeof r.title);
    std::memcpy(r.identifier, "id", 3);
    r.supports3 = 1;
    // Posted ahead of the call, because the plug-in waits for its reply on this same thread and
    // nobody could answer it then.
    ASSERT_TRUE(app->remoteChannel()->postResponse(&r, sizeof r, 1000));
    // The reply is already waiting in the plug-in's response queue.
    bool a = false, b = true;
    std::string title, identifier;
    std::uint8_t name[130];
    globals->GetNewLayerParams(a, b, title, identifier, name);
    EXPECT_EQ(title, std::string(32, 'T'));
    EXPECT_EQ(identifier, "id");
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
}

TEST_F(HandlerFixture, HostAndImageRecordsCarryTheHostsFacts)
{
    record.depth = 16;
    record.filterCase = filterCaseFlatImageWithSelection;
    record.inTransparencyMask = record.outTransparencyMask = 1;
    record.inLayerPlanes = record.outLayerPlanes = 3;
    Plugin().recordedParameters = true;
    // Differs from the record's own filter rectangle, which covers the whole image, so the
    // rectangle sent below shows which of the two was used.
    globals->maskBuffer = MakeConstantMask(KLRect(1, 2, 5, 6), 2);
    globals->sendHostInfo();
    globals->sendImageInfo(KLRect(0, 0, 80, 60), KLRect(0, 0, 90, 70));
    msgHostInfo hostInfo;
    ASSERT_TRUE(PluginPosted(hostInfo));
    const std::uint8_t flags[10] = {0, 1, 1, 0, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(std::memcmp(hostInfo.flags, flags, 10), 0);
    EXPECT_EQ(hostInfo.flag14, 1);
    EXPECT_EQ(hostInfo.foreground[3], 255);
    EXPECT_EQ(hostInfo.background[0], 0);
    msgImageInfo image;
    ASSERT_TRUE(PluginPosted(image));
    EXPECT_EQ(image.imageID, 1);
    EXPECT_EQ(image.bytesPerChannel, 2);
    EXPECT_EQ(image.hasMask, 1);
    EXPECT_EQ(image.hasSelection, 1);
    EXPECT_EQ(image.imageRect.ToRect(), KLRect(0, 0, 80, 60));
    EXPECT_EQ(image.wholeImageRect.ToRect(), KLRect(0, 0, 90, 70));
    EXPECT_EQ(image.filterRect.ToRect(), KLRect(1, 2, 5, 6)); // the kept mask's
    EXPECT_EQ(image.colourSpace, 0);
    EXPECT_EQ(image.colourChannels, 3);
    EXPECT_EQ(image.hasAlpha, 1);
}

TEST_F(HandlerFixture, ContinueRendersNothingForANewLayerOrSuppressedRendering)
{
    // One flag is set in each pass and the other cleared, so each must be enough by itself to stop
    // the rendering while the step still succeeds with 0.
    for (const bool newLayer : {true, false}) {
        globals->newLayerRequested = newLayer ? 1 : 0;
        globals->suppressFinalRendering = newLayer ? 0 : 1;
        EXPECT_EQ(DoFilterContinue(), 0);
        // As large as a message slot and aligned to 8, so whatever message might be waiting could
        // be received and read in place.
        alignas(8) std::uint8_t m[kMessageSlotSize];
        EXPECT_FALSE(PluginPosted(m)) << newLayer;
    }
}

// The application refuses its parameters twice: the fetch fails rather than giving
// nothing.
TEST_F(HandlerFixture, RefusedParametersAreAskedAgainThenFail)
{
    // Two whole rounds are queued beforehand, a size of 16 followed by a refusal, since the fetch
    // runs on this thread and begins again with the size after the first refusal.
    for (int i = 0; i < 2; ++i) {
        msgGetParametersSizeResponse size;
        size.value = 16;
        ASSERT_TRUE(app->remoteChannel()->postResponse(&size, sizeof size, 1000));
        msgGetParametersResponse refused;
        refused.value = 1;
        ASSERT_TRUE(app->remoteChannel()->postResponse(&refused, sizeof refused, 1000));
    }
    EXPECT_THROW(globals->GetParams(), std::runtime_error);
    int asked = 0;
    alignas(8) std::uint8_t m[kMessageSlotSize];
    // The queue holds other requests as well, so only those for the parameters themselves are
    // counted: the first attempt and one repeat.
    while (globals->ownChannel()->tryReceiveRequest(m, sizeof m))
        asked += SelectorOf(m) == kMsgGetParameters ? 1 : 0;
    EXPECT_EQ(asked, 2);
}

// Finish after a failed run: a live application still hears that the run is over,
// and nothing is fetched; without an application nothing is sent at all.
class ConnectedGlobals : public FilterGlobals
{
public:
    // Sets the connection flag directly, so a test can have a connected application without
    // starting one.
    explicit ConnectedGlobals(bool connected) { connected_ = connected; }
};

TEST_F(PluginFixture, FinishAfterAFailureEndsALiveApplicationOnly)
{
    for (const bool connected : {true, false}) {
        // Allocated with new because the finish step releases the globals; the pointer must not be
        // used after that call.
        auto* g = new ConnectedGlobals(connected);
        Plugin().record = &record;
        Plugin().globals = g;
        g->createOwnChannel();
        const std::uint32_t fakePid = 910000000u + std::uint32_t(getpid() % 1000000);
        PeerApplication app(g->channelId(), fakePid);
        g->openRemoteChannel(fakePid);
        g->exitPending = true;
        // The dialog counts as accepted, which would normally lead to results being fetched. The
        // failed result set next must override that.
        g->dialogAccepted = 1;
        Plugin().lastResult = -1;
        EXPECT_EQ(DoFilterFinish(), -1);
        EXPECT_EQ(Plugin().globals, nullptr);
        std::vector<int> sent;
        alignas(8) std::uint8_t m[kMessageSlotSize];
        // Read through the peer's view of the plug-in's channel, because the plug-in's own end
        // went away with the globals.
        while (app.remoteChannel()->tryReceiveRequest(m, sizeof m))
            sent.push_back(SelectorOf(m));
        EXPECT_EQ(sent, connected ? std::vector<int>{kMsgExitApplication} : std::vector<int>{}) << connected;
    }
}

// ---------------------------------------------------------------------------
// The wait dialog

struct DialogScript
{
    // Sent in this order, stopping as soon as the dialog is ended; the timer ticks follow only if
    // it is still open.
    std::vector<std::pair<uint32, uintptr_t>> messages; // after the init
    int timerTicks = 0;
    bool ended = false;
    PIDialogProc proc = nullptr;
};
DialogScript* gScript = nullptr;

intptr_t ScriptDialogBox(int32, intptr_t, PIDialogProc proc, intptr_t)
{
    DialogScript& s = *gScript;
    s.ended = false;
    PIDialog dialog = reinterpret_cast<PIDialog>(&s);
    // Sent first, as the host record promises, so the plug-in can prepare its dialog before any
    // command or tick arrives.
    proc(dialog, kPIDialogInit, 0, 0);
    for (const auto& [message, w] : s.messages) {
        proc(dialog, message, w, 0);
        if (s.ended)
            return 0;
    }
    // Ticks follow each other without a pause, so any time that passes is spent in the plug-in's
    // own handler. When they run out the box returns even if the dialog was never ended.
    for (int i = 0; i < s.timerTicks && !s.ended; ++i)
        proc(dialog, kPIDialogTimer, 1, 0);
    return 0;
}
void ScriptEndDialog(PIDialog, intptr_t)
{
    // Just marks the dialog; the box returns once the handler that called this has returned.
    gScript->ended = true;
}
Boolean ScriptSetTimer(PIDialog, uintptr_t, uint32)
{
    return 1;
}
int gForeground = 0;
void ScriptForeground(int32)
{
    ++gForeground;
}

TEST_F(HandlerFixture, WaitDialogKeysAndTheApplicationsDeath)
{
    PIHostPlatformData platform{1, 7, ScriptDialogBox, ScriptEndDialog, ScriptSetTimer, nullptr, nullptr,
                                ScriptForeground};
    record.platformData = &platform;
    DialogScript script;
    gScript = &script;

    // Escape, the close box and activation bring the application forward; the dialog
    // stays until Enter.
    script.messages = {{kPIDialogCommand, kPIDialogCancel}, {kPIDialogActivate, kPIDialogActive},
                       {kPIDialogActivate, 0}, {kPIDialogCommand, kPIDialogOK}};
    gForeground = 0;
    EXPECT_EQ(globals->runModalDialog(7), 0);
    // One for the cancel command and one for the activation. The message with 0 is a deactivation
    // and brings nothing forward.
    EXPECT_EQ(gForeground, 2);
    int activations = 0;
    alignas(8) std::uint8_t m[kMessageSlotSize];
    while (globals->ownChannel()->tryReceiveRequest(m, sizeof m))
        activations += SelectorOf(m) == kMsgActivateWindow ? 1 : 0;
    EXPECT_EQ(activations, 2);

    // OK from the application during a timer tick ends the dialog.
    const msgOK ok;
    // Posted before the dialog opens, so the single timer tick finds it waiting.
    app->Post(ok);
    script.messages.clear();
    script.timerTicks = 1;
    // Starts at another value so that the 0 checked below must have been written by the OK
    // message.
    Plugin().applicationResult = 1;
    EXPECT_EQ(globals->runModalDialog(7), 0);
    EXPECT_EQ(Plugin().applicationResult, 0);

    // A failing handler ends the dialog; its text reaches the caller.
    const msgBase unknown{99};
    app->Post(unknown);
    // The exception is thrown by runModalDialog itself: the failure is kept until the dialog has
    // returned, since it must not pass through the host's C callbacks.
    EXPECT_THROW(globals->runModalDialog(7), std::runtime_error);

    // The application gone: after 2 s of silence the dialog ends and says so.
    const pid_t child = fork();
    // _exit leaves the child at once, without running the exit handlers or flushing the output
    // buffers it shares in copy with the test.
    if (child == 0)
        _exit(0);
    // Collects the child, so its id no longer names a process. An exited child that was not
    // collected would still be listed and could pass for a running one.
    waitpid(child, nullptr, 0);
    globals->setRemoteProcessForTest(std::uint32_t(child));
    script.timerTicks = 100;
    try {
        globals->runModalDialog(7);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The remote process is not running.");
    }
    // Shows that the plug-in closed the dialog itself and the script did not just run out of
    // ticks.
    EXPECT_TRUE(script.ended);
    gScript = nullptr;
}

// ---------------------------------------------------------------------------
// The export

TEST(PluginEntry, AboutTouchesNothingAndNoExceptionLeaves)
{
    // A null record is acceptable for this selector alone of the two tried here. The 77 shows that
    // the result is left unwritten, not set to 0.
    int16 result = 77;
    VelostraEntryPoint(filterSelectorAbout, nullptr, nullptr, &result);
    EXPECT_EQ(result, 77);
    VelostraEntryPoint(filterSelectorPrepare, nullptr, nullptr, &result);
    // Preparing needs a record, so the null one makes the step fail; the entry point turns that
    // into -1, as an exception must not cross a C interface.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Plugin().globals, nullptr);
}

TEST_F(PluginFixture, PrepareCapsMaxSpaceAndStartWithoutHostRoutinesIsOne)
{
    // The limit is 50 * 1024 * 1024 = 52428800 bytes. A host's smaller value is kept, the limit
    // itself passes, and one byte more is cut back.
    for (const auto& [given, kept] : std::vector<std::pair<int32, int32>>{{1000, 1000}, {52428800, 52428800}, {52428801, 52428800}}) {
        record.maxSpace = given;
        int16 result = 5;
        DispatchSelector(filterSelectorPrepare, &record, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(record.maxSpace, kept);
    }
    // One required host routine taken away is enough to stop the start, with 1 as the result and
    // not a failure code.
    record.displayPixels = nullptr;
    int16 result = 5;
    DispatchSelector(filterSelectorStart, &record, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Plugin().globals, nullptr); // the finish steps ran and released the run
}

} // namespace
