/*
 * Serves a list of image files to the filter engine and the window: each file has an id, its
 * parameters and a random value, and one of them is loaded as the current image. SetCurrentImage
 * reads a file and shares its pixels between imageIO and inputBuffer; the geometry, format and
 * pixel queries answer from inputBuffer, and rendered regions gather in imageIO->outputImage. An
 * interactive load also prepares an 8-bit pyramid source for quick previews. That source may be a
 * view of inputBuffer, so the pyramid is always stopped first, then the source dropped, then the
 * pixels.
 */
#include "standalone/StandaloneHostAdapter.h"

#include <QApplication>
#include <QColorDialog>
#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <new>

#include "filter/IGeneralFilter.h"
#include "hostlink/LocalColorConversion.h"
#include "imaging/DepthConversion.h"
#include "imaging/RandomGenerator.h"
#include "imaging/Resampler.h"
#include "imaging/ResizeTiled.h"
#include "platform/FileNames.h"
#include "platform/prompt/Prompt.h"
#include "standalone/DisplayColor.h"
#include "standalone/ImageIO.h"
#include "standalone/ImageIOException.h"

namespace {

// The layout of a buffer of the given channel count, as this host's files give them:
// RGB, alpha (straight, last) when there is a fourth channel.
PixelLayout RgbLayout(int channels)
{
    return PixelLayout(0, 3, channels == 4, 1, 1);
}

// Spreads one triangle-filtered resize over the ideal thread count. The destination's pixels are
// written although its descriptor is const, which lets GetPyramidImage pass a const view.
KLResult Resize(const KLImageBuffer& destination, const KLImageBuffer& source, const PixelLayout& layout,
                const KLRect& sourceRect, const KLRect& destinationRect)
{
    // A resize reads source pixels with the destination's pixel size.
    if (!destination.SameFormatAs(source))
        return KLResult(KLResult::kError);
    return ImageResize::ResizeTiled(destination, source, source.bytesPerChannel, layout, sourceRect, destinationRect,
                                    kResizeTriangle, QThread::idealThreadCount());
}

} // namespace

// On entry colour must hold red, green and blue from 0 to 255, which the dialog starts from; the
// choice comes back in the same form and the fourth entry is never written.
KLResult PickColorWithDialog(int& space, short colour[4])
{
    const QColor initial(colour[0], colour[1], colour[2]);
    const QColor chosen = QColorDialog::getColor(initial, QApplication::activeWindow());
    if (!chosen.isValid())
        return KLResult(KLResult::kCancelled);
    // Written only after the cancel check, so a cancelled dialog leaves the caller's space and
    // colour as they were.
    space = 0;
    colour[0] = short(chosen.red());
    colour[1] = short(chosen.green());
    colour[2] = short(chosen.blue());
    return KLResult();
}

StandaloneHostAdapter::StandaloneHostAdapter()
{
    connect(&pyramid, &ImagePyramid::PyramidCompleted, this, &StandaloneHostAdapter::PyramidCompleted);
}

StandaloneHostAdapter::~StandaloneHostAdapter()
{
    // Level jobs on the pool read the pyramid source; they must end before it goes.
    if (pyramid.IsBuilding())
        pyramid.CancelBuild();
}

// ---- geometry and format ----------------------------------------------------------

int StandaloneHostAdapter::GetBytesPerChannel()
{
    return inputBuffer ? inputBuffer->bytesPerChannel : 1;
}

KLRect StandaloneHostAdapter::GetWholeImageRect()
{
    return inputBuffer ? inputBuffer->bounds : KLRect();
}

KLRect StandaloneHostAdapter::GetImageRect()
{
    // The image, filter and whole rectangles coincide in this host, and GetScaledInputImage relies
    // on it: it compares sizes with this one but resizes from the whole one.
    return GetWholeImageRect();
}

KLRect StandaloneHostAdapter::GetFilterRect()
{
    return GetWholeImageRect();
}

QString StandaloneHostAdapter::GetDocumentName()
{
    return imageIO ? imageIO->fileName : QString();
}

