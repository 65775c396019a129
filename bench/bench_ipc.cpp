// The plug-in channel between two processes: a forked peer plays the plug-in (it
// answers pings, serves a 24-megapixel 16-bit image in tiles, takes output
// rectangles and acknowledges them, and announces the image and asks for the window on
// command), this process is the application with its remote host adapter.
//
// Figures, each against a reference measured in the same run:
// - ping round trip p50 / p99, against a ping-pong of one byte over two pipes;
// - the whole input through the tiles, against one memcpy of the same bytes;
// - PutOutputImage of 1000 x 1000 16-bit rectangles, against memcpy of their bytes;
// - message 6 to showUI at 24 MP (fetch, 8-bit form, pyramid start);
// - the CPU a waiting side uses: the peer blocked in its receive, this side's pump.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/RemoteHostAdapter.h"
#include "bench/BenchMain.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// What the application side asks the peer over a pipe (besides the channel).
enum PeerCommand : char
{
    kAnnounce = 'a', // send 3 for a new image id, then 6
    kImage = 'i',    // send 3 for a new image id only
    kQuit = 'q',
};

class PeerPlugin : public ProxyBase
{
public:
    explicit PeerPlugin(const std::string& id)
    {
        setChannelId(id);
        createOwnChannel();
        image_ = std::make_unique<KLImageBuffer>(KLRect(0, 0, kWidth, kHeight), 2, 3);
        for (int y = 0; y < kHeight; ++y)
            std::memset(image_->PixelAddress(0, y), y & 0x7f, std::size_t(image_->rowBytes));
        output_ = std::make_unique<KLImageBuffer>(KLRect(0, 0, 1000, 1000), 2, 3);
        registerHandler(kMsgPing, [this](msgBase*) {
            const msgPingResponse reply;
            sendResponse(&reply, sizeof reply);
        });
        registerHandler(kMsgReadScaledInputPixels, [this](msgBase* m) {
            const auto* r = reinterpret_cast<const msgReadScaledInputPixels*>(m);
            if (r->firstTile || !input_) {
                input_ = std::make_unique<IPCMemoryBuffer>(false);
                input_->open(NameField(r->name));
            }
            const KLRect tile = r->tile.ToRect();
            for (int y = tile.top; y < tile.bottom; ++y)
                std::memcpy(input_->data() + std::int64_t(y - tile.top) * r->rowBytes,
                            image_->PixelAddress(tile.left, y), std::size_t(tile.Width()) * 6);
            const msgReadScaledInputPixelsResponse reply;
            sendResponse(&reply, sizeof reply);
        });
        registerHandler(kMsgWriteOutputPixels, [this](msgBase* m) {
            const auto* r = reinterpret_cast<const msgWriteOutputPixels*>(m);
            if (r->remade || !out_) {
                out_ = std::make_unique<IPCMemoryBuffer>(false);
                out_->open(NameField(r->name));
            }
            const KLRect rect = r->rect.ToRect();
            for (int y = rect.top; y < rect.bottom; ++y)
                std::memcpy(output_->PixelAddress(rect.left, y), out_->data() + std::int64_t(y - rect.top) * r->rowBytes,
                            std::size_t(rect.Width()) * 6);
            const msgWriteOutputPixelsDone done;
            sendMessage(&done);
        });
        for (int s : {kMsgOK, kMsgCancel, kMsgFinishedRendering, kMsgProgress})
            registerHandler(s, [](msgBase*) {});
    }

    void Announce(bool window)
    {
        msgImageInfo info;
        info.imageID = ++imageID_;
        info.bytesPerChannel = 2;
        info.imageRect = info.wholeImageRect = info.filterRect = WireRect(KLRect(0, 0, kWidth, kHeight));
        info.colourChannels = 3;
        sendMessage(&info);
        if (!window)
            return;
        const msgShowUI show;
        sendMessage(&show);
    }

