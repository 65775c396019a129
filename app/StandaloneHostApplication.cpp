/*
 * Runs one start of the program, from command line to exit code. The constructor parses the
 * arguments and queues a start slot: server mode builds a remote adapter, stand-alone mode a local
 * one, and both then create the facade on it. Stand-alone runs either open the editor window or
 * render at once. Window results travel as signals to the adapter, whose RenderFiles signal comes
 * back to a render slot. Slots share hostAdapter, generalFilter and mainWindow, any of which can
 * be null after a failed or early-ended start. A stand-alone run ends through EndRun, which holds
 * the exit code.
 */
#include "app/StandaloneHostApplication.h"

#include "effects/WorkingImage.h"

#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QMessageBox>
#include <QThreadPool>
#include <QWidget>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "app/Assertions.h"
#include "app/BatchSaveDelegate.h"
#include "app/ExitCodes.h"
#include "app/ImageFileList.h"
#include "imaging/PixelPool.h"
#include "window/FilterWindow.h"
#include "app/RemoteHostAdapter.h"
#include "app/SettingChoice.h"
#include "app/SingleInstance.h"
#include "app/StandAloneProgressAbort.h"
#include "effects/GeneralFilter.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/KLResult.h"
#include "platform/FileNames.h"
#include "platform/prompt/Prompt.h"
#include "effects/VelostraFilter.h"
#include "standalone/RenderDelegates.h"
#include "standalone/Renderer.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

