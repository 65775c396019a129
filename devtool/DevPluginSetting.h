#pragma once
// The parameter block a plug-in run starts from, made from a setting file exactly as
// "velostra-dev render --setting" builds its parameter map (defaults, the
// black-and-white film mode, then the file's values). An empty path gives the
// defaults. Throws std::runtime_error when the file cannot be read.
#include <cstdint>
#include <string>
#include <vector>

std::vector<std::uint8_t> PluginSettingBlock(const std::string& settingPath);
