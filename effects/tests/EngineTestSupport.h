#pragma once
// Fixtures for the render engine's tests: an isolated settings store, buffers filled
// with a pattern, a trivial pipeline whose strip tasks invert their source (with
// switches to fail, throw or wait for an abort at a chosen tile), hosts that fail
// delivery, and delegates that record or abort.
#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <cstring>
#include <functional>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hostlink/TestHostAdapter.h"
#include "imaging/Image.h"
#include "imaging/KLImageBuffer.h"
#include "effects/MainStages.h"
#include "render/ProgressAbortDelegate.h"
#include "render/RenderContext.h"
#include "render/RenderStage.h"

namespace enginetest {

// Every test program run gets a settings store of its own, emptied per test.
inline void IsolateSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("KorvellineEngineTest"));
    QCoreApplication::setApplicationName(QStringLiteral("velostra-render-tests"));
    QSettings().clear();
}

// A w x h RGB buffer of the depth with a smooth pattern that differs per channel.
inline std::shared_ptr<KLImageBuffer> MakePatternBuffer(int32_t w, int32_t h, int32_t depth, int32_t channels = 3)
{
    auto b = std::make_shared<KLImageBuffer>(KLRect(0, 0, w, h), depth, channels);
    const int32_t full = depth == 1 ? 255 : 32768;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < channels; ++c) {
                const int32_t v = ((x * (c + 1) * 7 + y * (3 - c) * 5) % 256) * full / 255;
                unsigned char* p = b->PixelAddress(x, y) + c * depth;
                if (depth == 1)
                    *p = (unsigned char)v;
                else
                    *reinterpret_cast<unsigned short*>(p) = (unsigned short)v;
            }
    return b;
}

inline bool SamePixels(const KLImageBuffer& a, const KLImageBuffer& b)
{
    if (a.bounds != b.bounds || !a.SameFormatAs(b))
        return false;
    const size_t row = size_t(a.bounds.Width()) * size_t(a.pixelBytes);
    for (int32_t y = a.bounds.top; y < a.bounds.bottom; ++y)
        if (std::memcmp(a.PixelAddress(a.bounds.left, y), b.PixelAddress(b.bounds.left, y), row) != 0)
            return false;
    return true;
}

// What the trivial pipeline's tasks do at one tile (counted from 0 by the stage).
struct InvertBehaviour
{
    int failAtTile = -1;     // throw
    bool failWithBadAlloc = false;
    int waitAtTile = -1;     // spin until aborted (at most two seconds), then throw the abort
    int sleepMs = 0;         // every task sleeps this long, reporting progress
    std::atomic<int> tilesStarted{0};
    // Strips whose pixels lie in this memory (the destination, say), and all strips.
    const unsigned char* watchBegin = nullptr;
    const unsigned char* watchEnd = nullptr;
    std::atomic<int> stripsInWatch{0}, strips{0};
    // The stage lets the next tile's tasks start while this tile's still run.
    bool overlap = false;
    // The last strip of this tile waits (at most two seconds) until a task of the next
    // tile has begun; nextBegan says whether one did.
    int holdAtTile = -1;
    std::atomic<bool> nextBegan{false};
    std::atomic<int> tasksRunning{0};   // now
    std::atomic<int> tileOfNewest{-1};  // the highest tile whose task has begun
};

template <typename T>
class InvertTask : public TileRenderStageTask<T>
{
public:
    InvertTask(RenderStage<T>* stage, RenderContext<T>* context) : TileRenderStageTask<T>(stage, context) {}
    InvertBehaviour* behaviour = nullptr;
    int tile = 0;
    bool lastStrip = false;