PixelLayout StandaloneHostAdapter::GetImageFormat(std::shared_ptr<KLImageBuffer> buffer)
{
    // A given buffer decides the format; otherwise the current image does, and with none loaded it
    // is plain RGB, in step with the one byte GetBytesPerChannel then answers.
    if (buffer)
        return RgbLayout(buffer->channels);
    return RgbLayout(inputBuffer ? inputBuffer->channels : 3);
}

// ---- pixels ------------------------------------------------------------------------

KLResult StandaloneHostAdapter::GetMaskImage(const KLRect& area, KLImageBuffer& mask)
{
    (void)area; // everything is selected, wherever the caller looks
    if (mask.bytesPerChannel != 1 && mask.bytesPerChannel != 2)
        return KLResult(KLResult::kError);
    // An empty mask is a success, but it must leave here: the fill below writes a first row
    // unconditionally.
    if (mask.bounds.IsEmpty())
        return KLResult();
    // Samples in one row, not pixels: 100 pixels of 4 bytes at 1 byte per channel give 400, and
    // 100 pixels of 8 bytes at 2 bytes per channel give 400 as well.
    const int32_t samples = mask.bounds.Width() * std::max(1, mask.pixelBytes / mask.bytesPerChannel);
    if (mask.bytesPerChannel == 1) {
        std::fill_n(mask.data, samples, static_cast<unsigned char>(255));
    } else {
        // Fully selected is 32768 at this depth, not 65535.
        auto* row = reinterpret_cast<unsigned short*>(mask.data);
        std::fill_n(row, samples, static_cast<unsigned short>(32768));
    }
    const size_t rowLength = size_t(samples) * size_t(mask.bytesPerChannel);
    // The first row is the pattern for the rest. Rows are rowBytes apart but only rowLength bytes
    // are copied, so any padding stays untouched. The offset is widened before multiplying, as
    // 40000 rows of 60000 bytes pass the range of a 32-bit int.
    for (int32_t y = 1; y < mask.bounds.Height(); ++y)
        std::memcpy(mask.data + ptrdiff_t(y) * mask.rowBytes, mask.data, rowLength);
    return KLResult();
}

// Equal depths are copied over the overlap and a 16-bit image is reduced for an 8-bit destination;
// the opposite direction is an error, so callers must not ask for more depth than the file has.
KLResult StandaloneHostAdapter::GetInputImage(KLImageBuffer& destination)
{
    if (!inputBuffer)
        return KLResult(KLResult::kError);
    const KLRect overlap = destination.bounds.Intersection(inputBuffer->bounds);
    if (destination.bytesPerChannel == inputBuffer->bytesPerChannel) {
        // Row copies of the destination's pixel size: refused unless both buffers hold
        // pixels of the same size and channel count.
        return KLResult(destination.CopyRectFrom(overlap, *inputBuffer));
    }
    if (destination.bytesPerChannel == 1 && inputBuffer->bytesPerChannel == 2) {
        if (destination.channels != inputBuffer->channels)
            return KLResult(KLResult::kError);
        // One layout describes both sides, which holds only because the channel counts were just
        // found equal.
        const PixelLayout layout = GetImageFormat({});
        const Image<unsigned short> source(layout, *inputBuffer);
        Image<unsigned char> target(layout, destination);
        ConvertImage16To8(source, target);
        return KLResult();
    }
    return KLResult(KLResult::kError);
}

// size is the size of the whole image after scaling, placed at the origin, not that of a section.
// A 4000 x 3000 image asked for at 400 x 300 is shrunk tenfold; asked for at 4000 x 3000 it goes
// to GetInputImage and is not resampled.
KLResult StandaloneHostAdapter::GetScaledInputImage(KLImageBuffer& destination, QSize size)
{
    if (!inputBuffer)
        return KLResult(KLResult::kError);
    const KLRect destinationRect(0, 0, size.width(), size.height());
    const KLRect imageRect = GetImageRect();
    if (imageRect.Width() == size.width() && imageRect.Height() == size.height())
        return GetInputImage(destination);
    const PixelLayout layout = GetImageFormat({});
    if (destination.bytesPerChannel == inputBuffer->bytesPerChannel)
        return Resize(destination, *inputBuffer, layout, GetWholeImageRect(), destinationRect);
    if (destination.bytesPerChannel == 1 && inputBuffer->bytesPerChannel == 2) {
        if (destination.channels != inputBuffer->channels)
            return KLResult(KLResult::kError);
        // Depth is reduced before the resize because Resize refuses buffers of different formats.
        // The temporary has the full image size: about 36 MB for 4000 x 3000 pixels in RGB.
        KLImageBuffer reduced(inputBuffer->bounds, 1, inputBuffer->channels);
        const Image<unsigned short> source(layout, *inputBuffer);
        Image<unsigned char> target(layout, reduced);
        ConvertImage16To8(source, target);
        return Resize(destination, reduced, layout, GetWholeImageRect(), destinationRect);
    }
    return KLResult(KLResult::kError);
}

