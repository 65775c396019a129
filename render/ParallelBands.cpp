#include "render/ParallelBands.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <immintrin.h>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "imaging/PixelPool.h"
#include "imaging/Progress.h"

namespace {

// What the calling thread and its helpers share. The body lives on the caller's stack:
// helpers touch it only between joining (active + 1, refused once closed) and leaving,
// and the caller closes the run only when no helper is active.
struct BandRun
{
    const std::function<void(int32_t, int32_t)>* body = nullptr;
    AbortTester* abort = nullptr;
    int32_t count = 0;
    int32_t chunk = 1;
    int32_t chunks = 0;

    std::atomic<int32_t> next{0};
    std::atomic<bool> stop{false};

    std::mutex mutex;
    std::condition_variable changed;
    int32_t done = 0;     // under mutex
    int32_t active = 0;   // helpers between joining and leaving, under mutex
    bool closed = false;  // under mutex
    bool aborted = false; // under mutex
    std::exception_ptr error; // the first failure, under mutex

    // Works chunks until none is left or the run stops; onChunk after each one.
    template <typename OnChunk>
    void Drain(OnChunk onChunk)
    {
        for (;;) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const int32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= chunks)
                return;
            if (abort && abort->IsAborted()) {
                Fail(nullptr);
                return;
            }
            try {
                const int32_t begin = i * chunk;
                (*body)(begin, std::min(count, begin + chunk));
            } catch (...) {
                Fail(std::current_exception());
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++done;
            }
            changed.notify_all();
            onChunk();
        }
    }

    // A null error is the abort.
    void Fail(std::exception_ptr e)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (e && !error)
                error = e;
            if (!e)
                aborted = true;
        }
        stop.store(true, std::memory_order_relaxed);
        changed.notify_all();
    }
};

void Help(BandRun& run);

} // namespace

// Helpers kept between the runs of one ParallelBands: a task runs a dozen or more
// short runs one after the other (every step of a tile, each pass of each blur), and
// a pool thread asked for afresh each time is woken from its sleep each time, which
// on a virtual machine costs a good part of a millisecond before it helps. A helper
// of the team waits for the next run a little while awake, then asleep, and leaves
// when the ParallelBands ends. It joins a run the same way a helper of a single run
// does (refused once the run is closed), so the caller never waits for a helper that
// is not working on its run, and a team the pool starts late finds the runs over.
struct ParallelBands::Team
{
    std::mutex mutex;
    std::condition_variable posted;
    std::shared_ptr<BandRun> run; // the latest run, under mutex
    std::atomic<uint64_t> generation{0}; // changed under mutex with every run and at the end
    bool quit = false; // under mutex
    std::atomic<bool> inRun{false}; // a run of the team is being worked by its caller

    // How long a helper stays awake for the next run before it sleeps.
    static constexpr auto kAwake = std::chrono::microseconds(300);

    void Post(const std::shared_ptr<BandRun>& next)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            run = next;
            generation.fetch_add(1, std::memory_order_release);
        }
        posted.notify_all();
    }

    void End()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
            run.reset();
            generation.fetch_add(1, std::memory_order_release);
        }
        posted.notify_all();
    }

    // A helper's life: every run posted while it lives, until the end.
    void Serve()
    {
        uint64_t seen = 0;
        for (;;) {
            const auto awakeUntil = std::chrono::steady_clock::now() + kAwake;
            while (generation.load(std::memory_order_acquire) == seen &&
                   std::chrono::steady_clock::now() < awakeUntil)
                for (int i = 0; i < 32; ++i)
                    _mm_pause();
            std::shared_ptr<BandRun> current;
            {
                std::unique_lock<std::mutex> lock(mutex);
                posted.wait(lock, [&] { return quit || generation.load(std::memory_order_relaxed) != seen; });
                if (quit)
                    return;
                seen = generation.load(std::memory_order_relaxed);
                current = run;
            }
            if (current)
                Help(*current);
        }
    }
};

namespace {

// One helper's share of a run: chunks until none is left, unless the run is closed.
void Help(BandRun& run)
{
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        if (run.closed)
            return;
        ++run.active;
    }
    run.Drain([] {});
    {
        std::lock_guard<std::mutex> lock(run.mutex);
        --run.active;
    }
    run.changed.notify_all();
}

} // namespace

ParallelBands::ParallelBands(uint32_t ways, AbortTester* abort) : ways_(std::max<uint32_t>(1, ways)), abort_(abort) {}

