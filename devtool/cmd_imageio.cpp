// "imageio": reads and writes image files the way the stand-alone editor does.
//   imageio roundtrip IN OUT [QUALITY]   read IN (turned upright) and write it to OUT with its metadata
//   imageio info FILE                    what a read gives, and the file's metadata items
#include <cstdio>

#include <QString>

#include "devtool/DevCommand.h"
#include "platform/imagecodec/ImageCodec.h"
#include "platform/imagecodec/ImageMetadata.h"
#include "standalone/ImageIO.h"

namespace {

// There is no default case, so a compiler can warn when a new container is added; Unknown leaves
// the switch for the shared return.
const char* ContainerName(imagecodec::Container container)
{
    switch (container) {
    case imagecodec::Container::Jpeg: return "JPEG";
    case imagecodec::Container::Tiff: return "TIFF";
    case imagecodec::Container::Unknown: break;
    }
    return "unknown";
}

// The text is converted to the local encoding for the console. The temporary byte array lives
// until printf returns, so its pointer stays valid.
void PrintWarnings(const ImageIO& io)
{
    for (const QString& warning : io.warnings)
        std::printf("warning: %s\n", warning.toLocal8Bit().constData());
}

// Needs a finished ReadImage, because io.image is dereferenced without a check. The depth is
// worked out from bytes, so 2 bytes per channel print as 16 bit.
void PrintRead(const ImageIO& io)
{
    const KLImageBuffer& b = *io.image;
    std::printf("pixels: %d x %d, %d bit, %d channels\n", b.bounds.Width(), b.bounds.Height(), b.bytesPerChannel * 8,
                b.channels);
    std::printf("resolution: %g x %g dpi\n", io.resolutionX, io.resolutionY);
    std::printf("pixel format: %s\n", imagecodec::PixelFormatName(io.pixelFormat));
    std::printf("TIFF compression: %u\n", io.tiffCompression);
    std::printf("ICC profile: %u bytes\n", io.profileSize);
    std::printf("orientation after reading: %d\n", io.orientation);
    std::printf("XMP packet: %lld bytes\n", static_cast<long long>(io.metadata.size()));
    // Any format other than Jpeg is printed as TIFF.
    std::printf("format by contents: %s\n", io.readFormat == ImageIO::Jpeg ? "JPEG" : "TIFF");
    PrintWarnings(io);
}

// Both subcommands read through ImageIO and print with PrintRead. An ImageIOException from reading
// or writing ends in one message on stderr and exit code 1.
int RunImageIO(const DevCommandArgs& args)
{
    if (args.empty())
        throw DevUsageError{"missing subcommand"};
    const std::string& sub = args[0];
    try {
        if (sub == "roundtrip") {
            if (args.size() < 3 || args.size() > 4)
                throw DevUsageError{"roundtrip takes IN OUT [QUALITY]"};
            const QString in = QString::fromStdString(args[1]);
            const QString out = QString::fromStdString(args[2]);
            // Quality is a fraction, 0.9 when it is left out; the given number is passed on
            // without a range check here.
            const float quality = args.size() == 4 ? std::stof(args[3]) : 0.9f;
            ImageIO io;
            io.ReadImage(in);
            PrintRead(io);
            // A copy of the warnings PrintRead has already shown. After writing, only texts not in
            // it are printed, so a write warning worded exactly like a read warning does not
            // appear twice.
            const QStringList before = io.warnings;
            io.WriteImage(in, out, ParameterMap(), io.image, quality);
            for (const QString& warning : io.warnings)
                if (!before.contains(warning))
                    std::printf("warning: %s\n", warning.toLocal8Bit().constData());
            std::printf("written: %s\n", args[2].c_str());
            return 0;
        }
        if (sub == "info") {
            if (args.size() != 2)
                throw DevUsageError{"info takes FILE"};
            const QString path = QString::fromStdString(args[1]);
            // Printed before the read, so the detected container is shown even when ReadImage then
            // throws.
            std::printf("file: %s (%s)\n", args[1].c_str(), ContainerName(imagecodec::DetectContainer(args[1])));
            ImageIO io;
            io.ReadImage(path);
            PrintRead(io);
            // Has its own handler because the pixels were read successfully by now: unreadable
            // metadata becomes one line of the report and the command still returns 0.
            try {
                const imagecodec::FileMetadata metadata = imagecodec::FileMetadata::Read(args[1]);
                std::printf("orientation in the file: %d (EXIF), %d (XMP)\n", metadata.ExifOrientation(),
                            metadata.XmpOrientation());
                std::printf("thumbnail: %s\n", metadata.HasThumbnail() ? "yes" : "no");
                for (const std::string& line : metadata.Describe())
                    std::printf("  %s\n", line.c_str());
            } catch (const imagecodec::MetadataError& error) {
                std::printf("metadata: unreadable (%s)\n", error.what());
            }
            return 0;
        }
    } catch (const ImageIOException& error) {
        std::fprintf(stderr, "velostra-dev imageio: %s\n", error.GetMessage().toLocal8Bit().constData());
        return 1;
    }
    // Reached only when the name matched neither subcommand, since both branches return or throw.
    throw DevUsageError{"unknown subcommand '" + sub + "'"};
}

DevCommandRegistrar reg("imageio",
                        "imageio roundtrip IN OUT [QUALITY] | imageio info FILE   read and write image files with their metadata",
                        &RunImageIO);

}  // namespace
