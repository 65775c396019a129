#pragma once
// Fixtures for the image file tests: files made at run time from the bundled samples
// with our own encoder and the metadata tools, and a way to run code without root's
// right to ignore file permissions.
#include <functional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/imagecodec/ImageCodec.h"

namespace imageiotest {

bool HaveTool(const QString& name);
// Runs a tool; answers its standard output, or a null array when it failed.
QByteArray RunTool(const QString& program, const QStringList& arguments);

QByteArray ReadFile(const QString& path);
void WriteFile(const QString& path, const QByteArray& bytes);

// An ICC profile of our own (wide-gamut primaries, description "Velostra test RGB"),
// so a kept profile cannot be mistaken for a default sRGB one.
QByteArray TestProfile();

// Interleaved RGB samples of one image.
struct Pixels
{
    int width = 0;
    int height = 0;
    int bits = 8;
    std::vector<uint16_t> samples;  // 8-bit values for bits == 8
};

Pixels DecodeSample(const QString& path);
// 8-bit to 16-bit (v x 257 plus a little per-pixel variation).
Pixels To16Bit(const Pixels& pixels);
// Writes a JPEG or TIFF with our encoder.
void Encode(const QString& path, const Pixels& pixels, imagecodec::Container container, uint16_t compression = 1,
            int orientation = 0, float quality = 0.95f);

// Adds EXIF, IPTC, XMP and the test profile with exiftool (plus a thumbnail for a
// JPEG, and the orientation when non-zero). Answers false when exiftool failed.
bool AddMetadata(const QString& path, int orientation, const QString& folder);

// Changes the value of TIFF tag 259 in place (little-endian classic TIFF).
bool PatchTiffCompression(const QString& path, uint16_t compression);
// Stores both resolutions as numerator / denominator, in the unit (2 inch, 3 cm).
bool PatchTiffResolution(const QString& path, uint32_t numerator, uint32_t denominator, uint16_t unit);

// Runs fn as the unprivileged user "nobody" when the tests run as root (root ignores
// permissions), else in this process; answers fn's text.
std::string AsUnprivileged(const std::function<std::string()>& fn);

}  // namespace imageiotest
