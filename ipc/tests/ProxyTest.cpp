/*
 * Drives whole proxies against each other, mostly with a forked child as the plug-in and this
 * process as the application. Pipes set the order between the two: the child makes its channel and
 * reports it, and only then can the client open it. The tests follow requests and replies through
 * both channels, then break the connection by a wrong reply, a death, a full queue or damaged
 * memory, and check the error texts and which shared objects remain.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ipc/Proxy.h"
#include "platform/tests/ChildPipe.h"

namespace {

// The plug-in's end as the tests play it.
class PeerProxy : public ProxyBase
{
public:
    // Only the channel id is set here; a test makes or opens channels itself and can so choose the
    // order.
    explicit PeerProxy(const std::string& id) { setChannelId(id); }
    using ProxyBase::setRemoteProcess;
};

// Joins the test's number to the last digits of the process id: test 1 in process 123456 gets
// "400123456". Tests and simultaneous runs thus use different channels.
std::string ChannelId(int n)
{
    return std::to_string(4000 + n) + std::to_string(getpid() % 100000);
}

bool Exists(const std::string& key)
{
    struct stat info{};
    return stat(("/dev/shm" + SharedObjectName('s', key)).c_str(), &info) == 0;
}

// Short limits keep the failing paths fast: a peer's death is looked for every 20 ms and a full
// queue is given up after 200 ms.
ProxyTimeouts Quick()
{
    ProxyTimeouts t;
    t.livenessSlice = 20;
    t.post = 200;
    t.response = 200;
    return t;
}

// The body's own objects are destroyed when it returns, so a proxy in it still cleans up. _exit
// then ends the child without running the exit handlers and static destructors copied from the
// test process. An exception becomes code 2.
template <typename Body>
pid_t Child(Body body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            code = 2;
        }
        _exit(code);
    }
    return pid;
}

// A child ended by a signal gives -1, which no exit code can equal.
int Reap(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <typename F>
std::string ErrorOf(F f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(Proxy, PingRequestsAndAWrongReplyBetweenTwoProcesses)
{
    const std::string id = ChannelId(1);
    Pipe ready, done;
    const std::uint32_t app = ProxyBase::getProcessId();
    const pid_t plugin = Child([&] {
        PeerProxy peer(id);
        peer.createOwnChannel();
        ready.Put('r');
        const msgPing ping;
        // The reply also tells the child that the application's channel exists, since the client
        // makes it before it can serve. Opening the remote channel any earlier could fail.
        peer.sendRequest<msgPing, msgPingResponse>(&ping);
        peer.openRemoteChannel(app);
        peer.setRemoteProcess(app);
        peer.registerHandler(kMsgConvertColor, [&](msgBase* m) {
            // Answers with a changed copy of the request, so the untouched fields show that the
            // whole record travels both ways.
            msgConvertColor reply = *reinterpret_cast<msgConvertColor*>(m);
            reply.colour[0] = std::uint16_t(reply.colour[0] + 1);
            peer.sendResponse(&reply, sizeof reply);
        });
        // Replies with a record of another kind, which the client must refuse by its selector.
        peer.registerHandler(kMsgColorCorrect, [&](msgBase*) {
            const msgPingResponse wrong;
            peer.sendResponse(&wrong, sizeof wrong);
        });
        // Counts requests served, not calls: a call that times out adds nothing, so the child
        // stays until both have been answered.
        for (int served = 0; served < 2;)
            served += peer.processRequests(1000) ? 1 : 0;
        done.Get();
        // Code 3 would mean that sending the wrong reply broke this end too; only the receiver's
        // proxy may break.
        return peer.isBroken() ? 3 : 0;
    });
    ASSERT_EQ(ready.Get(), 'r');
    {
        ClientProxy client(id, std::uint32_t(plugin));
        client.setTimeouts(Quick());
        // The plug-in's ping waits until this end serves it.
        bool served = false;
        for (int i = 0; i < 100 && !served; ++i)
            served = client.processRequests(100);
        ASSERT_TRUE(served);

        msgConvertColor request;
        request.colour[0] = 41;
        request.targetSpace = 3;
        const auto reply = client.sendRequest<msgConvertColor, msgConvertColor>(&request);
        EXPECT_EQ(reply->colour[0], 42);
        EXPECT_EQ(reply->targetSpace, 3);
        EXPECT_FALSE(client.isBroken());

        const msgColorCorrect correct;
        EXPECT_EQ(ErrorOf([&] { client.sendRequest<msgColorCorrect, msgColorCorrectResponse>(&correct); }),
                  "Unexpected selector received.");
        EXPECT_TRUE(client.isBroken());
        EXPECT_EQ(ErrorOf([&] { client.sendRequest<msgConvertColor, msgConvertColor>(&request); }),
                  "Coms are broken");
        // Breaking the proxy stops its sends but leaves its channel standing; the names go when
        // the proxy is destroyed at the end of this block.
        EXPECT_TRUE(Exists(client.requestQueueName(app)));
        done.Put('d');
        EXPECT_EQ(Reap(plugin), 0);
    }
    // The application's own channel went with its proxy.
    PeerProxy names(id);
    EXPECT_FALSE(Exists(names.requestQueueName(app)));
    EXPECT_FALSE(Exists(names.responseQueueName(app)));
}

TEST(Proxy, ADeadPeerBreaksTheProxyAndEverySendAfter)
{
    const std::string id = ChannelId(2);
    Pipe ready, die;
    const pid_t plugin = Child([&] {
        PeerProxy peer(id);
        peer.createOwnChannel();
        ready.Put('r');
        die.Get();
        return 0;
    });
    ASSERT_EQ(ready.Get(), 'r');
    ClientProxy client(id, std::uint32_t(plugin));
    client.setTimeouts(Quick());
    EXPECT_TRUE(client.isRemoteProcessRunning());
    // The child may end before or after the request is posted. In either case no reply comes, and
    // the wait finds the death at one of its regular looks.
    die.Put('x');
    const msgConvertColor request;
    EXPECT_EQ(ErrorOf([&] { client.sendRequest<msgConvertColor, msgConvertColor>(&request); }),
              "The remote process is not running.");
    EXPECT_TRUE(client.isBroken());
    // The child has not been reaped yet, so its id may still be in the process table; an ended
    // process has to count as not running all the same.
    EXPECT_FALSE(client.isRemoteProcessRunning());
    const msgOK ok;
    EXPECT_EQ(ErrorOf([&] { client.sendMessage(&ok); }), "Coms are broken in sendMessage.");
    EXPECT_EQ(ErrorOf([&] { client.sendRequest<msgConvertColor, msgConvertColor>(&request); }), "Coms are broken");
    const msgProgress progress;
    EXPECT_EQ(ErrorOf([&] { client.postWithoutWaiting(&progress, sizeof progress); }), "Coms are broken");
    EXPECT_EQ(Reap(plugin), 0);
}

TEST(Proxy, HandlersFullQueuesAndUnknownSelectors)
{
    const std::string id = ChannelId(3);
    // Both ends in this process: the peer's channel is named with a made-up id.
    PeerProxy peer(id);
    peer.createOwnChannel();
    // Linux process ids stay at or below 4194304, so this number cannot belong to a real process.
    const std::uint32_t fakePeer = ProxyBase::getProcessId() + 7000000u;
    PeerProxy fake(id);
    // Made directly as a channel, without a proxy, so the test can place requests in it and the
    // server can open it like a peer's.
    ProxyChannel peerChannel(fake.requestQueueName(fakePeer), fake.responseQueueName(fakePeer), true);
    PeerProxy server(id);
    server.openRemoteChannel(fakePeer);
    server.setTimeouts(Quick());

    int seen = 0;
    server.registerHandler(kMsgRender, [&](msgBase*) { seen = 1; });
    server.registerHandler(kMsgRender, [&](msgBase*) { seen = 2; }); // replaces
    const msgRender render;
    const msgExitApplication unknown;
    ASSERT_TRUE(peerChannel.postRequest(&render, sizeof render, 0));
    ASSERT_TRUE(peerChannel.postRequest(&unknown, sizeof unknown, 0));
    // The first call serves the render request, the second takes the unknown one and throws, and
    // the third finds the queue empty. A request without a handler therefore cannot block those
    // behind it.
    EXPECT_TRUE(server.processRequests(0));
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(ErrorOf([&] { server.processRequests(0); }), "Unknown selector in handleRequest.");
    EXPECT_FALSE(server.processRequests(0)); // the unknown one was taken all the same

    // Progress into a full queue is dropped without breaking the proxy.
    const msgProgress progress;
    // Nobody reads this channel, so exactly kQueueSlots messages fill it.
    for (int i = 0; i < kQueueSlots; ++i)
        peer.sendMessage(&progress);
    EXPECT_NO_THROW(peer.postWithoutWaiting(&progress, sizeof progress));
    EXPECT_FALSE(peer.isBroken());
    // The count has not changed: the extra message was dropped and replaced none of those waiting.
    EXPECT_EQ(peer.ownChannel()->requestQueue().pending(), kQueueSlots);
    // With the default limit the failing send below would wait ten seconds for a free slot.
    peer.setTimeouts(Quick());
    EXPECT_EQ(ErrorOf([&] { peer.sendMessage(&progress); }), "Unable to send message on outgoing channel.");
    EXPECT_TRUE(peer.isBroken());
    // A peer id of 0 never counts as dead.
    EXPECT_TRUE(peer.isRemoteProcessRunning());
}

TEST(Proxy, DamagedObjectsEndTheWaitsOfBothProcesses)
{
    const std::string id = ChannelId(4);
    Pipe ready, attached, outcomeOfPlugin, end;
    const std::uint32_t app = ProxyBase::getProcessId();
    const pid_t plugin = Child([&] {
        PeerProxy peer(id);
        peer.createOwnChannel();
        peer.setTimeouts(Quick());
        ready.Put('r');
        // The client's constructor makes the application's channel, so the child must not try to
        // open it before this byte arrives.
        attached.Get();
        peer.openRemoteChannel(app);
        peer.setRemoteProcess(app);
        // Waits for an answer the application, waiting itself, never gives.
        char outcome = 'a';
        try {
            const msgPing ping;
            peer.sendRequest<msgPing, msgPingResponse>(&ping);
        } catch (const ChannelDamagedException&) {
            // Tells two cases apart for the parent: 'd' when the damage also broke the proxy, 'u'
            // when the exception came but the proxy still counts as whole.
            outcome = peer.isBroken() ? 'd' : 'u';
        } catch (const std::exception&) {
            outcome = 'x';
        }
        outcomeOfPlugin.Put(outcome);
        end.Get(); // its objects stay until the application has its answer too
        return 0;
    });
    ASSERT_EQ(ready.Get(), 'r');
    ClientProxy client(id, std::uint32_t(plugin));
    client.setTimeouts(Quick());
    attached.Put('a');
    std::string outcome;
    std::thread waiting([&] {
        try {
            const msgConvertColor request;
            client.sendRequest<msgConvertColor, msgConvertColor>(&request);
            outcome = "answered";
        } catch (const ChannelDamagedException&) {
            outcome = "damaged";
        } catch (const std::exception& e) {
            outcome = e.what();
        }
    });
    // Another process of the user writes over the read index of the plug-in's queue,
    // which both ends look at.
    const int fd = shm_open(SharedObjectName('s', client.requestQueueName(std::uint32_t(plugin))).c_str(), O_RDWR, 0);
    // EXPECT and not ASSERT, since the waiting thread is still joinable and returning now would
    // end the process.
    EXPECT_GE(fd, 0);
    const std::int32_t outside = 99;
    // The read index lies at byte 12, behind the size header, the slot count and the message size.
    EXPECT_EQ(pwrite(fd, &outside, 4, 12), 4);
    close(fd);
    waiting.join();
    EXPECT_EQ(outcome, "damaged");
    EXPECT_TRUE(client.isBroken());
    EXPECT_EQ(outcomeOfPlugin.Get(), 'd');
    end.Put('e');
    EXPECT_EQ(Reap(plugin), 0);
}

TEST(Proxy, TheObjectsOfADeadPeerGoWhenItsDeathIsFoundOrTheNextChannelIsMade)
{
    const std::string id = ChannelId(5);
    // Two plug-ins that make their channels and are killed.
    pid_t plugins[2];
    // Each child reports its channel and then sleeps until it is killed, so both sets of objects
    // exist before the client is made.
    for (pid_t& plugin : plugins) {
        Pipe ready;
        plugin = Child([&] {
            PeerProxy peer(id);
            peer.createOwnChannel();
            ready.Put('r');
            for (;;)
                pause();
            return 0;
        });
        ASSERT_EQ(ready.Get(), 'r');
    }
    // Both plug-ins still live at this point, so the clearing up that comes with making the
    // client's own channel has to leave their objects alone.
    ClientProxy client(id, std::uint32_t(plugins[0]));
    for (const pid_t plugin : plugins) {
        // SIGKILL cannot be caught: neither a destructor nor a signal handler runs in the child,
        // and its names stay behind. Waiting for it makes sure it is gone before the checks.
        kill(plugin, SIGKILL);
        waitpid(plugin, nullptr, 0);
    }
    // Looks for six objects, the block, counter and mutex of the request queue and of the response
    // queue; a single one left is enough for true.
    const auto channelLeft = [&](pid_t plugin) {
        for (const std::string& queue : {client.requestQueueName(std::uint32_t(plugin)),
                                         client.responseQueueName(std::uint32_t(plugin))}) {
            if (Exists(queue) || Exists(queue + "cond"))
                return true;
            struct stat info{};
            if (stat(("/dev/shm" + SharedObjectName('m', queue + "mutex")).c_str(), &info) == 0)
                return true;
        }
        return false;
    };
    // The peer found dead: its objects go at once.
    EXPECT_FALSE(client.isRemoteProcessRunning());
    EXPECT_FALSE(channelLeft(plugins[0]));
    // A channel made anywhere gives back what ended processes left.
    PeerProxy next(id);
    // The client already holds the channel with this process's real id, so the new one needs
    // another name. Making it is what clears up after the second plug-in, which the client was not
    // attached to.
    next.createOwnChannel(ProxyBase::getProcessId() + 8000000u);
    EXPECT_FALSE(channelLeft(plugins[1]));
}
