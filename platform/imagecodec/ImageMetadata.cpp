#include "platform/imagecodec/ImageMetadata.h"

#include "platform/imagecodec/ImageCodec.h"
#include "platform/imagecodec/PhotoshopResources.h"

#include <algorithm>
#include <cstring>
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
    std::vector<std::vector<uint8_t>> jpegComments;
    std::vector<std::string> problems;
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
    // A TIFF's packet is a tag, which exiv2 only parses: one it cannot parse would be
    // lost without its bytes taken from the tag itself.
    if (blocks.xmpPacket.empty()) {
        auto tag = blocks.exif.findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
        if (tag != blocks.exif.end() && tag->size() > 0) {
            std::vector<uint8_t> bytes(static_cast<size_t>(tag->size()));
            tag->copy(bytes.data(), Exiv2::invalidByteOrder);
            blocks.xmpPacket.assign(bytes.begin(), bytes.end());
        }
    }
}

void NoteUnparsableXmp(FileMetadata::Blocks& blocks)
{
    Exiv2::XmpData parsed;
    if (blocks.xmp.empty() && !blocks.xmpPacket.empty() && Exiv2::XmpParser::decode(parsed, blocks.xmpPacket) != 0)
        blocks.problems.push_back("its XMP packet cannot be parsed; it is kept as it is");
}

bool IsExifSegment(uint8_t marker, const uint8_t* payload, size_t size)
{
    return marker == 0xE1 && size >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0;
}

// exiv2 gives up on the whole file when one block is broken (an EXIF directory that
// points outside the file). Each block is then read from a JPEG that holds it alone,
// so a damaged EXIF costs the EXIF only, with a problem to tell, and the IPTC and XMP
// still travel. Throws when no block at all can be read.
void SalvageJpegBlocks(const std::function<std::vector<uint8_t>(const JpegSegmentFilter&)>& headWith,
                       FileMetadata::Blocks& blocks, const std::string& wholeFileError)
{
    using Take = void (*)(FileMetadata::Blocks& from, FileMetadata::Blocks& to);
    struct Kind
    {
        const char* name;
        JpegSegmentFilter keep;
        Take take;
    } kinds[] = {
        {"EXIF", IsExifSegment, [](FileMetadata::Blocks& from, FileMetadata::Blocks& to) { to.exif = from.exif; }},
        {"XMP", [](uint8_t m, const uint8_t* p, size_t n) { return m == 0xE1 && !IsExifSegment(m, p, n); },
         [](FileMetadata::Blocks& from, FileMetadata::Blocks& to) {
             to.xmp = from.xmp;
             to.xmpPacket = from.xmpPacket;
         }},
        {"IPTC", [](uint8_t m, const uint8_t*, size_t) { return m == 0xED; },
         [](FileMetadata::Blocks& from, FileMetadata::Blocks& to) { to.iptc = from.iptc; }},
    };
    bool anyRead = false;
    for (const Kind& kind : kinds) {
        const std::vector<uint8_t> head = headWith(kind.keep);
        if (head.size() <= 4)
            continue;  // the file has no such block
        try {
            FileMetadata::Blocks one;
            LoadBlocks(Exiv2::ImageFactory::open(head.data(), static_cast<long>(head.size())), one);
            kind.take(one, blocks);
            anyRead = true;
        } catch (const Exiv2::AnyError& error) {
            blocks.problems.push_back(std::string("its ") + kind.name + " block cannot be read (" +
                                      DescribeError(error) + "); it is left out");
        }
    }
    if (!anyRead)
        throw MetadataError(wholeFileError);
}

void ReadBlocks(const std::function<Exiv2::Image::AutoPtr()>& open, bool isJpeg,
                const std::function<std::vector<uint8_t>(const JpegSegmentFilter&)>& headWith,
                FileMetadata::Blocks& blocks)
{
    try {
        LoadBlocks(open(), blocks);
    } catch (const Exiv2::AnyError& error) {
        if (!isJpeg)
            throw MetadataError(DescribeError(error));
        blocks = FileMetadata::Blocks();
        SalvageJpegBlocks(headWith, blocks, DescribeError(error));
    }
    NoteUnparsableXmp(blocks);
}

