#pragma once
// The result code that crosses the render boundary, the concurrent task runs, the
// message channel and the host interface: 0 done, 1 cancelled, -1 error, -108 out of
// memory.
#include <cstdint>
#include <new>
#include <utility>

#include "imaging/Progress.h"

class KLResult
{
public:
    static constexpr int32_t kDone = 0;
    static constexpr int32_t kCancelled = 1;
    static constexpr int32_t kError = -1;
    static constexpr int32_t kOutOfMemory = -108;

    constexpr KLResult() = default;
    // Normalises a raw code: the four codes stay, -128 (user cancel) becomes cancelled,
    // -12100 (memory) becomes out of memory, anything else is an error.
    constexpr KLResult(int32_t raw) : code_(Normalise(raw)) {}

    // Stores a code unchanged.
    constexpr void SetRaw(int32_t raw) { code_ = raw; }
    constexpr int32_t Code() const { return code_; }

    constexpr bool IsDone() const { return code_ == kDone; }
    constexpr bool IsCancelled() const { return code_ == kCancelled; }
    constexpr bool IsError() const { return code_ != kDone && code_ != kCancelled; }

    friend constexpr bool operator==(const KLResult& a, const KLResult& b) { return a.code_ == b.code_; }

    static constexpr int32_t Normalise(int32_t raw)
    {
        switch (raw) {
        case kDone:
        case kCancelled:
        case kError:
        case kOutOfMemory:
            return raw;
        case -128:
            return kCancelled;
        case -12100:
            return kOutOfMemory;
        default:
            return kError;
        }
    }

    // Rank for merging parallel results: out of memory over error over cancelled over
    // done; codes outside the four rank lowest and never replace anything.
    static constexpr int Severity(int32_t code)
    {
        switch (code) {
        case kOutOfMemory:
            return 3;
        case kError:
            return 2;
        case kCancelled:
            return 1;
        default:
            return 0;
        }
    }

private:
    int32_t code_ = kDone;
};

// Folds one job's result into the running total of a parallel run (the reduce step of
// render stages, tiled resizes and pyramid levels). The total takes r when r ranks
// higher, so the outcome does not depend on the order in which jobs finish: any
// -108 gives -108, else any -1 gives -1, else any 1 gives 1, else 0.
inline void MergeRenderResults(KLResult& total, const KLResult& r)
{
    if (KLResult::Severity(r.Code()) > KLResult::Severity(total.Code()))
        total = r;
}

// Runs work at the boundary of a concurrent job and answers its outcome as a result
// code: 0 when it returns, 1 when it was aborted (RenderAbortException), -108 when
// memory ran out (std::bad_alloc) and -1 for anything else it throws. Nothing escapes.
template <typename Work>
KLResult RunToResult(Work&& work) noexcept
{
    KLResult result;
    try {
        std::forward<Work>(work)();
    } catch (const RenderAbortException&) {
        result.SetRaw(KLResult::kCancelled);
    } catch (const std::bad_alloc&) {
        result.SetRaw(KLResult::kOutOfMemory);
    } catch (...) {
        result.SetRaw(KLResult::kError);
    }
    return result;
}
