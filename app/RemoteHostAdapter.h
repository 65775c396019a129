#pragma once
// The host of a plug-in run: the image editor that called the filter plug-in, reached
// over the plug-in's message channel. The plug-in started the application with a
// channel id and its own process id; this adapter opens the plug-in's channel,
// creates its own, and from then on answers every host question from the records the
// plug-in sent (host, image) or by a request over the channel (pixels, mask, colours,
// display correction). A 10 ms timer serves the plug-in's messages one per tick
// (100 ms once the window was asked for or a render began); a watchdog ends the run
// when the plug-in's process has gone quiet and died or the channel's objects are
// damaged, and a keep-alive deadline ends a run the plug-in left waiting for its next
// call. A run that ends so removes the channel's objects at once, the dead plug-in's
// among them.
//
// Everything runs on the GUI thread except ConvertColor, which render tasks reach
// through the process-wide colour hook; its exchanges take turns under a mutex.
#include <QMap>
#include <QMutex>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "filter/ParameterMap.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/ImagePyramid.h"
#include "imaging/KLImageBuffer.h"
#include "ipc/InterProcess.h"
#include "ipc/Proxy.h"
#include "render/ProgressAbortDelegate.h"

class RemoteHostAdapter : public IHostAdapter, public ClientProxy, public ProgressAbortDelegate
{
    Q_OBJECT

public:
    // What message 2 told about the host.
    struct HostRecord
    {
        std::uint8_t flags[10] = {}; // message bytes 4..13
        std::uint16_t background[4] = {};
        std::uint16_t foreground[4] = {};
    };
    // What message 3 told about one image.
    struct ImageRecord
    {
        int imageID = 0;
        std::uint8_t bytesPerChannel = 0;
        bool hasMask = false;
        std::uint8_t hasSelection = 0;
        QString documentName;
        KLRect imageRect;
        KLRect wholeImageRect;
        KLRect filterRect;
        std::uint8_t colourSpace = 0;
        std::uint8_t colourChannels = 0;
        std::uint8_t hasAlpha = 0;
    };

    // Opens the plug-in's channel (it must exist: the plug-in makes it before it starts
    // the application), creates this process's channel and the output and display
    // blocks; the message library's exceptions pass out when any of that fails.
    RemoteHostAdapter(const QString& channelId, std::uint32_t clientPid);
    ~RemoteHostAdapter() override;

    const QString& ChannelId() const { return channelID; }
    std::uint32_t ClientPid() const { return clientPID; }

    // Geometry and format of the current image (from its record).
    int GetBytesPerChannel() override;
    KLRect GetWholeImageRect() override;
    QString GetDocumentName() override;
    KLRect GetImageRect() override;
    KLRect GetFilterRect() override;
    bool HasMask() override;
    PixelLayout GetImageFormat(std::shared_ptr<KLImageBuffer> buffer) override;

    // Pixels, fetched from the plug-in on first need and kept.
    KLResult GetMaskImage(const KLRect& area, KLImageBuffer& dst) override;
    KLResult GetInputImage(KLImageBuffer& dst) override;
    KLResult GetPyramidImage(Image<unsigned char>& dst, QSize size, bool usePyramid) override;
    KLResult GetScaledInputImage(KLImageBuffer& dst, QSize size) override;
    KLResult GetScaledMaskImage(KLImageBuffer& dst, QSize size) override;
    std::shared_ptr<KLImageBuffer> GetMaskBuffer() override;

    // Output and colours.
    KLResult PutOutputImage(const KLImageBuffer& src) override;
    void ConvertColor(int sourceSpace, const short in[4], int targetSpace, short out[4]) override;
    KLResult PickColor(int& space, short colour[4]) override;
    void GetForegroundColor(int& space, short colour[4]) override;
    void GetBackgroundColor(int& space, short colour[4]) override;
    bool CanOutputToNewLayer() override;
    bool UsesLayerTransparency() override;
    void ColorCorrectForDisplay(Image<unsigned char>& pixels, QPoint position, unsigned char* destination) override;

    // The image list.
    bool HasMultipleImages() override;
    int GetImageCount() override;
    int GetCurrentImageID() override;
    bool SetCurrentImage(int imageID, bool prepare) override;
    void SetParameters(int imageID, const ParameterMap& parameters) override;
    ParameterMap GetParameters(int imageID) override;
    QString GetImageName(int imageID) override;
    int GetImageOption(int imageID) override;
    bool IsStandalone() override;
    bool HasRecordedParameters() override;
    void CreateOutputImage(QSize size) override { (void)size; }
    bool HasSelection() override;
    std::shared_ptr<KLImageBuffer> LoadImage(int imageID, PixelLayout& layout) override;
    QList<int> GetImageIDs() override;
    void RemoveImages(QList<int> imageIDs) override;
    void AddFiles(QStringList files) override { (void)files; }
    bool IsSessionReused() override { return sessionReused; }

