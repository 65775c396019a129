#pragma once
// What the preview's parts share: the preview error value, the re-entry guard of
// host fetches and paints, the image helpers of the tiles and the navigator, and
// the preview's resources.
#include <QCoreApplication>
#include <QMetaType>
#include <QSize>
#include <QString>
#include <memory>

#include "imaging/Image.h"
#include "imaging/KLImageBuffer.h"
#include "imaging/KLRect.h"
#include "imaging/KLResult.h"
#include "imaging/PixelLayout.h"

class IHostAdapter;
class Filter;

// A preview failure, built from a result code and shown once in a message box.
class PreviewErrorException : public std::exception
{
public:
    PreviewErrorException() = default;
    explicit PreviewErrorException(int code);
    const char* what() const noexcept override { return "preview error"; }

    QString message;
};
Q_DECLARE_METATYPE(PreviewErrorException)

// Process-wide depth of the guarded host fetches and navigator paints. A host that
// processes events while it delivers pixels could otherwise start a second fetch
// from a timer or a paint.
extern int PreviewBusyDepth;

// Increments the depth for its scope; the guarded work runs only when Acquired().
class PreviewBusyGuard
{
public:
    PreviewBusyGuard() : acquired_(++PreviewBusyDepth == 1) {}
    ~PreviewBusyGuard() { --PreviewBusyDepth; }
    PreviewBusyGuard(const PreviewBusyGuard&) = delete;
    PreviewBusyGuard& operator=(const PreviewBusyGuard&) = delete;
    bool Acquired() const { return acquired_; }

private:
    bool acquired_;
};

using PreviewImage = std::shared_ptr<Image<unsigned char>>;

// Keeps holder an 8-bit image of layout over rect: released for an empty rect, moved
// (pixels kept) when only the position changed, replaced otherwise. Throws
// std::bad_alloc when the pixels cannot be had.
void EnsureImage(PreviewImage& holder, const PixelLayout& layout, const KLRect& rect);

// 0 returns; 1 throws RenderAbortException; -108 std::bad_alloc; others RenderException.
void ThrowOnResult(const KLResult& result);

// Copies a selection mask into a buffer of the destination's depth (16-bit values
// become 8-bit); the rows of the intersection of both bounds. Always answers 0.
void CopyMaskBuffer(KLResult& result, const KLRect& rect, const PixelLayout& layout,
                    std::shared_ptr<KLImageBuffer> source, KLImageBuffer& destination);

// The facade's host and filter; null without a facade.
IHostAdapter* PreviewHost();
std::shared_ptr<Filter> PreviewFilter();
// The filter's output size for the host's image (the image size for the film filter).
QSize PreviewOutputSize();
// The filter's name ("Velostra"), titling the preview's boxes.
QString PreviewFilterName();

// Registers the preview's images (":/corner.png", ":/icons/...", ":/cursors/...").
void InitPreviewResources();

// Milliseconds of a monotonic clock, the default clock of the preview's timing.
qint64 PreviewMonotonicMs();

// The translated memory text of the preview and the navigator.
QString PreviewOutOfMemoryText();