// Resizes from a ready pyramid level instead of the full image where it can. When the caller
// declines the pyramid, no level is filled yet or none is found for the size, it falls back to the
// full input, so previews work while the pyramid is still being built.
KLResult StandaloneHostAdapter::GetPyramidImage(Image<unsigned char>& destination, QSize size, bool usePyramid)
{
    if (destination.Bounds().IsEmpty())
        return KLResult();
    const KLRect sizeRect(0, 0, size.width(), size.height());
    if (usePyramid && pyramid.FilledLevels() > 0) {
        const ImagePyramid::Level level = pyramid.GetLevelForRect(sizeRect);
        if (level) {
            const KLImageBuffer view(destination.buffer); // non-owning alias of the caller's pixels
            // The source rectangle is the level's own bounds, since a level has its own size; the
            // target is still the full scaled image.
            return Resize(view, level->buffer, GetImageFormat({}), level->Bounds(), sizeRect);
        }
    }
    return GetScaledInputImage(destination.buffer, size);
}

KLResult StandaloneHostAdapter::GetScaledMaskImage(KLImageBuffer& destination, QSize size)
{
    (void)destination;
    (void)size;
    return KLResult();
}

// A non-empty rect replaces the output image with a new one of that area. An empty rect means the
// present one, made on demand with the input's bounds. Either way depth and channels follow the
// input, and a failed allocation throws.
std::shared_ptr<KLImageBuffer> StandaloneHostAdapter::GetOutputBuffer(const KLRect& rect)
{
    if (!imageIO || !inputBuffer)
        return {};
    if (!rect.IsEmpty()) {
        // Our reference to the old output goes before the new one is allocated, so that both need
        // not fit in memory together. If the allocation then throws, there is no output image.
        imageIO->outputImage.reset();
        imageIO->outputImage =
            std::make_shared<KLImageBuffer>(rect, inputBuffer->bytesPerChannel, inputBuffer->channels);
    } else if (!imageIO->outputImage) {
        imageIO->outputImage =
            std::make_shared<KLImageBuffer>(inputBuffer->bounds, inputBuffer->bytesPerChannel, inputBuffer->channels);
    }
    return imageIO->outputImage;
}

std::shared_ptr<KLImageBuffer> StandaloneHostAdapter::OutputBuffer() const
{
    // Unlike GetOutputBuffer this creates nothing: it answers null until an output has been made
    // for the current image.
    return imageIO ? imageIO->outputImage : nullptr;
}

void StandaloneHostAdapter::CreateOutputImage(QSize size)
{
    // A size with no area reaches GetOutputBuffer as an empty rect, so it keeps an existing output
    // instead of replacing it.
    GetOutputBuffer(KLRect(0, 0, size.width(), size.height()));
}

KLResult StandaloneHostAdapter::PutOutputImage(const KLImageBuffer& source)
{
    try {
        // The empty rect asks for the existing output. A render whose result differs in size from
        // the input needs CreateOutputImage first; otherwise the first region creates an output of
        // the input's bounds and whatever lies outside is clipped away.
        const std::shared_ptr<KLImageBuffer> output = GetOutputBuffer(KLRect());
        if (!output)
            return KLResult(KLResult::kOutOfMemory);
        // Refused (-1) when the region's pixels are not of the output's size.
        return KLResult(output->CopyRectFrom(output->bounds.Intersection(source.bounds), source));
    } catch (...) {
        return KLResult(KLResult::kOutOfMemory);
    }
}

