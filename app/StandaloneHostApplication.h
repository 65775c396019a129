#pragma once
// The application object of one run: reads the command line, starts in server mode
// (for the plug-in) or stand-alone mode (with image files), keeps one editor per
// user through the single-instance hand-over, opens the editor window or renders the
// files without one, and tears everything down in order: the window first (it uses
// the facade and the host), then the facade (it refers to the host), then the host.
//
// Every slot catches what it calls and reports it (a box, or standard error in a run
// without a window): nothing thrown ever crosses the event loop.
#include <QList>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/BaseGraphicsApplication.h"
#include "app/CommandLine.h"

class FilterWindow;
class IGeneralFilter;
class IHostAdapter;
class InstanceChannel;
class StandAloneProgressAbort;

class StandaloneHostApplication : public BaseGraphicsApplication
{
    Q_OBJECT

public:
    StandaloneHostApplication(int& argc, char** argv);
    ~StandaloneHostApplication() override;

    bool event(QEvent* event) override;

    // Reads the arguments after the program's path (as Qt left them, its own options
    // taken out) into the members; false when the run must end at once (the reason is
    // on standard error, the exit code kExitUsage).
    bool ParseCommandLine(int argc, const char* const* argv);
    static void AddFolderImages(QStringList& list, const QString& folder);
    // True when this start must end because the running editor took its files.
    bool HandOverToRunningInstance();

    // What the run reads.
    const QStringList& Files() const { return files; }
    bool IsServerMode() const { return serverMode; }
    bool ShowsUI() const { return showUI; }
    IHostAdapter* HostAdapter() const { return hostAdapter; }

signals:
    void filterDialogAccepted();
    void filterDialogCanceled();
    void filterDialogFailed();

public slots:
    // Reached from other threads through a blocking queued call (Assertions.h).
    void KLAssertFailed(QString fileName, uint lineNumber, QString function, void* result);
    void startAsServer();
    void startAsStandAlone();
    void CheckForClients();
    void RunUI();
    void doCommandLineProcessing();
    void RenderFilesToDisk(QList<int> imageIDs);
    void RenderFilesToHost(QList<int> imageIDs);
    void onMainWindowClose();

private:
    struct BatchSummary
    {
        int saved = 0;
        int failed = 0;
        bool cancelled = false;
    };

    // Runs body; anything thrown is reported, and ends the run with kExitFatal when
    // endRunOnFailure is set.
    void Guarded(const char* what, bool endRunOnFailure, const std::function<void()>& body);
    void ReportFailure(const QString& text);
    // Ends the event loop with this exit code (the worst code asked for wins).
    void EndRun(int exitCode);
    // Creates the facade; null (and reported) when it cannot be made.
    void CreateFacade();
    BatchSummary RenderBatch(const QList<int>& imageIDs);
    // Shown in the window's run as a box, else written to standard error.
    void ReportBatchErrors(const QString& errors);
    void AddFilesToHost(const QStringList& paths);
    // From here on no later start's files are taken: they would reach no window.
    void StopTakingFiles();

    QStringList files;
    QStringList settingSpecs;
    bool showUI = true;
    QTimer clientTimer;
    std::unique_ptr<InstanceChannel> instanceSegment;
    IHostAdapter* hostAdapter = nullptr;
    IGeneralFilter* generalFilter = nullptr;
    QString serverName;
    int clientPid = 0;
    bool serverMode = false;
    std::shared_ptr<FilterWindow> mainWindow;
    // The batch's progress box, shown from the batch's start to the end of the run.
    std::unique_ptr<StandAloneProgressAbort> progressBox;

    int rejectedFiles_ = 0;
    int exitCode_ = 0;
    bool ending_ = false;
    // Once the run ends, asks every event loop to end until the main loop has: a local
    // loop started after the first request (a window still being built) ends too.
    QTimer endTimer_;
};
