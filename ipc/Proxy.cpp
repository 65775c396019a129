/*
 * Lets two processes send each other requests over two channels, each made of a request queue and
 * a response queue. A side posts requests to its own channel and waits there for answers; it takes
 * the peer's requests from the remote channel and puts its answers there. processRequests reads
 * one request and handleRequest passes it to the handler registered for its selector, which can
 * reply through sendResponse. exchange sends a request and waits for the reply as long as the peer
 * and its channel last. Once a failure has set broken_, post and postWithoutWaiting throw.
 */
#include "ipc/Proxy.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/SharedMemory.h"

// ---------------------------------------------------------------------------
// ProxyQueue, ProxyChannel

ProxyQueue::ProxyQueue(const std::string& name, bool create)
{
    // Only the creating end gives the sizes; the other end passes just the name of a queue that
    // must already be there.
    if (create)
        queue_ = std::make_shared<MessageQueue>(kIpcCreate, name, kQueueSlots, kMessageSlotSize);
    else
        queue_ = std::make_shared<MessageQueue>(kIpcOpen, name);
}

ProxyChannel::ProxyChannel(const std::string& requestName, const std::string& responseName, bool create)
    : owner_(create), requestName_(requestName), responseName_(responseName)
{
    request_ = std::make_shared<ProxyQueue>(requestName, create);
    response_ = std::make_shared<ProxyQueue>(responseName, create);
}

bool ProxyChannel::tryReceiveRequest(void* buffer, std::size_t length)
{
    return request_->queue().tryReceive(buffer, length);
}

bool ProxyChannel::receiveRequest(void* buffer, std::size_t length, int timeoutMs)
{
    return request_->queue().timedReceive(buffer, length, timeoutMs);
}

bool ProxyChannel::postRequest(const void* data, std::size_t length, int timeoutMs)
{
    return request_->queue().send(data, length, timeoutMs);
}

bool ProxyChannel::receiveResponse(void* buffer, std::size_t length, int timeoutMs)
{
    return response_->queue().timedReceive(buffer, length, timeoutMs);
}

bool ProxyChannel::postResponse(const void* data, std::size_t length, int timeoutMs)
{
    return response_->queue().send(data, length, timeoutMs);
}

void ProxyChannel::setOwner(bool owner)
{
    // The queues are told as well, so that the channel and both its queues agree on who owns them.
    owner_ = owner;
    request_->queue().setOwner(owner);
    response_->queue().setOwner(owner);
}

// ---------------------------------------------------------------------------
// ProxyBase

ProxyBase::ProxyBase() = default;

ProxyBase::~ProxyBase()
{
    closePidFd();
}

void ProxyBase::closePidFd()
{
    if (pidFd_ >= 0)
        close(pidFd_);
    // -1 makes a second close do nothing and tells isRemoteProcessRunning to open a new
    // descriptor.
    pidFd_ = -1;
}

std::uint32_t ProxyBase::getProcessId()
{
    return static_cast<std::uint32_t>(getpid());
}

std::string ProxyBase::requestQueueName(std::uint32_t pid) const
{
    // Id and pid are joined with no separator: id 42 and pid 1234 give klipcreq421234. Both ends
    // must build the same text, so channelId_ has to be set before a channel is made or opened.
    return "klipcreq" + channelId_ + std::to_string(pid);
}

std::string ProxyBase::responseQueueName(std::uint32_t pid) const
{
    return "klipcrsp" + channelId_ + std::to_string(pid);
}

void ProxyBase::createOwnChannel()
{
    createOwnChannel(getProcessId());
}

void ProxyBase::createOwnChannel(std::uint32_t pid)
{
    // The cleanup comes before the creation, so what ended processes left behind is dealt with
    // before new names are made.
    OwnedSharedObjects::InstallSignalCleanup();
    OwnedSharedObjects::RemoveObjectsOfEndedProcesses();
    ownChannel_ = std::make_shared<ProxyChannel>(requestQueueName(pid), responseQueueName(pid), true);
}

void ProxyBase::openOwnChannel()
{
    const std::uint32_t pid = getProcessId();
    ownChannel_ = std::make_shared<ProxyChannel>(requestQueueName(pid), responseQueueName(pid), false);
}

void ProxyBase::openRemoteChannel(std::uint32_t pid)
{
    remoteChannel_ = std::make_shared<ProxyChannel>(requestQueueName(pid), responseQueueName(pid), false);
}

void ProxyBase::setRemoteProcess(std::uint32_t pid)
{
    std::lock_guard<std::mutex> guard(pidLock_);
    // The old descriptor would go on answering for the former peer. If the open below fails,
    // pidFd_ stays negative and the next liveness check tries again.
    closePidFd();
    remotePid_ = pid;
    if (pid != 0)
        pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

bool ProxyBase::isRemoteProcessRunning()
{
    std::lock_guard<std::mutex> guard(pidLock_);
    // With no peer known yet there is nothing to declare dead.
    if (remotePid_ == 0)
        return true;
    bool running = true;
    // When pidFd_ is still negative after this, the system call has only just failed, so the errno
    // tests below are about it; put no other call in between.
    if (pidFd_ < 0)
        pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(remotePid_), 0));
    if (pidFd_ >= 0) {
        // The descriptor becomes readable when the process has ended; it names that
        // one process, never a later one that got the same id.
        pollfd p{pidFd_, POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        running = !(ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)));
    } else if (errno == ESRCH) {
        running = false;
    } else {
        // No process descriptors here: ask by signal 0 (EPERM: it lives, not ours).
        running = ::kill(static_cast<pid_t>(remotePid_), 0) == 0 || errno == EPERM;
    }
    if (!running && !peerObjectsRemoved_) {
        // Nobody else gives back what the dead peer made.
        peerObjectsRemoved_ = true;
        OwnedSharedObjects::RemoveObjectsOf(static_cast<pid_t>(remotePid_));
    }
    return running;
}

