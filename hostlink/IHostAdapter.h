#pragma once
// The host: whoever owns the image being filtered (the plug-in's image editor or the
// stand-alone application's image files). The render engine, the filter facade and
// the effects reach its geometry, pixels, colours and per-image parameters only
// through this interface; exactly one implementation object exists per process.
//
// The first operations are the ones the filter core calls and every host must answer;
// those of the window, the preview, the image list and the batch follow, each with
// the answer of a host that lacks the feature.
#include <QList>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

#include "imaging/KLRect.h"
#include "imaging/KLResult.h"
#include "imaging/PixelLayout.h"

class KLImageBuffer;
template <typename T>
class Image;

// Same alias as filter/ParameterMap.h, repeated so this header stays light.
using ParameterMap = QMap<int, QVariant>;

class IHostAdapter : public QObject
{
    Q_OBJECT

public:
    ~IHostAdapter() override = default;

    // Bytes per colour channel of the current image: 1, 2 or 4.
    virtual int GetBytesPerChannel() = 0;
    // (0, 0, width, height) of the image the filter works on.
    virtual KLRect GetImageRect() = 0;
    // A selection mask exists; GetMaskImage is only called when true.
    virtual bool HasMask() = 0;
    // Copies the mask values of area that fall inside dst's bounds, converted to dst's
    // depth; -1 when the host has no mask.
    virtual KLResult GetMaskImage(const KLRect& area, KLImageBuffer& dst) = 0;
    // Fills dst's bounds from the whole input scaled to size; a size equal to the
    // image size copies the input unscaled. -1 when the input is not available.
    virtual KLResult GetScaledInputImage(KLImageBuffer& dst, QSize size) = 0;
    // Delivers the rendered pixels inside src's bounds to the host.
    virtual KLResult PutOutputImage(const KLImageBuffer& src) = 0;
    // Converts a colour between colour spaces (0 RGB, 1 HSB, 2 CMYK, 3 Lab, 4 Gray);
    // equal spaces copy the four components. A pair the host cannot convert leaves
    // out as the caller set it. Called from render tasks on pool threads as well as
    // from the GUI thread, so implementations must be safe for concurrent calls.
    virtual void ConvertColor(int sourceSpace, const short in[4], int targetSpace, short out[4]) = 0;
    // The host can take the result as a new layer.
    virtual bool CanOutputToNewLayer() = 0;
    // Id of the current image; -1 while there is none.
    virtual int GetCurrentImageID() = 0;
    // The parameter map stored for that image.
    virtual ParameterMap GetParameters(int imageID) = 0;
    // The plug-in re-attached to this running application; the film renders then
    // skip the overall-intensity mix with the unfiltered image.
    virtual bool IsSessionReused() = 0;

    // The operations of the editor window, the preview, the image list and the batch
    // loop.

