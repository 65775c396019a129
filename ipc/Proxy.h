#pragma once
// Each end of the plug-in channel owns a proxy joining two channels, each a pair of
// message queues (requests, responses): its own channel, named with its own process
// id, where it posts its requests and reads their replies; and the peer's channel,
// where it reads the peer's requests and answers them. Requests are dispatched to
// handlers by selector. Three ways to send: post (sendMessage), post and wait for the
// reply (sendRequest), and a post that gives up at once (postWithoutWaiting).
//
// Once a post fails, the peer is found dead, or a reply of the wrong kind arrives, the
// proxy is broken for good: every later send throws at once. Serving the peer's
// requests goes on regardless. Damaged channel objects (ChannelDamagedException)
// break it too, whichever operation finds them.
//
// A proxy that creates its channel first removes the channel objects of this user's
// ended processes, and from then on a termination signal (SIGTERM, SIGINT, SIGHUP,
// SIGQUIT) removes this process's objects (OwnedSharedObjects). A peer found dead has
// its objects removed at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "ipc/InterProcess.h"
#include "ipc/Messages.h"

class ProxyQueue
{
public:
    ProxyQueue(const std::string& name, bool create);
    MessageQueue& queue() { return *queue_; }

private:
    std::shared_ptr<MessageQueue> queue_;
};

class ProxyChannel
{
public:
    ProxyChannel(const std::string& requestName, const std::string& responseName, bool create);

    bool tryReceiveRequest(void* buffer, std::size_t length);
    bool receiveRequest(void* buffer, std::size_t length, int timeoutMs);
    bool postRequest(const void* data, std::size_t length, int timeoutMs);
    bool receiveResponse(void* buffer, std::size_t length, int timeoutMs);
    bool postResponse(const void* data, std::size_t length, int timeoutMs);
    // Who removes the channel's names when it goes (see InterProcess.h).
    void setOwner(bool owner);
    bool owner() const { return owner_; }
    void removeNames()
    {
        request_->queue().removeNames();
        response_->queue().removeNames();
    }
    const std::string& requestName() const { return requestName_; }
    const std::string& responseName() const { return responseName_; }
    MessageQueue& requestQueue() { return request_->queue(); }
    MessageQueue& responseQueue() { return response_->queue(); }

private:
    bool owner_;
    std::string requestName_, responseName_;
    std::shared_ptr<ProxyQueue> request_, response_;
};

// Time limits of the protocol, in milliseconds.
struct ProxyTimeouts
{
    int post = 10000;          // a full request queue
    int response = 10000;      // a full response queue of the peer
    int notResponding = 60000; // a living peer that has not answered yet: one line each time
    int livenessSlice = 1000;  // reply waits test the peer's life this often
};

class ProxyBase
{
public:
    using Handler = std::function<void(msgBase*)>;

    ProxyBase();
    virtual ~ProxyBase();
    ProxyBase(const ProxyBase&) = delete;
    ProxyBase& operator=(const ProxyBase&) = delete;

    void registerHandler(int selector, Handler handler);
    // Throws std::runtime_error "Unknown selector in handleRequest." for a selector
    // without a handler.
    void handleRequest(msgBase* message);
    // Serves at most one request of the peer; false when none came within timeoutMs.
    bool processRequests(int timeoutMs);
    // Answers the peer; throws std::runtime_error "Unable to send response".
    bool sendResponse(const void* data, std::size_t length);
    // The peer's process lives (a peer id of 0 always counts as living).
    virtual bool isRemoteProcessRunning();
    // The peer's channel still has its names (false once the peer has removed them).
    bool remoteChannelPresent() const;
    // Looks at every object of both channels; throws ChannelDamagedException (and
    // breaks the proxy) when one no longer holds what it must.
    void checkChannels();
    static std::uint32_t getProcessId();
    std::string requestQueueName(std::uint32_t pid) const;
    std::string responseQueueName(std::uint32_t pid) const;

    template <typename T>
    void sendMessage(const T* message)
    {
        static_assert(sizeof(T) <= kMessageSlotSize);
        post(message, sizeof(T));
    }

    template <typename Q, typename R>
    std::shared_ptr<R> sendRequest(const Q* request)
    {
        static_assert(sizeof(R) <= kMessageSlotSize && sizeof(Q) <= kMessageSlotSize);
        if (broken_)
            throw std::runtime_error("Coms are broken");
        std::lock_guard<std::mutex> guard(proxyLock_);
        std::uint8_t reply[kMessageSlotSize];
        exchange(request, sizeof(Q), reply);
        auto record = std::make_shared<R>();
        if (SelectorOf(reply) != record->selector)
            fail("Unexpected selector received.");
        std::memcpy(static_cast<void*>(record.get()), reply, sizeof(R));
        return record;
    }

    // A post that never waits: dropped when the queue is full. Throws "Coms are
    // broken" on a broken proxy.
    void postWithoutWaiting(const void* data, std::size_t length);

    bool isBroken() const { return broken_; }
    const std::string& channelId() const { return channelId_; }
    std::uint32_t remoteProcessId() const { return remotePid_; }
    ProxyChannel* ownChannel() const { return ownChannel_.get(); }
    ProxyChannel* remoteChannel() const { return remoteChannel_.get(); }
    void setTimeouts(const ProxyTimeouts& timeouts) { timeouts_ = timeouts; }

    // The channel named with this process's id (or the one given), made here; the
    // peer's channel, opened (it must exist).
    void createOwnChannel();
    void createOwnChannel(std::uint32_t pid);
    void openRemoteChannel(std::uint32_t pid);
    // The channel named with this process's id, made earlier and handed over to the
    // peer (a re-attach): opened, not made; it must exist.
    void openOwnChannel();

protected:
    void setRemoteProcess(std::uint32_t pid);
    void setChannelId(const std::string& id) { channelId_ = id; }
    [[noreturn]] void fail(const char* text);
    // Breaks the proxy and passes the exception on.
    [[noreturn]] void damaged(const ChannelDamagedException& e);

private:
    void post(const void* message, std::size_t length);
    // Runs a step on the channel; damaged objects break the proxy on the way out.
    template <typename Step>
    auto guarded(Step step) -> decltype(step())
    {
        try {
            return step();
        } catch (const ChannelDamagedException& e) {
            damaged(e);
        }
    }
    // Posts a request and waits for the next record of the own response queue.
    void exchange(const void* request, std::size_t length, std::uint8_t* reply);
    void closePidFd();

    std::uint32_t remotePid_ = 0;
    int pidFd_ = -1;
    std::string channelId_;
    std::shared_ptr<ProxyChannel> ownChannel_;
    std::shared_ptr<ProxyChannel> remoteChannel_;
    std::map<int, Handler> handlers_;
    std::mutex proxyLock_;
    std::mutex pidLock_;
    std::atomic<bool> broken_{false};
    bool peerObjectsRemoved_ = false;
    ProxyTimeouts timeouts_;
};

// The application's proxy: opens the plug-in's channel, creates its own, answers
// pings.
class ClientProxy : public ProxyBase
{
public:
    ClientProxy(const std::string& channelId, std::uint32_t clientPid);
    ~ClientProxy() override;

    void onPing(msgBase* message);
};
