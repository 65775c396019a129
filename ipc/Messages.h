/*
 * Defines the fixed-layout structs that pass through the message queues as raw bytes, and checks
 * their layout at compile time. The first four bytes tell the record type, so a receiver reads
 * them first and then treats the buffer as the struct whose kSelector matches. Pixels and
 * parameter entries travel outside the records: a request carries the name of a shared block, and
 * for pixels also the sizes that say how its bytes are arranged. Some requests are paired with a
 * Response or Done record that brings back a status.
 */
#pragma once
// The records of the plug-in channel, byte for byte as both ends read them: little-
// endian, packed, every record starting with its i32 selector. A record made here is
// all zeros but for its selector; senders set the fields they use. Rectangles travel
// as left, right, top, bottom (WireRect), unlike the in-memory order of KLRect.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "imaging/KLRect.h"

// Room for the largest record, msgImageInfo with its 576 bytes. ProxyBase receives into buffers of
// this size, so a record that grew past 768 would not fit.
inline constexpr int kMessageSlotSize = 768;
// Slots in each queue that a ProxyQueue creates; a sender finds the queue full once 10 records
// wait unread.
inline constexpr int kQueueSlots = 10;
// Side of the square tiles of a pixel fetch, and the rows its block holds.
inline constexpr int TransferTileSide = 500;
// Leaves room for 31 characters and the closing 0. Changing it moves the fields behind each name,
// and the size and offset checks at the end then fail.
inline constexpr int kNameFieldSize = 32;

// The values are part of the wire format, so they are written out and must keep their numbers; 25
// is not assigned. ProxyBase uses them as keys of its handler table, and a record whose selector
// has no handler makes handleRequest throw.
enum MessageSelector : std::int32_t
{
    kMsgPing = 0,
    kMsgPingResponse = 1,
    kMsgHostInfo = 2,
    kMsgImageInfo = 3,
    kMsgOK = 4,
    kMsgCancel = 5,
    kMsgShowUI = 6,
    kMsgHideUI = 7,
    kMsgActivateWindow = 8,
    kMsgSetParameters = 9,
    kMsgSetParametersResponse = 10,
    kMsgGetParameters = 11,
    kMsgGetParametersResponse = 12,
    kMsgGetParametersSize = 13,
    kMsgGetParametersSizeResponse = 14,
    kMsgReadScaledInputPixels = 15,
    kMsgReadScaledInputPixelsResponse = 16,
    kMsgReadScaledMaskPixels = 17,
    kMsgReadScaledMaskPixelsResponse = 18,
    kMsgWriteOutputPixels = 19,
    kMsgWriteOutputPixelsDone = 20,
    kMsgSessionReattached = 21,
    kMsgRender = 22,
    kMsgFinishedRendering = 23,
    kMsgExitApplication = 24,
    kMsgKeepServerAlive = 26,
    kMsgGetNewLayerParameters = 27,
    kMsgGetNewLayerParametersResponse = 28,
    kMsgPickColor = 29,
    kMsgConvertColor = 30,
    kMsgColorCorrect = 31,
    kMsgColorCorrectResponse = 32,
    kMsgProgress = 33,
};

#pragma pack(push, 1)

// The common view of a received buffer: handlers are passed this type whatever record arrived. The
// record structs do not derive from it; the view works because their own selector is also at
// offset 0.
struct msgBase
{
    std::int32_t selector = 0;
};

struct WireRect
{
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;

    WireRect() = default;
    // The edges are matched by name because the two types order them differently: KLRect(10, 20,
    // 110, 70) is sent as 10, 110, 20, 70. A plain memcpy between the two would mix up the edges.
    explicit WireRect(const KLRect& r) : left(r.left), right(r.right), top(r.top), bottom(r.bottom) {}
    // KLRect takes top as its second argument, so 10, 110, 20, 70 off the wire becomes KLRect(10,
    // 20, 110, 70) again. The edges are passed on unchecked; for tiles, TileFitsBlock turns away
    // empty ones.
    KLRect ToRect() const { return KLRect(left, top, right, bottom); }
};

