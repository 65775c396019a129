#pragma once
// Strip thumbnails: each strip item is given a small picture of its image rendered
// with that image's own parameters, one per idle tick of the preview, on the GUI
// thread with one render thread and the window's low-priority abort. For each image
// an 8-bit copy of the source, reduced to thumbnail size, is kept, so a thumbnail is
// rendered again without reading the file until the item size changes. Where the
// host can read files on any thread, the read and the reduction run on the thread
// pool while the GUI thread waits in a nested event loop, so it never stalls for a
// whole decode.
//
// The window calls RefreshNextThumbnail from its redraw tick while the preview is
// idle, Forget when an image is added again, and hands over the strip's queue
// through ThumbnailStrip.
#include <QList>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/KLRect.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/PixelLayout.h"

class Filter;
class MultipleThumbnailsWidget;
class ProgressAbortDelegate;
class QSize;

// What the scheduler needs of an image strip.
struct ThumbnailStrip
{
    // Takes the pending item nearest to the current row off the queue: its file
    // index, or -1 when none is pending.
    std::function<int()> takeNearestPending;
    // The side of the strip's square items.
    std::function<int()> maxItemSize;
    std::function<void(int fileIndex, const Image<unsigned char>& picture)> setThumbnail;
    std::function<void(QList<int> fileIndexes)> filesRemoved;
    // Puts an image's item back on the queue.
    std::function<void(int fileIndex)> requeue;

    static ThumbnailStrip For(MultipleThumbnailsWidget* strip);
};

// Per image: the thumbnail scale, the reduced source and its layout and rectangles.
struct StripSourceRecord
{
    double scale = 0.0;
    std::shared_ptr<Image<unsigned char>> scaledSource;
    PixelLayout layout;
    KLRect imageRect, filterRect, wholeImageRect;
};

// Outcome of reading an image for its thumbnail.
enum class StripSourceLoad
{
    Loaded,
    Unreadable,      // the host could not read the file: the image leaves strip and batch
    KeepPlaceholder, // out of memory or an unsupported depth: the item keeps its placeholder
};

// LoadStripSource: an owning 8-bit copy of the image's full pixels (16-bit converted
// with the program-wide rule).
StripSourceLoad LoadStripSource(IHostAdapter& host, int fileIndex, Image<unsigned char>& out);

// The reduced source the scheduler keeps: the image read, reduced (Lanczos-2) to the
// thumbnail's source rectangle at the file's own depth, and only then made 8-bit.
StripSourceLoad LoadReducedStripSource(IHostAdapter& host, int fileIndex, Filter* filter, int itemSize,
                                       const ParameterMap& parameters, StripSourceRecord& record);
// The same from a reader of the pixels; safe on any thread when the reader is.
StripSourceLoad LoadReducedStripSource(const IHostAdapter::ImageReader& read, Filter* filter, int itemSize,
                                       const ParameterMap& parameters, StripSourceRecord& record);

// ComputeStripThumbnailGeometry: the filter's output size for a strip thumbnail (the
// source size when it answers less than 1), fitted into 90 % of a square item; the
// source rectangle equals the output rectangle.
void ComputeStripThumbnailGeometry(Filter* filter, const QSize& sourceSize, int itemSize,
                                   const ParameterMap& parameters, KLRect& sourceRect, KLRect& outputRect,
                                   double& scale);

class StripThumbnails
{
public:
    // abort: the window's low-priority abort delegate (outlives this object).
    StripThumbnails(IHostAdapter* host, ThumbnailStrip strip, std::shared_ptr<Filter> filter,
                    ProgressAbortDelegate* abort);
    // May run inside a render's nested event loop: the render then ends unused.
    ~StripThumbnails();

    // True while rendering is to wait (a colour dialog is open); ColorDialogOpen by default.
    // Asked again once a file has been read: when it holds then, the item goes back on
    // the queue and is rendered later from the source just read.
    std::function<bool()> paused;

    // Renders at most one pending thumbnail; nothing while one is rendering already
    // (the render's nested event loop delivers further ticks).
    void RefreshNextThumbnail();
    bool IsRendering() const { return busy; }
    // Drops the cached source of an image (it was added again).
    void Forget(int fileIndex)
    {
        records.erase(fileIndex);
        shown.erase(fileIndex);
    }
    const StripSourceRecord* Record(int fileIndex) const;
    // Thumbnails handed to the strip, and source reads, since construction.
    int RenderedCount() const { return rendered; }
    // Images whose item shows a rendered thumbnail.
    int ShownCount() const { return int(shown.size()); }
    int SourceLoads() const { return loads; }

private:
    void RenderNextThumbnail();
    // Reads and reduces with the host's thread-safe reader on the thread pool while
    // the GUI thread runs a nested event loop; false when that loop was ended early.
    bool LoadOffTheGuiThread(IHostAdapter::ImageReader reader, int itemSize, const ParameterMap& parameters,
                             StripSourceRecord& record, StripSourceLoad& result);

    IHostAdapter* host;
    ThumbnailStrip strip;
    std::shared_ptr<Filter> filter;
    ProgressAbortDelegate* abort;
    std::map<int, StripSourceRecord> records;
    std::set<int> shown;
    bool busy = false;
    // False once this object is gone: a render's nested event loop may see the window
    // (and with it this object) destroyed.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    int rendered = 0;
    int loads = 0;
};
