#pragma once
// The callbacks of a batch of renders. A RenderDelegate is told when the batch and
// each image begin, supplies each image's source pixels, takes each result and at
// the end reports what went wrong; it is also the render's progress and abort
// delegate. RenderAndSaveToDiskDelegate reads every file of a stand-alone batch and
// writes every result back (over its file unless told otherwise);
// RemoteRenderDelegate serves a plug-in run, whose pixels travel through the host.
//
// Delegates live on the stack of whoever runs one batch; every call comes on the GUI
// thread.
#include <memory>

#include <QString>
#include <QStringList>

#include "filter/ParameterMap.h"
#include "imaging/KLImageBuffer.h"
#include "imaging/KLRect.h"
#include "imaging/KLResult.h"
#include "imaging/PixelLayout.h"
#include "render/ProgressAbortDelegate.h"
#include "standalone/ImageIO.h"


class RenderDelegate : public ProgressAbortDelegate
{
public:
    // The batch begins with these images; false makes the loop render nothing.
    virtual bool BeginRender(const QStringList& imageNames) = 0;
    // Image number index (0-based position in the batch) begins.
    virtual void BeginImage(int index, const QString& imageName, const ParameterMap& parameters) = 0;
    // The source pixels of the image last begun, with its layout and rectangles; empty
    // when they could not be loaded (a line is then appended to errors).
    virtual std::shared_ptr<KLImageBuffer> LoadSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                           KLRect& wholeImageRect, KLRect& filterRect) = 0;
    // The same as LoadSourceImage, but the pixels may come while their rows are still
    // being read, from the top: while SourceRowsWaiter answers a wait, the loop asks
    // AwaitSourceRows (or that wait) before it reads rows, and FinishSourceImage ends the
    // read. By default LoadSourceImage itself.
    virtual std::shared_ptr<KLImageBuffer> BeginSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                            KLRect& wholeImageRect, KLRect& filterRect)
    {
        return LoadSourceImage(errors, layout, imageRect, wholeImageRect, filterRect);
    }
    // Waits until rows 0 .. rows - 1 of the source begun have been read: 0 then; -1
    // when they never will be (FinishSourceImage tells why); 1 when the user asked to
    // stop meanwhile.
    virtual KLResult AwaitSourceRows(int rows)
    {
        (void)rows;
        return KLResult();
    }
    // The same wait for the render's pool threads (thread-safe, no events, no
    // questions; see SourceRowsWait), valid until FinishSourceImage; empty when the
    // source begun is whole, as by default.
    virtual SourceRowsWait SourceRowsWaiter() { return {}; }
    // Waits for the rest of the source begun: true once every row has been read. False
    // when the file turned out unreadable: a line is appended to errors, as
    // LoadSourceImage would have, any result begun is given up, and the image must be
    // skipped (no SaveResultImage).
    virtual bool FinishSourceImage(QString& errors)
    {
        (void)errors;
        return true;
    }
    // 0 keeps the image size; a positive value is the wanted length of the longer side.
    virtual int GetMaximumOutputSize() = 0;
    // The buffer the image last begun is about to be rendered into. A delegate that
    // answers true is told, through ResultRowsFinished, as the rows become final (top
    // to bottom), and may start writing them while the rest renders; SaveResultImage
    // still follows, with the render's result.
    virtual bool BeginResultImage(const std::shared_ptr<KLImageBuffer>& result)
    {
        (void)result;
        return false;
    }
    // Rows 0 .. rows - 1 of the result begun will not change any more.
    virtual void ResultRowsFinished(int rows) { (void)rows; }
    // The render of the image last begun ended with renderResult.
    virtual void SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult renderResult,
                                 QString& errors) = 0;
    // The batch ended; errors holds every collected failure.
    virtual void ReportErrors(const QString& errors) = 0;
    // Where the result of an input file is written.
    virtual QString GetOutputPath(const QString& inputPath) = 0;
};

