#pragma once
// Image files for the developer tool: JPEG and TIFF files (by their suffix, as the
// application takes them) read by the application's own reader, so exactly as the
// application reads them (RGB, turned upright; other channel counts are refused with
// its message); PNG (and whatever else Qt's readers know) and writing through QImage;
// binary PPM/PGM through a small reader and writer of our own (Qt's handler stops at 8
// bits). Pixels arrive in the engine's ranges: 0..255 for 8-bit images and
// 0..32768 for 16-bit ones, whatever the file's own depth.
//
// Layouts: grey files give one channel (mode grey), colour files RGB (mode 0) with
// alpha last when the file has alpha and it is asked for. Saving writes 1, 3 or 4
// channels according to the image's layout; 16-bit images go to 16-bit files.
//
// Every failure (missing file, unknown or corrupt format, write error) throws
// std::runtime_error with a message naming the file.
#include <memory>
#include <string>

#include "imaging/Image.h"

enum class DevChannels
{
    Colour,      // RGB, alpha dropped
    ColourAlpha, // RGB, plus alpha when the file has it
    Grey,        // one channel (colour files are reduced to luminance)
};

struct DevImage
{
    std::shared_ptr<Image<unsigned char>> image8;   // set for depth 1
    std::shared_ptr<Image<unsigned short>> image16; // set for depth 2
    int depth = 0;                                   // 1 or 2 (bytes per channel)
    int fileBits = 0;                                // 8 or 16: the precision the file held

    const PixelLayout& Layout() const { return image8 ? image8->layout : image16->layout; }
    const KLRect& Bounds() const { return image8 ? image8->Bounds() : image16->Bounds(); }
};

// Loads at the given depth (1 or 2), or at the file's own depth when depth is 0.
DevImage LoadDevImage(const std::string& path, int depth = 0, DevChannels channels = DevChannels::Colour);

std::shared_ptr<Image<unsigned char>> LoadDevImage8(const std::string& path,
                                                    DevChannels channels = DevChannels::Colour);
std::shared_ptr<Image<unsigned short>> LoadDevImage16(const std::string& path,
                                                      DevChannels channels = DevChannels::Colour);

// Selection masks from grey (or colour, reduced to luminance) files: 255 / 32768 is
// fully selected.
std::shared_ptr<SingleChannelImage<unsigned char>> LoadDevMask8(const std::string& path);
std::shared_ptr<SingleChannelImage<unsigned short>> LoadDevMask16(const std::string& path);

// The format follows the extension: ".ppm" / ".pgm" (binary, 16-bit images with
// maxval 65535), anything else through QImage (".png" keeps 16 bits). The image's
// bounds are written from their top-left corner.
void SaveDevImage(const std::string& path, const Image<unsigned char>& image);
void SaveDevImage(const std::string& path, const Image<unsigned short>& image);
void SaveDevImage(const std::string& path, const DevImage& image);
