#include "effects/BlackAndWhiteTask.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "effects/BlackWhite.h"
#include "effects/ColorFilter.h"
#include "effects/Focus.h"
#include "effects/Grain.h"
#include "effects/LayerComposition.h"
#include "effects/Texture.h"
#include "effects/ToneLookup.h"
#include "effects/ToneCurvesBW.h"
#include "effects/Vignette.h"
#include "effects/Toning.h"
#include "effects/WorkingImage.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/DepthConversion.h"
#include "effects/MainStages.h"
#include "render/ParallelBands.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"
#include "effects/RenderPipeline.h"

namespace {

// Rows of the RGB buffer that the toning and the store go through.
constexpr int32_t kToningRows = 64;

// Bands per way of the pointwise steps before focus in a tile: the finer the cut, the
// less the threads wait for the last band, which ends the step.
constexpr int32_t kPointwiseBandsPerWay = 16;

// Bands per way of the steps after focus in a tile. Their grain tables are made once
// per thread (BandPool), so the cut can be fine.
constexpr int32_t kFinishBandsPerWay = 12;

// Things the bands of a step use one at a time and give back: a band takes one that
// an earlier band has done with, so that at most one is made per thread at work, not
// one per band. make() makes a new one.
template <typename Item>
class BandPool
{
public:
    explicit BandPool(std::function<std::unique_ptr<Item>()> make) : make_(std::move(make)) {}

    // One for one band, given back to the pool when the lease ends.
    class Lease
    {
    public:
        explicit Lease(BandPool& pool) : pool_(pool), item_(pool.Take()) {}
        ~Lease() { pool_.Give(std::move(item_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Item& operator*() const { return *item_; }

    private:
        BandPool& pool_;
        std::unique_ptr<Item> item_;
    };

private:
    std::unique_ptr<Item> Take()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<Item> item = std::move(free_.back());
                free_.pop_back();
                return item;
            }
        }
        return make_();
    }
    void Give(std::unique_ptr<Item> item)
    {
        if (!item)
            return;
        const std::lock_guard<std::mutex> lock(mutex_);
        try {
            free_.push_back(std::move(item));
        } catch (...) { // no room to keep it: the next band makes its own
        }
    }

    const std::function<std::unique_ptr<Item>()> make_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Item>> free_;
};

// The grain rows of a strip's bands, all over the same columns: the noise tables are
// made once per thread at most, not once per band. The grain of a row depends on its
// coordinates and the seed only.
template <typename T>
std::function<std::unique_ptr<GrainRows>()> MakeGrainRows(const RenderContext<T>& context, int32_t seed, int32_t left,
                                                          int32_t right)
{
    return [&context, seed, left, right] { return std::make_unique<GrainRows>(context, seed, left, right); };
}

// Float memory for the images of a step's bands, each at most rows rows of width
// pixels of the layout: the bands of a tile share a few of them instead of each
// faulting in fresh memory of its own.
class BandMemory
{
public:
    BandMemory(const PixelLayout& layout, int32_t width, int32_t rows)
        : memory_(CreateFloatImageLike(layout, KLRect(0, 0, std::max(1, width), std::max(1, rows))))
    {
    }
    // An image of the layout over band (at most the rows and width given), in this
    // memory.
    Image<float> Over(const KLRect& band) const
    {
        const KLImageBuffer view(memory_->Data(), int32_t(memory_->rowStrideT * ptrdiff_t(sizeof(float))), band,
                                 int32_t(sizeof(float)), memory_->layout.totalChannels);
        return Image<float>(memory_->layout, view);
    }

private:
    std::shared_ptr<Image<float>> memory_;
};

std::function<std::unique_ptr<BandMemory>()> MakeBandMemory(const PixelLayout& layout, int32_t width, int32_t rows)
{
    return [layout, width, rows] { return std::make_unique<BandMemory>(layout, width, rows); };
}

} // namespace

