#pragma once
// The host: whoever owns the image being filtered (the plug-in's image editor or the
// stand-alone application's image files). The render engine, the filter facade and
// the effects reach its geometry, pixels, colours and per-image parameters only
// through this interface; exactly one implementation object exists per process.
//
// The operations here are the ones the filter core calls; the window, preview and
// image-list operations join them with the hosts that serve them.
#include <QMap>
#include <QObject>
#include <QSize>
#include <QVariant>

struct KLRect;
class KLImageBuffer;
class KLResult;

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
};
