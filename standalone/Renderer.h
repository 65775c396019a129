#pragma once
// The batch render loop: renders a list of images of the host one after the other,
// each with its own parameters and random value, through one fresh filter for the
// whole batch, and hands every result to a RenderDelegate. RenderFiles takes the
// source pixels from the delegate (the stand-alone batch, the upload); RenderHostImages
// leaves reading and delivering the pixels to the render engine and the host (a
// plug-in run).
//
// Runs on the GUI thread; each render spreads over the thread pool and waits in a
// local event loop, so a progress dialog's Cancel keeps working.
#include <QList>
#include <QObject>

#include "imaging/KLImageBuffer.h"
#include "imaging/KLRect.h"
#include "imaging/KLResult.h"
#include "imaging/PixelLayout.h"

class RenderDelegate;

class Renderer : public QObject
{
    Q_OBJECT

public:
    // Answers the result of the last image rendered, 1 when the batch was cancelled,
    // -1 when no image was rendered (or the delegate refused the batch, or there is no
    // filter facade with a host to take the images from). Every load,
    // render and save failure reaches the delegate's collected errors, which it
    // reports once at the end (also after a cancel).
    KLResult RenderFiles(RenderDelegate* delegate, QList<int> imageIDs);
    KLResult RenderHostImages(RenderDelegate* delegate, QList<int> imageIDs);

    // Resamples sourceRect of source into destinationRect of destination. Both must
    // have the destination's depth (1 or 2) and, unless the rectangles have the same
    // size, the same pixel size; anything else throws std::invalid_argument.
    static void ScaleImageBuffer(KLImageBuffer& destination, const PixelLayout& destinationLayout,
                                 const KLImageBuffer& source, const PixelLayout& sourceLayout,
                                 const KLRect& sourceRect, const KLRect& destinationRect, int filterKind);
};
