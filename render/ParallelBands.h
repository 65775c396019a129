#pragma once
// A parallel "for" over bands of work, for a task that already runs on the pixel
// pool (imaging/PixelPool.h) and wants the pool's other threads to help it (one task per tile whose
// blurs reach far past any strip). The calling thread works chunks itself and asks at
// most ways - 1 pool threads to help: a helper that the pool starts late (every thread
// busy) finds the work done and leaves, so the call never waits for a thread that
// cannot come, and with ways = 1 everything runs on the calling thread in order.
//
// Before every chunk the abort tester is asked: an abort starts no further chunk and
// the call throws RenderAbortException once the chunks already running have ended.
// The first exception a chunk throws (std::bad_alloc, ...) is rethrown the same way.
// Progress goes to the sink from the calling thread only, as chunks done / chunks,
// never decreasing and ending at exactly 1.
#include <cstdint>
#include <functional>
#include <memory>

#include "imaging/KLRect.h"
#include "imaging/Progress.h"

class ParallelBands
{
public:
    // ways: threads that may work at once, the calling one included (at least 1).
    explicit ParallelBands(uint32_t ways = 1, AbortTester* abort = nullptr);
    ~ParallelBands();
    ParallelBands(const ParallelBands&) = delete;
    ParallelBands& operator=(const ParallelBands&) = delete;

    uint32_t Ways() const { return ways_; }
    AbortTester* Abort() const { return abort_; }

    // body(begin, end) for the chunks [begin, end) that cut 0 .. count into pieces of
    // chunk items (the last may be shorter); chunk below 1 counts as 1.
    void Run(int32_t count, int32_t chunk, const std::function<void(int32_t, int32_t)>& body,
             ProgressUpdateSink* progress = nullptr) const;

    // body(band) for the bands of rows rows (the last may be lower) that cut area.
    void ForRows(const KLRect& area, int32_t rows, const std::function<void(const KLRect&)>& body,
                 ProgressUpdateSink* progress = nullptr) const;

    // A chunk size for count items giving each way about perWay chunks, a multiple of
    // step (at least step).
    int32_t ChunkFor(int32_t count, int32_t perWay, int32_t step = 1) const;

private:
    struct Team;
    uint32_t ways_;
    AbortTester* abort_;
    // The helpers the first run asked the pool for, kept for the next runs until this
    // object ends (runs come from one thread, one after the other).
    mutable std::shared_ptr<Team> team_;
};

// body(band) over area: in bands (about perWay per way) on the bands' threads when
// bands is given, else once over the whole area on the calling thread. Progress as
// ParallelBands::Run reports it, only when bands is given.
void ForRowBands(const ParallelBands* bands, const KLRect& area, const std::function<void(const KLRect&)>& body,
                 ProgressUpdateSink* progress = nullptr, int32_t perWay = 4);

// A sink for the steps a band runs: what they report of their own band says nothing
// about the whole, which the bands report instead.
class QuietProgress : public ProgressUpdateSink
{
public:
    void SetProgress(double) override {}
};

// Progress of steps that run band after band on the calling thread (a strip with no
// help from the pool): after a band's step whose own range ends at stepHi (within
// lo .. hi of the sink) it reports as though the rows above the band had gone through
// every step and this band through the steps so far. With one band each step reports
// inside its own range; with more the value still only climbs. A null sink reports
// nothing (the bands report instead).
class BandStepProgress
{
public:
    BandStepProgress(ProgressUpdateSink* sink, double lo, double hi, const KLRect& area)
        : sink_(sink), lo_(lo), hi_(hi), area_(area)
    {
    }
    void Done(const KLRect& band, double stepHi) const
    {
        if (!sink_ || area_.IsEmpty())
            return;
        const double rows = double(area_.Height());
        const double before = double(band.top - area_.top) / rows, share = double(band.Height()) / rows;
        sink_->SetProgress(lo_ + (hi_ - lo_) * before + (stepHi - lo_) * share);
    }

private:
    ProgressUpdateSink* sink_;
    double lo_, hi_;
    KLRect area_;
};

// Rows of the bands in which a task runs its pointwise steps one band after the other
// over area: for a task alone on its thread (ways 1) bands of about 256 K pixels, a few
// megabytes of float pixels that stay in the cache from step to step, and never fewer
// than 64 rows, since every step prepares its tables once per band; for a task helped
// by the pool about perWay bands per thread, of at most 64 rows (more bands per thread
// suit steps whose tables are made once for all bands: the threads then wait less for
// the last band).
int32_t PointwiseBandRows(const ParallelBands& bands, const KLRect& area, int32_t perWay = 4);
