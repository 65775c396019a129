#pragma once
// Progress reporting and abort for pixel routines and renders. Header-only so the
// imaging routines can report without linking the render engine.
//
// A routine reports fractions to a ProgressUpdateSink (a multiply-add and a store,
// called at every row end), nests sub-steps with ProgressRange, and tests an
// AbortTester at its checkpoints. Tasks never push to the GUI thread: each task's
// RenderStageTaskProgress only stores the fraction, and the GUI thread polls it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "imaging/KLRect.h"

class ProgressUpdateSink
{
public:
    // A fraction, nominally 0 to 1; not clamped.
    virtual void SetProgress(double fraction) = 0;
    virtual ~ProgressUpdateSink() = default;
};

// Maps the fraction of a sub-step into [lo, hi] of its parent.
class ProgressRange : public ProgressUpdateSink
{
public:
    ProgressRange() = default;
    ProgressRange(ProgressUpdateSink* parent, double lo, double hi) : parent_(parent), lo_(lo), hi_(hi) {}

    void SetRange(ProgressUpdateSink* parent, double lo, double hi)
    {
        parent_ = parent;
        lo_ = lo;
        hi_ = hi;
    }
    // The parent must be set.
    void SetProgress(double fraction) override { parent_->SetProgress(lo_ + (hi_ - lo_) * fraction); }

    ProgressUpdateSink* Parent() const { return parent_; }
    double Lo() const { return lo_; }
    double Hi() const { return hi_; }

private:
    ProgressUpdateSink* parent_ = nullptr;
    double lo_ = 0.0;
    double hi_ = 1.0;
};

// The fraction of one stage task. Written by the pool thread that runs the task, read
// by the GUI thread's relay; a stale value only delays the bar, so relaxed order.
class RenderStageTaskProgress : public ProgressUpdateSink
{
public:
    void SetProgress(double fraction) override { fraction_.store(fraction, std::memory_order_relaxed); }
    double Fraction() const { return fraction_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> fraction_{0.0};
};

// Progress of one whole-image render in thousandths, one weight per tile by area.
// Touched by the GUI thread only.
class FinalRenderingProgress : public ProgressUpdateSink
{
public:
    explicit FinalRenderingProgress(const KLRectList& tiles)
        : tileCount_(int32_t(tiles.size()))
    {
        // Areas in 64 bits: a tile of more than 2^31 pixels must not turn negative.
        tileWeights_.reserve(tiles.size());
        double sum = 0.0;
        for (const KLRect& t : tiles) {
            const double area = double(t.Area());
            tileWeights_.push_back(area);
            sum += area;
        }
        for (double& w : tileWeights_)
            w = sum > 0.0 ? w / sum : 1.0 / double(tileWeights_.size());
    }

    // Fraction f of the current tile; the value never decreases.
    void SetProgress(double fraction) override
    {
        if (tileIndex_ < 0 || tileIndex_ >= tileCount_)
            return; // past the last tile: nothing left to report
        const double v = std::floor(total_ * (tileWeights_[size_t(tileIndex_)] * fraction + tileOffset_) + 0.5);
        value_ = std::max(value_, int32_t(v));
    }

    // Makes tile n current; the value stays.
    void SetTile(int32_t n)
    {
        tileIndex_ = n;
        tileOffset_ = 0.0;
        for (int32_t i = 0; i < n && i < tileCount_; ++i)
            tileOffset_ += tileWeights_[size_t(i)];
    }

    int32_t Value() const { return value_; }
    int32_t Total() const { return total_; }
    // What the render's delegate hears: value / total.
    double Fraction() const { return double(value_) / double(total_); }
    int32_t TileIndex() const { return tileIndex_; }
    int32_t TileCount() const { return tileCount_; }
    double TileOffset() const { return tileOffset_; }
    const std::vector<double>& TileWeights() const { return tileWeights_; }

private:
    int32_t value_ = 0;
    int32_t tileIndex_ = 0;
    int32_t tileCount_ = 0;
    int32_t total_ = 1000;
    std::vector<double> tileWeights_;
    double tileOffset_ = 0.0;
};

class RenderException : public std::exception
{
};

// Unwinds an aborted render; the task boundary turns it into the cancelled result.
class RenderAbortException : public RenderException
{
};

class AbortTester
{
public:
    virtual bool IsAborted() = 0;
    virtual void ThrowIfAborted() = 0;
    virtual ~AbortTester() = default;
};

// The whole-image render's abort: one flag for the process, cleared when a render
// starts, set by the progress relay, read by the tasks on pool threads.
class FinalRenderingAbort : public AbortTester
{
public:
    FinalRenderingAbort() { Flag().store(false, std::memory_order_relaxed); }

    bool IsAborted() override { return Flag().load(std::memory_order_relaxed); }
    void ThrowIfAborted() override
    {
        if (IsAborted())
            throw RenderAbortException();
    }

    // For the progress relay: the delegate asked to stop, or the relay itself failed.
    static void RequestAbort() { Flag().store(true, std::memory_order_relaxed); }

private:
    static std::atomic<bool>& Flag()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
};
