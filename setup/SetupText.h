#pragma once
// Text helpers of the installer: UTF-16 and UTF-8 conversion (the bill of materials
// is UTF-16 text) and reading a UTF-8 text file as lines.
#include <string>
#include <vector>

std::string WideToUtf8(const std::u16string& text);
std::u16string Utf8ToWide(const std::string& text);

// The lines of a text file, each without its line end (LF or CR LF); lines of one
// byte or less are dropped. A file that cannot be read gives no lines.
std::vector<std::string> ReadUtf8Lines(const std::string& path);
// The same, of text in memory.
std::vector<std::string> Utf8Lines(const std::string& text);

// Every occurrence of from replaced by to.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// The text with its first letter in upper case, as a box shows a message that other
// messages take in.
std::string AsSentence(std::string text);
