#pragma once
// The bill of materials: every program file the payloads install, with its version.
// Resource "BOM_FILE_TYPE"/"BOM_FILE": UTF-16LE text ended by a NUL, one
// "NAME:MS LS" line each (the version's high and low 32 bits), every line ended by a
// line feed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct BomEntry
{
    std::string fileName;
    std::uint32_t versionMS = 0;
    std::uint32_t versionLS = 0;
};

// The bill's text as UTF-8 (up to its NUL); empty when the resource is missing.
std::string LoadBillOfMaterialsText();
std::vector<BomEntry> ParseBillOfMaterials(const std::string& text);
std::vector<BomEntry> LoadBillOfMaterials();
BomEntry ParseBomLine(const std::string& line);
// One "NAME version A.B.C.D" line per entry.
std::string FormatBillOfMaterials(const std::vector<BomEntry>& list);
// The version listed for a file name: the first line that starts with "NAME:".
std::optional<BomEntry> FindBomVersion(const std::string& text, const std::string& fileName);
// "A.B.C.D" of a version.
std::string DottedVersion(std::uint32_t ms, std::uint32_t ls);