    // (0, 0, width, height) of the whole document, and the part to filter.
    virtual KLRect GetWholeImageRect() { return GetImageRect(); }
    virtual KLRect GetFilterRect() { return GetImageRect(); }
    // Name of the current document; empty when there is none.
    virtual QString GetDocumentName() { return QString(); }
    // Full-resolution input pixels inside dst's bounds.
    virtual KLResult GetInputImage(KLImageBuffer& dst)
    {
        (void)dst;
        return KLResult(KLResult::kError);
    }
    // The whole input at size, from the image pyramid when usePyramid is set and a
    // level exists, else resampled.
    virtual KLResult GetPyramidImage(Image<unsigned char>& dst, QSize size, bool usePyramid)
    {
        (void)dst;
        (void)size;
        (void)usePyramid;
        return KLResult(KLResult::kError);
    }
    // The mask scaled to size; zero where nothing is selected.
    virtual KLResult GetScaledMaskImage(KLImageBuffer& dst, QSize size)
    {
        (void)dst;
        (void)size;
        return KLResult();
    }
    // The full-resolution mask (one channel, the host's depth); empty without one.
    virtual std::shared_ptr<KLImageBuffer> GetMaskBuffer() { return {}; }
    // Layout of buffer, or of the host's image when buffer is empty.
    virtual PixelLayout GetImageFormat(std::shared_ptr<KLImageBuffer> buffer)
    {
        (void)buffer;
        return PixelLayout(0, 3, false);
    }
    // A colour chosen by the user: 0 with space and colour written, 1 when cancelled.
    virtual KLResult PickColor(int& space, short colour[4])
    {
        (void)space;
        (void)colour;
        return KLResult(KLResult::kCancelled);
    }
    // The host's foreground and background colours (three components written).
    virtual void GetForegroundColor(int& space, short colour[4])
    {
        space = 0;
        colour[0] = colour[1] = colour[2] = 0;
    }
    virtual void GetBackgroundColor(int& space, short colour[4])
    {
        space = 0;
        colour[0] = colour[1] = colour[2] = 255;
    }
    virtual bool UsesLayerTransparency() { return false; }
    // Converts 8-bit preview pixels to the monitor's colours: into destination (4 bytes
    // a pixel, blue, green, red, 255) when given, else in place. position is where the
    // pixels lie in the image.
    virtual void ColorCorrectForDisplay(Image<unsigned char>& pixels, QPoint position, unsigned char* destination)
    {
        (void)pixels;
        (void)position;
        (void)destination;
    }
    virtual bool HasMultipleImages() { return GetImageCount() > 1; }
    virtual int GetImageCount() { return GetCurrentImageID() >= 0 ? 1 : 0; }
    // Makes an image current; false for an id the host does not hold.
    virtual bool SetCurrentImage(int imageID, bool interactive)
    {
        (void)interactive;
        return imageID == GetCurrentImageID();
    }
    virtual void SetParameters(int imageID, const ParameterMap& parameters)
    {
        (void)imageID;
        (void)parameters;
    }
    virtual QString GetImageName(int imageID)
    {
        (void)imageID;
        return GetDocumentName();
    }
    // The image's random value; 0 for an id the host does not hold.
    virtual int GetImageOption(int imageID)
    {
        (void)imageID;
        return 0;
    }
    virtual bool IsStandalone() { return false; }
    virtual bool HasRecordedParameters() { return false; }
    // Prepares the output buffer of the current image.
    virtual void CreateOutputImage(QSize size) { (void)size; }
    virtual bool HasSelection() { return HasMask(); }
    // An image's pixels read apart from the current image; empty when not available.
    virtual std::shared_ptr<KLImageBuffer> LoadImage(int imageID, PixelLayout& layout)
    {
        (void)imageID;
        (void)layout;
        return {};
    }
    // A reader of an image's pixels that may run on any thread: it only reads the file
    // and answers empty when that fails, reporting nothing and changing nothing of the
    // host (LoadImage on the GUI thread does both). Empty when the host has none.
    using ImageReader = std::function<std::shared_ptr<KLImageBuffer>(PixelLayout& layout)>;
    virtual ImageReader ThreadSafeImageReader(int imageID)
    {
        (void)imageID;
        return {};
    }
    // Ids of all images, ascending.
    virtual QList<int> GetImageIDs()
    {
        const int id = GetCurrentImageID();
        return id >= 0 ? QList<int>{id} : QList<int>{};
    }
    virtual void RemoveImages(QList<int> imageIDs) { (void)imageIDs; }
    virtual void AddFiles(QStringList files) { (void)files; }

public slots:
    // The user accepted the filter window, or cancelled it.
    virtual void onOK() {}
    virtual void onCancel() {}
    // One final render of that image ended with this result code.
    virtual void onFinishedRendering(int ImageID, int result)
    {
        (void)ImageID;
        (void)result;
    }

signals:
    void exitApplication();
    void RenderFiles(QList<int> imageIDs);
    void showUI();
    void hideUI();
    void ImagePyramidDone();
    void currentImageChanged(int imageID);
    void FilesAdded(QList<int> imageIDs);
    void FilesRemoved(QList<int> imageIDs);
};