// The packet goes into the file byte for byte: a JPEG writes the image's packet, a
// TIFF's encoder the packet held by its XMP data.
void WritePacketAsItIs(Exiv2::Image& image, const std::string& packet)
{
    image.xmpPacket() = packet;
    image.xmpData().setPacket(packet);
    image.writeXmpFromPacket(true);
}

// What only our own reading finds in a JPEG: its Photoshop resources and its comment
// segments (nothing for any other file).
void ReadJpegOnlyBlocks(const uint8_t* jpeg, size_t size, FileMetadata::Blocks& blocks)
{
    blocks.photoshopResources = ReadPhotoshopResources(jpeg, size);
    blocks.jpegComments = ReadJpegComments(jpeg, size);
}

}  // namespace

FileMetadata::FileMetadata() : blocks_(std::make_shared<Blocks>()) {}

FileMetadata FileMetadata::Read(const std::string& path)
{
    InitialiseExiv2();
    FileMetadata result;
    const bool isJpeg = DetectContainer(path) == Container::Jpeg;
    // A JPEG's head, read once for everything exiv2 leaves to us.
    const std::vector<uint8_t> head = isJpeg ? ReadJpegHead(path) : std::vector<uint8_t>();
    try {
        ReadBlocks([&] { return Exiv2::ImageFactory::open(path); }, isJpeg,
                   [&](const JpegSegmentFilter& keep) { return JpegHeadWith(head, keep); }, *result.blocks_);
        ReadJpegOnlyBlocks(head.data(), head.size(), *result.blocks_);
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
        ReadBlocks([&] { return Exiv2::ImageFactory::open(data, static_cast<long>(size)); },
                   DetectContainer(data, size) == Container::Jpeg,
                   [&](const JpegSegmentFilter& keep) {
                       return JpegHeadWith(std::vector<uint8_t>(data, data + size), keep);
                   },
                   *result.blocks_);
        ReadJpegOnlyBlocks(data, size, *result.blocks_);
    } catch (const Exiv2::AnyError& error) {
        throw MetadataError(DescribeError(error));
    }
    return result;
}

const std::vector<std::string>& FileMetadata::Problems() const { return blocks_->problems; }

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

const std::vector<std::vector<uint8_t>>& FileMetadata::JpegComments() const { return blocks_->jpegComments; }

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
            if (source.xmp.empty() && !source.xmpPacket.empty())
                WritePacketAsItIs(*image, source.xmpPacket);
        }
        if (edit.dropThumbnail) {
            Exiv2::ExifThumb thumb(image->exifData());
            thumb.erase();
        }
        bool xmpAsItIs = edit.copyFrom && edit.copyFrom->blocks().xmp.empty() &&
                         !edit.copyFrom->blocks().xmpPacket.empty();
        if (edit.replaceXmp) {
            Exiv2::XmpData xmp;
            xmpAsItIs = !edit.xmpPacket.empty() && Exiv2::XmpParser::decode(xmp, edit.xmpPacket) != 0;
            if (xmpAsItIs) {
                // Not ours to mend: the packet goes in byte for byte, and what cannot be
                // written into it (CreatorTool, tiff:Orientation) stays out; the EXIF
                // still gets every update below.
                WritePacketAsItIs(*image, edit.xmpPacket);
            } else {
                image->setXmpData(xmp);
                image->writeXmpFromPacket(false);
            }
        }
        if (!xmpAsItIs)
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
        // exiv2 keeps a JPEG's first comment only, and that one changed: the source's
        // comments go in afterwards, as they were.
        if (edit.copyFrom && !edit.copyFrom->JpegComments().empty() && image->mimeType() == "image/jpeg")
            return EncodedFile(WithJpegComments(bytes, static_cast<size_t>(size), edit.copyFrom->JpegComments()));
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