    // Serves until told to quit over the command pipe.
    void Run(int commands)
    {
        for (;;) {
            processRequests(50);
            char c = 0;
            while (read(commands, &c, 1) == 1) {
                if (c == kQuit)
                    return;
                if (c == kAnnounce || c == kImage)
                    Announce(c == kAnnounce);
            }
        }
    }

private:
    std::unique_ptr<KLImageBuffer> image_, output_;
    std::unique_ptr<IPCMemoryBuffer> input_, out_;
    int imageID_ = 0;
};

struct Session
{
    pid_t peer = 0;
    pid_t echo = 0;
    int commands = -1;
    int toEcho = -1, fromEcho = -1;
    std::unique_ptr<RemoteHostAdapter> adapter;
} g_session;

// Forked before any thread exists: the plug-in peer and the pipe echo.
void StartPeers()
{
    const std::string id = std::to_string(8800000 + getpid() % 100000);
    int ready[2], commands[2];
    if (pipe(ready) != 0 || pipe(commands) != 0)
        std::abort();
    g_session.peer = fork();
    if (g_session.peer == 0) {
        close(ready[0]);
        close(commands[1]);
        PeerPlugin peer(id);
        (void)!write(ready[1], "r", 1);
        char c = 0;
        if (read(commands[0], &c, 1) != 1) // the application's channel exists now
            _exit(1);
        peer.openRemoteChannel(std::uint32_t(getppid()));
        fcntl(commands[0], F_SETFL, O_NONBLOCK);
        peer.Run(commands[0]);
        _exit(0);
    }
    close(ready[1]);
    close(commands[0]);
    char c = 0;
    if (read(ready[0], &c, 1) != 1)
        std::abort();
    close(ready[0]);
    g_session.commands = commands[1];

    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0)
        std::abort();
    g_session.echo = fork();
    if (g_session.echo == 0) {
        close(a[1]);
        close(b[0]);
        while (read(a[0], &c, 1) == 1)
            (void)!write(b[1], &c, 1);
        _exit(0);
    }
    close(a[0]);
    close(b[1]);
    g_session.toEcho = a[1];
    g_session.fromEcho = b[0];
    (void)id;
}

void ConnectAdapter()
{
    const std::string id = std::to_string(8800000 + getpid() % 100000);
    g_session.adapter = std::make_unique<RemoteHostAdapter>(QString::fromStdString(id), std::uint32_t(g_session.peer));
    (void)!write(g_session.commands, "c", 1);
}