void StandaloneHostAdapter::MakePyramidSource()
{
    const PixelLayout layout = GetImageFormat({});
    const KLRect rect = GetImageRect();
    // Needs a loaded image, so SetCurrentImage calls this only after setting inputBuffer.
    if (inputBuffer->bytesPerChannel == 1) {
        // 8-bit pixels are used as they are: a view, no copy.
        pyramidSource = std::make_shared<Image<unsigned char>>(layout, *inputBuffer);
    } else if (inputBuffer->bytesPerChannel == 2) {
        // A 16-bit image gets an 8-bit copy with its own pixels, so this source, unlike the view
        // above, does not depend on inputBuffer staying alive.
        auto reduced = std::make_shared<Image<unsigned char>>(layout, rect);
        ConvertImageRect16To8(Image<unsigned short>(layout, *inputBuffer), *reduced, rect);
        pyramidSource = std::move(reduced);
    }
}

// ---- colours -----------------------------------------------------------------------

void StandaloneHostAdapter::ConvertColor(int sourceSpace, const short in[4], int targetSpace, short out[4])
{
    ConvertColorLocally(sourceSpace, in, targetSpace, out);
}

KLResult StandaloneHostAdapter::PickColor(int& space, short colour[4])
{
    return PickColorWithDialog(space, colour);
}

void StandaloneHostAdapter::GetForegroundColor(int& space, short colour[4])
{
    // Space 0 is the one PickColorWithDialog answers its RGB values in; the fourth entry is not
    // written, here or in GetBackgroundColor.
    space = 0;
    colour[0] = colour[1] = colour[2] = 170;
}

void StandaloneHostAdapter::GetBackgroundColor(int& space, short colour[4])
{
    space = 0;
    colour[0] = colour[1] = colour[2] = 85;
}

void StandaloneHostAdapter::ColorCorrectForDisplay(Image<unsigned char>& pixels, QPoint position,
                                                   unsigned char* destination)
{
    (void)position; // the pixels' place in the image matters to the plug-in host only
    // Without a current image (or profile) the pixels count as sRGB.
    QByteArray sourceProfile;
    if (imageIO && imageIO->profileSize > 0)
        sourceProfile = imageIO->profile;
    DisplayColor::CorrectForDisplay(pixels, sourceProfile, destination);
}

// ---- the image list ----------------------------------------------------------------

bool StandaloneHostAdapter::HasMultipleImages()
{
    return images.size() > 1;
}

int StandaloneHostAdapter::GetImageCount()
{
    return int(images.size());
}

int StandaloneHostAdapter::GetCurrentImageID()
{
    return currentImageID;
}

QList<int> StandaloneHostAdapter::GetImageIDs()
{
    // Ascending ids, which is the order of adding, because AddFiles only counts upwards.
    return images.keys();
}

// Only lists the files; none is opened here, so an unreadable one shows up when it is loaded.
// Adding the same path twice gives two independent entries.
void StandaloneHostAdapter::AddFiles(QStringList files)
{
    // One generator must serve the whole call: made inside the loop, it would start from the same
    // second for many files and give them equal values.
    RandomGenerator random; // seeded from the clock's seconds, afresh for every call
    QList<int> added;
    for (const QString& file : files) {
        ImageEntry entry;
        entry.fileName = file;
        entry.parameters = ParameterMap();
        // Drawn once and kept with the entry, so GetImageOption gives a file the same random value
        // for every render.
        entry.option = random.Next(0x7FFFFFFF);
        images.insert(nextImageID, entry);
        added.append(nextImageID);
        ++nextImageID;
    }
    emit FilesAdded(added);
}

void StandaloneHostAdapter::SetParameters(int imageID, const ParameterMap& parameters)
{
    auto it = images.find(imageID);
    if (it != images.end())
        it->parameters = parameters;
}

