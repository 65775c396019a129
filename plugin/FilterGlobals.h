#pragma once
// The plug-in's end of the channel: ServerProxy finds, starts or re-attaches to the
// application and serves it from a message loop or the host's modal wait dialog;
// FilterGlobals is one filter run's state, with the messages the selectors send, the
// handlers of the application's requests and the parameter exchanges.
#include <memory>
#include <string>

#include "ipc/InterProcess.h"
#include "ipc/Proxy.h"
#include "plugin/PluginState.h"

// Where the application is: "Korvelline Velostra 4.lnk" beside the library, else
// the "ServerPath" value of HKLM\Software\Korvelline\Velostra 4 (64-bit view) in the
// registry store ($VELOSTRA_REGISTRY_ROOT, by default ~/.config/Korvelline/registry).
// Empty when neither is there.
std::string FindServerPath();
// The folder of the loaded plug-in library.
std::string PluginFolder();

class ServerProxy : public ProxyBase
{
public:
    ServerProxy();
    ~ServerProxy() override;

    void connect();
    bool reconnect(const std::string& channelId, std::int32_t applicationPid);
    void ping();
    void launchServer();
    virtual void runMessageLoop();
    // One request read with a 250 ms wait and handled.
    bool serveOneRequest();
    // The host's modal wait dialog until OK, Cancel or the application's death.
    virtual intptr_t runModalDialog(intptr_t owner);
    virtual void endModalDialog();
    bool isRemoteProcessRunning() override;

    bool connected() const { return connected_; }
    // After the application died: removes the names of its channel, of the blocks it
    // made under this run's channel id and of a channel handed over to it, which
    // nobody else will.
    void removeDeadApplicationNames();
    std::int32_t applicationPid() const { return std::int32_t(remoteProcessId()); }

    bool loop = false;

    // Tests: the application's process, for the liveness checks.
    void setRemoteProcessForTest(std::uint32_t pid) { setRemoteProcess(pid); }

protected:
    bool connected_ = false;
};

class FilterGlobals : public ServerProxy
{
public:
    FilterGlobals();
    ~FilterGlobals() override;

    void runMessageLoop() override { ServerProxy::runMessageLoop(); }
    virtual intptr_t GetHostWindow() { return HostWindowHandle(); }

    void sendHostInfo();
    void sendImageInfo(const KLRect& imageRect, const KLRect& wholeRect);
    void sendShowUI();
    void sendSessionReattached();
    void sendRender();
    void sendExitApplication();
    void sendKeepServerAlive();
    void sendActivateWindow();

    // The application's answer (msgSetParametersResponse); kParametersWithoutFilm
    // for an empty dictionary, which is not sent.
    std::int32_t SetParams(const PluginParameterDictionary& dictionary);
    // Throws std::runtime_error when the application refuses twice.
    PluginParameterDictionary GetParams();
    void GetNewLayerParams(bool& flag1, bool& flag2, std::string& title, std::string& identifier,
                           std::uint8_t name[130]);

    void handleOK(msgBase* m);
    void handleCancel(msgBase* m);
    void handleFinishedRendering(msgBase* m);
    void handleReadScaledInputPixels(msgBase* m);
    void handleReadScaledMaskPixels(msgBase* m);
    void handleWriteOutputPixels(msgBase* m);
    void handlePickColor(msgBase* m);
    void handleConvertColor(msgBase* m);
    void handleColorCorrect(msgBase* m);
    void handleProgress(msgBase* m);

    std::unique_ptr<KLImageBuffer> maskBuffer;
    std::uint8_t maskFromTransparency = 0;
    std::uint8_t newLayerRequested = 0;
    std::uint8_t reattachMode = 0;
    std::uint8_t dialogAccepted = 0;
    std::uint8_t suppressFinalRendering = 0;
    // The run spoke to the application, which has not been told to go yet.
    bool exitPending = false;

private:
    // Binds a buffer to the name of a request; false when it cannot be opened.
    static bool Bind(IPCMemoryBuffer& buffer, const char (&name)[kNameFieldSize], bool reopen);

    IPCMemoryBuffer inputBuffer_, outputBuffer_, maskTileBuffer_, ccSourceBuffer_, ccResultBuffer_;
    PIDisplaySurface surface_{};
    std::vector<std::uint8_t> surfaceBits_;
};
