#pragma once
// The image file of the stand-alone editor: reads a JPEG or TIFF file into a
// three-channel 8-bit or 16-bit buffer (turned upright) together with its
// resolution, ICC profile, TIFF compression, pixel format, orientation and XMP
// packet, and later writes a rendered image with that metadata over its file.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include "filter/ParameterMap.h"
#include "imaging/KLImageBuffer.h"
#include "platform/imagecodec/ImageCodec.h"
#include "platform/imagecodec/ImageMetadata.h"
#include "platform/imagecodec/SafeFileReplace.h"
#include "standalone/ImageIOException.h"

class ImageIO : public QObject
{
    Q_OBJECT

public:
    enum ImageFileFormat
    {
        Tiff = 1,
        Jpeg = 2,
    };

    ImageIO();
    ~ImageIO() override;

    // Reads one file. Every field below is reset first, so nothing of an earlier
    // file survives. Throws ImageIOException or std::bad_alloc; after a failure the
    // fields must not be used.
    void ReadImage(const QString& path);

    // Writes `image` (or outputImage when it is empty) to targetPath with the
    // metadata of the last read and the blocks of sourcePath. The target is replaced
    // only once the new file is complete; a failure leaves it untouched. `quality`
    // is the JPEG quality 0..1. Throws ImageIOException or std::bad_alloc.
    void WriteImage(const QString& sourcePath, const QString& targetPath, const ParameterMap& parameters,
                    std::shared_ptr<KLImageBuffer> image, float quality);

    // The format a file name's suffix announces; throws code 0 for anything else.
    static ImageFileFormat FormatOfPath(const QString& path);

    // Runs the codec's jobs (TIFF strips to decode or compress) on the global thread
    // pool and waits for them all: the codec's ParallelFor of every read and write.
    static void RunOnThreadPool(int count, const std::function<void(int)>& job);

    std::shared_ptr<KLImageBuffer> image;
    std::shared_ptr<KLImageBuffer> outputImage;
    QString fileName;
    int32_t orientation = 1;
    QByteArray metadata;  // the XMP packet of the last file read
    uint32_t profileSize = 0;
    QByteArray profile;
    uint32_t tiffCompression = 1;
    double resolutionX = 72.0;
    double resolutionY = 72.0;
    imagecodec::PixelFormat pixelFormat = imagecodec::PixelFormat::Rgb24;
    // The format the contents of the last file read are in (its suffix may say another).
    std::optional<ImageFileFormat> readFormat;
    // What went wrong without failing the last read and the write after it (metadata
    // left out or kept unchanged), each a phrase about the file ("its EXIF block
    // cannot be read (...); it is left out"), each once.
    QStringList warnings;

private:
    void ResetFileState();
    void AddWarning(const QString& text);
    void AddMetadataWarnings(const imagecodec::FileMetadata& blocks);
    static QString ReplaceFailureText(const imagecodec::FileReplaceError& error, const QString& targetPath);
    std::unique_ptr<imagecodec::ImageDecoder> OpenDecoder(const QString& path);
    // spare: the last picture, whose memory the new one may take (see ReadImage).
    void DecodeImage(std::unique_ptr<imagecodec::ImageDecoder> decoder, std::shared_ptr<KLImageBuffer>& target,
                     ImageFileFormat format, std::shared_ptr<KLImageBuffer> spare = {});
    bool ReadMetadata(QString path, QByteArray& packet);
    void TurnUpright();
    std::shared_ptr<imagecodec::FileMetadata> ReadBlocksToCopy(const QString& sourcePath, ImageFileFormat format);
    imagecodec::EncodeSettings EncodeSettingsFor(const KLImageBuffer& source, ImageFileFormat format, float quality);
    ImageIOException EncodeFailure(const imagecodec::CodecError& error, const imagecodec::EncodeSettings& settings) const;
    std::vector<uint8_t> EncodeImage(const KLImageBuffer& source, const imagecodec::EncodeSettings& settings);
    bool WriteTiffAsItIsCompressed(const KLImageBuffer& source, const imagecodec::EncodeSettings& settings,
                                   const imagecodec::FileMetadata* copiedBlocks, const ParameterMap& parameters,
                                   const QString& targetPath, const std::function<std::string(int)>& temporaryName);
    imagecodec::EncodedFile WriteMetadata(const std::vector<uint8_t>& encoded, ImageFileFormat format,
                                          const imagecodec::FileMetadata* copiedBlocks, const ParameterMap& parameters,
                                          int width, int height);
};
