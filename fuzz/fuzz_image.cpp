// JPEG and TIFF files of any content: the decoders (header and every row) and the
// metadata reader, and the metadata of such a file copied into a fresh JPEG and TIFF
// as a render's result gets it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imagecodec/ImageCodec.h"
#include "platform/imagecodec/ImageMetadata.h"

namespace {

// Pixels beyond this are not decoded: a header may claim any size, and only the
// caller's memory check stands between it and the allocation.
constexpr uint64_t kMostPixels = uint64_t(1) << 24;

std::vector<uint8_t> SmallImage(imagecodec::Container container)
{
    imagecodec::EncodeSettings settings;
    settings.container = container;
    settings.width = 8;
    settings.height = 8;
    settings.tiffCompression = 5;
    auto encoder = imagecodec::ImageEncoder::Create(settings);
    const std::vector<uint8_t> rows(8 * 8 * 3, 120);
    encoder->WriteRows(rows.data(), 8, 8 * 3);
    return encoder->Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> jpeg = SmallImage(imagecodec::Container::Jpeg);
    static const std::vector<uint8_t> tiff = SmallImage(imagecodec::Container::Tiff);
    // The decoders read files: the input becomes one without a name.
    static const int fd = ::memfd_create("fuzz-image", 0);
    if (fd < 0)
        return 0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    try {
        auto decoder = imagecodec::ImageDecoder::Open(path);
        const imagecodec::ImageInfo& info = decoder->Info();
        if (info.width > 0 && info.height > 0 && uint64_t(info.width) * uint64_t(info.height) <= kMostPixels)
            decoder->ReadRows([](int, const void*) {});
    } catch (const imagecodec::CodecError&) {
    }

    try {
        const imagecodec::FileMetadata blocks = imagecodec::FileMetadata::Read(data, size);
        (void)blocks.Describe();
        imagecodec::MetadataEdit edit;
        edit.copyFrom = &blocks;
        edit.dropThumbnail = true;
        edit.exifOrientation = 1;
        edit.pixelWidth = 8;
        edit.pixelHeight = 8;
        edit.replaceXmp = true;
        edit.xmpPacket = blocks.XmpPacket();
        edit.xmpText.emplace_back("Xmp.xmp.CreatorTool", "fuzz");
        const bool isJpeg = imagecodec::DetectContainer(data, size) == imagecodec::Container::Jpeg;
        (void)imagecodec::ApplyMetadata(isJpeg ? jpeg : tiff, edit);
    } catch (const imagecodec::MetadataError&) {
    }
    try {
        (void)imagecodec::FileMetadata::Read(path);
    } catch (const imagecodec::MetadataError&) {
    }
    return 0;
}
