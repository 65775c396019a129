#pragma once
// The whole-image render: picks the filter's pipeline of the image's depth, cuts the
// output region into tiles, runs every stage of the pipeline over each tile on the
// thread pool, and hands each finished tile, in order, to the host or copies it into
// the destination buffer. Where the tile's last stage allows it (the film's main
// stages), the next tile's tasks are queued while its strips still run, so the
// threads go on with the next tile instead of waiting for the slowest strip.
//
// Runs on the GUI thread, which waits for every stage in a nested event loop (the
// host's polling, repaints and the Cancel button keep working). Pixel memory beyond
// the two masks is bounded by two tiles: for each, the tile image, one stage input
// image (tile plus apron) and the tasks' working images; the second only while the
// tiles overlap.
#include <QSize>

#include "imaging/KLImageBuffer.h"
#include "imaging/KLResult.h"
#include "render/RenderRequest.h"

template <typename T>
class RenderPipeline;

// Renders the request: 0 done, 1 cancelled, -1 error, -108 out of memory, or a code
// handed on from the host. Nothing is thrown: running out of memory anywhere in the
// render gives -108, any other failure -1.
KLResult RenderImage(const RenderRequest& request);

// The tile loop for pixels of type T with the given pipeline. Exceptions outside the
// tile loop reach the caller (RenderImage catches them).
template <typename T>
KLResult RenderImageTiles(const RenderRequest& request, RenderPipeline<T>* pipeline);

// Fills buffer's bounds with the request's source as it lies in an image of
// scaledImageSize: from the host, by copy when the source has that size, else by
// triangle resampling.
template <typename T>
KLResult CopySourceRegion(const RenderRequest& request, KLImageBuffer& buffer, QSize scaledImageSize);

// Strips per tile for a render that allows threads: as many as the pixel pool runs at
// once (QThread::idealThreadCount() unless the pool was limited).
unsigned RenderThreadCount();