// Copies at most 31 characters and a 0 into a name field (the rest stays 0).
inline void SetNameField(char (&field)[kNameFieldSize], const std::string& name)
{
    // Clearing all 32 bytes first supplies the closing 0 and keeps stale bytes from being sent.
    std::memset(field, 0, kNameFieldSize);
    // A name of 31 characters is copied whole; one of 40 is cut to 31, and the last byte is still
    // the 0 from the memset. The cut is silent, so a longer name no longer equals the original on
    // the other end.
    std::memcpy(field, name.data(), name.size() < kNameFieldSize ? name.size() : kNameFieldSize - 1);
}
// The name in a field, up to its first 0 and never past the field.
inline std::string NameField(const char (&field)[kNameFieldSize])
{
    // strnlen stops at 32, so a field filled to the end with no 0 gives 32 characters instead of a
    // read into the next field.
    return std::string(field, strnlen(field, kNameFieldSize));
}

// A record of the selector alone.
template <std::int32_t Selector>
struct msgSelectorOnly
{
    // Static, so it takes no room in the record and the size stays 4.
    static constexpr std::int32_t kSelector = Selector;
    std::int32_t selector = Selector;
};

using msgPing = msgSelectorOnly<kMsgPing>;
using msgOK = msgSelectorOnly<kMsgOK>;
using msgCancel = msgSelectorOnly<kMsgCancel>;
using msgShowUI = msgSelectorOnly<kMsgShowUI>;
using msgHideUI = msgSelectorOnly<kMsgHideUI>;
using msgActivateWindow = msgSelectorOnly<kMsgActivateWindow>;
using msgGetParametersSize = msgSelectorOnly<kMsgGetParametersSize>;
using msgRender = msgSelectorOnly<kMsgRender>;
using msgExitApplication = msgSelectorOnly<kMsgExitApplication>;
using msgGetNewLayerParameters = msgSelectorOnly<kMsgGetNewLayerParameters>;

// A record of the selector and one i32.
template <std::int32_t Selector>
struct msgSelectorValue
{
    static constexpr std::int32_t kSelector = Selector;
    std::int32_t selector = Selector;
    // What this counts depends on the alias below: a status, a size in bytes or a number of
    // seconds. The record is 8 bytes in each case.
    std::int32_t value = 0;
};

// The same 4 bytes as a msgSelectorOnly record; ClientProxy::onPing sends one just as it is made.
struct msgPingResponse
{
    static constexpr std::int32_t kSelector = kMsgPingResponse;
    std::int32_t selector = kMsgPingResponse;
};

// value: 0 taken; -1 the block could not be read; kParametersWithoutFilm taken, but
// they name no film to render (neither colour film nor black and white).
using msgSetParametersResponse = msgSelectorValue<kMsgSetParametersResponse>;
// Above 0, while a failed read is -1: a sender that only tests for non-zero would take accepted
// parameters for a failure.
inline constexpr std::int32_t kParametersWithoutFilm = 1;
using msgGetParametersResponse = msgSelectorValue<kMsgGetParametersResponse>;     // value: status
using msgGetParametersSizeResponse = msgSelectorValue<kMsgGetParametersSizeResponse>; // value: bytes
using msgReadScaledInputPixelsResponse = msgSelectorValue<kMsgReadScaledInputPixelsResponse>; // value: host code
using msgWriteOutputPixelsDone = msgSelectorValue<kMsgWriteOutputPixelsDone>;       // value: host status
using msgSessionReattached = msgSelectorValue<kMsgSessionReattached>;               // value: 1
using msgKeepServerAlive = msgSelectorValue<kMsgKeepServerAlive>;                   // value: seconds
using msgColorCorrectResponse = msgSelectorValue<kMsgColorCorrectResponse>;

// The flags are ten separate bytes, not bits, so flags[4] is byte 8 of the record. With flag14 and
// reserved15 they end at byte 16, where the 16-bit colour values begin on an even offset.
struct msgHostInfo
{
    static constexpr std::int32_t kSelector = kMsgHostInfo;
    std::int32_t selector = kMsgHostInfo;
    std::uint8_t flags[10] = {}; // bytes 4..13: stand-alone, -, -, -, new layer, -, removable, -, transparency, recorded
    std::uint8_t flag14 = 0;
    std::uint8_t reserved15 = 0;
    std::uint16_t background[4] = {};
    std::uint16_t foreground[4] = {};
};

