#pragma once
// The Photoshop image-resource block of a JPEG file (APP13 "Photoshop 3.0"): the
// IPTC record lives there, beside resources such as the copyright flag, the URL,
// the resolution record and a thumbnail. exiv2 rewrites the IPTC record in place but
// brings no other resource from one file to another, so those travel through here.
// So do a JPEG's comment segments (COM): exiv2 knows only the first, and writes it
// back with a zero byte of its own added.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace imagecodec {

// The marker segments of a JPEG file before its image data (the megabytes of image
// data are never read); empty when it cannot be read or is no JPEG.
std::vector<uint8_t> ReadJpegHead(const std::string& path);

// The resource block of a JPEG (or of its head), all its APP13 segments joined; empty
// when it has none or is no JPEG.
std::vector<uint8_t> ReadPhotoshopResources(const uint8_t* jpeg, size_t size);

// The block without the resources of the given ids (a malformed block gives empty).
std::vector<uint8_t> WithoutPhotoshopResources(const std::vector<uint8_t>& block, const std::vector<uint16_t>& ids);

// Resource ids: the resolution record, and the two forms of the thumbnail.
constexpr uint16_t kResolutionInfoResource = 0x03ED;
constexpr uint16_t kThumbnailResourceOld = 0x0409;
constexpr uint16_t kThumbnailResource = 0x040C;

// A JPEG file with the block put in APP13 segments after its leading APPn segments.
std::vector<uint8_t> WithPhotoshopResources(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& block);

// The payloads of the comment segments (COM) of a JPEG (or of its head), in file order;
// empty when it has none or is no JPEG.
using JpegComments = std::vector<std::vector<uint8_t>>;
JpegComments ReadJpegComments(const uint8_t* jpeg, size_t size);

// A JPEG file whose comment segments are these, byte for byte and in this order, after
// its leading APPn segments; whatever comment segments it had go.
std::vector<uint8_t> WithJpegComments(const uint8_t* jpeg, size_t size, const JpegComments& comments);

// The marker segments of a JPEG file before its image data as a small JPEG of their
// own (start marker, the segments `keep(marker, payload, size)` takes, end marker), so
// that each metadata block can be read without the others; empty when `jpeg` does
// not start as a JPEG.
using JpegSegmentFilter = std::function<bool(uint8_t marker, const uint8_t* payload, size_t size)>;
std::vector<uint8_t> JpegHeadWith(const std::vector<uint8_t>& jpeg, const JpegSegmentFilter& keep);

}  // namespace imagecodec
