#pragma once
// The delegate of the shell's batch save: renders go over their files as with
// RenderAndSaveToDiskDelegate, and besides it counts what was saved and what failed,
// collects the failure texts of the whole batch instead of showing each batch's box,
// and shows the batch progress over all images although the images are rendered one
// loop call at a time (so that one image's failure never ends the batch).
#include <QString>
#include <QStringList>

#include "standalone/RenderDelegates.h"

class BatchSaveDelegate : public RenderAndSaveToDiskDelegate
{
public:
    BatchSaveDelegate(ProgressAbortDelegate* progress, int imageCount);

    // The next loop call renders the image at this position of the whole batch.
    void BeginBatchImage(int index);
    // A failure the loop did not report (an exception out of it).
    void AddFailure(const QString& text);

    void SetBatchProgress(double fraction) override;
    std::shared_ptr<KLImageBuffer> LoadSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                   KLRect& wholeImageRect, KLRect& filterRect) override;
    // The batch renders a JPEG while it is still being decoded; a file that turns out
    // unreadable on the way fails as one that could not be loaded.
    std::shared_ptr<KLImageBuffer> BeginSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                    KLRect& wholeImageRect, KLRect& filterRect) override;
    bool FinishSourceImage(QString& errors) override;
    void SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult renderResult,
                         QString& errors) override;
    // Collects; ShowErrors shows everything once at the end.
    void ReportErrors(const QString& errors) override;
    // The delegate's dialog with the collected text (nothing when it is empty).
    void ShowErrors();

    const QString& Errors() const { return collected_; }
    const QStringList& SavedFiles() const { return saved_; }
    int FailedCount() const { return failed_; }
    bool Cancelled() const { return cancelled_; }

private:
    void CountFailure();

    int batchCount_ = 0;
    int batchIndex_ = 0;
    int failed_ = 0;
    bool cancelled_ = false;
    bool failedThisImage_ = false;
    QStringList saved_;
    QString collected_;
};