// The three one-byte fields at 8 to 10 put the document name at byte 11. Its 512 bytes end before
// 523, and one reserved byte there brings the rectangles to 524, a multiple of 4.
struct msgImageInfo
{
    static constexpr std::int32_t kSelector = kMsgImageInfo;
    std::int32_t selector = kMsgImageInfo;
    std::int32_t imageID = 0;
    std::uint8_t bytesPerChannel = 0;
    std::uint8_t hasMask = 0;
    std::uint8_t hasSelection = 0;
    // A byte array because 16-bit units at an odd offset are misaligned: copy them out with memcpy
    // instead of casting the pointer. There is room for 255 units and the closing 0.
    std::uint8_t documentName[512] = {}; // UTF-16 units from this odd offset, 0-terminated
    std::uint8_t reserved523 = 0;
    WireRect imageRect;
    WireRect wholeImageRect;
    WireRect filterRect;
    std::uint8_t colourSpace = 0;
    std::uint8_t colourChannels = 0;
    std::uint8_t hasAlpha = 0;
    std::uint8_t reserved575 = 0;
};

// Shared layout of the two requests about parameters. Only the block's name is sent, so the record
// stays at 36 bytes however many entries the block holds.
struct msgParameterBlockName
{
    // Starts at 0, which is kMsgPing. The derived constructors put in the real number, so this
    // base must not be sent by itself.
    std::int32_t selector = 0;
    char name[kNameFieldSize] = {};
};
struct msgSetParameters : msgParameterBlockName
{
    static constexpr std::int32_t kSelector = kMsgSetParameters;
    // Assigns the inherited field. A second selector declared here would hide the base's one and
    // make the record 40 bytes.
    msgSetParameters() { selector = kSelector; }
};
struct msgGetParameters : msgParameterBlockName
{
    static constexpr std::int32_t kSelector = kMsgGetParameters;
    msgGetParameters() { selector = kSelector; }
};

// Asks for one tile; the rectangle and the row sizes tell how its pixels lie in the block called
// name. For example, 500 pixels of 4 channels at 2 bytes need a rowBytes of at least 4000, and 500
// such rows take 2,000,000 bytes, the sum that TileFitsBlock compares with the block's size.
struct msgReadScaledInputPixels
{
    static constexpr std::int32_t kSelector = kMsgReadScaledInputPixels;
    std::int32_t selector = kMsgReadScaledInputPixels;
    WireRect tile;
    // Starts at 1, unlike the zeroed fields around it, so a request that leaves it alone does not
    // carry a sampling of 0.
    std::int32_t sampling = 1;
    std::uint8_t convertTo8Bit = 0;
    std::uint8_t firstTile = 0;
    std::uint8_t reserved26[2] = {};
    std::int32_t rowBytes = 0;
    std::int32_t bytesPerChannel = 0;
    std::int32_t channels = 0;
    std::uint8_t layoutMode = 0;
    std::uint8_t layoutColourChannels = 0;
    std::uint8_t layoutHasAlpha = 0;
    // Begins at odd byte 43, right behind the three layout bytes; plain chars need no alignment,
    // and reserved75 rounds the record up to 76.
    char name[kNameFieldSize] = {};
    std::uint8_t reserved75 = 0;
};

// Also 76 bytes, but not interchangeable with msgReadScaledInputPixels: with no sampling field,
// rowBytes is at 24 instead of 28, and the name is at 44 instead of 43. The size cannot tell them
// apart, only the selector can.
struct msgReadScaledMaskPixels
{
    static constexpr std::int32_t kSelector = kMsgReadScaledMaskPixels;
    std::int32_t selector = kMsgReadScaledMaskPixels;
    WireRect tile;
    std::uint8_t noData = 0;
    std::uint8_t reserved21 = 0;
    std::uint8_t firstTile = 0;
    std::uint8_t reserved23 = 0;
    std::int32_t rowBytes = 0;
    std::int32_t bytesPerChannel = 0;
    std::int32_t channels = 0;
    std::uint8_t reserved36[8] = {};
    char name[kNameFieldSize] = {};
};

// 12 bytes with a layout of its own, while the answer for input pixels is an 8-byte
// msgSelectorValue, so the two must not be read through one type.
struct msgReadScaledMaskPixelsResponse
{
    static constexpr std::int32_t kSelector = kMsgReadScaledMaskPixelsResponse;
    std::int32_t selector = kMsgReadScaledMaskPixelsResponse;
    std::int32_t zero = 0;
    std::uint8_t copied = 0;
    std::uint8_t reserved9[3] = {};
};

