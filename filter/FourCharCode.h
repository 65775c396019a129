#pragma once
// Four-character codes: parameter keys, tags and enumerated parameter values.
// The first character sits in the most significant byte, so 'FiMO' is 0x46694D4F
// (1181306191); setting files and messages write a code as its signed decimal.
#include <QString>
#include <cstdint>

using FourCharCode = std::int32_t;

// FourCC("FiMO") == 1181306191. A constexpr function instead of a multi-character
// literal: those are implementation-defined and warn on every compiler.
constexpr FourCharCode FourCC(const char (&code)[5])
{
    return static_cast<FourCharCode>((static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])));
}

// The four characters of a code ("FiMO"), for tools and diagnostics.
QString FourCharCodeToText(FourCharCode code);

// Parses a four-character text ("FiMO") or a signed decimal ("1181306191");
// answers false for anything else.
bool FourCharCodeFromText(const QString& text, FourCharCode& code);
