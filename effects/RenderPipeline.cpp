/*
 * Configures a film render: the filter mode picks the stages, mode and speed preference together
 * set the tile size, and the switches are read into members for the tasks. The stages receive a
 * pointer to this pipeline and pass results on through its shared members, so they must not be
 * used after it is gone. While the mode stays the same, BuildStages keeps the stage list, and with
 * it whatever the stages remember.
 */
#include "effects/RenderPipeline.h"

#include <QTime>
#include <cmath>

#include "effects/LayerComposition.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/Preferences.h"
#include "hostlink/IHostAdapter.h"
#include "effects/VelostraFilter.h"
#include "effects/MainStages.h"
#include "effects/SetupStage.h"

int32_t FilterModeOf(const ParameterMap& parameters)
{
    const auto it = parameters.constFind(Key::FiMO);
    if (it == parameters.constEnd())
        return 0;
    bool ok = false;
    const int32_t mode = it.value().toInt(&ok);
    return ok ? mode : 0;
}

int32_t FilmTileSide(int32_t filterMode, int favorSpeedFactor)
{
    double f = favorSpeedFactor * 0.01;
    f = f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
    // A factor of 50 gives f = 0.5 and grow = 1250, so the side is 2250, or 2750 for black and
    // white.
    const int32_t grow = int32_t(std::trunc(f * 2500.0));
    return grow + (filterMode == Code::v4bw ? 1500 : 1000);
}

KLRectList SplitIntoFilmTiles(const KLRect& rect, int32_t filterMode, int favorSpeedFactor)
{
    if (rect.IsEmpty())
        return {};
    const int32_t side = FilmTileSide(filterMode, favorSpeedFactor);
    // Counted in 64 bits: a panorama has more than 2^31 pixels.
    const int64_t area = rect.Area();
    const int64_t square = int64_t(side) * side;
    // Rounded up, so even the smallest rectangle asks for one tile: 4000 x 3000 at side 1500 gives
    // 12000000 / 2250000 = 5.33, hence 6.
    const double q = double(area) / double(square);
    return SplitRectIntoTiles(rect, unsigned(std::ceil(q)));
}

RenderSwitches ReadRenderSwitches(Filter* owner)
{
    RenderSwitches switches;
    QString filterName;
    IHostAdapter* host = nullptr;
    if (IGeneralFilter* facade = GetGeneralFilterInstance()) {
        host = facade->GetHostAdapter();
        if (const std::shared_ptr<Filter> filter = facade->GetFilter())
            filterName = filter->GetName();
    }
    // The owner's name stands in when the facade is missing, has no filter, or its filter has an
    // empty name.
    if (filterName.isEmpty() && owner)
        filterName = owner->GetName();
    switches.disableGrain = ReadDisableGrain(filterName);
    switches.outputOnNewLayer = host && host->CanOutputToNewLayer() && ReadOutputOnNewLayer();
    return switches;
}

template <typename T>
VelostraRenderPipeline<T>::VelostraRenderPipeline(Filter* owner)
    : RenderPipeline<T>(owner), textureLayers(std::make_shared<LayerComposition>()),
      baseRandomSeed(QTime::currentTime().msec())
{
    textureLayers->Reset();
}

template <typename T>
VelostraRenderPipeline<T>::~VelostraRenderPipeline()
{
    colourToneLookup.reset();
    greyToneLookup.reset();
    textureLayers.reset();
}

template <typename T>
void VelostraRenderPipeline<T>::BuildStages(const ParameterMap& parameters)
{
    // Read before the early return below, so a kept stage list still gets the current preferences.
    const RenderSwitches switches = ReadRenderSwitches(this->owner);
    disableGrain = switches.disableGrain;
    outputOnNewLayer = switches.outputOnNewLayer;

    const int32_t mode = FilterModeOf(parameters);
    const bool known = mode == Code::v4cf || mode == Code::v4bw;
    // Stages are kept only for the mode they were built for; an unknown mode (or none)
    // always leaves the list empty, never the previous mode's stages.
    if (known && mode == cachedFilterMode && !this->stages.empty())
        return;
    this->stages.clear();
    if (mode == Code::v4cf) {
        // Setup goes first because the main stage reads the layers and the lookup it makes.
        this->stages.push_back(std::make_shared<SetupRenderStage<T>>(this));
        this->stages.push_back(std::make_shared<ColorFilmMainRenderStage<T>>(this));
    } else if (mode == Code::v4bw) {
        this->stages.push_back(std::make_shared<SetupRenderStage<T>>(this));
        this->stages.push_back(std::make_shared<BlackAndWhiteMainRenderStage<T>>(this));
    }
    cachedFilterMode = mode;
}

template <typename T>
void VelostraRenderPipeline<T>::ResetStages()
{
    // The old stages stay listed until the next BuildStages clears them; the new Setup stage then
    // starts unprepared and makes the lookup again.
    cachedFilterMode = 0;
}

template <typename T>
KLRectList VelostraRenderPipeline<T>::SplitIntoTiles(const KLRect& rect, const ParameterMap& parameters)
{
    return SplitIntoFilmTiles(rect, FilterModeOf(parameters), ReadFavorSpeedFactor());
}

template class VelostraRenderPipeline<unsigned char>;
template class VelostraRenderPipeline<unsigned short>;
