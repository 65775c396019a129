#pragma once
// The parameter block a plug-in run starts from, made from a setting file exactly as
// "velostra-dev render --setting" builds its parameter map (defaults, the
// black-and-white film mode, then the file's values). An empty path gives the
// defaults. The keys given (four characters each, "FiMO") are left out, as a damaged
// or foreign recording would hold them. Throws std::runtime_error when the file
// cannot be read or a key is not four characters.
#include <cstdint>
#include <string>
#include <vector>

std::vector<std::uint8_t> PluginSettingBlock(const std::string& settingPath,
                                             const std::vector<std::string>& leftOut = {});
