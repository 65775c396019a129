#pragma once
// Elapsed milliseconds with pause and resume, on the monotonic clock. Tests inject a
// clock of their own.
#include <chrono>
#include <cstdint>
#include <functional>

class Stopwatch
{
public:
    // Current time in ticks of some monotonic counter.
    using TickSource = std::function<int64_t()>;

    static int64_t SteadyTicks()
    {
        return std::chrono::steady_clock::now().time_since_epoch().count();
    }
    static constexpr int64_t kSteadyTicksPerSecond =
        std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num;

    Stopwatch() : Stopwatch(&SteadyTicks, kSteadyTicksPerSecond) {}
    // A stopwatch on another counter; ticksPerSecond is its frequency.
    Stopwatch(TickSource now, int64_t ticksPerSecond)
        : now_(std::move(now)), ticksPerMs_(ticksPerSecond / 1000 > 0 ? ticksPerSecond / 1000 : 1)
    {
    }

    // When stopped, resumes with the time gathered so far; when running, restarts
    // from zero.
    void Start()
    {
        if (running_)
            accumulated_ = 0;
        start_ = now_();
        running_ = true;
    }
    // Back to zero; keeps running when it was.
    void Reset()
    {
        accumulated_ = 0;
        if (running_)
            start_ = now_();
    }
    void Pause()
    {
        if (!running_)
            return;
        accumulated_ += now_() - start_;
        running_ = false;
    }
    int64_t ElapsedMs() const { return ((running_ ? now_() - start_ + accumulated_ : accumulated_)) / ticksPerMs_; }
    bool IsRunning() const { return running_; }

private:
    TickSource now_;
    bool running_ = false;
    int64_t start_ = 0;
    int64_t accumulated_ = 0;
    int64_t ticksPerMs_;
};
