/*
 * Plans how one tile of the film pipeline is shared among threads. CreateTasks takes the apron
 * from StripApron, asks FilmTileInBands whether a single task should run in bands and, if not,
 * lets FilmStripCount choose the number of strips; MakeStripTasks then builds the tasks from
 * FilmStrips. GetInputRect grows the tile by the same apron. The two must agree, or strips at the
 * tile's edge would reach past the requested input.
 */
#include "effects/MainStages.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "effects/BlackAndWhiteTask.h"
#include "effects/ColorFilmTask.h"
#include "effects/Focus.h"
#include "effects/Halation.h"

int32_t StripApron(const ParameterMap& parameters, const KLRect& reference)
{
    const float blur = GetBlurApron(parameters, reference);
    const float sharpen = GetSharpenApron(parameters, reference);
    const float halation = GetHalationApron(parameters, reference);
    // The three reaches are added, not maxed. A sum of 1.3 gives ceil(5.2) + 2 = 8, and with no
    // effect active 2 pixels remain.
    return int32_t(std::ceil((blur + sharpen + halation) * 4.0f)) + 2;
}

KLRectList FilmStrips(const KLRect& tile, uint32_t count, int32_t widening)
{
    if (widening <= 1 || count <= 1 || tile.IsEmpty())
        return SplitRectIntoTiles(tile, count);
    const int64_t width = int64_t(tile.right) - tile.left;
    // Rounded up, so that the stretched columns reach the right edge: a width of 1001 with
    // widening 4 gives 251 columns, the last one just a single pixel wide.
    const int32_t narrowed = int32_t((width + widening - 1) / widening);
    const KLRect narrow(0, 0, narrowed, tile.Height());
    KLRectList strips;
    strips.reserve(count);
    for (const KLRect& s : SplitRectIntoTiles(narrow, count)) {
        // Empty parts are passed on to keep the number of strips as it was cut.
        if (s.IsEmpty()) {
            strips.push_back(s);
            continue;
        }
        // Column c of the narrow rectangle is columns c x widening .. of the tile;
        // the last one reaches the tile's right edge.
        const auto column = [&](int32_t c) {
            return int32_t(tile.left + std::min<int64_t>(width, int64_t(c) * widening));
        };
        strips.push_back(KLRect(column(s.left), tile.top + s.top, s.right == narrowed ? tile.right : column(s.right),
                                tile.top + s.bottom));
    }
    return strips;
}

uint32_t FilmStripCount(const KLRect& tile, int32_t apron, uint32_t threadCount, int32_t widening)
{
    if (threadCount <= 1 || tile.IsEmpty())
        return threadCount;
    const uint32_t more = threadCount * kStripsPerThread;
    double read = 0.0;
    for (const KLRect& strip : FilmStrips(tile, more, widening))
        if (!strip.IsEmpty())
            read += double(strip.Width() + 2 * apron) * double(strip.Height() + 2 * apron);
    // Example: a 1024 x 1024 tile cut into 16 squares of 256 may read 1310720 pixels. Apron 2
    // reads 1081600 and keeps the 16 strips; apron 16 reads 1327104 and falls back to one strip
    // per thread.
    const double area = double(tile.Width()) * double(tile.Height());
    return read <= area * (1.0 + kMaxApronShare) ? more : threadCount;
}

bool FilmTileInBands(const KLRect& tile, int32_t apron, uint32_t threadCount)
{
    if (threadCount <= 1 || tile.IsEmpty())
        return false;
    double read = 0.0;
    for (const KLRect& strip : SplitRectIntoTiles(tile, threadCount))
        if (!strip.IsEmpty())
            read += double(strip.Width() + 2 * apron) * double(strip.Height() + 2 * apron);
    // The yardstick includes the tile's own apron, because a single task reads that too. Four
    // 512-pixel squares of a 1024-pixel tile read 1.64 times as much at apron 200, so bands are
    // used; at apron 100 it is 1.35 times and strips stay.
    const double once = double(tile.Width() + 2 * apron) * double(tile.Height() + 2 * apron);
    return read > once * kWideApronShare;
}

template <typename T>
std::shared_ptr<Image<T>> MakeStripView(const Image<T>& target, const KLRect& strip)
{
    return std::make_shared<Image<T>>(target.layout, target.buffer.SubView(strip));
}

template <typename T>
KLRect MainStageInputRect(const KLRect& tile, const RenderContext<T>& context)
{
    // A context without parameters is measured with an empty map instead of dereferencing null.
    const ParameterMap empty;
    const ParameterMap& parameters = context.parameters ? *context.parameters : empty;
    return tile.Inflated(StripApron(parameters, context.ReferenceRect()));
}

template <typename T, template <typename> class Task>
void FilmMainRenderStage<T, Task>::CreateTasks(RenderStageTaskList<T>& tasks, uint32_t threadCount,
                                               RenderContext<T>* context)
{
    constexpr int32_t colourWidening =
        std::is_same_v<Task<T>, ColorFilmMainRenderStageTask<T>> ? kColourStripWidening : 1;
    uint32_t strips = threadCount;
    int32_t widening = 1;
    bool inBands = false;
    if (context->destination && context->parameters) {
        const KLRect tile = context->destination->Bounds();
        const int32_t apron = StripApron(*context->parameters, context->ReferenceRect());
        inBands = FilmTileInBands(tile, apron, threadCount);
        // The count is judged with the widening the strips will get below, since their shape
        // decides how much apron they read.
        strips = inBands ? 1u : FilmStripCount(tile, apron, threadCount, colourWidening);
        // Only the small strips of a small apron are widened; a strip per thread (a
        // wide blur's) keeps its shape.
        if (strips > threadCount)
            widening = colourWidening;
    }
    MakeStripTasks<T, Task<T>>(this, tasks, strips, context, widening);
    // The cast holds because MakeStripTasks creates every entry as Task<T>.
    if (inBands)
        for (auto& task : tasks)
            static_cast<Task<T>&>(*task).bandWays = threadCount;
}

template <typename T, template <typename> class Task>
void FilmMainRenderStage<T, Task>::GetInputRect(const KLRect& tile, const KLRect&, RenderContext<T>* context,
                                                const KLPoint&, KLRect& inputRect)
{
    inputRect = MainStageInputRect(tile, *context);
}

// The template bodies live in this source file, so another pixel type needs its own instantiations
// here.
template class FilmMainRenderStage<unsigned char, ColorFilmMainRenderStageTask>;
template class FilmMainRenderStage<unsigned short, ColorFilmMainRenderStageTask>;
template class FilmMainRenderStage<unsigned char, BlackAndWhiteMainRenderStageTask>;
template class FilmMainRenderStage<unsigned short, BlackAndWhiteMainRenderStageTask>;
template std::shared_ptr<Image<unsigned char>> MakeStripView(const Image<unsigned char>&, const KLRect&);
template std::shared_ptr<Image<unsigned short>> MakeStripView(const Image<unsigned short>&, const KLRect&);
template KLRect MainStageInputRect(const KLRect&, const RenderContext<unsigned char>&);
template KLRect MainStageInputRect(const KLRect&, const RenderContext<unsigned short>&);
template class ColorFilmMainRenderStage<unsigned char>;
template class ColorFilmMainRenderStage<unsigned short>;
template class BlackAndWhiteMainRenderStage<unsigned char>;
template class BlackAndWhiteMainRenderStage<unsigned short>;
