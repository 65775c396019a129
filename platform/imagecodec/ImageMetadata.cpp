#include "platform/imagecodec/ImageMetadata.h"

#include "platform/imagecodec/ImageCodec.h"
#include "platform/imagecodec/PhotoshopResources.h"

#include <algorithm>
#include <mutex>

// exiv2 0.27 still hands images out through std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace imagecodec {

struct FileMetadata::Blocks
{
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    std::string xmpPacket;
    std::vector<uint8_t> photoshopResources;  // of a JPEG file
};

namespace {

void InitialiseExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        // Problems of a file's metadata reach the caller as exceptions; exiv2's own
        // chatter on stderr would only confuse the user.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

std::string DescribeError(const Exiv2::AnyError& error)
{
    const std::string text = error.what();
    return text.empty() ? "exiv2 error " + std::to_string(error.code()) : text;
}

// TIFF tags that describe the pixels of the file they sit in: a copy from another
// file would describe the wrong pixels, so the new file keeps its own.
bool IsImageStructureTag(const Exiv2::Exifdatum& datum)
{
    if (datum.groupName() != "Image")
        return false;
    static const uint16_t tags[] = {
        0x00fe, 0x00ff, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109, 0x010a,
        0x0111, 0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011a, 0x011b, 0x011c, 0x0122, 0x0123,
        0x0124, 0x0125, 0x0128, 0x012d, 0x013d, 0x013e, 0x013f, 0x0140, 0x0141, 0x0142, 0x0143,
        0x0144, 0x0145, 0x0146, 0x014a, 0x014c, 0x014d, 0x0150, 0x0151, 0x0152, 0x0153, 0x0154,
        0x0155, 0x0156, 0x015b, 0x0200, 0x0201, 0x0202, 0x0203, 0x0205, 0x0206, 0x0207, 0x0208,
        0x0209, 0x0211, 0x0212, 0x0213, 0x0214, 0x02bc, 0x83bb, 0x8773,
    };
    return std::find(std::begin(tags), std::end(tags), datum.tag()) != std::end(tags);
}

long FindLong(const Exiv2::ExifData& exif, const char* key)
{
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it != exif.end() && it->count() > 0 ? it->toLong() : 0;
}

void LoadBlocks(Exiv2::Image::AutoPtr image, FileMetadata::Blocks& blocks)
{
    if (!image.get())
        throw MetadataError("the file is not understood");
    image->readMetadata();
    blocks.exif = image->exifData();
    blocks.iptc = image->iptcData();
    blocks.xmp = image->xmpData();
    blocks.xmpPacket = image->xmpPacket();
}

}  // namespace

FileMetadata::FileMetadata() : blocks_(std::make_shared<Blocks>()) {}

FileMetadata FileMetadata::Read(const std::string& path)
{
    InitialiseExiv2();
    FileMetadata result;
    try {
        LoadBlocks(Exiv2::ImageFactory::open(path), *result.blocks_);
        if (DetectContainer(path) == Container::Jpeg)
            result.blocks_->photoshopResources = ReadPhotoshopResources(path);
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(DescribeError(error));
    }
    return result;
}

FileMetadata FileMetadata::Read(const uint8_t* data, size_t size)
{
    InitialiseExiv2();
    FileMetadata result;
    try {
        LoadBlocks(Exiv2::ImageFactory::open(data, static_cast<long>(size)), *result.blocks_);
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(DescribeError(error));
    }
    return result;
}

const std::string& FileMetadata::XmpPacket() const { return blocks_->xmpPacket; }

int FileMetadata::ExifOrientation() const
{
    return static_cast<int>(FindLong(blocks_->exif, "Exif.Image.Orientation"));
}

int FileMetadata::XmpOrientation() const
{
    auto it = blocks_->xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
    return it != blocks_->xmp.end() && it->count() > 0 ? static_cast<int>(it->toLong()) : 0;
}

bool FileMetadata::HasExif() const { return !blocks_->exif.empty(); }
bool FileMetadata::HasIptc() const { return !blocks_->iptc.empty(); }

bool FileMetadata::HasThumbnail() const
{
    return std::any_of(blocks_->exif.begin(), blocks_->exif.end(),
                       [](const Exiv2::Exifdatum& d) { return d.groupName() == "Thumbnail"; });
}

std::vector<std::string> FileMetadata::Describe() const
{
    std::vector<std::string> lines;
    auto shorten = [](std::string text) {
        if (text.size() > 80)
            text = text.substr(0, 77) + "...";
        return text;
    };
    for (const auto& d : blocks_->exif)
        lines.push_back(d.key() + " = " + shorten(d.size() > 256 ? "(" + std::to_string(d.size()) + " bytes)" : d.toString()));
    for (const auto& d : blocks_->iptc)
        lines.push_back(d.key() + " = " + shorten(d.toString()));
    for (const auto& d : blocks_->xmp)
        lines.push_back(d.key() + " = " + shorten(d.toString()));
    return lines;
}

