#pragma once
// The metadata blocks of a JPEG or TIFF file (EXIF, IPTC and XMP), read from a file
// and written into a freshly encoded image held in memory.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace imagecodec {

class MetadataError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class FileMetadata
{
public:
    FileMetadata();
    // Throws MetadataError when the file cannot be opened or none of its blocks can be
    // read; a JPEG block that cannot be read while others can is left out and named
    // in Problems().
    static FileMetadata Read(const std::string& path);
    static FileMetadata Read(const uint8_t* data, size_t size);

    // The XMP packet as stored in the file; empty when it holds none.
    const std::string& XmpPacket() const;
    // EXIF (or TIFF) Orientation, 0 when absent.
    int ExifOrientation() const;
    // tiff:Orientation of the XMP packet, 0 when absent.
    int XmpOrientation() const;
    bool HasExif() const;
    bool HasIptc() const;
    bool HasThumbnail() const;
    // The payloads of a JPEG's comment segments, in file order (none for a TIFF).
    const std::vector<std::vector<uint8_t>>& JpegComments() const;
    // What could not be read and was left out or kept untouched (a damaged EXIF block,
    // an XMP packet no parser takes), each as a phrase ("its EXIF block cannot be
    // read (...); it is left out"). Empty for a sound file.
    const std::vector<std::string>& Problems() const;
    // Every item as "key = value", one per entry, EXIF first, then IPTC, then XMP.
    std::vector<std::string> Describe() const;

    struct Blocks;
    const Blocks& blocks() const { return *blocks_; }

private:
    std::shared_ptr<Blocks> blocks_;
};

struct MetadataEdit
{
    // Blocks taken over from another file of the same container, or none; a JPEG's
    // comment segments come along as they were.
    const FileMetadata* copyFrom = nullptr;
    // Drops the EXIF thumbnail (a rendered image no longer looks like it).
    bool dropThumbnail = false;
    // Replaces the XMP block with this packet (the copied XMP when not set). A packet
    // that cannot be parsed is written as it is, without the xmpText updates.
    bool replaceXmp = false;
    std::string xmpPacket;
    // Simple XMP properties to set afterwards, as ("Xmp.xmp.CreatorTool", text).
    std::vector<std::pair<std::string, std::string>> xmpText;
    // EXIF Orientation to write when the image carries EXIF; 0 leaves it as copied.
    int exifOrientation = 0;
    // The image's size, written over copied EXIF pixel dimensions (a source turned
    // upright has them the other way round); 0 leaves them as copied.
    int pixelWidth = 0;
    int pixelHeight = 0;
};

// The bytes of a finished file. They stay where exiv2 built them: a whole 16-bit
// TIFF is over a hundred megabytes, and copying it out again costs as much as
// writing the metadata did.
class EncodedFile
{
public:
    EncodedFile() = default;
    explicit EncodedFile(std::vector<uint8_t> bytes);
    // Bytes at `data` that stay valid for as long as `owner` lives.
    EncodedFile(std::shared_ptr<const void> owner, const uint8_t* data, size_t size);

    const uint8_t* data() const { return owner_ ? data_ : bytes_.data(); }
    size_t size() const { return owner_ ? size_ : bytes_.size(); }
    std::vector<uint8_t> ToVector() &&;

private:
    std::vector<uint8_t> bytes_;
    std::shared_ptr<const void> owner_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Applies an edit to an encoded JPEG or TIFF image and answers the new file bytes.
// Throws MetadataError when the edit cannot be made; `encoded` is never changed.
EncodedFile ApplyMetadataInMemory(const std::vector<uint8_t>& encoded, const MetadataEdit& edit);
// The same, as a vector of its own.
std::vector<uint8_t> ApplyMetadata(const std::vector<uint8_t>& encoded, const MetadataEdit& edit);

}  // namespace imagecodec