template <typename T>
void BlackAndWhiteMainRenderStageTask<T>::Process()
{
    Image<T>* destination = this->stripImage.get();
    if (!destination)
        return;
    RenderContext<T>& context = *this->context;
    if (!context.source || !context.parameters)
        throw std::logic_error("the black-and-white task has no source region");
    const ParameterMap& parameters = *context.parameters;
    const Image<T>& source = *context.source;
    VelostraRenderPipeline<T>* pipeline = FilmPipelineOf(this->stage);

    const int32_t intensity = GetIntParameter(parameters, Key::Intn);
    IGeneralFilter* facade = GetGeneralFilterInstance();
    IHostAdapter* host = facade ? facade->GetHostAdapter() : nullptr;
    const bool mixed = intensity != 100 && !(host && host->IsSessionReused());

    // The destination holds the unprocessed source from here on: the intensity mix
    // and the selection blend rely on that. A strip the store overwrites whole (no
    // mix, no selection, the source around all of it with every channel) needs that
    // only when the effects fail before the store, so it is copied only then.
    PixelLayout loaded = source.layout; // as the working image holds it
    loaded.RecomputeTotalChannels();
    const bool overwritten = !mixed && !context.scaledMask &&
                             source.Bounds().Intersection(destination->Bounds()) == destination->Bounds() &&
                             destination->layout.totalChannels <= loaded.totalChannels &&
                             destination->pixelStrideT == destination->layout.totalChannels;
    if (!overwritten) {
        context.AwaitSourceRows(destination->Bounds().bottom);
        CopyImageOverlap(*destination, source, source.Bounds());
    }

    RenderStageTaskProgress unobserved; // a task run outside a stage run reports here
    ProgressUpdateSink* sink = this->progressSink ? this->progressSink.get() : &unobserved;
    // Colour filter 0 .. 0.05, conversion .. 0.075 and vignette .. 0.15 run band by
    // band together; the tone lookup (up to 0.35) reports nothing.
    ProgressRange pointwiseRange(sink, 0.0, 0.15);
    constexpr double kColourFilterDone = 0.05, kConversionDone = 0.075, kVignetteDone = 0.15;
    ProgressRange focusRange(sink, 0.35, 0.5);
    ProgressRange texturesBeforeGrainRange(sink, 0.5, 0.6);
    ProgressRange grainRange(sink, 0.6, 0.8);
    ProgressRange toningRange(sink, 0.8, 0.9);
    ProgressRange texturesAfterToningRange(sink, 0.9, 1.0);
    ProgressRange finishRange(sink, 0.5, 1.0);
    // The bands of every step: on the pool for a whole tile, else on this thread.
    const ParallelBands bands(bandWays, context.abortTester);
    const ParallelBands* wide = bandWays > 1 ? &bands : nullptr;

    const int32_t apron = StripApron(parameters, context.ReferenceRect());
    KLRect work = destination->Bounds().Inflated(apron).Intersection(source.Bounds());
    if (context.scaledMask)
        work.Intersect(context.scaledMask->Bounds());

    if (!work.IsEmpty()) try {
        PixelLayout greyLayout(4, 1, destination->layout.hasAlpha, 1, 1);
        std::shared_ptr<Image<float>> grey = CreateFloatImageLike(greyLayout, work);
        // The RGB image is loaded, filtered and converted band by band through an image
        // of the band's size. The toning rewrites every value of a pixel of three
        // colours without alpha, so then nothing of it is kept; otherwise the strip's own
        // pixels are kept in rgb for the toning, which leaves their alpha as loaded.
        const KLRect keep = destination->Bounds().Intersection(work);
        const bool toningRewrites = !loaded.hasAlpha && loaded.colourChannels == 3 && loaded.totalChannels == 3;
        std::shared_ptr<Image<float>> rgb;
        if (!toningRewrites)
            rgb = CreateFloatImageLike(source.layout, keep);

        // The pointwise steps before focus, one band of rows through all of them before
        // the next, while the band is still in the cache. The colour filter and the tone
        // lookup make their tables once for all bands, so a tile cuts its bands fine.
        const Image<float>* lookup = pipeline ? pipeline->greyToneLookup.get() : nullptr;
        std::optional<ToneLookupRows> toneLookup;
        if (lookup && !lookup->Bounds().IsEmpty())
            toneLookup.emplace(lookup->RowPtr(lookup->Bounds().top), lookup->Bounds().Width(), lookup->pixelStrideT);
        const ColorFilterSetup colourFilter(parameters);
        const VignetteSetup vignette(context);
        const BandStepProgress step(wide ? nullptr : sink, 0.0, 0.15, work);
        const int32_t pointwiseRows = PointwiseBandRows(bands, work, kPointwiseBandsPerWay);
        BandPool<BandMemory> colourMemory(MakeBandMemory(source.layout, work.Width(), pointwiseRows));
        bands.ForRows(
            work, pointwiseRows,
            [&](const KLRect& band) {
                QuietProgress quiet;
                ProgressRange quietRange(&quiet, 0.0, 1.0);
                const BandPool<BandMemory>::Lease memory(colourMemory);
                Image<float> colours = (*memory).Over(band);
                context.AwaitSourceRows(band.bottom);
                LoadWorkingImage(source, colours);
                ApplyColorFilter(colourFilter, context, quietRange, colours);
                step.Done(band, kColourFilterDone);
                Image<float> greyBand = FloatView(*grey, band);
                ConvertToBlackAndWhite(context, quietRange, colours, greyBand);
                step.Done(band, kConversionDone);
                vignette.Apply(quiet, greyBand);
                step.Done(band, kVignetteDone);
                if (toneLookup)
                    ApplyToneLookupTable(*toneLookup, greyBand);
                const KLRect kept = band.Intersection(keep);
                if (rgb && !kept.IsEmpty())
                    CopyImageOverlap(*rgb, colours, kept);
            },
            wide ? &pointwiseRange : nullptr);
        ApplyFocus(context, focusRange, *grey, wide);

        const LayerComposition* layers = pipeline ? pipeline->textureLayers.get() : nullptr;
        const bool beforeGrain = layers && layers->IsBeforeGrain();
        const int32_t seed = GetIntParameter(parameters, Key::RndS);
        const float opacity = float(GetDoubleParameter(parameters, Key::TLop)) * 0.01f;
        const float protect = float(GetDoubleParameter(parameters, Key::TLpr)) * 0.01f;
        const bool grain = !(pipeline && pipeline->disableGrain);
        const int32_t grainSeed = GrainSeed<T>(this);
        BandPool<GrainRows> grainRows(MakeGrainRows(context, grainSeed, keep.left, keep.right));
        const ToningInks inks = PrepareToningInks(context, loaded);
        const auto store = [&](Image<float>& from, Image<T>& to) {
            if (mixed)
                StoreImageWithIntensity(from, to, intensity);
            else
                StoreImage(from, to);
        };

        // The RGB of a band not kept in rgb: the whole band with textures after the
        // toning, else kToningRows of it at a time.
        const int32_t finishRows = wide ? wide->ChunkFor(keep.Height(), kFinishBandsPerWay) : keep.Height();
        BandPool<BandMemory> rgbMemory(MakeBandMemory(
            source.layout, keep.Width(), layers && !beforeGrain ? finishRows : std::min(kToningRows, finishRows)));

        // Everything after focus is pointwise: it runs over the strip's own pixels only
        // (the apron needs none of it), band by band; in a tile, kFinishBandsPerWay bands
        // per way, so that the threads do not wait long for the last band of the grain
        // and toning.
        ForRowBands(
            wide, keep,
            [&](const KLRect& band) {
                QuietProgress quiet;
                ProgressRange quietRange(&quiet, 0.0, 1.0);
                const bool alone = !wide; // one band: the steps report themselves
                Image<float> greyBand = FloatView(*grey, band);
                if (greyBand.layout.hasAlpha)
                    for (int32_t y = band.top; y < band.bottom; ++y) {
                        float* p = greyBand.RowPtr(y);
                        for (int32_t x = band.left; x < band.right; ++x, p += greyBand.pixelStrideT)
                            p[0] = ClampToRange(p[0], 0.0f, 1.0f);
                    }
                if (layers && beforeGrain)
                    CompositeLayers(*layers, context.PlacementRect(), alone ? texturesBeforeGrainRange : quietRange,
                                    greyBand, seed, opacity, protect);
                // The band's RGB: a view of rgb, or memory of the pool for rows (at most
                // kToningRows at a time).
                const auto rgbOf = [&](const KLRect& rows, std::optional<BandPool<BandMemory>::Lease>& own) {
                    if (rgb)
                        return FloatView(*rgb, rows);
                    own.emplace(rgbMemory);
                    return (**own).Over(rows);
                };
                if (layers && !beforeGrain) {
                    if (grain) {
                        const BandPool<GrainRows>::Lease rows(grainRows);
                        if ((*rows).IsActive())
                            for (int32_t y = band.top; y < band.bottom; ++y) {
                                if (context.abortTester)
                                    context.abortTester->ThrowIfAborted();
                                (*rows).AddToRow(y, greyBand.RowPtr(y), greyBand.pixelStrideT);
                            }
                    }
                    std::optional<BandPool<BandMemory>::Lease> own;
                    Image<float> rgbBand = rgbOf(band, own);
                    ToneWithInks(greyBand, rgbBand, inks, band);
                    CompositeLayers(*layers, context.PlacementRect(), alone ? texturesAfterToningRange : quietRange,
                                    rgbBand, seed, opacity, protect);
                    Image<T> to(destination->layout, destination->buffer.SubView(band));
                    store(rgbBand, to);
                    return;
                }
                // Grain, toning and store a row at a time, each row still in the cache
                // from the step before.
                std::optional<BandPool<GrainRows>::Lease> rows;
                if (grain)
                    rows.emplace(grainRows);
                for (int32_t top = band.top; top < band.bottom; top += kToningRows) {
                    const KLRect part(band.left, top, band.right, std::min(band.bottom, top + kToningRows));
                    std::optional<BandPool<BandMemory>::Lease> own;
                    Image<float> rgbPart = rgbOf(part, own);
                    for (int32_t y = part.top; y < part.bottom; ++y) {
                        if (rows && (**rows).IsActive()) {
                            if (context.abortTester)
                                context.abortTester->ThrowIfAborted();
                            (**rows).AddToRow(y, grey->PixelPtr(band.left, y), grey->pixelStrideT);
                        }
                        const KLRect row(band.left, y, band.right, y + 1);
                        ToneWithInks(*grey, rgbPart, inks, row);
                        Image<float> from(rgbPart.layout, rgbPart.buffer.SubView(row));
                        Image<T> rowTo(destination->layout, destination->buffer.SubView(row));
                        store(from, rowTo);
                    }
                }
            },
            &finishRange, kFinishBandsPerWay);
    } catch (...) {
        // A source still being read is not copied: its lower rows may be written
        // meanwhile, and a render that fails on such a source is given up whole.
        if (overwritten && !context.SourceRowsArriving())
            CopyImageOverlap(*destination, source, source.Bounds());
        throw;
    }

    // A final render whose output goes to a new layer leaves the selection to the host.
    const bool outputOnNewLayer = pipeline && pipeline->outputOnNewLayer;
    if (context.scaledMask && (!outputOnNewLayer || context.notFinalRender))
        BlendThroughMask(destination->Bounds(), source, *context.scaledMask, *destination);

    sink->SetProgress(1.0);
}

template class BlackAndWhiteMainRenderStageTask<unsigned char>;
template class BlackAndWhiteMainRenderStageTask<unsigned short>;