void ProxyBase::registerHandler(int selector, Handler handler)
{
    // Replaces an earlier handler for the same selector. A handler must not replace itself while
    // it runs, as handleRequest calls the stored object.
    handlers_[selector] = std::move(handler);
}

void ProxyBase::handleRequest(msgBase* message)
{
    const auto it = handlers_.find(message->selector);
    if (it == handlers_.end())
        throw std::runtime_error("Unknown selector in handleRequest.");
    it->second(message);
}

bool ProxyBase::processRequests(int timeoutMs)
{
    if (!remoteChannel_)
        return false;
    alignas(8) std::uint8_t buffer[kMessageSlotSize];
    // The attempt without waiting comes first, so a timeout of 0 or less is a pure poll. At most
    // one request is taken per call.
    const bool got = guarded([&] {
        return remoteChannel_->tryReceiveRequest(buffer, sizeof buffer) ||
               (timeoutMs >= 1 && remoteChannel_->receiveRequest(buffer, sizeof buffer, timeoutMs));
    });
    if (!got)
        return false;
    // The record lives in this call's stack buffer, so a handler must copy what it wants to keep.
    handleRequest(reinterpret_cast<msgBase*>(buffer));
    return true;
}

bool ProxyBase::sendResponse(const void* data, std::size_t length)
{
    // The answer goes to the remote channel because the peer, in its own exchange, listens on the
    // channel it owns.
    if (!guarded([&] { return remoteChannel_ && remoteChannel_->postResponse(data, length, timeouts_.response); }))
        throw std::runtime_error("Unable to send response");
    return true;
}

void ProxyBase::fail(const char* text)
{
    // Set before the throw, so a caller that swallows the exception still cannot post again.
    broken_ = true;
    IpcDebugMessage(text);
    throw std::runtime_error(text);
}

void ProxyBase::damaged(const ChannelDamagedException& e)
{
    broken_ = true;
    IpcDebugMessage(e.what());
    // Throws the exception it was given, so callers can tell damage from what fail throws.
    throw e;
}

void ProxyBase::checkChannels()
{
    guarded([&] {
        for (ProxyChannel* channel : {ownChannel_.get(), remoteChannel_.get()}) {
            if (channel) {
                channel->requestQueue().verify();
                channel->responseQueue().verify();
            }
        }
    });
}

void ProxyBase::post(const void* message, std::size_t length)
{
    if (broken_)
        throw std::runtime_error("Coms are broken in sendMessage.");
    // Waits up to timeouts_.post for a free slot and reads no answer; giving up marks the
    // connection as broken.
    if (!guarded([&] { return ownChannel_ && ownChannel_->postRequest(message, length, timeouts_.post); }))
        fail("Unable to send message on outgoing channel.");
}

void ProxyBase::postWithoutWaiting(const void* data, std::size_t length)
{
    if (broken_)
        throw std::runtime_error("Coms are broken");
    // Timeout 0 and an ignored result: when the queue is full the message is dropped and the
    // connection stays usable. Suited only to messages that may be lost.
    guarded([&] { return ownChannel_ && ownChannel_->postRequest(data, length, 0); });
}

void ProxyBase::exchange(const void* request, std::size_t length, std::uint8_t* reply)
{
    if (!guarded([&] { return ownChannel_ && ownChannel_->postRequest(request, length, timeouts_.post); }))
        fail("Unable to post message on outgoing channel.");
    std::uint32_t quietSince = IpcTickCount();
    for (;;) {
        // Short slices let the liveness checks below run between waits. reply needs room for
        // kMessageSlotSize bytes, and the next record in the response queue is taken as the answer
        // with no look at its selector.
        if (guarded([&] { return ownChannel_->receiveResponse(reply, kMessageSlotSize, timeouts_.livenessSlice); }))
            return;
        if (!isRemoteProcessRunning() || !remoteChannelPresent())
            fail("The remote process is not running.");
        // The peer may wait on its end of the channel as long as we wait on ours.
        checkChannels();
        // This only logs, and the wait goes on. With a limit of 5000, say, a line appears about
        // every 5000 ticks, because the clock is restarted.
        if (IpcTicksSince(quietSince) >= std::uint32_t(timeouts_.notResponding)) {
            IpcDebugMessage("The remote process is running but is not responding.");
            quietSince = IpcTickCount();
        }
    }
}

bool ProxyBase::remoteChannelPresent() const
{
    // A peer removes its channel's names when its session ends (a cancelled start, an
    // exit): a request it has not answered by then is never answered.
    if (!remoteChannel_)
        return true;
    return SharedObjectNamed(SharedObjectName('s', remoteChannel_->requestName()));
}

// ---------------------------------------------------------------------------
// ClientProxy

ClientProxy::ClientProxy(const std::string& channelId, std::uint32_t clientPid)
{
    setRemoteProcess(clientPid);
    // Must come before the next two calls, which build queue names from the id. The peer's channel
    // is opened under the peer's pid and this side's is created under its own, which keeps the two
    // apart.
    setChannelId(channelId);
    openRemoteChannel(clientPid);
    createOwnChannel();
    registerHandler(kMsgPing, [this](msgBase* message) { onPing(message); });
}

ClientProxy::~ClientProxy() = default;

void ClientProxy::onPing(msgBase*)
{
    // The selector is the whole answer; its arrival ends the peer's wait.
    const msgPingResponse reply;
    sendResponse(&reply, sizeof reply);
}