// An id not in the list, such as the -1 of no current image, gets the facade's parameters, or the
// defaults when there is no facade.
ParameterMap StandaloneHostAdapter::GetParameters(int imageID)
{
    auto it = images.constFind(imageID);
    if (it != images.constEnd())
        return it->parameters;
    if (IGeneralFilter* facade = GetGeneralFilterInstance())
        return facade->GetParameters();
    return MakeDefaultParameterMap();
}

QString StandaloneHostAdapter::GetImageName(int imageID)
{
    // An unknown id yields a default entry and so an empty name, which is why the loaders test for
    // the id first.
    return images.value(imageID).fileName;
}

int StandaloneHostAdapter::GetImageOption(int imageID)
{
    auto it = images.constFind(imageID);
    return it != images.constEnd() ? it->option : 0;
}

void StandaloneHostAdapter::LoadFailed(int imageID, bool interactive, const QString& text)
{
    // RemoveEntries and not RemoveImages: the latter picks a new current image through
    // SetCurrentImage, which is already looking for one when it calls this.
    RemoveEntries(QList<int>{imageID});
    if (interactive)
        ShowWarning(text);
    else
        loadFailures += text + QLatin1Char('\n');
}

// Loads the image or, if that fails, the first listed one that can be read, so on success the
// current image may differ from imageID. False means the id was unknown, with nothing changed, or
// that no file was left and the application was told to quit.
bool StandaloneHostAdapter::SetCurrentImage(int imageID, bool interactive)
{
    int id = imageID;
    // Ends because each failed read removes its entry. With ids 1, 2 and 3 and a request for 2, a
    // broken 2 leads to 1, and a broken 1 to 3.
    for (;;) {
        auto it = images.constFind(id);
        if (it == images.constEnd())
            return false;
        const QString fileName = it->fileName;
        // Reads into a fresh object, so the previous image's pixels stay in use until the new file
        // has been read completely; for that time both are in memory.
        auto io = std::make_shared<ImageIO>();
        bool read = false;
        try {
            io->ReadImage(fileName);
            read = true;
        } catch (const ImageIOException& e) {
            LoadFailed(id, interactive,
                       tr("Unable to load '%1': %2").arg(PrintableFileName(fileName), e.GetMessage()));
        } catch (const std::bad_alloc&) {
            LoadFailed(id, interactive,
                       tr("Unable to load '%1': Ran out of memory.").arg(PrintableFileName(fileName)));
        } catch (...) {
            LoadFailed(id, interactive,
                       tr("Unable to load '%1'. Please verify that it is a valid TIFF image.")
                           .arg(PrintableFileName(fileName)));
        }
        if (read) {
            currentImageID = id;
            currentInteractive = interactive;
            DestroyImagePyramid();
            // An 8-bit pyramid source is a view of the pixels about to be released.
            pyramidSource.reset();
            // Replacing imageIO also lets go of the previous image's output, so a render result
            // never carries over to another file.
            imageIO = io;
            inputBuffer = io->image;
            // Without a pyramid source, GetPyramidImage can still scale the full input, so a
            // non-interactive load skips this work.
            if (interactive) {
                MakePyramidSource();
                BuildImagePyramid();
            }
            return true;
        }
        if (images.isEmpty()) {
            ReleaseCurrentImage();
            QuitApplication();
            return false;
        }
        id = images.firstKey();
    }
}

// Reads a listed image for the caller without making it current. layout is set only on success;
// null means an unknown id or a failure that has already been shown to the user.
std::shared_ptr<KLImageBuffer> StandaloneHostAdapter::LoadImage(int imageID, PixelLayout& layout)
{
    if (!images.contains(imageID))
        return {};
    const QString fileName = GetImageName(imageID);
    ImageIO io;
    QString failure;
    try {
        io.ReadImage(fileName);
    } catch (const ImageIOException& e) {
        failure = tr("Unable to load '%1': %2").arg(PrintableFileName(fileName), e.GetMessage());
    } catch (...) {
        failure = tr("Unable to load '%1'").arg(PrintableFileName(fileName));
    }
    if (!failure.isEmpty()) {
        // If the broken file is the current image, another must take its place, so this goes
        // through RemoveImages, which may load that one before the warning appears.
        RemoveImages(QList<int>{imageID});
        ShowWarning(failure);
        return {};
    }
    layout = RgbLayout(io.image->channels);
    return io.image;
}