EncodedFile::EncodedFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

EncodedFile::EncodedFile(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
    : owner_(std::move(owner)), data_(data), size_(size)
{
}

std::vector<uint8_t> EncodedFile::ToVector() &&
{
    if (!owner_)
        return std::move(bytes_);
    std::vector<uint8_t> copy(data_, data_ + size_);
    owner_.reset();
    return copy;
}

std::vector<uint8_t> ApplyMetadata(const std::vector<uint8_t>& encoded, const MetadataEdit& edit)
{
    return ApplyMetadataInMemory(encoded, edit).ToVector();
}

EncodedFile ApplyMetadataInMemory(const std::vector<uint8_t>& encoded, const MetadataEdit& edit)
{
    InitialiseExiv2();
    // exiv2 rewrites the IPTC record inside an existing resource block and keeps the
    // rest, so the source's block goes in first (without what no longer fits).
    std::vector<uint8_t> withResources;
    const std::vector<uint8_t>* input = &encoded;
    if (edit.copyFrom && !edit.copyFrom->blocks().photoshopResources.empty() &&
        DetectContainer(encoded.data(), encoded.size()) == Container::Jpeg) {
        std::vector<uint16_t> drop;
        if (edit.dropThumbnail)
            drop = {kResolutionInfoResource, kThumbnailResourceOld, kThumbnailResource};
        withResources = WithPhotoshopResources(
            encoded, WithoutPhotoshopResources(edit.copyFrom->blocks().photoshopResources, drop));
        input = &withResources;
    }
    try {
        auto image = Exiv2::ImageFactory::open(input->data(), static_cast<long>(input->size()));
        if (!image.get())
            throw MetadataError("the encoded image is not understood");
        image->readMetadata();
        if (edit.copyFrom) {
            const FileMetadata::Blocks& source = edit.copyFrom->blocks();
            Exiv2::ExifData& exif = image->exifData();
            if (image->mimeType() == "image/tiff") {
                // In a TIFF the EXIF lives beside the image's own structure tags.
                for (const auto& datum : source.exif) {
                    if (IsImageStructureTag(datum))
                        continue;
                    auto it = exif.findKey(Exiv2::ExifKey(datum.key()));
                    if (it != exif.end())
                        *it = datum;
                    else
                        exif.add(datum);
                }
            } else {
                exif = source.exif;
            }
            image->setIptcData(source.iptc);
            image->setXmpData(source.xmp);
            // A packet exiv2 cannot parse still belongs to the user: it travels as it is.
            // (setXmpPacket would parse it again and refuse it).
            if (source.xmp.empty() && !source.xmpPacket.empty()) {
                image->xmpPacket() = source.xmpPacket;
                image->writeXmpFromPacket(true);
            }
        }
        if (edit.dropThumbnail) {
            Exiv2::ExifThumb thumb(image->exifData());
            thumb.erase();
        }
        if (edit.replaceXmp) {
            Exiv2::XmpData xmp;
            if (!edit.xmpPacket.empty() && Exiv2::XmpParser::decode(xmp, edit.xmpPacket) != 0)
                throw MetadataError("the XMP packet cannot be parsed");
            image->setXmpData(xmp);
            image->writeXmpFromPacket(false);
        }
        for (const auto& [key, value] : edit.xmpText)
            image->xmpData()[key] = value;
        Exiv2::ExifData& exif = image->exifData();
        if (edit.exifOrientation > 0 && !exif.empty())
            exif["Exif.Image.Orientation"] = static_cast<uint16_t>(edit.exifOrientation);
        if (edit.pixelWidth > 0 && edit.pixelHeight > 0) {
            auto width = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
            if (width != exif.end())
                *width = static_cast<uint32_t>(edit.pixelWidth);
            auto height = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"));
            if (height != exif.end())
                *height = static_cast<uint32_t>(edit.pixelHeight);
        }
        image->writeMetadata();

        // exiv2 has built the new file in a memory buffer of its own: the result is
        // that buffer, kept alive with the image that holds it.
        Exiv2::BasicIo& io = image->io();
        const long size = io.size();
        const Exiv2::byte* data = size > 0 ? io.mmap(false) : nullptr;
        if (size <= 0 || !data)
            throw MetadataError("the written image cannot be read back");
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        // Where nothing had to move, exiv2 leaves the buffer it was given: that one
        // belongs to the caller, so the result is a copy.
        if (bytes >= input->data() && bytes < input->data() + input->size())
            return EncodedFile(std::vector<uint8_t>(bytes, bytes + size));
        std::shared_ptr<const Exiv2::Image> owner(image.release());
        return EncodedFile(std::move(owner), bytes, static_cast<size_t>(size));
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(DescribeError(error));
    }
}

}  // namespace imagecodec

#pragma GCC diagnostic pop