void WriteError(const QString& text)
{
    // The encoded bytes stay in a named local because constData() points into them and must remain
    // valid through the fprintf call.
    const QByteArray bytes = (QStringLiteral("velostra: ") + text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

// Writes one line to standard output without the program prefix. The flush matters when output
// goes to a pipe, which is block-buffered: a process waiting for the line gets it now and not at
// exit.
void WriteOutput(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}

// The settings of one folder as "-s:" takes them ("-s:factory|Color|Warm Print",
// quoted for the shell), for a setting that was not found. Only names that lead back
// to their file are offered: a name in another language would not.
QStringList AvailableSettings(const QString& folder, const QString& filterName, bool factory)
{
    QStringList names;
    const QDir dir(folder + QLatin1Char('/') + filterName);
    // A folder that does not exist gives an empty list here, so the caller simply has no names to
    // offer.
    for (const QString& file : dir.entryList({QStringLiteral("*.f1s")}, QDir::Files, QDir::Name)) {
        QString name, category, description;
        // The name must survive the round trip: category and name from the header are turned back
        // into a file name and compared with the real one. "-s:" looks a setting up by that
        // computed name, so a renamed file would be offered but never found.
        if (SettingReader::ReadHeader(dir.filePath(file), filterName, name, category, description) &&
            SettingFileName(category, name) == file)
            names.append(QStringLiteral("\"-s:%1\"").arg(SettingChoice{factory, category, name}.ToString()));
    }
    return names;
}

} // namespace

// Nothing is started here. Each outcome is queued with a zero timer and runs once the event loop
// does, because QCoreApplication::exit has no effect before exec() and a failing start could not
// end the run.
StandaloneHostApplication::StandaloneHostApplication(int& argc, char** argv) : BaseGraphicsApplication(argc, argv)
{
    clientTimer.setInterval(1000);
    if (ParseCommandLine(argc, argv)) {
        if (serverMode)
            QTimer::singleShot(0, this, &StandaloneHostApplication::startAsServer);
        else
            QTimer::singleShot(0, this, &StandaloneHostApplication::startAsStandAlone);
    } else {
        // A refused command line also goes through the event loop, so the caller of exec()
        // receives kExitUsage like any other exit code.
        QTimer::singleShot(0, this, [this] { EndRun(kExitUsage); });
    }
    // Closing the editor must not quit by itself: the batch starts after the window is gone, and
    // EndRun decides when the loop ends.
    QApplication::setQuitOnLastWindowClosed(false);
}

StandaloneHostApplication::~StandaloneHostApplication()
{
    clientTimer.stop();
    // The window uses the facade and the host: it goes first, without telling us.
    if (mainWindow) {
        // Without the disconnect, close() could bring mainWindowClosed to onMainWindowClose, which
        // would emit accepted or cancelled and start new work during destruction.
        QObject::disconnect(mainWindow.get(), nullptr, this, nullptr);
        mainWindow->close();
        mainWindow.reset();
    }
    GeneralFilter::Destroy(generalFilter);
    generalFilter = nullptr;
    delete hostAdapter;
    hostAdapter = nullptr;
    // The images and their pyramids are gone; so is whatever still ran on the pool.
    PixelPool()->waitForDone();
    DebugMessage("run ended: images released");
    // The box exists only if RenderBatch ran. It is taken down after the wait for the pool, so it
    // covers the time spent releasing large images.
    if (progressBox) {
        progressBox.reset();
        DebugMessage("batch: progress closed");
    }
    // Last, so that a later start finds no editor only once this one is gone.
    instanceSegment.reset();
}

void StandaloneHostApplication::AddFolderImages(QStringList& list, const QString& folder)
{
    ::AddFolderImages(list, folder);
}

// Copies the parsed values into the members even when parsing failed, since the error paths below
// need showUI and serverMode to choose between a message box and standard error.
bool StandaloneHostApplication::ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    const bool ok = ParseCommandLineArguments(ArgumentsOf(argc, argv), line);
    files = line.files;
    settingSpecs = line.settingSpecs;
    showUI = line.showUI;
    serverName = line.serverName;
    clientPid = line.clientPid;
    serverMode = line.serverMode;
    rejectedFiles_ = line.rejectedCount;
    // A run without a window is unattended: nothing may wait for a click.
    if (!showUI && !serverMode)
        SetMessageBoxesAllowed(false);

    // Rejected files do not by themselves refuse the start. With one PNG and one JPEG the PNG is
    // reported here, the JPEG is still processed, and rejectedFiles_ later turns the exit code
    // into kExitFilesFailed.
    if (!line.rejectedFiles.isEmpty()) {
        const QString text = tr("Cannot process these files, they are in the wrong file format:\n\n%1")
                                 .arg(line.rejectedFiles);
        if (MessageBoxesAllowed())
            PromptCritical(nullptr, GetProductName(), text);
        else
            WriteError(text.trimmed());
    }
    if (!ok) {
        WriteError(line.error);
        std::fprintf(stderr, "%s\n", CommandLineUsage());
        // A start with a window comes from a file manager or an external-editor
        // preset, where nobody reads standard error: ending without a word would lose
        // the user's files silently. (A box about the files' format was shown above.)
        if (showUI && !serverMode && line.rejectedFiles.isEmpty())
            ShowCriticalMessage(tr("Cannot start with these arguments:\n\n%1").arg(line.error));
    }
    return ok;
}

// May be called repeatedly. The first code other than kExitOk sticks: kExitOk followed by
// kExitFatal gives kExitFatal, and a kExitFilesFailed after that changes nothing. The call returns
// normally, so callers must return themselves to stop their work.
void StandaloneHostApplication::EndRun(int exitCode)
{
    if (!ending_ || exitCode_ == kExitOk)
        exitCode_ = exitCode;
    ending_ = true;
    QCoreApplication::exit(exitCode_);
    // exit() reaches only loops already running, so the request is repeated every 20 ms. The
    // isActive test keeps a second EndRun from adding another connection; the lambda reads
    // exitCode_ at each tick and so passes on a code that was raised later.
    if (!endTimer_.isActive()) {
        endTimer_.setInterval(20);
        connect(&endTimer_, &QTimer::timeout, this, [this] { QCoreApplication::exit(exitCode_); });
        endTimer_.start();
    }
}

void StandaloneHostApplication::ReportFailure(const QString& text)
{
    ShowCriticalMessage(text);
}