IHostAdapter::ImageReader StandaloneHostAdapter::ThreadSafeImageReader(int imageID)
{
    if (!images.contains(imageID))
        return {};
    // The name is looked up now and captured by value, and the reader never touches this object,
    // so the list may change while another thread reads.
    const QString fileName = GetImageName(imageID);
    return [fileName](PixelLayout& layout) -> std::shared_ptr<KLImageBuffer> {
        ImageIO io;
        try {
            io.ReadImage(fileName);
        } catch (const ImageIOException&) {
            return {}; // LoadImage reads it again to say why
        }
        layout = RgbLayout(io.image->channels);
        return io.image;
    };
}

// Removes list entries only and answers whether the current image was among them. Its pixels and
// pyramid stay, so the caller must then load a replacement or release them. Unknown and repeated
// ids are left out of the signal.
bool StandaloneHostAdapter::RemoveEntries(const QList<int>& imageIDs)
{
    QList<int> removed;
    bool currentRemoved = false;
    for (int id : imageIDs) {
        if (images.remove(id) > 0) {
            removed.append(id);
            if (id == currentImageID) {
                // Cleared before FilesRemoved goes out, so receivers do not find a current id that
                // is no longer listed.
                currentImageID = -1;
                currentRemoved = true;
            }
        }
    }
    if (!removed.isEmpty())
        emit FilesRemoved(removed);
    return currentRemoved;
}

void StandaloneHostAdapter::ReleaseCurrentImage()
{
    currentImageID = -1;
    DestroyImagePyramid();
    pyramidSource.reset();
    inputBuffer.reset();
    imageIO.reset();
}

void StandaloneHostAdapter::RemoveImages(QList<int> imageIDs)
{
    // Kept because RemoveEntries resets the current id to -1, and the search for the successor
    // starts from the old one.
    const int previous = currentImageID;
    if (!RemoveEntries(imageIDs))
        return;
    // The current image is gone: the next one in id order takes its place (the last
    // one when it was the last), prepared as the removed one was.
    if (images.isEmpty()) {
        ReleaseCurrentImage();
    } else {
        // The first id above the removed one: of 1, 3 and 5, removing 3 leads to 5, while removing
        // 5 finds none and falls back to 3.
        auto next = images.upperBound(previous);
        const int id = next != images.end() ? next.key() : images.lastKey();
        if (!SetCurrentImage(id, currentInteractive))
            ReleaseCurrentImage();
    }
    // Reports the id actually loaded, which may differ from the one asked for if that file was
    // broken, or -1 when nothing remains. Removing other images returns earlier and sends no such
    // signal.
    emit currentImageChanged(currentImageID);
}

// ---- pyramid and slots -------------------------------------------------------------

void StandaloneHostAdapter::BuildImagePyramid()
{
    // No source means a non-interactive load or no current image; there is then nothing to build.
    if (!pyramidSource || pyramidSource->Bounds().IsEmpty())
        return;
    if (pyramid.IsBuilding())
        pyramid.CancelBuild();
    pyramid.Build(pyramidSource);
}

void StandaloneHostAdapter::DestroyImagePyramid()
{
    pyramid.CancelBuild();
}

void StandaloneHostAdapter::PyramidCompleted()
{
    emit ImagePyramidDone();
}

void StandaloneHostAdapter::onOK()
{
    // Asks for every listed image to be rendered, not just the current one; the work is left to
    // whoever is connected to the signal.
    emit RenderFiles(GetImageIDs());
}

void StandaloneHostAdapter::onCancel()
{
    emit exitApplication();
}

void StandaloneHostAdapter::onFinishedRendering(int ImageID, int result)
{
    (void)ImageID;
    (void)result;
}

void StandaloneHostAdapter::ShowWarning(const QString& text)
{
    PromptWarning(nullptr, QStringLiteral("Velostra"), text);
}

void StandaloneHostAdapter::QuitApplication()
{
    // Only asks the event loop to end and returns at once, so SetCurrentImage releases the image
    // beforehand and still answers false afterwards.
    QCoreApplication::quit();
}
