/*
 * Carries each image of a batch from its file through the render and back to disk, and gathers
 * failures as text for one closing dialog. BeginImage sets the current file, the source is read
 * whole or row by row, BeginResultImage may start the write early, and SaveResultImage finishes or
 * drops it. One ImageIO does both the reading and the writing, while pendingRead and pendingWrite
 * own the work under way and must not outlive their image. The remote delegate replaces the saving
 * step with a count for the progress fraction.
 */
#include "standalone/RenderDelegates.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QVBoxLayout>
#include <new>

#include "filter/IGeneralFilter.h"
#include "filter/Preferences.h"
#include "hostlink/IHostAdapter.h"
#include "platform/FileNames.h"
#include "standalone/ImageIO.h"
#include "standalone/ImageIOException.h"

namespace {

QString Translated(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

PixelLayout LayoutOfSource(const std::shared_ptr<KLImageBuffer>& buffer)
{
    // A host adapter, where there is one, decides the layout. Without a filter instance or a host
    // it is built from the buffer alone, with the third argument true only for four channels.
    if (IGeneralFilter* facade = GetGeneralFilterInstance())
        if (IHostAdapter* host = facade->GetHostAdapter())
            return host->GetImageFormat(buffer);
    return PixelLayout(0, 3, buffer->channels == 4, 1, 1);
}

} // namespace

RenderAndSaveToDiskDelegate::RenderAndSaveToDiskDelegate(ProgressAbortDelegate* progress, const QString& outputFolder,
                                                         const QString& nameSuffix)
    : progress(progress), outputFolder(outputFolder), nameSuffix(nameSuffix), imageIO(std::make_shared<ImageIO>()),
      parameters(MakeDefaultParameterMap())
{
}

RenderAndSaveToDiskDelegate::~RenderAndSaveToDiskDelegate() = default;

bool RenderAndSaveToDiskDelegate::TestAbort()
{
    return progress && progress->TestAbort();
}

void RenderAndSaveToDiskDelegate::SetProgress(double fraction)
{
    if (progress)
        progress->SetProgress(fraction);
}

void RenderAndSaveToDiskDelegate::SetBatchProgress(double fraction)
{
    if (progress)
        progress->SetBatchProgress(fraction);
}

bool RenderAndSaveToDiskDelegate::BeginRender(const QStringList& imageNames)
{
    imageCount = int(imageNames.size());
    imagesDone = 0;
    return true;
}

void RenderAndSaveToDiskDelegate::BeginImage(int index, const QString& imageName, const ParameterMap& parameters)
{
    // Drops work left from an image that ended without SaveResultImage, so that its rows cannot
    // mix with those of the new one.
    pendingWrite.reset();
    pendingRead.reset();
    currentIndex = index;
    currentFile = imageName;
    // With 4 images and 1 done the batch stands at 0.25; an empty list gives 0 instead of a
    // division by zero.
    SetBatchProgress(imageCount > 0 ? double(imagesDone) / double(imageCount) : 0.0);
    this->parameters = parameters;
}

namespace {

// Runs read, a step of reading file; a failure adds its line to errors and answers false.
template <typename Read>
bool ReadReportingFailure(const QString& file, QString& errors, Read read)
{
    try {
        read();
        return true;
    } catch (const ImageIOException& e) {
        // Both values go into a single arg call, which fills the places in one pass, so a "%2"
        // inside a file name stays as it is.
        errors += Translated("Unable to load '%1': %2\n").arg(PrintableFileName(file), e.GetMessage());
    } catch (const std::bad_alloc&) {
        errors += Translated("Unable to load '%1': Ran out of memory.\n").arg(PrintableFileName(file));
    } catch (...) {
        errors += Translated("Unable to load '%1'. Please verify that it is a valid TIFF image.\n")
                      .arg(PrintableFileName(file));
    }
    return false;
}

} // namespace

std::shared_ptr<KLImageBuffer> RenderAndSaveToDiskDelegate::LoadSourceImage(QString& errors, PixelLayout& layout,
                                                                            KLRect& imageRect,
                                                                            KLRect& wholeImageRect,
                                                                            KLRect& filterRect)
{
    // Cleared first, so that a failed read leaves the caller an empty layout and empty rectangles
    // instead of those of the previous image.
    layout = PixelLayout();
    imageRect = wholeImageRect = filterRect = KLRect();
    if (!ReadReportingFailure(currentFile, errors, [this] { imageIO->ReadImage(currentFile); }))
        return {};
    std::shared_ptr<KLImageBuffer> source = imageIO->image;
    layout = LayoutOfSource(source);
    imageRect = wholeImageRect = filterRect = source->bounds;
    return source;
}

std::shared_ptr<KLImageBuffer> RenderAndSaveToDiskDelegate::BeginSourceImage(QString& errors, PixelLayout& layout,
                                                                             KLRect& imageRect,
                                                                             KLRect& wholeImageRect,
                                                                             KLRect& filterRect)
{
    pendingRead.reset();
    if (!streamSources)
        return LoadSourceImage(errors, layout, imageRect, wholeImageRect, filterRect);
    layout = PixelLayout();
    imageRect = wholeImageRect = filterRect = KLRect();
    // If BeginReadImage throws, the assignment never happens and pendingRead stays null, so the
    // later waits find nothing to wait for.
    if (!ReadReportingFailure(currentFile, errors, [this] { pendingRead = imageIO->BeginReadImage(currentFile); }))
        return {};
    std::shared_ptr<KLImageBuffer> source = imageIO->image;
    layout = LayoutOfSource(source);
    imageRect = wholeImageRect = filterRect = source->bounds;
    return source;
}

KLResult RenderAndSaveToDiskDelegate::AwaitSourceRows(int rows)
{
    // With no read under way the source is already whole, so the wait succeeds at once for any row
    // count.
    if (!pendingRead)
        return KLResult();
    for (;;) {
        // Woken as soon as the rows are there; between waits the events run (a Cancel
        // button) and the user is asked, as the render does while its tasks run.
        const SourceRows there = pendingRead->WaitForRows(rows, std::chrono::milliseconds(10));
        if (there == SourceRows::Arrived)
            return KLResult();
        if (there == SourceRows::Never)
            return KLResult(KLResult::kError);
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        // The read stays pending here; SaveResultImage drops it when it is called with the
        // cancelled result.
        if (TestAbort())
            return KLResult(KLResult::kCancelled);
    }
}

SourceRowsWait RenderAndSaveToDiskDelegate::SourceRowsWaiter()
{
    if (!pendingRead)
        return {};
    // The returned wait holds a plain pointer and does not keep the read alive. It must not be
    // called once pendingRead has been released, which BeginImage, BeginSourceImage,
    // FinishSourceImage and SaveResultImage all do.
    ImageIO::SourceRead* read = pendingRead.get();
    return [read](int rows, std::chrono::milliseconds timeout) { return read->WaitForRows(rows, timeout); };
}

bool RenderAndSaveToDiskDelegate::FinishSourceImage(QString& errors)
{
    // Moved into a local so that pendingRead is null after either outcome and the read is
    // destroyed on return. Having no read counts as success, since the source was loaded whole.
    const std::unique_ptr<ImageIO::SourceRead> read = std::move(pendingRead);
    if (!read || ReadReportingFailure(currentFile, errors, [&read] { read->Finish(); }))
        return true;
    pendingWrite.reset(); // its encoder stops; nothing reaches the disk
    return false;
}

int RenderAndSaveToDiskDelegate::GetMaximumOutputSize()
{
    return 0;
}

namespace {

float JpegQuality()
{
    // The setting is a percentage and the writer gets a fraction: the default 80 becomes 0.8.
    return QSettings().value(QLatin1String(Pref::JPEGCompressionLevel), 80).toFloat() * 0.01f;
}

} // namespace

bool RenderAndSaveToDiskDelegate::BeginResultImage(const std::shared_ptr<KLImageBuffer>& result)
{
    pendingWrite.reset();
    if (!result || !result->data || result->bounds.IsEmpty())
        return false;
    try {
        pendingWrite = imageIO->BeginWrite(currentFile, GetOutputPath(currentFile), parameters, result, JpegQuality());
    } catch (...) {
        return false; // written the plain way, which reports the failure
    }
    // True means only that BeginWrite did not throw. SaveResultImage still compares the buffer and
    // the target before it relies on this write.
    return true;
}

void RenderAndSaveToDiskDelegate::ResultRowsFinished(int rows)
{
    if (pendingWrite)
        pendingWrite->RowsFinished(rows);
}

void RenderAndSaveToDiskDelegate::SaveResultImage(const std::shared_ptr<KLImageBuffer>& result,
                                                  KLResult renderResult, QString& errors)
{
    // A write begun during the render ends here: finished once the render has
    // succeeded, else given up (its encoder stops, nothing reaches the disk).
    std::unique_ptr<ImageIO::ResultWrite> begun = std::move(pendingWrite);
    // A read still under way (the render was cancelled) stops.
    pendingRead.reset();
    // Counted before the early returns, so cancelled and failed images advance the batch too: the
    // second of 4 gives 0.5.
    ++imagesDone;
    SetBatchProgress(imageCount > 0 ? double(imagesDone) / double(imageCount) : 1.0);
    if (renderResult.IsCancelled())
        return;
    // A render that failed left its destination incomplete: the file keeps its
    // pixels, and the user learns why with the other failures.
    if (!renderResult.IsDone() || !result || result->bounds.IsEmpty()) {
        if (renderResult.Code() == KLResult::kOutOfMemory)
            errors += Translated("Unable to render '%1': Ran out of memory.\n").arg(PrintableFileName(currentFile));
        else
            errors += Translated("Unable to render '%1'.\n").arg(PrintableFileName(currentFile));
        return;
    }
    // Set before the write, so LastOutputPath names the target even when the write then fails;
    // after a cancelled or failed render it keeps its earlier value.
    outputPath = GetOutputPath(currentFile);
    try {
        // Another buffer or another target than the ones begun: written the plain way.
        if (begun && (begun->Image() != result || begun->Target() != outputPath))
            begun.reset();
        if (begun)
            begun->Finish();
        else
            imageIO->WriteImage(currentFile, outputPath, parameters, result, JpegQuality());
        // Reached only when the write did not throw, so an image that could not be saved adds an
        // error line and no warnings.
        for (const QString& warning : imageIO->warnings)
            warnings.append(Translated("'%1': %2").arg(PrintableFileName(currentFile), warning));
    } catch (const ImageIOException& e) {
        errors += Translated("Unable to save '%1': %2\n").arg(PrintableFileName(currentFile), e.GetMessage());
    } catch (const std::bad_alloc&) {
        errors += Translated("Unable to save '%1': Ran out of memory.\n").arg(PrintableFileName(currentFile));
    } catch (...) {
        errors += Translated("Unable to save '%1'. Please verify that it is a valid TIFF image.\n")
                      .arg(PrintableFileName(currentFile));
    }
}

void RenderAndSaveToDiskDelegate::ReportErrors(const QString& errors)
{
    if (errors.isEmpty())
        return;
    // The dialog lives on the stack and is the parent of its widgets, which are destroyed with it;
    // exec returns only once it is closed.
    QDialog dialog(QApplication::activeWindow(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    dialog.setWindowTitle(QStringLiteral("Velostra"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* ok = new QPushButton(Translated("OK"), &dialog);
    layout->addWidget(ok, 0, Qt::AlignRight);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto* text = new QTextEdit(&dialog);
    text->setReadOnly(true);
    // Set as plain text so that characters such as "<" in a file name are shown and not taken as
    // markup.
    text->setPlainText(errors);
    text->setMinimumWidth(450);
    layout->addWidget(text);
    dialog.exec();
}

QString RenderAndSaveToDiskDelegate::GetOutputPath(const QString& inputPath)
{
    // The working folder as the system names it (QFileInfo would decode its name).
    const QString absolute = AbsoluteFilePath(inputPath);
    // For a file in the root, "/a.tif", the folder part is empty and the slash added below gives
    // "/a.tif" again.
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    const QString folder = outputFolder.isEmpty() ? absolute.left(slash) : outputFolder;
    const QString fileName = absolute.mid(slash + 1);
    // The name is split at its first dot, not its last: "scan.v2.tif" with the suffix "_new"
    // becomes "scan_new.v2.tif".
    const qsizetype dot = fileName.indexOf(QLatin1Char('.'));
    if (dot < 0) // no suffix: the name itself, so the result still lands on its source
        return folder + QLatin1Char('/') + fileName + nameSuffix;
    return folder + QLatin1Char('/') + fileName.left(dot) + nameSuffix + QLatin1Char('.') + fileName.mid(dot + 1);
}

RemoteRenderDelegate::RemoteRenderDelegate(ProgressAbortDelegate* progress, const QString& outputFolder,
                                           const QString& nameSuffix)
    : RenderAndSaveToDiskDelegate(progress, outputFolder, nameSuffix)
{
}

bool RemoteRenderDelegate::BeginRender(const QStringList& imageNames)
{
    // The count only serves the batch fraction, which the plug-in's host ignores.
    imageCount = int(imageNames.size());
    imagesDone = 0;
    return true;
}

// Does not call the base version, so currentFile, currentIndex and parameters are left untouched
// and the batch fraction moves only in SaveResultImage.
void RemoteRenderDelegate::BeginImage(int index, const QString& imageName, const ParameterMap& parameters)
{
    (void)index;
    (void)imageName;
    (void)parameters;
}

int RemoteRenderDelegate::GetMaximumOutputSize()
{
    return 0;
}

void RemoteRenderDelegate::SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult renderResult,
                                           QString& errors)
{
    (void)result;
    (void)renderResult;
    (void)errors;
    // The base version is not called, so nothing is written and no failure is noted here, whatever
    // the render result; the first of 2 images gives 0.5.
    ++imagesDone;
    SetBatchProgress(imageCount > 0 ? double(imagesDone) / double(imageCount) : 1.0);
}

void RemoteRenderDelegate::ReportErrors(const QString& errors)
{
    (void)errors;
}