    // The render loop's abort test and progress.
    bool TestAbort() override;
    void SetProgress(double fraction) override;
    void SetBatchProgress(double fraction) override { (void)fraction; }

    // The parameter block, both ways.
    static ParameterMap readParameterMap(const std::vector<std::uint8_t>& block);
    static std::vector<std::uint8_t> writeParameterMap(const ParameterMap& map);
    // The current image's parameters with the new-layer preference under 'NLnl'.
    ParameterMap outgoingParameterMap();

    // Posts a progress record without waiting (dropped when the queue is full).
    void postProgress(const msgProgress* message);

    // For tests and tools.
    ImagePyramid& Pyramid() { return pyramid; }
    bool AbortRequested() const { return abortRequested; }
    bool InputFetchFailed() const { return inputFetchFailed; }
    std::shared_ptr<KLImageBuffer> InputBuffer() const { return inputBuffer; }
    const IPCMemoryBuffer& OutBuffer() const { return *outBuffer; }
    std::optional<std::int64_t> QuitDeadline() const { return quitDeadline; }
    int PollInterval() const { return pollTimer.interval(); }
    // The clock of the pump (monotonic milliseconds); tests put their own in.
    void SetClock(std::function<std::int64_t()> clock);
    // Removes every name of both channels and the three blocks (a process about to
    // end without its destructors).
    void RemoveAllNames();
    // The watchdog has ended the run (the plug-in died, or the channel is damaged).
    bool RunEnded() const { return watchdogFired; }

public slots:
    void onOK() override;
    void onCancel() override;
    void onFinishedRendering(int ImageID, int result) override;
    virtual void BuildImagePyramid();
    virtual void DestroyImagePyramid();
    void PyramidCompleted();
    // One tick of the message pump.
    void processClientMessage();

private slots:
    void requestCancel();

protected:
    // Ends the process at once (keep-alive deadline); tests record it instead.
    virtual void ExitProcess(int code);
    // The watchdog's box.
    virtual void ShowWatchdogMessage();

private:
    void registerHandlers();
    void handleHostInfo(msgBase* message);
    void handleImageInfo(msgBase* message);
    void handleShowUI(msgBase* message);
    void handleHideUI(msgBase* message);
    void handleActivateWindow(msgBase* message);
    void handleSetParameters(msgBase* message);
    void handleGetParameters(msgBase* message);
    void handleGetParametersSize(msgBase* message);
    void handleWriteOutputPixelsDone(msgBase* message);
    void handleSessionReattached(msgBase* message);
    void handleRender(msgBase* message);
    void handleExitApplication(msgBase* message);
    void handleKeepServerAlive(msgBase* message);
    void handleGetNewLayerParameters(msgBase* message);
    void handleAbort(msgBase* message);
    void prepareReattachedImages();

    const ImageRecord* currentRecord() const;
    KLResult fetchInput(KLImageBuffer& dst, int scale);
    void fetchMask();
    KLResult ensureInputBuffer();
    KLResult ensure8BitInput();
    std::int64_t now() const;
    // Serves plug-in requests while it waits; exceptions of a handler are reported and
    // the message dropped. Damaged channel objects end the run.
    bool serveOne(int timeoutMs);
    // Waits, serving the plug-in, until it has acknowledged the last output
    // rectangle: done, cancelled or failed as the plug-in's write was, an error when
    // no acknowledgement comes (10 s, the plug-in gone, the channel damaged).
    KLResult waitForOutputAcknowledged();
    // No plug-in is left to serve: the run stops, its objects go, the box shows and
    // the event loop ends.
    void endRunWithoutPlugin();

    QMap<int, ImageRecord> images;
    QMap<int, ParameterMap> parameterMaps;
    QMap<int, int> imageOptions;
    int currentImageID = -1;
    std::unique_ptr<HostRecord> hostRecord;
    QTimer pollTimer;
    std::int64_t idleSince = 0;
    QString channelID;
    std::uint32_t clientPID = 0;
    std::unique_ptr<IPCMemoryBuffer> outBuffer;
    std::unique_ptr<IPCMemoryBuffer> ccOutBuffer;
    std::unique_ptr<IPCMemoryBuffer> ccInBuffer;
    std::shared_ptr<KLImageBuffer> maskBuffer;
    std::shared_ptr<KLImageBuffer> inputBuffer;
    std::shared_ptr<KLImageBuffer> input8Buffer;
    ImagePyramid pyramid;
    QMutex colourMutex;
    std::optional<std::int64_t> quitDeadline;
    bool abortRequested = false;
    bool inputFetchFailed = false;
    KLResult inputFetchResult;
    bool inputFolded = false; // the mask was folded into the kept input's alpha
    bool sessionReused = false;
    bool outputPending = false;
    std::int32_t lastOutputStatus = 0; // the host's status of the last acknowledged write
    bool watchdogFired = false;
    std::function<std::int64_t()> clock_;
};
