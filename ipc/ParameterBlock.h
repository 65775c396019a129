#pragma once
// The flat byte form in which the filter's parameters cross the channel: entries of
// key (i32, the four-character code with its first character in the top byte),
// value length (i32), type tag (u8) and value, one after the other with no header,
// padding or terminator, all little-endian.
//
// Tags: 0 text (UTF-8 bytes and one 0 byte), 1 double (8 bytes), 2 i32 (4 bytes),
// 3 boolean (i32 1 or 0). Both ends write entries in ascending key order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum ParameterTag : std::uint8_t
{
    kParameterText = 0,
    kParameterDouble = 1,
    kParameterInt = 2,
    kParameterBool = 3,
};

struct ParameterEntry
{
    std::int32_t key = 0;
    ParameterTag tag = kParameterInt;
    std::string text;      // tag 0, without its 0 byte
    double number = 0.0;   // tag 1
    std::int32_t value = 0; // tag 2, and tag 3 (non-zero = true)
};

// Reads the entries of a block into out (appending). Reading stops at the first
// entry that cannot be trusted: a length below 0 or running past the block's end, a
// tag above 3, a value narrower than its type, a text whose last byte is not 0, or a
// head cut short by the end. Answers false when it stopped early; the entries before
// the faulty one are kept.
bool ReadParameterBlock(const std::uint8_t* data, std::size_t size, std::vector<ParameterEntry>& out);

// Appends one entry in its byte form.
void AppendParameterEntry(std::vector<std::uint8_t>& block, const ParameterEntry& entry);

// "ABCD" for a key, with characters outside printable ASCII as '?'.
std::string ParameterKeyText(std::int32_t key);
