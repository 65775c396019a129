/*
 * Converts codes to and from text by shifting bytes, most significant first; parsing tries a
 * decimal number before four ASCII characters.
 */
#include "filter/FourCharCode.h"

QString FourCharCodeToText(FourCharCode code)
{
    const auto u = static_cast<std::uint32_t>(code);
    const char chars[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                           static_cast<char>(u)};
    return QString::fromLatin1(chars, 4);
}

bool FourCharCodeFromText(const QString& text, FourCharCode& code)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    // The decimal reading wins: "1234" gives the number 1234, not the code of those four digits.
    if (ok) {
        code = number;
        return true;
    }
    if (text.size() != 4)
        return false;
    std::uint32_t u = 0;
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
        u = (u << 8) | static_cast<unsigned char>(c.toLatin1());
    }
    code = static_cast<FourCharCode>(u);
    return true;
}