// Here the colour layout takes two full i32 fields and one byte, which puts name at 41 and remade
// at 73. The host's status comes back in msgWriteOutputPixelsDone.
struct msgWriteOutputPixels
{
    static constexpr std::int32_t kSelector = kMsgWriteOutputPixels;
    std::int32_t selector = kMsgWriteOutputPixels;
    WireRect rect;
    std::int32_t rowBytes = 0;
    std::int32_t bytesPerChannel = 0;
    std::int32_t channels = 0;
    std::int32_t colourSpace = 0;
    std::int32_t colourChannels = 0;
    std::uint8_t hasAlpha = 0;
    char name[kNameFieldSize] = {};
    std::uint8_t remade = 0;
    std::uint8_t reserved74[2] = {};
};

struct msgFinishedRendering
{
    static constexpr std::int32_t kSelector = kMsgFinishedRendering;
    std::int32_t selector = kMsgFinishedRendering;
    std::int32_t imageID = 0;
    std::int32_t result = 0;
};

// Carries its texts in the record itself, with no shared block. 4 + 32 + 32 + 2 bytes come before
// displayName, so its 16-bit units start at byte 70, and 65 of them bring the total to 200.
struct msgGetNewLayerParametersResponse
{
    static constexpr std::int32_t kSelector = kMsgGetNewLayerParametersResponse;
    std::int32_t selector = kMsgGetNewLayerParametersResponse;
    char title[32] = {};
    char identifier[32] = {};
    std::uint8_t supports3 = 0;
    std::uint8_t supports4 = 0;
    std::uint16_t displayName[65] = {};
};

struct msgPickColor
{
    static constexpr std::int32_t kSelector = kMsgPickColor;
    std::int32_t selector = kMsgPickColor;
    std::uint8_t colourSpace = 0;
    std::uint8_t reserved5 = 0;
    std::uint16_t colour[4] = {};
    std::uint8_t reserved14[2] = {};
    std::int32_t result = 0;
};

// Matches msgPickColor field for field through byte 19, then adds the target space; three reserved
// bytes round the size up to 24.
struct msgConvertColor
{
    static constexpr std::int32_t kSelector = kMsgConvertColor;
    std::int32_t selector = kMsgConvertColor;
    std::uint8_t sourceSpace = 0;
    std::uint8_t reserved5 = 0;
    std::uint16_t colour[4] = {};
    std::uint8_t reserved14[2] = {};
    std::int32_t result = 0;
    std::uint8_t targetSpace = 0;
    std::uint8_t reserved21[3] = {};
};

// One rectangle and one set of row sizes serve both named blocks, source and result. sourceName
// fills bytes 39 to 70, three flag bytes follow, and resultName starts at 74.
struct msgColorCorrect
{
    static constexpr std::int32_t kSelector = kMsgColorCorrect;
    std::int32_t selector = kMsgColorCorrect;
    WireRect rect;
    std::int32_t rowBytes = 0;
    std::int32_t bytesPerChannel = 0;
    std::int32_t channels = 0;
    std::int32_t pixelBytes = 0;
    std::uint8_t layoutMode = 0;
    std::uint8_t layoutColourChannels = 0;
    std::uint8_t layoutHasAlpha = 0;
    char sourceName[kNameFieldSize] = {};
    std::uint8_t sourceRemade = 0;
    std::uint8_t resultRemade = 0;
    std::uint8_t inPlace = 0;
    char resultName[kNameFieldSize] = {};
    std::uint8_t reserved106[2] = {};
};

struct msgProgress
{
    static constexpr std::int32_t kSelector = kMsgProgress;
    std::int32_t selector = kMsgProgress;
    // 250 with the default total means a quarter done. Look for -1 before dividing by total, since
    // it is no share of the work.
    std::int32_t done = 0; // thousandths, or -1: test for an abort
    std::int32_t total = 1000;
    std::int32_t reserved12 = 0;
};

#pragma pack(pop)

// Sizes and offsets both ends rely on.
static_assert(sizeof(msgBase) == 4);
// A change that moves a checked field or alters a checked size stops the build here, before two
// ends with different layouts can exchange records.
static_assert(sizeof(msgPing) == 4 && sizeof(msgPingResponse) == 4 && sizeof(msgRender) == 4);
static_assert(sizeof(msgHostInfo) == 32 && offsetof(msgHostInfo, flags) == 4 && offsetof(msgHostInfo, background) == 16 &&
              offsetof(msgHostInfo, foreground) == 24);
