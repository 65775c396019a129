#pragma once
// Running the tasks of one stage of one tile on the pixel pool: every task's
// exception becomes a result code at the task boundary, the codes merge into one
// (-108 over -1 over 1 over 0), and while the pool works the driving (GUI) thread
// waits in a nested event loop where a 33 ms timer relays the tasks' progress to the
// render's delegate and polls the delegate's abort request.
#include <QFuture>
#include <atomic>
#include <memory>

#include "imaging/KLResult.h"
#include "imaging/Progress.h"
#include "render/RenderStage.h"

class ProgressAbortDelegate;

// The map functor: runs one task and answers its result; nothing escapes it.
//   RenderAbortException -> 1, std::bad_alloc -> -108, anything else -> -1.
// ProcessTask<unsigned char> also serves the preview's 8-bit tiles.
template <typename T>
class ProcessTask
{
public:
    using result_type = KLResult;
    KLResult operator()(const std::shared_ptr<RenderStageTask<T>>& task) const;
};

// The abort of one whole-image render. Each render owns its flag, so a render started
// from inside another one's event loop (a thumbnail during the final render) neither
// clears nor sets the other's abort. Written by the relay on the GUI thread, read by
// the tasks on pool threads: a relaxed atomic, a task may run one more step.
class RenderAbortFlag : public AbortTester
{
public:
    bool IsAborted() override { return flag_.load(std::memory_order_relaxed); }
    void ThrowIfAborted() override
    {
        if (IsAborted())
            throw RenderAbortException();
    }
    void RequestAbort() { flag_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_{false};
};

// The progress relay of one stage run, ticked every 33 ms on the GUI thread. A tick
// asks the delegate whether to stop, hands the slowest task's fraction to the stage's
// range and the whole-image value to the delegate. Anything the delegate or the relay
// throws is swallowed and aborts the render, exactly as an abort request does.
template <typename T>
class StageProgressRelay
{
public:
    StageProgressRelay(RenderAbortFlag* abort, ProgressAbortDelegate* delegate, const RenderStageTaskList<T>* tasks,
                       std::shared_ptr<ProgressRange> stageRange, FinalRenderingProgress* progress)
        : abort_(abort), delegate_(delegate), tasks_(tasks), stageRange_(std::move(stageRange)), progress_(progress)
    {
    }
    void update();

private:
    RenderAbortFlag* abort_;
    ProgressAbortDelegate* delegate_;
    const RenderStageTaskList<T>* tasks_;
    std::shared_ptr<ProgressRange> stageRange_;
    FinalRenderingProgress* progress_;
};

using Uint8Proxy = StageProgressRelay<unsigned char>;
using Uint16Proxy = StageProgressRelay<unsigned short>;

// Runs the tasks concurrently on the pixel pool (results merged as they come) and
// waits in a local event loop, ticking the relay every 33 ms; answers the merged
// result. An empty list answers 0 at once. The tasks must already hold their progress
// sinks. Must be called on a thread with an event dispatcher (the GUI thread).
template <typename T>
KLResult RunStageTasks(const RenderStageTaskList<T>& tasks, RenderAbortFlag& abort, ProgressAbortDelegate* delegate,
                       std::shared_ptr<ProgressRange> stageRange, FinalRenderingProgress& progress);

// The two halves of RunStageTasks, for a driver that prepares more work while a run is
// under way. StartStageTasks puts the tasks on the pool and returns at once (an empty
// list gives a finished run answering 0); the list must outlive the run. The tasks of
// a run started while another one still has tasks queued only get the threads the
// earlier run gives up, so a later run fills the end of an earlier one.
// AwaitStageTasks waits for the run as RunStageTasks does, relaying its progress.
template <typename T>
QFuture<KLResult> StartStageTasks(const RenderStageTaskList<T>& tasks);
template <typename T>
KLResult AwaitStageTasks(QFuture<KLResult>& run, const RenderStageTaskList<T>& tasks, RenderAbortFlag& abort,
                         ProgressAbortDelegate* delegate, std::shared_ptr<ProgressRange> stageRange,
                         FinalRenderingProgress& progress);

extern template class ProcessTask<unsigned char>;
extern template class ProcessTask<unsigned short>;
extern template class StageProgressRelay<unsigned char>;
extern template class StageProgressRelay<unsigned short>;
extern template KLResult RunStageTasks(const RenderStageTaskList<unsigned char>&, RenderAbortFlag&,
                                       ProgressAbortDelegate*, std::shared_ptr<ProgressRange>, FinalRenderingProgress&);
extern template KLResult RunStageTasks(const RenderStageTaskList<unsigned short>&, RenderAbortFlag&,
                                       ProgressAbortDelegate*, std::shared_ptr<ProgressRange>,
                                       FinalRenderingProgress&);
extern template QFuture<KLResult> StartStageTasks(const RenderStageTaskList<unsigned char>&);
extern template QFuture<KLResult> StartStageTasks(const RenderStageTaskList<unsigned short>&);
extern template KLResult AwaitStageTasks(QFuture<KLResult>&, const RenderStageTaskList<unsigned char>&, RenderAbortFlag&,
                                         ProgressAbortDelegate*, std::shared_ptr<ProgressRange>,
                                         FinalRenderingProgress&);
extern template KLResult AwaitStageTasks(QFuture<KLResult>&, const RenderStageTaskList<unsigned short>&,
                                         RenderAbortFlag&, ProgressAbortDelegate*, std::shared_ptr<ProgressRange>,
                                         FinalRenderingProgress&);
