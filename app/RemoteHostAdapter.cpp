#include "app/RemoteHostAdapter.h"

#include <cerrno>
#include <csignal>

#include "filter/ParameterMap.h"
#include "hostlink/LocalColorConversion.h"
#include "standalone/StandaloneHostAdapter.h"

RemoteHostAdapter::RemoteHostAdapter(const QString& channelId, int clientPid)
    : channelId_(channelId), clientPid_(clientPid)
{
    watchdog_.setInterval(1000);
    connect(&watchdog_, &QTimer::timeout, this, &RemoteHostAdapter::CheckClient);
    watchdog_.start();
}

RemoteHostAdapter::~RemoteHostAdapter() = default;

bool RemoteHostAdapter::ProcessIsAlive(int pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 only asks; EPERM means the process exists but is not ours.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void RemoteHostAdapter::CheckClient()
{
    if (!ProcessIsAlive(clientPid_)) {
        watchdog_.stop();
        emit exitApplication();
    }
}

KLResult RemoteHostAdapter::GetMaskImage(const KLRect& area, KLImageBuffer& dst)
{
    (void)area;
    (void)dst;
    return KLResult(KLResult::kError);
}

KLResult RemoteHostAdapter::GetScaledInputImage(KLImageBuffer& dst, QSize size)
{
    (void)dst;
    (void)size;
    return KLResult(KLResult::kError);
}

KLResult RemoteHostAdapter::PutOutputImage(const KLImageBuffer& src)
{
    (void)src;
    return KLResult(KLResult::kError);
}

void RemoteHostAdapter::ConvertColor(int sourceSpace, const short in[4], int targetSpace, short out[4])
{
    ConvertColorLocally(sourceSpace, in, targetSpace, out);
}

ParameterMap RemoteHostAdapter::GetParameters(int imageID)
{
    (void)imageID;
    return MakeDefaultParameterMap();
}

KLResult RemoteHostAdapter::PickColor(int& space, short colour[4])
{
    return PickColorWithDialog(space, colour);
}

void RemoteHostAdapter::onOK() {}

void RemoteHostAdapter::onCancel()
{
    aborted_ = true;
}