// The sums can be followed by hand: 4 + 4 + 3 + 512 + 1 = 524 for the first rectangle, and three
// rectangles of 16 bytes give 572 for colourSpace.
static_assert(sizeof(msgImageInfo) == 576 && offsetof(msgImageInfo, imageID) == 4 &&
              offsetof(msgImageInfo, bytesPerChannel) == 8 && offsetof(msgImageInfo, documentName) == 11 &&
              offsetof(msgImageInfo, imageRect) == 524 && offsetof(msgImageInfo, wholeImageRect) == 540 &&
              offsetof(msgImageInfo, filterRect) == 556 && offsetof(msgImageInfo, colourSpace) == 572 &&
              offsetof(msgImageInfo, hasAlpha) == 574);
// The offset is taken on the base, where name is declared; a size of 36 for the derived types
// shows that they add no bytes.
static_assert(sizeof(msgSetParameters) == 36 && sizeof(msgGetParameters) == 36 &&
              offsetof(msgParameterBlockName, name) == 4);
static_assert(sizeof(msgSetParametersResponse) == 8 && sizeof(msgGetParametersSizeResponse) == 8);
static_assert(sizeof(msgReadScaledInputPixels) == 76 && offsetof(msgReadScaledInputPixels, tile) == 4 &&
              offsetof(msgReadScaledInputPixels, sampling) == 20 && offsetof(msgReadScaledInputPixels, firstTile) == 25 &&
              offsetof(msgReadScaledInputPixels, rowBytes) == 28 && offsetof(msgReadScaledInputPixels, layoutMode) == 40 &&
              offsetof(msgReadScaledInputPixels, name) == 43);
static_assert(sizeof(msgReadScaledMaskPixels) == 76 && offsetof(msgReadScaledMaskPixels, noData) == 20 &&
              offsetof(msgReadScaledMaskPixels, firstTile) == 22 && offsetof(msgReadScaledMaskPixels, rowBytes) == 24 &&
              offsetof(msgReadScaledMaskPixels, channels) == 32 && offsetof(msgReadScaledMaskPixels, name) == 44);
static_assert(sizeof(msgReadScaledMaskPixelsResponse) == 12 && offsetof(msgReadScaledMaskPixelsResponse, copied) == 8);
static_assert(sizeof(msgWriteOutputPixels) == 76 && offsetof(msgWriteOutputPixels, rowBytes) == 20 &&
              offsetof(msgWriteOutputPixels, colourSpace) == 32 && offsetof(msgWriteOutputPixels, hasAlpha) == 40 &&
              offsetof(msgWriteOutputPixels, name) == 41 && offsetof(msgWriteOutputPixels, remade) == 73);
static_assert(sizeof(msgWriteOutputPixelsDone) == 8 && sizeof(msgSessionReattached) == 8);
static_assert(sizeof(msgFinishedRendering) == 12 && sizeof(msgKeepServerAlive) == 8);
static_assert(sizeof(msgGetNewLayerParametersResponse) == 200 &&
              offsetof(msgGetNewLayerParametersResponse, identifier) == 36 &&
              offsetof(msgGetNewLayerParametersResponse, supports3) == 68 &&
              offsetof(msgGetNewLayerParametersResponse, displayName) == 70);
static_assert(sizeof(msgPickColor) == 20 && offsetof(msgPickColor, colour) == 6 && offsetof(msgPickColor, result) == 16);
static_assert(sizeof(msgConvertColor) == 24 && offsetof(msgConvertColor, colour) == 6 &&
              offsetof(msgConvertColor, result) == 16 && offsetof(msgConvertColor, targetSpace) == 20);
static_assert(sizeof(msgColorCorrect) == 108 && offsetof(msgColorCorrect, rowBytes) == 20 &&
              offsetof(msgColorCorrect, pixelBytes) == 32 && offsetof(msgColorCorrect, layoutMode) == 36 &&
              offsetof(msgColorCorrect, sourceName) == 39 && offsetof(msgColorCorrect, sourceRemade) == 71 &&
              offsetof(msgColorCorrect, resultRemade) == 72 && offsetof(msgColorCorrect, inPlace) == 73 &&
              offsetof(msgColorCorrect, resultName) == 74);
static_assert(sizeof(msgColorCorrectResponse) == 8 && sizeof(msgProgress) == 16);

// Selector of a received record.
inline std::int32_t SelectorOf(const void* record)
{
    // Copied with memcpy so that record may have any alignment. At least 4 bytes must be readable;
    // they are taken in the machine's own byte order, which fits the format on a little-endian
    // machine.
    std::int32_t s;
    std::memcpy(&s, record, 4);
    return s;
}