    void Process() override
    {
        Image<T>* d = this->stripImage.get();
        if (!d)
            return;
        struct Running
        {
            std::atomic<int>& n;
            explicit Running(std::atomic<int>& n) : n(n) { ++n; }
            ~Running() { --n; }
        } const running(behaviour->tasksRunning);
        for (int newest = behaviour->tileOfNewest.load(); newest < tile;)
            behaviour->tileOfNewest.compare_exchange_weak(newest, tile);
        if (tile == behaviour->holdAtTile && lastStrip) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (behaviour->tileOfNewest.load() <= tile && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            behaviour->nextBegan = behaviour->tileOfNewest.load() > tile;
        }
        if (tile == behaviour->failAtTile) {
            if (behaviour->failWithBadAlloc)
                throw std::bad_alloc();
            throw std::runtime_error("failing task");
        }
        if (tile == behaviour->waitAtTile) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < until) {
                this->context->abortTester->ThrowIfAborted();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        for (int i = 0; i < behaviour->sleepMs; i += 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            this->context->abortTester->ThrowIfAborted();
            if (this->progressSink)
                this->progressSink->SetProgress(double(i) / behaviour->sleepMs);
        }
        const auto* at = reinterpret_cast<const unsigned char*>(d->Data());
        behaviour->strips++;
        if (at >= behaviour->watchBegin && at < behaviour->watchEnd)
            behaviour->stripsInWatch++;
        const Image<T>& s = *this->context->source;
        const int32_t full = sizeof(T) == 1 ? 255 : 32768;
        const KLRect& b = d->Bounds();
        for (int32_t y = b.top; y < b.bottom; ++y)
            for (int32_t x = b.left; x < b.right; ++x)
                for (int32_t c = 0; c < d->layout.totalChannels; ++c)
                    d->PixelPtr(x, y)[c] = T(full - s.PixelPtr(x, y)[c]);
        if (this->progressSink)
            this->progressSink->SetProgress(1.0);
    }
};

template <typename T>
class InvertStage : public RenderStage<T>
{
public:
    InvertStage(RenderPipeline<T>* p, InvertBehaviour* b) : RenderStage<T>(p), behaviour(b) {}
    InvertBehaviour* behaviour;
    std::vector<uint32_t> threadCounts;

    void CreateTasks(RenderStageTaskList<T>& tasks, uint32_t threadCount, RenderContext<T>* context) override
    {
        threadCounts.push_back(threadCount);
        MakeStripTasks<T, InvertTask<T>>(this, tasks, threadCount, context);
        const int tile = behaviour->tilesStarted++;
        for (auto& t : tasks) {
            auto* task = static_cast<InvertTask<T>*>(t.get());
            task->behaviour = behaviour;
            task->tile = tile;
            task->lastStrip = &t == &tasks.back();
        }
    }
    bool TilesMayOverlap(RenderContext<T>*) const override { return behaviour->overlap; }
    void GetInputRect(const KLRect& tile, const KLRect&, RenderContext<T>*, const KLPoint&, KLRect& out) override
    {
        out = tile.Inflated(1);
    }
};

// Squares of a chosen side, one invert stage.
template <typename T>
class InvertPipeline : public RenderPipeline<T>
{
public:
    explicit InvertPipeline(int32_t side) : side_(side)
    {
        this->stages.push_back(std::make_shared<InvertStage<T>>(this, &behaviour));
    }
    KLRectList SplitIntoTiles(const KLRect& rect, const ParameterMap&) override
    {
        return SplitRectIntoSquares(rect, side_);
    }
    InvertBehaviour behaviour;
    InvertStage<T>& Stage() { return static_cast<InvertStage<T>&>(*this->stages[0]); }

private:
    int32_t side_;
};

// A host that refuses the delivery of tile k (counted from 0) with the given code.
class FailingDeliveryHost : public TestHostAdapter
{
public:
    int failAt = -1;
    int32_t failCode = -1;
    std::atomic<int> deliveries{0};
    KLResult PutOutputImage(const KLImageBuffer& src) override
    {
        const int n = deliveries++;
        if (n == failAt) {
            KLResult r;
            r.SetRaw(failCode);
            return r;
        }
        return TestHostAdapter::PutOutputImage(src);
    }
};

class RecordingDelegate : public ProgressAbortDelegate
{
public:
    std::function<bool()> abortWhen = [] { return false; };
    std::vector<double> progress;
    int tests = 0;
    bool TestAbort() override
    {
        ++tests;
        return abortWhen();
    }
    void SetProgress(double f) override { progress.push_back(f); }
};

} // namespace enginetest
