#pragma once
// A disk delegate that records what the batch loop asks of it, can refuse the batch,
// limit the output size or ask to stop from a given image on, and keeps the error
// report instead of showing it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "imaging/KLRect.h"
#include "standalone/RenderDelegates.h"

namespace hosttest {

class RecordingDelegate : public RenderAndSaveToDiskDelegate
{
public:
    explicit RecordingDelegate(const QString& outputFolder = QString(), const QString& nameSuffix = QString())
        : RenderAndSaveToDiskDelegate(nullptr, outputFolder, nameSuffix)
    {
    }

    bool acceptBatch = true;
    int maximumSize = 0;
    int abortFromImage = -1; // TestAbort answers true once this image has begun

    QStringList events;
    std::vector<double> batchProgress;
    std::vector<int> resultCodes;
    std::vector<KLRect> resultBounds;
    QString reported;
    int reportCalls = 0;

    bool TestAbort() override { return abortFromImage >= 0 && currentIndex >= abortFromImage; }
    void SetBatchProgress(double fraction) override { batchProgress.push_back(fraction); }
    bool BeginRender(const QStringList& names) override
    {
        events << QStringLiteral("begin %1").arg(names.size());
        return acceptBatch && RenderAndSaveToDiskDelegate::BeginRender(names);
    }
    void BeginImage(int index, const QString& name, const ParameterMap& parameters) override
    {
        events << QStringLiteral("image %1").arg(index);
        RenderAndSaveToDiskDelegate::BeginImage(index, name, parameters);
    }
    std::shared_ptr<KLImageBuffer> LoadSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                   KLRect& wholeImageRect, KLRect& filterRect) override
    {
        events << QStringLiteral("load");
        return RenderAndSaveToDiskDelegate::LoadSourceImage(errors, layout, imageRect, wholeImageRect, filterRect);
    }
    // A streaming delegate records its load here (LoadSourceImage is not asked), the
    // rows the render waited for with the answers, and a load found failed after the
    // render.
    std::shared_ptr<KLImageBuffer> BeginSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                    KLRect& wholeImageRect, KLRect& filterRect) override
    {
        if (streamSources)
            events << QStringLiteral("load");
        return RenderAndSaveToDiskDelegate::BeginSourceImage(errors, layout, imageRect, wholeImageRect, filterRect);
    }
    KLResult AwaitSourceRows(int rows) override
    {
        const KLResult answer = RenderAndSaveToDiskDelegate::AwaitSourceRows(rows);
        awaited.emplace_back(rows, answer.Code());
        return answer;
    }
    bool FinishSourceImage(QString& errors) override
    {
        const bool read = RenderAndSaveToDiskDelegate::FinishSourceImage(errors);
        if (!read)
            events << QStringLiteral("load failed");
        return read;
    }
    std::vector<std::pair<int, int>> awaited; // rows, answer

    // The waits of the render's pool threads (bands of a film stage): each final
    // answer with the rows asked and whether the band went through the shut gate. A
    // shut gate (`gated`) lets the first band that asks through and holds every other
    // until that one has had its rows, as a decoder far slower than the render would:
    // whether the gate is shut, whom it lets through and what that band asked are
    // decided and kept under one lock, so the band recorded as gone through the shut
    // gate is the one that began while no other rows could come. However many pool
    // threads the render has, the first band never waits for another. Rows from
    // `neverRows` on never come, not even once the decode has ended, so that only a
    // cancel ends a wait for them.
    struct BandWait
    {
        int rows;
        SourceRows answer;
        bool gateShut;
    };
    SourceRowsWait SourceRowsWaiter() override
    {
        SourceRowsWait read = RenderAndSaveToDiskDelegate::SourceRowsWaiter();
        if (!read)
            return read;
        return [this, read](int rows, std::chrono::milliseconds timeout) {
            ++bandAsks;
            if (neverRows > 0 && rows >= neverRows) {
                std::this_thread::sleep_for(timeout); // as a wait for rows not yet there
                return SourceRows::Pending;
            }
            bool shut = false;
            {
                std::unique_lock<std::mutex> lock(bandWaitsMutex);
                if (gated && !gateOpen) {
                    if (!throughTheShutGate)
                        throughTheShutGate = std::this_thread::get_id();
                    if (*throughTheShutGate != std::this_thread::get_id()) {
                        gateOpened.wait_for(lock, timeout, [this] { return gateOpen; });
                        return SourceRows::Pending; // asked again, perhaps through the opened gate
                    }
                    shut = true;
                }
            }
            const SourceRows answer = read(rows, timeout);
            if (answer != SourceRows::Pending) {
                {
                    const std::lock_guard<std::mutex> lock(bandWaitsMutex);
                    bandWaits.push_back({rows, answer, shut});
                    if (shut)
                        gateOpen = true;
                }
                if (shut)
                    gateOpened.notify_all();
            }
            return answer;
        };
    }
    bool gated = false;
    int neverRows = 0;
    std::atomic<int> bandAsks{0};
    std::mutex bandWaitsMutex;
    std::condition_variable gateOpened;
    // Under bandWaitsMutex:
    bool gateOpen = false;
    std::optional<std::thread::id> throughTheShutGate;
    std::vector<BandWait> bandWaits;
    int GetMaximumOutputSize() override { return maximumSize; }
    void SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult code, QString& errors) override
    {
        events << QStringLiteral("save %1").arg(code.Code());
        resultCodes.push_back(code.Code());
        resultBounds.push_back(result ? result->bounds : KLRect());
        RenderAndSaveToDiskDelegate::SaveResultImage(result, code, errors);
    }
    void ReportErrors(const QString& errors) override
    {
        events << QStringLiteral("report");
        reported = errors;
        ++reportCalls;
    }
};

} // namespace hosttest
