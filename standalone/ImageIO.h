#pragma once
// The image file of the stand-alone editor: reads a JPEG or TIFF file into a
// three-channel 8-bit or 16-bit buffer (turned upright) together with its
// resolution, ICC profile, TIFF compression, pixel format, orientation and XMP
// packet, and later writes a rendered image with that metadata over its file.
#include <chrono>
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
#include "platform/SafeFileReplace.h"
#include "render/SourceRows.h"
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

    // A read whose picture may be rendered while its rows are still being decoded: a
    // JPEG that needs no turning is decoded on a thread of the read's own, top to
    // bottom, into `image`, which (with every other field) is set as soon as the read
    // has begun. Destroying an unfinished read stops its decoder (within a band of rows)
    // and leaves the image incomplete.
    class SourceRead
    {
    public:
        ~SourceRead();
        SourceRead(const SourceRead&) = delete;
        SourceRead& operator=(const SourceRead&) = delete;
        // Waits at most `timeout` for rows 0 .. rows - 1 of the image or the end of the
        // decode; answers whether those rows are there.
        bool AwaitRows(int rows, std::chrono::milliseconds timeout);
        // The same wait, answering also whether rows still missing may come: Never once
        // the decode has ended without them (a damaged file, a read given up). Safe to
        // call from several threads at once while the read lives; woken by every band
        // decoded and by the end of the decode.
        SourceRows WaitForRows(int rows, std::chrono::milliseconds timeout);
        // Whether the decode has ended, with every row or with a failure.
        bool Ended();
        // Waits for every row. Throws what ReadImage throws for a file that cannot be
        // read; the image is then released and the fields must not be used.
        void Finish();

    private:
        friend class ImageIO;
        struct State;
        explicit SourceRead(std::shared_ptr<State> state);
        std::shared_ptr<State> state_;
    };

    // Begins reading one file as ReadImage does. Everything that fails before the
    // first row (the file, its header, its size, the memory) throws here; anything but
    // a JPEG that needs no turning is read whole before this returns. The ImageIO must
    // outlive the read and be left alone until it has finished or been destroyed.
    std::unique_ptr<SourceRead> BeginReadImage(const QString& path);

    // Writes `image` (or outputImage when it is empty) to targetPath with the
    // metadata of the last read and the blocks of sourcePath. The target is replaced
    // only once the new file is complete; a failure leaves it untouched. `quality`
    // is the JPEG quality 0..1. Throws ImageIOException or std::bad_alloc.
    void WriteImage(const QString& sourcePath, const QString& targetPath, const ParameterMap& parameters,
                    std::shared_ptr<KLImageBuffer> image, float quality);

    // A write begun while its image is still being rendered: a JPEG's scanlines are
    // encoded on a thread of the write's own as the render finishes them (in memory
    // only), and Finish then writes the file as WriteImage does; a TIFF waits for
    // Finish. The target is touched by Finish alone. Destroying an unfinished write
    // stops its encoder and writes nothing.
    class ResultWrite
    {
    public:
        ~ResultWrite();
        ResultWrite(const ResultWrite&) = delete;
        ResultWrite& operator=(const ResultWrite&) = delete;
        // Rows 0 .. rows - 1 of the image are final (never written again).
        void RowsFinished(int rows);
        // Every row is final: the write ends as WriteImage would, with its failures.
        void Finish();
        const std::shared_ptr<KLImageBuffer>& Image() const;
        const QString& Target() const;

    private:
        friend class ImageIO;
        struct State;
        explicit ResultWrite(std::unique_ptr<State> state);
        std::unique_ptr<State> state_;
    };

    // Begins writing `image` (as WriteImage does, over targetPath) while the render
    // still fills it; every failure waits for Finish. The ImageIO must outlive the write
    // and be left alone until it has finished or been destroyed.
    std::unique_ptr<ResultWrite> BeginWrite(const QString& sourcePath, const QString& targetPath,
                                            const ParameterMap& parameters, std::shared_ptr<KLImageBuffer> image,
                                            float quality);

    // The format a file name's suffix announces; throws code 0 for anything else.
    static ImageFileFormat FormatOfPath(const QString& path);

    // Whether path names one of the temporary files a write makes beside its target
    // (never a photograph to take); one that a writer killed outright left behind is
    // removed on the way.
    static bool PassOverTemporaryFile(const QString& path);

    // Runs the codec's jobs (TIFF strips to decode or compress) on the calling thread
    // and the pixel pool's and waits for them all: the codec's ParallelFor of every
    // read and write.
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
    // What a write makes of its target: the format, the source's blocks to copy and
    // the encoder's settings.
    struct WritePlan
    {
        ImageFileFormat format = Jpeg;
        std::shared_ptr<imagecodec::FileMetadata> copiedBlocks;
        imagecodec::EncodeSettings settings;
    };
    WritePlan PlanWrite(const QString& sourcePath, const QString& targetPath, const KLImageBuffer& image,
                        float quality);
    // Writes the planned file from `image`, or from the encoded pixels when there are.
    void WritePlanned(const WritePlan& plan, const QString& targetPath, const ParameterMap& parameters,
                      std::shared_ptr<KLImageBuffer> image, std::optional<std::vector<uint8_t>> encoded);
    void ResetFileState();
    void AddWarning(const QString& text);
    void AddMetadataWarnings(const imagecodec::FileMetadata& blocks);
    static QString ReplaceFailureText(const safefile::FileReplaceError& error, const QString& targetPath);
    std::unique_ptr<imagecodec::ImageDecoder> OpenDecoder(const QString& path);
    // What a read does before the first row: the checks, the fields of the header and
    // the buffer. spare: the last picture, whose memory the new one may take (see
    // ReadImage).
    void PrepareImage(const imagecodec::ImageInfo& info, std::shared_ptr<KLImageBuffer>& target, ImageFileFormat format,
                      std::shared_ptr<KLImageBuffer> spare);
    // Decodes every row into target; `rowsDone(n)`, when given, is told of the rows
    // from the top as they arrive (JPEG only) and may throw to stop.
    static void DecodeRows(imagecodec::ImageDecoder& decoder, KLImageBuffer& target,
                           const imagecodec::ImageDecoder::RowsDone& rowsDone = {});
    bool ReadMetadata(QString path, QByteArray& packet);
    void TurnUpright();
    std::shared_ptr<imagecodec::FileMetadata> ReadBlocksToCopy(const QString& sourcePath, ImageFileFormat format);
    imagecodec::EncodeSettings EncodeSettingsFor(const KLImageBuffer& source, ImageFileFormat format, float quality);
    ImageIOException EncodeFailure(const imagecodec::CodecError& error, const imagecodec::EncodeSettings& settings) const;
    // awaitRows(n), when given, waits until at least n rows of source are final and
    // answers how many are (it may throw to stop the encode).
    std::vector<uint8_t> EncodeImage(const KLImageBuffer& source, const imagecodec::EncodeSettings& settings,
                                     const std::function<int(int)>& awaitRows = {});
    bool WriteTiffAsItIsCompressed(const KLImageBuffer& source, const imagecodec::EncodeSettings& settings,
                                   const imagecodec::FileMetadata* copiedBlocks, const ParameterMap& parameters,
                                   const QString& targetPath, const std::function<std::string(int)>& temporaryName);
    imagecodec::EncodedFile WriteMetadata(const std::vector<uint8_t>& encoded, ImageFileFormat format,
                                          const imagecodec::FileMetadata* copiedBlocks, const ParameterMap& parameters,
                                          int width, int height);
};