void StopPeers()
{
    (void)!write(g_session.commands, "q", 1);
    close(g_session.toEcho);
    waitpid(g_session.peer, nullptr, 0);
    waitpid(g_session.echo, nullptr, 0);
    g_session.adapter.reset();
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

template <typename F>
std::vector<double> RoundTrips(int n, F f)
{
    std::vector<double> us;
    us.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    return us;
}

void BM_PingRoundTrip(benchmark::State& state)
{
    RemoteHostAdapter& a = *g_session.adapter;
    const msgPing ping;
    std::vector<double> ping50, pipe50, ping99, pipe99;
    for (auto _ : state) {
        const std::vector<double> pings = RoundTrips(2000, [&] { a.sendRequest<msgPing, msgPingResponse>(&ping); });
        const std::vector<double> pipes = RoundTrips(2000, [&] {
            char c = 'x';
            (void)!write(g_session.toEcho, &c, 1);
            (void)!read(g_session.fromEcho, &c, 1);
        });
        ping50.push_back(Percentile(pings, 0.5));
        ping99.push_back(Percentile(pings, 0.99));
        pipe50.push_back(Percentile(pipes, 0.5));
        pipe99.push_back(Percentile(pipes, 0.99));
    }
    state.counters["ping_p50_us"] = Percentile(ping50, 0.5);
    state.counters["ping_p99_us"] = Percentile(ping99, 0.5);
    state.counters["pipe_p50_us"] = Percentile(pipe50, 0.5);
    state.counters["pipe_p99_us"] = Percentile(pipe99, 0.5);
    state.counters["p50_vs_pipe"] = Percentile(ping50, 0.5) / Percentile(pipe50, 0.5);
}

// Bytes per second of one memcpy between two warm buffers of that size.
double MemcpySpeed(std::size_t bytes)
{
    std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return double(bytes) / best;
}

void BM_InputThroughTiles(benchmark::State& state)
{
    RemoteHostAdapter& a = *g_session.adapter;
    (void)!write(g_session.commands, "i", 1); // an image record
    while (a.GetImageIDs().isEmpty())
        a.processClientMessage();
    KLImageBuffer dst(KLRect(0, 0, kWidth, kHeight), 2, 3);
    std::memset(dst.data, 0, std::size_t(dst.ByteSize()));
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // A buffer that is not the adapter's own is copied from the kept input; the
        // adapter's own input fetches afresh, which is what is measured.
        if (!a.InputBuffer())
            a.GetInputImage(dst);
        else if (a.GetInputImage(*a.InputBuffer()).Code() != 0)
            state.SkipWithError("fetch failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double bytes = double(dst.ByteSize());
    const double speed = bytes * double(state.iterations()) / seconds;
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
    state.counters["vs_memcpy"] = speed / MemcpySpeed(std::size_t(bytes));
}

void BM_PutOutputImage(benchmark::State& state)
{
    RemoteHostAdapter& a = *g_session.adapter;
    KLImageBuffer src(KLRect(0, 0, 1000, 1000), 2, 3);
    std::memset(src.data, 7, std::size_t(src.ByteSize()));
    for (auto _ : state) {
        if (a.PutOutputImage(src).Code() != 0)
            state.SkipWithError("output refused");
    }
    // The last one's acknowledgement, so the next benchmark starts clean.
    a.PutOutputImage(KLImageBuffer());
    const double bytes = double(src.ByteSize());
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
    state.counters["rect_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["memcpy_GBps"] = MemcpySpeed(std::size_t(bytes)) / 1e9;
}

void BM_ShowUIAt24MP(benchmark::State& state)
{
    RemoteHostAdapter& a = *g_session.adapter;
    int shown = 0;
    QObject::connect(&a, &IHostAdapter::showUI, [&] { ++shown; });
    for (auto _ : state) {
        const int before = shown;
        const int images = int(a.GetImageIDs().size());
        (void)!write(g_session.commands, "a", 1);
        while (int(a.GetImageIDs().size()) == images)
            a.processClientMessage();
        // From here the next message served is the 6.
        const auto t0 = std::chrono::steady_clock::now();
        while (shown == before)
            a.processClientMessage();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        state.PauseTiming();
        a.DestroyImagePyramid();
        state.ResumeTiming();
    }
}

double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15)
            ticks += std::stol(f);
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

void BM_IdleCpu(benchmark::State& state)
{
    RemoteHostAdapter& a = *g_session.adapter;
    (void)a;
    double peer = 0, pump = 0, wall = 0;
    for (auto _ : state) {
        const double peer0 = ProcessCpuSeconds(g_session.peer);
        timespec c0{}, c1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
        const auto t0 = std::chrono::steady_clock::now();
        // This side waits in its event loop with the pump's timer running.
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
        peer += ProcessCpuSeconds(g_session.peer) - peer0;
        pump += double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) / 1e9;
        wall += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["peer_waiting_core_pct"] = 100.0 * peer / wall;
    state.counters["pump_core_pct"] = 100.0 * pump / wall;
}

BENCHMARK(BM_PingRoundTrip)->Name("Channel/PingRoundTrip/2000")->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputThroughTiles)->Name("Channel/Input24MP16bit")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PutOutputImage)->Name("Channel/PutOutputImage/1000x1000x16bit")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShowUIAt24MP)->Name("Channel/ShowUI/24MP16bit")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu)->Name("Channel/IdleWait2s")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    EnableFlushToZero();
    StartPeers();
    QCoreApplication app(argc, argv);
    ConnectAdapter();
    const int code = RunBenchmarks(argc, argv);
    StopPeers();
    return code;
}
