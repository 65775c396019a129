#include "platform/imagecodec/TiffLzw.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace imagecodec::detail {

namespace {

template <typename T>
void DifferenceRows(T* samples, uint32_t rowCount, size_t rowSamples)
{
    for (uint32_t r = 0; r < rowCount; ++r, samples += rowSamples)
        for (size_t i = rowSamples; i-- > 3;)
            samples[i] = static_cast<T>(samples[i] - samples[i - 3]);
}

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstCode = 258;
constexpr uint32_t kLastCode = 4095;   // 12 bits at the most
constexpr int kFirstWidth = 9;
constexpr long kRatioCheckGap = 10000;  // input bytes between two looks at the ratio

// The string table: "string of code `prefix` followed by byte `next`" to its code, in a
// hash table four times the size the table can reach, so probes stay short, and small
// enough to stay in the core's own caches. A slot holds the string's key and its code
// (never zero: codes start at 258); a restart of the table clears it.
class StringTable
{
public:
    static constexpr int kSlotBits = 14;
    static constexpr uint32_t kMask = (1u << kSlotBits) - 1;

    void Restart() { std::memset(slots_, 0, sizeof slots_); }

    // The slot of the string, or else the empty slot where it goes.
    uint32_t* Find(uint32_t key)
    {
        uint32_t at = (key * 2654435761u) >> (32 - kSlotBits);
        for (;;) {
            uint32_t* slot = &slots_[at];
            if (*slot == 0 || (*slot >> 12) == key)
                return slot;
            at = (at + 1) & kMask;
        }
    }

    static void Add(uint32_t* slot, uint32_t key, uint32_t code) { *slot = (key << 12) | code; }

private:
    uint32_t slots_[size_t(1) << kSlotBits];
};

// Codes go out most significant bit first. Each code stores eight bytes and moves on
// by the whole bytes it completed: whether that is one or two is as good as random,
// and a branch on it would be mispredicted half the time.
class CodeWriter
{
public:
    explicit CodeWriter(uint8_t* out) : out_(out) {}
    // Needs 8 bytes of room at the output position.
    void Put(uint32_t code, int width)
    {
        pending_ = (pending_ << width) | code;
        pendingBits_ += width;  // 9 to 19
        const uint64_t bigEndian = __builtin_bswap64(pending_ << (64 - pendingBits_));
        std::memcpy(out_, &bigEndian, sizeof bigEndian);
        out_ += pendingBits_ >> 3;
        pendingBits_ &= 7;
    }
    uint8_t* Finish()
    {
        if (pendingBits_ > 0)
            *out_++ = static_cast<uint8_t>(pending_ << (8 - pendingBits_));
        return out_;
    }

private:
    uint8_t* out_;
    uint64_t pending_ = 0;
    int pendingBits_ = 0;
};

}  // namespace

void HorizontalDifference(uint8_t* rows, uint32_t rowCount, uint32_t width, int bitsPerSample)
{
    const size_t rowSamples = size_t(width) * 3;
    if (bitsPerSample == 16)
        DifferenceRows(reinterpret_cast<uint16_t*>(rows), rowCount, rowSamples);
    else
        DifferenceRows(rows, rowCount, rowSamples);
}

void EncodeLzw(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    // Twelve bits for every byte at the worst, a clear code for every few thousand, and
    // the eight bytes the code writer stores at a time.
    out.resize(size + size / 2 + size / 256 + 32);
    // One table for each thread that codes strips, kept from strip to strip.
    thread_local std::unique_ptr<StringTable> table;
    if (!table)
        table = std::make_unique<StringTable>();
    StringTable& strings = *table;
    strings.Restart();
    CodeWriter writer(out.data());

    // The bookkeeping mirrors libtiff's: the input and output counts that decide when
    // the table starts over because the compression ratio stopped improving.
    long inCount = 0, outBits = 0, checkpoint = kRatioCheckGap, ratio = 0;
    uint32_t nextCode = kFirstCode;
    int width = kFirstWidth;
    uint32_t widthLimit = (1u << width) - 1;
    auto put = [&](uint32_t code) {
        writer.Put(code, width);
        outBits += width;
    };
    auto restart = [&] {
        strings.Restart();
        ratio = 0;
        inCount = 0;
        outBits = 0;
        nextCode = kFirstCode;
        put(kClearCode);
        width = kFirstWidth;
        widthLimit = (1u << width) - 1;
    };

    if (size > 0) {
        put(kClearCode);
        uint32_t prefix = data[0];
        inCount = 1;
        for (size_t i = 1; i < size; ++i) {
            const uint32_t next = data[i];
            ++inCount;
            const uint32_t key = (next << 12) | prefix;
            uint32_t* slot = strings.Find(key);
            if (*slot != 0) {
                prefix = *slot & 0xFFF;
                continue;
            }
            put(prefix);
            prefix = next;
            StringTable::Add(slot, key, nextCode++);
            if (nextCode == kLastCode - 1) {
                restart();
            } else if (nextCode > widthLimit) {
                ++width;
                widthLimit = (1u << width) - 1;
            } else if (inCount >= checkpoint) {
                checkpoint = inCount + kRatioCheckGap;
                long now;
                if (inCount > 0x007fffff) {
                    const long scaled = outBits >> 8;
                    now = scaled == 0 ? 0x7fffffff : inCount / scaled;
                } else {
                    now = (inCount << 8) / outBits;
                }
                if (now <= ratio)
                    restart();
                else
                    ratio = now;
            }
        }
        put(prefix);
        if (++nextCode == kLastCode - 1) {
            put(kClearCode);
            width = kFirstWidth;
        } else if (nextCode > widthLimit) {
            ++width;
        }
    }
    put(kEndCode);
    out.resize(static_cast<size_t>(writer.Finish() - out.data()));
}

}  // namespace imagecodec::detail
