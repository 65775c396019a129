/*
 * Turns the bill resource into entries and answers version lookups in its text.
 * LoadBillOfMaterials chains the loader, which decodes the resource to UTF-8, with the parser,
 * which cuts it into lines; FindBomVersion scans such text directly, without building a list. Both
 * paths hand a line to ParseBomLine, so its numbers are read alike.
 */
#include "setup/BillOfMaterials.h"

#include <QByteArray>
#include <cstdio>
#include <sstream>

#include "setup/Resources.h"
#include "setup/SetupText.h"

std::string LoadBillOfMaterialsText()
{
    QByteArray data;
    if (LoadResourceData("BOM_FILE_TYPE", "BOM_FILE", data) != 0)
        return {};
    std::u16string wide;
    wide.reserve(size_t(data.size()) / 2);
    // An odd last byte is ignored. The bytes 41 00 give 0x0041, "A"; the unsigned casts keep a
    // byte from 0x80 up from spreading its sign bit over the other half.
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = char16_t(static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8));
        if (c == 0)
            break;
        wide += c;
    }
    return WideToUtf8(wide);
}

BomEntry ParseBomLine(const std::string& line)
{
    BomEntry entry;
    const size_t colon = line.find(':');
    entry.fileName = line.substr(0, colon);
    if (colon == std::string::npos)
        return entry;
    std::istringstream rest(line.substr(colon + 1));
    unsigned long long ms = 0, ls = 0;
    // A number that cannot be read leaves the 0 default, and the failed stream then leaves
    // versionLS at 0 too. "a.dll:65538 3" gives 1.2.0.3.
    if (rest >> ms)
        entry.versionMS = std::uint32_t(ms);
    if (rest >> ls)
        entry.versionLS = std::uint32_t(ls);
    return entry;
}

std::vector<BomEntry> ParseBillOfMaterials(const std::string& text)
{
    std::vector<BomEntry> list;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // a last line without its line feed is not read
        const std::string line = text.substr(start, end - start);
        if (line.size() >= 5)
            list.push_back(ParseBomLine(line));
        start = end + 1;
    }
    return list;
}

std::vector<BomEntry> LoadBillOfMaterials()
{
    return ParseBillOfMaterials(LoadBillOfMaterialsText());
}

std::string DottedVersion(std::uint32_t ms, std::uint32_t ls)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    return text;
}

std::string FormatBillOfMaterials(const std::vector<BomEntry>& list)
{
    std::string text;
    for (const BomEntry& entry : list)
        text += entry.fileName + " version " + DottedVersion(entry.versionMS, entry.versionLS) + "\n";
    return text;
}

std::optional<BomEntry> FindBomVersion(const std::string& text, const std::string& fileName)
{
    if (fileName.empty())
        return std::nullopt;
    const std::string wanted = fileName + ":";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Unlike in ParseBillOfMaterials, a last line without its line feed is searched too.
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, wanted.size(), wanted) == 0 && start + wanted.size() <= end)
            return ParseBomLine(text.substr(start, end - start));
        start = end + 1;
    }
    return std::nullopt;
}
