#pragma once
// The black-and-white film look on one strip of one tile: the strip plus its apron is
// read from the stage's source into float working images, the effects run in their
// fixed order (colour filter, conversion, vignette, tone curves, focus, textures,
// grain, toning inks), and the result is stored back into the strip, mixed by the
// output intensity and blended through the selection.
#include <cstdint>

#include "effects/WorkingImage.h"
#include "imaging/Image.h"
#include "imaging/KLRect.h"
#include "render/RenderStage.h"

template <typename T>
class BlackAndWhiteMainRenderStageTask : public TileRenderStageTask<T>
{
public:
    using TileRenderStageTask<T>::TileRenderStageTask;
    // The look of the strip; a task without strip image does nothing. Failures leave
    // as exceptions (RenderAbortException, std::bad_alloc, ...).
    void Process() override;

    // Threads the task may work on at once (its own included). Above 1 the strip is
    // the whole tile of a look whose apron is wide, and every step runs in bands on
    // the pool (ParallelBands) instead of once per strip.
    uint32_t bandWays = 1;
};

extern template class BlackAndWhiteMainRenderStageTask<unsigned char>;
extern template class BlackAndWhiteMainRenderStageTask<unsigned short>;
