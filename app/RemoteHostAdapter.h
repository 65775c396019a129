#pragma once
// The host of a plug-in run: the plug-in started the application with a channel id
// and its own process id and serves it the image. This build opens no message
// channel yet, so the adapter has no image to offer and never asks for the window;
// what it does is the watchdog of the run: once a second it checks that the
// plug-in's process still lives, and ends the run (exitApplication) when it is gone,
// so a server never outlives its plug-in.
#include <QString>
#include <QTimer>

#include "hostlink/IHostAdapter.h"
#include "render/ProgressAbortDelegate.h"

class RemoteHostAdapter : public IHostAdapter, public ProgressAbortDelegate
{
    Q_OBJECT

public:
    RemoteHostAdapter(const QString& channelId, int clientPid);
    ~RemoteHostAdapter() override;

    const QString& ChannelId() const { return channelId_; }
    int ClientPid() const { return clientPid_; }
    // The plug-in's process exists (it may belong to another user).
    static bool ProcessIsAlive(int pid);

    // IHostAdapter: a host without an image.
    int GetBytesPerChannel() override { return 1; }
    KLRect GetImageRect() override { return KLRect(); }
    bool HasMask() override { return false; }
    KLResult GetMaskImage(const KLRect& area, KLImageBuffer& dst) override;
    KLResult GetScaledInputImage(KLImageBuffer& dst, QSize size) override;
    KLResult PutOutputImage(const KLImageBuffer& src) override;
    void ConvertColor(int sourceSpace, const short in[4], int targetSpace, short out[4]) override;
    bool CanOutputToNewLayer() override { return false; }
    int GetCurrentImageID() override { return -1; }
    ParameterMap GetParameters(int imageID) override;
    bool IsSessionReused() override { return false; }
    KLResult PickColor(int& space, short colour[4]) override;
    // The plug-in supplies the single image; files are not taken.
    void AddFiles(QStringList files) override { (void)files; }

    // ProgressAbortDelegate: the plug-in's abort and progress.
    bool TestAbort() override { return aborted_; }
    void SetProgress(double fraction) override { (void)fraction; }
    void SetBatchProgress(double fraction) override { (void)fraction; }

public slots:
    void onOK() override;
    void onCancel() override;

private slots:
    void CheckClient();

private:
    QString channelId_;
    int clientPid_ = 0;
    bool aborted_ = false;
    QTimer watchdog_;
};
