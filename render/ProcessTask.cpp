#include "render/ProcessTask.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>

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

template <typename T>
QFuture<KLResult> StartStageTasks(const RenderStageTaskList<T>& tasks)
{
    if (tasks.empty())
        return QtFuture::makeReadyFuture(KLResult());
    auto merge = [](KLResult& total, const KLResult& r) { MergeRenderResults(total, r); };
    return QtConcurrent::mappedReduced<KLResult>(
        QThreadPool::globalInstance(), tasks, ProcessTask<T>(), merge,
        QtConcurrent::ReduceOptions(QtConcurrent::UnorderedReduce | QtConcurrent::SequentialReduce));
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
    if (tasks.empty())
        return KLResult();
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
