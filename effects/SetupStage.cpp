/*
 * Makes the state the main stages read, once for each change of parameters or source layout: the
 * texture layers with their images, and a tone curve sampled into a one-row image. CreateTasks
 * asks the stage whether that state already exists and queues nothing if so. Otherwise the task
 * builds it into the pipeline and marks the stage prepared as its last step.
 */
#include "effects/SetupStage.h"

#include "effects/LayerComposition.h"
#include "effects/Texture.h"
#include "effects/ToneCurvesBW.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "effects/MainStages.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"
#include "effects/RenderPipeline.h"

std::shared_ptr<Image<float>> MakeRampImage(const PixelLayout& layout, int32_t n)
{
    PixelLayout rampLayout(layout.mode, layout.colourChannels, false, layout.alphaKind, layout.alphaLast);
    auto ramp = std::make_shared<Image<float>>(rampLayout, KLRect(0, 0, n, 1));
    float* p = ramp->Data();
    const int32_t channels = rampLayout.totalChannels;
    // Dividing by n - 1 makes the last pixel exactly 1: with n = 5 the row is 0, 0.25, 0.5, 0.75,
    // 1. n must be at least 2, as a single pixel would be 0 / 0.
    const float last = float(n - 1);
    for (int32_t i = 0; i < n; ++i, p += ramp->pixelStrideT) {
        const float v = float(i) / last;
        for (int32_t c = 0; c < channels; ++c)
            p[c] = v;
    }
    return ramp;
}

namespace {

// The layout the stage prepares for: the source's, channels counted.
template <typename T>
PixelLayout PreparedLayoutOf(const RenderContext<T>& context)
{
    // CreateTasks and Process both take the layout from here, so they compare the same thing;
    // without a source it falls back to three colour channels.
    PixelLayout layout = context.source ? context.source->layout : PixelLayout(0, 3, false);
    layout.RecomputeTotalChannels();
    return layout;
}

} // namespace

template <typename T>
void SetupRenderStage<T>::CreateTasks(RenderStageTaskList<T>& tasks, uint32_t, RenderContext<T>* context)
{
    tasks.clear();
    // A later tile of the same render has nothing to make: no task, so the tile's
    // strips need not wait for a round trip through the pool.
    if (context->parameters && PreparedFor(*context->parameters, PreparedLayoutOf(*context)))
        return;
    tasks.push_back(std::make_shared<SetupRenderStageTask<T>>(this, context));
}

template <typename T>
void SetupRenderStage<T>::GetInputRect(const KLRect& tile, const KLRect&, RenderContext<T>* context, const KLPoint&,
                                       KLRect& inputRect)
{
    inputRect = MainStageInputRect(tile, *context);
}

template <typename T>
double SetupRenderStage<T>::GetProgressWeight(RenderContext<T>*)
{
    return 0.0;
}

template <typename T>
void SetupRenderStageTask<T>::Process()
{
    VelostraRenderPipeline<T>* pipeline = FilmPipelineOf(this->stage);
    if (!pipeline)
        return;
    const RenderContext<T>& context = *this->context;
    const ParameterMap& parameters = *context.parameters;
    auto* stage = dynamic_cast<SetupRenderStage<T>*>(this->stage);
    const PixelLayout layout = PreparedLayoutOf(context);
    // Checked again because the state may have been prepared after this task was queued.
    if (stage && stage->PreparedFor(parameters, layout))
        return;

    // The grain switch and the new-layer answer were read on the driving thread when
    // the render built its stages; nothing here touches the settings store.
    pipeline->textureLayers->FromText(GetStringParameter(parameters, Key::LLly));
    LoadLayerImages(*pipeline->textureLayers);

    ProgressRange progress(this->progressSink.get(), 0.0, 1.0);

    const int32_t mode = GetIntParameter(parameters, Key::FiMO);
    if (mode == Code::v4cf) {
        // The ramp is the curve's input and is overwritten in place by its output, so entry i ends
        // up holding the curve at i / 9999.
        pipeline->colourToneLookup = MakeRampImage(layout, kToneLookupSize);
        ApplyToneCurvesColor(context, progress, *pipeline->colourToneLookup);
    } else if (mode == Code::v4bw) {
        // The grey row has one channel whatever the source's layout is.
        pipeline->greyToneLookup = MakeRampImage(PixelLayout(4, 1, false, 1, 1), kToneLookupSize);
        ApplyToneCurvesGray(context, progress, *pipeline->greyToneLookup);
    }
    // Marked only after everything is made: if a step above throws, these parameters stay unmarked
    // and a later tile tries again.
    if (stage)
        stage->MarkPrepared(parameters, layout);
}

template class SetupRenderStage<unsigned char>;
template class SetupRenderStage<unsigned short>;
template class SetupRenderStageTask<unsigned char>;
template class SetupRenderStageTask<unsigned short>;