ParallelBands::~ParallelBands()
{
    if (team_)
        team_->End();
}

int32_t ParallelBands::ChunkFor(int32_t count, int32_t perWay, int32_t step) const
{
    step = std::max(1, step);
    const int64_t pieces = std::max<int64_t>(1, int64_t(ways_) * std::max(1, perWay));
    const int64_t size = (int64_t(std::max(0, count)) + pieces - 1) / pieces;
    const int64_t rounded = (size + step - 1) / step * step;
    return int32_t(std::clamp<int64_t>(rounded, step, std::max<int64_t>(step, count)));
}

void ParallelBands::Run(int32_t count, int32_t chunk, const std::function<void(int32_t, int32_t)>& body,
                        ProgressUpdateSink* progress) const
{
    if (count <= 0) {
        if (progress)
            progress->SetProgress(1.0);
        return;
    }
    auto run = std::make_shared<BandRun>();
    run->body = &body;
    run->abort = abort_;
    run->count = count;
    run->chunk = std::max(1, chunk);
    run->chunks = int32_t((int64_t(count) + run->chunk - 1) / run->chunk);

    // A run inside a chunk of another run of this object (which no caller makes) would
    // take the team's helpers from it: it asks the pool for helpers of its own.
    const bool teamed = ways_ > 1 && run->chunks > 1 && !(team_ && team_->inRun.exchange(true));
    if (teamed) {
        if (!team_) {
            team_ = std::make_shared<Team>();
            team_->inRun = true;
            for (uint32_t h = 1; h < ways_; ++h)
                PixelPool()->start([team = team_] { team->Serve(); });
        }
        team_->Post(run);
    } else {
        const int32_t helpers = int32_t(std::min<int64_t>(int64_t(ways_) - 1, int64_t(run->chunks) - 1));
        for (int32_t h = 0; h < helpers; ++h)
            PixelPool()->start([run] { Help(*run); });
    }
    struct EndOfRun
    {
        Team* team;
        ~EndOfRun()
        {
            if (team)
                team->inRun = false;
        }
    } endOfRun{teamed ? team_.get() : nullptr};

    int32_t reported = -1;
    const auto report = [&](int32_t done) {
        if (progress && done > reported) {
            reported = done;
            progress->SetProgress(double(done) / double(run->chunks));
        }
    };
    run->Drain([&] {
        int32_t done;
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            done = run->done;
        }
        report(done);
    });

    std::exception_ptr error;
    bool aborted = false;
    {
        std::unique_lock<std::mutex> lock(run->mutex);
        for (;;) {
            const int32_t done = run->done;
            const bool idle = run->active == 0;
            if (idle) {
                run->closed = true; // a helper the pool starts from now on leaves at once
                error = run->error;
                aborted = run->aborted;
                break;
            }
            lock.unlock();
            report(done);
            lock.lock();
            if (run->active != 0 && run->done == done)
                run->changed.wait(lock);
        }
    }
    if (error)
        std::rethrow_exception(error);
    if (aborted)
        throw RenderAbortException();
    if (progress)
        progress->SetProgress(1.0);
}

void ParallelBands::ForRows(const KLRect& area, int32_t rows, const std::function<void(const KLRect&)>& body,
                            ProgressUpdateSink* progress) const
{
    if (area.IsEmpty()) {
        if (progress)
            progress->SetProgress(1.0);
        return;
    }
    Run(
        area.Height(), rows,
        [&](int32_t begin, int32_t end) { body(KLRect(area.left, area.top + begin, area.right, area.top + end)); },
        progress);
}

void ForRowBands(const ParallelBands* bands, const KLRect& area, const std::function<void(const KLRect&)>& body,
                 ProgressUpdateSink* progress, int32_t perWay)
{
    if (!bands) {
        if (!area.IsEmpty())
            body(area);
        return;
    }
    bands->ForRows(area, bands->ChunkFor(area.Height(), perWay), body, progress);
}

int32_t PointwiseBandRows(const ParallelBands& bands, const KLRect& area, int32_t perWay)
{
    constexpr int32_t kRows = 64;
    constexpr int64_t kPixels = int64_t(1) << 18;
    if (bands.Ways() <= 1)
        return int32_t(std::max<int64_t>(kRows, kPixels / std::max<int64_t>(1, area.Width())));
    return std::min(kRows, bands.ChunkFor(area.Height(), perWay));
}
