#include "render/ProcessTask.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>
#include <mutex>

#include "imaging/PixelPool.h"
#include "render/ProgressAbortDelegate.h"

template <typename T>
KLResult ProcessTask<T>::operator()(const std::shared_ptr<RenderStageTask<T>>& task) const
{
    return RunToResult([&task] {
        if (task)
            task->Process();
    });
}

template <typename T>
void StageProgressRelay<T>::update()
{
    try {
        // After an abort nothing more is reported and the delegate is not asked again.
        if (abort_->IsAborted())
            return;
        if (delegate_ && delegate_->TestAbort())
            abort_->RequestAbort(); // this tick still reports
        double m = 1.0;
        for (const auto& task : *tasks_) {
            const std::shared_ptr<ProgressUpdateSink> sink = task->GetProgressSink();
            if (const auto* p = dynamic_cast<const RenderStageTaskProgress*>(sink.get()))
                m = std::min(m, p->Fraction());
        }
        stageRange_->SetProgress(m);
        if (delegate_)
            delegate_->SetProgress(progress_->Fraction());
    } catch (...) {
        abort_->RequestAbort();
    }
}

namespace {

// One stage run on the pool: as many jobs as the pool has threads (or fewer, one per
// task), each taking the next task until none is left; the last job to end publishes
// the merged result. All the jobs are queued at once, so a run started while an
// earlier one still works gets each thread the moment the earlier run lets it go.
template <typename T>
class StageRun
{
public:
    static QFuture<KLResult> Start(const RenderStageTaskList<T>& tasks, QThreadPool& pool)
    {
        const std::shared_ptr<StageRun> run(new StageRun(tasks));
        const int jobs = int(std::min(tasks.size(), size_t(std::max(1, pool.maxThreadCount()))));
        run->jobs_.store(jobs);
        run->promise_.start();
        QFuture<KLResult> future = run->promise_.future();
        for (int j = 0; j < jobs; ++j)
            pool.start([run] { run->Work(); });
        return future;
    }

private:
    explicit StageRun(const RenderStageTaskList<T>& tasks) : tasks_(tasks) {}

    void Work()
    {
        const ProcessTask<T> process;
        for (;;) {
            const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= tasks_.size())
                break;
            const KLResult r = process(tasks_[i]);
            const std::lock_guard<std::mutex> lock(mutex_);
            MergeRenderResults(total_, r);
        }
        // Nothing of the list is touched after this: the driver may drop it.
        if (jobs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            KLResult total;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                total = total_;
            }
            promise_.addResult(total);
            promise_.finish();
        }
    }

    const RenderStageTaskList<T>& tasks_;
    std::atomic<size_t> next_{0};
    std::atomic<int> jobs_{0};
    std::mutex mutex_;
    KLResult total_;
    QPromise<KLResult> promise_;
};

} // namespace

template <typename T>
QFuture<KLResult> StartStageTasks(const RenderStageTaskList<T>& tasks)
{
    if (tasks.empty())
        return QtFuture::makeReadyFuture(KLResult());
    return StageRun<T>::Start(tasks, *PixelPool());
}

template <typename T>
KLResult AwaitStageTasks(QFuture<KLResult>& run, const RenderStageTaskList<T>& tasks, RenderAbortFlag& abort,
                         ProgressAbortDelegate* delegate, std::shared_ptr<ProgressRange> stageRange,
                         FinalRenderingProgress& progress)
{
    if (tasks.empty()) {
        run.waitForFinished();
        return run.result();
    }
    QEventLoop loop;
    QFutureWatcher<KLResult> watcher;
    QObject::connect(&watcher, &QFutureWatcher<KLResult>::finished, &loop, &QEventLoop::quit);
    StageProgressRelay<T> relay(&abort, delegate, &tasks, std::move(stageRange), &progress);
    watcher.setFuture(run);

    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&relay] { relay.update(); });
    timer.start(33);
    if (!run.isFinished())
        loop.exec();
    timer.stop();
    // The watcher reports on the event loop; the future itself is the authority.
    run.waitForFinished();
    return run.result();
}

template <typename T>
KLResult RunStageTasks(const RenderStageTaskList<T>& tasks, RenderAbortFlag& abort, ProgressAbortDelegate* delegate,
                       std::shared_ptr<ProgressRange> stageRange, FinalRenderingProgress& progress)
{
    QFuture<KLResult> run = StartStageTasks(tasks);
    return AwaitStageTasks(run, tasks, abort, delegate, std::move(stageRange), progress);
}

template class ProcessTask<unsigned char>;
template class ProcessTask<unsigned short>;
template class StageProgressRelay<unsigned char>;
template class StageProgressRelay<unsigned short>;
template KLResult RunStageTasks(const RenderStageTaskList<unsigned char>&, RenderAbortFlag&, ProgressAbortDelegate*,
                                std::shared_ptr<ProgressRange>, FinalRenderingProgress&);
template KLResult RunStageTasks(const RenderStageTaskList<unsigned short>&, RenderAbortFlag&, ProgressAbortDelegate*,
                                std::shared_ptr<ProgressRange>, FinalRenderingProgress&);
template QFuture<KLResult> StartStageTasks(const RenderStageTaskList<unsigned char>&);
template QFuture<KLResult> StartStageTasks(const RenderStageTaskList<unsigned short>&);
template KLResult AwaitStageTasks(QFuture<KLResult>&, const RenderStageTaskList<unsigned char>&, RenderAbortFlag&,
                                  ProgressAbortDelegate*, std::shared_ptr<ProgressRange>, FinalRenderingProgress&);
template KLResult AwaitStageTasks(QFuture<KLResult>&, const RenderStageTaskList<unsigned short>&, RenderAbortFlag&,
                                  ProgressAbortDelegate*, std::shared_ptr<ProgressRange>, FinalRenderingProgress&);
