/*
 * Turns parameter entries into packed bytes and back. The writer appends one entry per call, so
 * the order of calls is the order in the block. The reader walks the bytes entry by entry, holds
 * each length against what is left before it touches the value, and hands on an entry only after
 * its checks have passed.
 */
#include "ipc/ParameterBlock.h"

#include <cstring>

namespace {

template <typename T>
T ReadLE(const std::uint8_t* p)
{
    T v;
    // The 9-byte heads leave fields at odd addresses, so values are copied out instead of read
    // through a cast pointer.
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void AppendLE(std::vector<std::uint8_t>& block, T v)
{
    std::uint8_t bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    block.insert(block.end(), bytes, bytes + sizeof v);
}

constexpr std::size_t kEntryHead = 9;

} // namespace

bool ReadParameterBlock(const std::uint8_t* data, std::size_t size, std::vector<ParameterEntry>& out)
{
    std::size_t offset = 0;
    while (offset < size) {
        // offset never exceeds size, so this subtraction cannot wrap.
        if (size - offset < kEntryHead)
            return false;
        ParameterEntry entry;
        entry.key = ReadLE<std::int32_t>(data + offset);
        const std::int32_t length = ReadLE<std::int32_t>(data + offset + 4);
        const std::uint8_t tag = data[offset + 8];
        offset += kEntryHead;
        // Comparing with the bytes left avoids the sum offset + length, which could overflow. The
        // tag is tested before it becomes an enum value, so the switch meets only its four cases.
        if (length < 0 || std::size_t(length) > size - offset || tag > kParameterBool)
            return false;
        const std::uint8_t* value = data + offset;
        entry.tag = static_cast<ParameterTag>(tag);
        switch (entry.tag) {
        case kParameterText:
            // Length 1 is the empty text. Length 0 must fail first, as value[-1] would lie in the
            // head.
            if (length < 1 || value[length - 1] != 0)
                return false;
            entry.text.assign(reinterpret_cast<const char*>(value), std::size_t(length) - 1);
            break;
        case kParameterDouble:
            // A longer value passes: its first 8 bytes are used and the rest is stepped over,
            // since offset moves on by length.
            if (length < 8)
                return false;
            entry.number = ReadLE<double>(value);
            break;
        case kParameterInt:
        case kParameterBool:
            if (length < 4)
                return false;
            entry.value = ReadLE<std::int32_t>(value);
            break;
        }
        out.push_back(std::move(entry));
        offset += std::size_t(length);
    }
    return true;
}

void AppendParameterEntry(std::vector<std::uint8_t>& block, const ParameterEntry& entry)
{
    AppendLE<std::int32_t>(block, entry.key);
    switch (entry.tag) {
    case kParameterText:
        // The length counts the closing 0: "Hi" gets length 3 and takes 12 bytes with its head.
        AppendLE<std::int32_t>(block, std::int32_t(entry.text.size() + 1));
        block.push_back(kParameterText);
        block.insert(block.end(), entry.text.begin(), entry.text.end());
        block.push_back(0);
        break;
    case kParameterDouble:
        AppendLE<std::int32_t>(block, 8);
        block.push_back(kParameterDouble);
        AppendLE<double>(block, entry.number);
        break;
    case kParameterInt:
    case kParameterBool:
        AppendLE<std::int32_t>(block, 4);
        block.push_back(entry.tag);
        // A boolean held as 5 goes out as 1.
        AppendLE<std::int32_t>(block, entry.tag == kParameterBool ? (entry.value != 0 ? 1 : 0) : entry.value);
        break;
    }
}

std::string ParameterKeyText(std::int32_t key)
{
    std::string text(4, '?');
    // Shifts on the unsigned form bring in zeros; 0x41424344 gives "ABCD".
    const std::uint32_t k = static_cast<std::uint32_t>(key);
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((k >> (24 - 8 * i)) & 0xff);
        text[std::size_t(i)] = (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
}
