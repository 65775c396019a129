/*
 * Saves a batch one image per loop call while keeping a single tally of failures, saved paths and
 * error texts for all of it. BeginBatchImage has to run before each call, since it sets the
 * position that progress is scaled by and clears the once-per-image failure flag. The loading and
 * saving overrides let the base class do the work and then judge its outcome. Texts gather in
 * collected_ until ShowErrors hands them to the base class in one piece.
 */
#include "app/BatchSaveDelegate.h"

#include <QCoreApplication>

#include "platform/FileNames.h"

BatchSaveDelegate::BatchSaveDelegate(ProgressAbortDelegate* progress, int imageCount)
    : RenderAndSaveToDiskDelegate(progress, QString(), QString()), batchCount_(imageCount)
{
    StreamSourceImages(true);
}

void BatchSaveDelegate::CountFailure()
{
    // One image can fail at several stages, for example in FinishSourceImage and again in
    // SaveResultImage; the flag makes failed_ count images, not failures.
    if (!failedThisImage_) {
        failedThisImage_ = true;
        ++failed_;
    }
}

void BatchSaveDelegate::BeginBatchImage(int index)
{
    batchIndex_ = index;
    failedThisImage_ = false;
}

void BatchSaveDelegate::AddFailure(const QString& text)
{
    collected_ += text;
    CountFailure();
}

// With 4 images, index 1 at fraction 0.5 gives (1 + 0.5) / 4 = 0.375. A count of zero passes the
// fraction through instead of dividing by it.
void BatchSaveDelegate::SetBatchProgress(double fraction)
{
    // The loop sees a batch of one image; place it within the whole batch.
    const double whole = batchCount_ > 0 ? (batchIndex_ + fraction) / batchCount_ : fraction;
    RenderAndSaveToDiskDelegate::SetBatchProgress(whole);
}

std::shared_ptr<KLImageBuffer> BatchSaveDelegate::LoadSourceImage(QString& errors, PixelLayout& layout,
                                                                  KLRect& imageRect, KLRect& wholeImageRect,
                                                                  KLRect& filterRect)
{
    auto source = RenderAndSaveToDiskDelegate::LoadSourceImage(errors, layout, imageRect, wholeImageRect, filterRect);
    if (!source)
        CountFailure();
    return source;
}

std::shared_ptr<KLImageBuffer> BatchSaveDelegate::BeginSourceImage(QString& errors, PixelLayout& layout,
                                                                   KLRect& imageRect, KLRect& wholeImageRect,
                                                                   KLRect& filterRect)
{
    auto source =
        RenderAndSaveToDiskDelegate::BeginSourceImage(errors, layout, imageRect, wholeImageRect, filterRect);
    if (!source)
        CountFailure();
    return source;
}

bool BatchSaveDelegate::FinishSourceImage(QString& errors)
{
    const bool read = RenderAndSaveToDiskDelegate::FinishSourceImage(errors);
    if (!read)
        CountFailure();
    return read;
}

void BatchSaveDelegate::SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult renderResult,
                                        QString& errors)
{
    // errors may already hold text from earlier steps, so only growth during the base call counts
    // as a failed save.
    const qsizetype before = errors.size();
    RenderAndSaveToDiskDelegate::SaveResultImage(result, renderResult, errors);
    // A cancelled image is neither failed nor saved, so this test must come before the one on
    // IsDone.
    if (renderResult.IsCancelled()) {
        cancelled_ = true;
        return;
    }
    const bool failed = !renderResult.IsDone() || errors.size() > before;
    if (failed) {
        // Adds a text only when the base call added none, so a counted failure is not left
        // unexplained.
        if (errors.size() == before) {
            errors += renderResult.Code() == KLResult::kOutOfMemory
                          ? QCoreApplication::translate("StandaloneHostApplication",
                                                        "Unable to render '%1': Ran out of memory.\n")
                                .arg(PrintableFileName(currentFile))
                          : QCoreApplication::translate("StandaloneHostApplication", "Unable to render '%1'.\n")
                                .arg(PrintableFileName(currentFile));
        }
        CountFailure();
        return;
    }
    saved_.append(LastOutputPath());
}

void BatchSaveDelegate::ReportErrors(const QString& errors)
{
    collected_ += errors;
    // Each image's texts end their line, so the next image's start on their own.
    if (!collected_.isEmpty() && !collected_.endsWith(QLatin1Char('\n')))
        collected_ += QLatin1Char('\n');
}

void BatchSaveDelegate::ShowErrors()
{
    // The qualified call matters: plain ReportErrors would reach the override above and append
    // collected_ to itself.
    RenderAndSaveToDiskDelegate::ReportErrors(collected_);
}