class RenderAndSaveToDiskDelegate : public RenderDelegate
{
public:
    // progress (not owned, may be null) receives progress and answers the abort test.
    // An empty outputFolder writes each result beside its file, an empty nameSuffix
    // under the file's own name: with both empty every result replaces its source.
    RenderAndSaveToDiskDelegate(ProgressAbortDelegate* progress, const QString& outputFolder,
                                const QString& nameSuffix);
    ~RenderAndSaveToDiskDelegate() override;

    bool TestAbort() override;
    void SetProgress(double fraction) override;
    void SetBatchProgress(double fraction) override;

    bool BeginRender(const QStringList& imageNames) override;
    void BeginImage(int index, const QString& imageName, const ParameterMap& parameters) override;
    std::shared_ptr<KLImageBuffer> LoadSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                   KLRect& wholeImageRect, KLRect& filterRect) override;
    // A delegate made to stream its sources (StreamSourceImages) hands over a JPEG
    // while it is still being decoded; else LoadSourceImage.
    std::shared_ptr<KLImageBuffer> BeginSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                    KLRect& wholeImageRect, KLRect& filterRect) override;
    // Keeps the events flowing while it waits, so that a Cancel reaches TestAbort.
    KLResult AwaitSourceRows(int rows) override;
    SourceRowsWait SourceRowsWaiter() override;
    bool FinishSourceImage(QString& errors) override;
    int GetMaximumOutputSize() override;
    // Whether BeginSourceImage may hand over pixels still being read. Off by default:
    // a subclass whose LoadSourceImage does more than read the file keeps it off, or
    // also overrides BeginSourceImage and FinishSourceImage.
    void StreamSourceImages(bool on) { streamSources = on; }
    // Starts the write of the result: a JPEG is encoded as its rows are finished, and
    // only written to disk by SaveResultImage once the render has succeeded.
    bool BeginResultImage(const std::shared_ptr<KLImageBuffer>& result) override;
    void ResultRowsFinished(int rows) override;
    // Writes a successful result (code 0) through the ImageIO that read its source,
    // with that file's metadata, profile and orientation; the file is replaced only
    // once the new one is complete. A render that failed writes nothing and adds a
    // line to errors; a cancelled one writes nothing and adds nothing.
    void SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult renderResult,
                         QString& errors) override;
    // One dialog with the whole text; nothing when it is empty.
    void ReportErrors(const QString& errors) override;
    QString GetOutputPath(const QString& inputPath) override;

    const QString& LastOutputPath() const { return outputPath; }
    // What went wrong without failing an image that was written (metadata left out
    // or copied unchanged), one line a problem, each naming its file.
    const QStringList& Warnings() const { return warnings; }

protected:
    ProgressAbortDelegate* progress = nullptr;
    QString outputFolder;
    QString nameSuffix;
    QString currentFile;
    int imageCount = 0;
    int currentIndex = 0;
    int imagesDone = 0;
    std::shared_ptr<ImageIO> imageIO;
    bool streamSources = false;
    // The read begun for the current image while it renders (see BeginSourceImage).
    std::unique_ptr<ImageIO::SourceRead> pendingRead;
    // The write begun for the current image (see BeginResultImage); null otherwise.
    std::unique_ptr<ImageIO::ResultWrite> pendingWrite;
    QString outputPath;
    ParameterMap parameters;
    QStringList warnings;
};

class RemoteRenderDelegate : public RenderAndSaveToDiskDelegate
{
public:
    RemoteRenderDelegate(ProgressAbortDelegate* progress, const QString& outputFolder, const QString& nameSuffix);

    bool BeginRender(const QStringList& imageNames) override;
    void BeginImage(int index, const QString& imageName, const ParameterMap& parameters) override;
    int GetMaximumOutputSize() override;
    // The host took the pixels already: only counts the image.
    void SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult renderResult,
                         QString& errors) override;
    // The plug-in reports the results itself.
    void ReportErrors(const QString& errors) override;
};