// Wraps the body of a slot. The text is built inside the handlers, while the exception still
// exists, and reported after them. With endRunOnFailure false the program carries on, as when one
// hand-over of files fails in an open editor.
void StandaloneHostApplication::Guarded(const char* what, bool endRunOnFailure, const std::function<void()>& body)
{
    QString failure;
    try {
        body();
        return;
    } catch (const std::bad_alloc&) {
        // Must stand before the std::exception handler: bad_alloc derives from it and would
        // otherwise get the general text.
        failure = tr("Application ran out of memory. Please reduce the size of your image or install more memory.");
    } catch (const std::exception& e) {
        failure = tr("The operation failed.") + QStringLiteral(" (%1: %2)").arg(QLatin1String(what),
                                                                               QString::fromLocal8Bit(e.what()));
    } catch (...) {
        failure = tr("The operation failed.") + QStringLiteral(" (%1)").arg(QLatin1String(what));
    }
    ReportFailure(failure);
    if (endRunOnFailure)
        EndRun(kExitFatal);
}

// Needs hostAdapter to be set. A failure is not reported here but leaves generalFilter null; RunUI
// and doCommandLineProcessing test for that and report it in the way that suits their kind of run.
void StandaloneHostApplication::CreateFacade()
{
    try {
        generalFilter = GeneralFilter::Create(hostAdapter, 0);
        // A facade without a filter is dropped at once, because later code calls
        // GetFilter()->GetName() after testing only the facade pointer.
        if (generalFilter && !generalFilter->GetFilter()) {
            GeneralFilter::Destroy(generalFilter);
            generalFilter = nullptr;
        }
    } catch (...) {
        generalFilter = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Start

void StandaloneHostApplication::startAsServer()
{
    // The server opens no window by itself: it waits for the adapter's showUI or RenderFiles
    // signal and ends on exitApplication. It never tries the single-instance hand-over.
    Guarded("server start", true, [this] {
        hostAdapter = new RemoteHostAdapter(serverName, clientPid);
        CreateFacade();
        connect(hostAdapter, &IHostAdapter::exitApplication, this, [this] { EndRun(kExitOk); });
        connect(hostAdapter, &IHostAdapter::showUI, this, &StandaloneHostApplication::RunUI);
        connect(this, &StandaloneHostApplication::filterDialogCanceled, hostAdapter, &IHostAdapter::onCancel);
        connect(this, &StandaloneHostApplication::filterDialogAccepted, hostAdapter, &IHostAdapter::onOK);
        connect(hostAdapter, &IHostAdapter::RenderFiles, this, &StandaloneHostApplication::RenderFilesToHost);
    });
}

void StandaloneHostApplication::startAsStandAlone()
{
    Guarded("start", true, [this] {
        // Only a windowed start without settings may hand its files over. This comes before the
        // adapter and facade are built, so a start that ends here has created neither.
        if (settingSpecs.isEmpty() && showUI && HandOverToRunningInstance()) {
            EndRun(kExitOk);
            return;
        }
        hostAdapter = new StandaloneHostAdapter();
        CreateFacade();
        // Must follow the hand-over attempt, which may have appended files left by an earlier
        // editor to this list.
        AddImageFilesOnce(*hostAdapter, files);

        // Direct connections run in the order they were made, so on cancel EndRun comes first and
        // onCancel second. That works because exit() only asks the loop to stop; the remaining
        // slots still run.
        connect(this, &StandaloneHostApplication::filterDialogCanceled, this, [this] { EndRun(kExitOk); });
        connect(this, &StandaloneHostApplication::filterDialogAccepted, hostAdapter, &IHostAdapter::onOK);
        connect(this, &StandaloneHostApplication::filterDialogCanceled, hostAdapter, &IHostAdapter::onCancel);
        connect(hostAdapter, &IHostAdapter::exitApplication, this, [this] { EndRun(kExitOk); });
        connect(hostAdapter, &IHostAdapter::RenderFiles, this, &StandaloneHostApplication::RenderFilesToDisk);
        // The box was shown already; a run whose editor cannot open has nothing
        // left to do.
        connect(this, &StandaloneHostApplication::filterDialogFailed, this, [this] { EndRun(kExitStartFailed); });

        // The next step is queued, so it runs after this guarded body has returned and with every
        // connection above in place.
        if (!showUI)
            QTimer::singleShot(0, this, &StandaloneHostApplication::doCommandLineProcessing);
        else
            QTimer::singleShot(0, this, &StandaloneHostApplication::RunUI);
    });
}

bool StandaloneHostApplication::HandOverToRunningInstance()
{
    // The channel is kept in a member whatever the outcome: as the running editor this process
    // needs it for CheckForClients and for Resign, until the destructor releases it last.
    instanceSegment = std::make_unique<InstanceChannel>();
    const InstanceChannel::Result result = instanceSegment->HandOver(files);
    switch (result.outcome) {
    // A start without files also ends here when an editor is running. It prints nothing, as there
    // was nothing to hand over.
    case InstanceChannel::Outcome::HandedOver:
        if (!files.isEmpty())
            WriteOutput(tr("Handed %n file(s) to the running editor.", nullptr, int(files.size())));
        return true;
    case InstanceChannel::Outcome::BecameInstance:
        DebugMessage("single instance: this start is the running editor");
        // Files that reached a previous editor too late come along.
        files.append(result.pendingFiles);
        // Posted files are collected by polling once a second. The unique connection keeps a
        // repeated call from making each tick run the slot twice.
        connect(&clientTimer, &QTimer::timeout, this, &StandaloneHostApplication::CheckForClients,
                Qt::UniqueConnection);
        clientTimer.start(1000);
        return false;
    // Without a usable channel the run goes on with its own window. The timer is not started, so
    // it receives no files from later starts.
    case InstanceChannel::Outcome::Unavailable:
        break;
    }
    WriteError(tr("opening a window of its own: %1").arg(result.message));
    return false;
}

// Timer slot of the running editor. An error is reported without ending the run, since the user's
// open work does not depend on it.
void StandaloneHostApplication::CheckForClients()
{
    Guarded("receiving files", false, [this] {
        // Tested before TakePosted, so that nothing is taken from the channel while there is no
        // adapter to give it to.
        if (!instanceSegment || !hostAdapter)
            return;
        const QStringList posted = instanceSegment->TakePosted();
        if (posted.isEmpty())
            return;
        WriteOutput(tr("Received %n file(s) from another start: %1", nullptr, int(posted.size()))
                        .arg(posted.join(QStringLiteral(", "))));
        AddFilesToHost(posted);
        // The active window can be a dialog above the editor, and then that one is activated. Only
        // when the program has no active window is the editor itself raised.
        if (QWidget* window = QApplication::activeWindow())
            window->activateWindow();
        else if (mainWindow) {
            mainWindow->raise();
            mainWindow->activateWindow();
        }
    });
}

void StandaloneHostApplication::AddFilesToHost(const QStringList& paths)
{
    const ImageFileMerge merge = AddImageFilesOnce(*hostAdapter, paths);
    if (merge.alreadyHeld.isEmpty())
        return;
    QStringList names;
    for (int id : merge.alreadyHeld)
        names.append(PrintableFileName(hostAdapter->GetImageName(id)));
    WriteOutput(tr("Open already: %1").arg(names.join(QStringLiteral(", "))));
    // A file handed over again is shown, unless new files came along: then the
    // first of those is, as for any hand-over.
    if (merge.added.isEmpty() && mainWindow)
        mainWindow->MakeImageCurrent(merge.alreadyHeld.first());
}

// Can be called more than once: after an editor closes with OK it runs on the close and again when
// the batch begins. A run without a window has no channel, hence the null test.
void StandaloneHostApplication::StopTakingFiles()
{
    clientTimer.stop();
    if (instanceSegment)
        instanceSegment->Resign();
}

// ---------------------------------------------------------------------------
// Editor window

void StandaloneHostApplication::RunUI()
{
    if (ending_)
        return; // the run ended before the window was asked for
    if (!generalFilter) {
        ReportFailure(tr("General error processing image.  Reinstalling the product may fix the problem. (2)"));
        emit filterDialogFailed();
        return;
    }
    // Has its own handler instead of Guarded because failure must emit filterDialogFailed, which
    // ends a stand-alone run with kExitStartFailed and not kExitFatal.
    try {
        mainWindow = CreateFilterWindow(nullptr, 0);
        // Connected before InitializeUI, so a window closed while it is still being built is
        // noticed too.
        connect(mainWindow.get(), &FilterWindow::mainWindowClosed, this, &StandaloneHostApplication::onMainWindowClose);
        mainWindow->InitializeUI();
        if (ending_)
            return; // ended while the window was built: it is never shown
        mainWindow->setVisible(true);
        DebugMessage("editor window open");
    } catch (...) {
        ReportFailure(tr("The operation failed."));
        emit filterDialogFailed();
    }
}

void StandaloneHostApplication::onMainWindowClose()
{
    // Several closing signals or retry timers may be pending; the first to get through resets
    // mainWindow and the rest stop here.
    if (!mainWindow)
        return;
    // The signal comes from the window itself, possibly in the middle of its closing. Deleting it
    // then would pull it away under its own code, so this slot retries every 5 ms until the window
    // is hidden.
    if (mainWindow->testAttribute(Qt::WA_WState_Visible)) {
        QTimer::singleShot(5, this, &StandaloneHostApplication::onMainWindowClose);
        return;
    }
    // Read before the reset, after which the window may no longer exist.
    const int cancelled = mainWindow->cancelled;
    mainWindow.reset();
    // Whatever comes next (the batch, or the end of the run) shows no window.
    StopTakingFiles();
    // Directly connected slots run inside the emit, so whatever they throw arrives here and ends
    // the run.
    Guarded("closing the editor", true, [&] {
        if (cancelled)
            emit filterDialogCanceled();
        else
            emit filterDialogAccepted();
    });
}

// Handles files the desktop asks the running program to open. Such an event counts as handled even
// if opening fails; all other events go to the base class.
bool StandaloneHostApplication::event(QEvent* event)
{
    if (event->type() != QEvent::FileOpen)
        return BaseGraphicsApplication::event(event);
    Guarded("opening files", false, [&] {
        if (!hostAdapter)
            return;
        const QString path = static_cast<QFileOpenEvent*>(event)->file();
        QStringList taken;
        if (StatusOfPath(path).kind == PathKind::Folder) {
            AddFolderImages(taken, path);
        } else if (HasSupportedSuffix(path)) {
            taken.append(path);
        } else if (MessageBoxesAllowed()) {
            PromptCritical(QApplication::activeWindow(), GetProductName(),
                           tr("Cannot process this file, wrong file format:\n\n%1")
                               .arg(PrintableFileName(QFileInfo(path).fileName())));
        }
        AddFilesToHost(taken);
    });
    return true;
}

// ---------------------------------------------------------------------------
// Rendering

void StandaloneHostApplication::doCommandLineProcessing()
{
    // Every early return below calls EndRun first. Without that the event loop would keep a
    // windowless process alive with nothing to do.
    Guarded("rendering", true, [this] {
        if (!generalFilter || !hostAdapter) {
            WriteError(tr("the filter could not be started"));
            EndRun(kExitStartFailed);
            return;
        }
        if (settingSpecs.isEmpty()) {
            WriteError(tr("-no-ui needs the setting to render with: -s:factory|<category>|<name> or "
                          "-s:user|<category>|<name>"));
            EndRun(kExitSettingFailed);
            return;
        }
        const QList<int> ids = hostAdapter->GetImageIDs();
        if (ids.isEmpty()) {
            WriteError(tr("no image files to render"));
            EndRun(rejectedFiles_ > 0 ? kExitFilesFailed : kExitUsage);
            return;
        }
        const QString filterName = generalFilter->GetFilter()->GetName();
        // Every setting is read before any file is touched: a setting that cannot be
        // had renders nothing, rather than the files with whatever was current.
        QList<ParameterMap> maps;
        // Loading replaces the facade's current parameters, so each pass loads one setting and
        // copies the result into its own map before the next pass overwrites it.
        for (const QString& value : settingSpecs) {
            SettingChoice choice;
            if (!ParseSettingChoice(value, choice)) {
                WriteError(tr("\"%1\" names no setting: give -s:factory|<category>|<name> or "
                              "-s:user|<category>|<name>")
                               .arg(value));
                EndRun(kExitSettingFailed);
                return;
            }
            KLResult loaded;
            generalFilter->LoadSettingFile(loaded, choice.factory, choice.category, choice.name);
            if (!loaded.IsDone()) {
                const QString folder =
                    choice.factory ? generalFilter->GetFactorySettingsFolder() : generalFilter->GetUserSettingsFolder();
                // An empty folder name means there is no place to look, so the message is about
                // the folder and not about a single setting.
                if (folder.isEmpty()) {
                    WriteError(choice.factory ? tr("the factory settings folder \"%1\" does not exist (set "
                                                 "VELOSTRA_APPDATA_DIR to the folder that holds %2)")
                                                  .arg(QDir(QStringLiteral("AppData:")).absolutePath(),
                                                       GetOrganizationName() + QLatin1Char('/') + GetApplicationName())
                                            : tr("the user settings folder cannot be made"));
                } else {
                    const QString path =
                        folder + QLatin1Char('/') + filterName + QLatin1Char('/') +
                        SettingFileName(choice.category, choice.name);
                    // The reader says why: the file is missing, its XML is broken, its
                    // filter mode is unknown ...
                    QString reason;
                    // This second read serves only to obtain the reason in words; its parameters
                    // go into a scratch map that is thrown away.
                    ParameterMap scratch = MakeDefaultParameterMap();
                    SettingReader::Read(path, scratch, &reason);
                    WriteError(tr("cannot read the setting \"%1\" (%2): %3").arg(choice.ToString(), path, reason));
                    const QStringList available = AvailableSettings(folder, filterName, choice.factory);
                    if (!available.isEmpty())
                        WriteError(tr("settings there: %1").arg(available.join(QStringLiteral(", "))));
                }
                EndRun(kExitSettingFailed);
                return;
            }
            ParameterMap map = MakeDefaultParameterMap();
            KLResult ignored;
            generalFilter->GetParametersToSave(ignored, map);
            // Maps keep the order of the settings. The index used below is held to the last map:
            // with two maps and three images, images 0, 1 and 2 get maps 0, 1 and 1.
            maps.append(map);
        }
        // One setting goes to every file; several go to their files in order.
        for (qsizetype i = 0; i < ids.size(); ++i)
            hostAdapter->SetParameters(ids[i], maps.size() == 1 ? maps.first() : maps[qMin(i, maps.size() - 1)]);
        RenderFilesToDisk(hostAdapter->GetImageIDs());
    });
}

// Renders the images one after another and returns the counts. It leaves the exit code to the
// caller and keeps progressBox alive after returning.
StandaloneHostApplication::BatchSummary StandaloneHostApplication::RenderBatch(const QList<int>& imageIDs)
{
    // The box stays up until the run has ended (see the destructor): what is left to
    // do after the last file still takes time with large images.
    progressBox = std::make_unique<StandAloneProgressAbort>(hostAdapter->HasMultipleImages());
    StandAloneProgressAbort& dialog = *progressBox;
    if (showUI) {
        dialog.show();
        DebugMessage("batch: progress shown");
    }
    BatchSaveDelegate delegate(&dialog, int(imageIDs.size()));
    // Each image renders on its own, but one file's working images keep their memory
    // for the next file's.
    const WorkingImageCache workingImages;
    // Cancelling is checked between images. Images not reached are counted neither as saved nor as
    // failed.
    for (qsizetype i = 0; i < imageIDs.size() && !delegate.Cancelled() && !dialog.TestAbort(); ++i) {
        const int id = imageIDs[i];
        const QString name = hostAdapter->GetImageName(id);
        // A failure may be recorded in the delegate without an exception, so success is recognised
        // by the list of saved files having grown, not by RenderFiles returning.
        const qsizetype savedBefore = delegate.SavedFiles().size();
        delegate.BeginBatchImage(int(i));
        // One image at a time, so whatever one image throws costs that image only.
        try {
            Renderer renderer;
            renderer.RenderFiles(&delegate, QList<int>{id});
        } catch (const std::bad_alloc&) {
            // Each failure text ends with a newline because the texts are joined into one report
            // that ReportBatchErrors splits into lines again.
            delegate.AddFailure(tr("Unable to render '%1': Ran out of memory.\n").arg(PrintableFileName(name)));
        } catch (const std::exception& e) {
            delegate.AddFailure(
                tr("Unable to render '%1': %2\n").arg(PrintableFileName(name), QString::fromLocal8Bit(e.what())));
        } catch (...) {
            delegate.AddFailure(tr("Unable to render '%1'.\n").arg(PrintableFileName(name)));
        }
        if (delegate.SavedFiles().size() > savedBefore) {
            if (!showUI)
                WriteOutput(tr("wrote %1").arg(PrintableFileName(delegate.SavedFiles().last())));
            DebugMessage(QStringLiteral("batch: wrote ") + PrintableFileName(delegate.SavedFiles().last()));
        }
    }
    // Problems that did not fail an image come after the failures, as warnings.
    QString report = delegate.Errors();
    // Warnings join the report but not FailedCount, so a batch with warnings alone can still end
    // with kExitOk.
    for (const QString& warning : delegate.Warnings())
        report += tr("warning: %1\n").arg(warning);
    ReportBatchErrors(report);
    BatchSummary summary;
    summary.saved = int(delegate.SavedFiles().size());
    summary.failed = delegate.FailedCount();
    summary.cancelled = delegate.Cancelled() || dialog.TestAbort();
    return summary;
}

void StandaloneHostApplication::ReportBatchErrors(const QString& errors)
{
    if (errors.isEmpty())
        return;
    if (showUI && MessageBoxesAllowed()) {
        // The delegate's own dialog, with everything collected.
        RenderAndSaveToDiskDelegate shower(nullptr, QString(), QString());
        shower.ReportErrors(errors);
        return;
    }
    // Skipping empty parts keeps the final newline from producing a bare prefix line: "a\nb\n"
    // gives two lines, not three.
    for (const QString& line : errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        WriteError(line);
}

void StandaloneHostApplication::RenderFilesToDisk(QList<int> imageIDs)
{
    // A cancelled batch ends with kExitOk if no image failed and no file was rejected. One
    // rejected file gives kExitFilesFailed even when every image was written.
    Guarded("rendering", true, [&] {
        StopTakingFiles();
        const BatchSummary summary = RenderBatch(imageIDs);
        EndRun(summary.failed > 0 || rejectedFiles_ > 0 ? kExitFilesFailed : kExitOk);
    });
}

void StandaloneHostApplication::RenderFilesToHost(QList<int> imageIDs)
{
    Guarded("rendering", false, [&] {
        // The adapter is asked at run time whether it is also a progress delegate; if it is not,
        // the cast gives null and the render delegate is built with that.
        auto* progress = dynamic_cast<ProgressAbortDelegate*>(hostAdapter);
        RemoteRenderDelegate delegate(progress, QString(), QString());
        KLResult result(KLResult::kError);
        // This inner handler turns exceptions into result codes, so that onFinishedRendering below
        // is still called and the host hears the outcome of a failed render. Guarded then covers
        // only what happens around it.
        try {
            Renderer renderer;
            result = renderer.RenderHostImages(&delegate, imageIDs);
        } catch (const std::bad_alloc&) {
            result = KLResult(KLResult::kOutOfMemory);
        } catch (...) {
            result = KLResult(KLResult::kError);
        }
        // The host gets the first image's id together with the result, or -1 when the list was
        // empty.
        hostAdapter->onFinishedRendering(imageIDs.isEmpty() ? -1 : imageIDs.first(), result.Code());
    });
}

// ---------------------------------------------------------------------------
// Assertions from other threads

void StandaloneHostApplication::KLAssertFailed(QString fileName, uint lineNumber, QString function, void* result)
{
    // Runs in this object's thread while the asserting thread is blocked, so result can point to
    // storage of that waiting caller.
    ReportHandedOverAssertion(fileName, lineNumber, function, result);
}
