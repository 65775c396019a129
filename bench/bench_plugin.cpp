// The filter plug-in's share of a run.
//
// - Handlers 15 and 19 in this process, against an application end of the bench's
//   own: a 500 x 500 16-bit RGB tile between the host's memory and the shared block,
//   request and answer included, against one memcpy of the tile's bytes.
// - A whole 6000 x 4000 16-bit scripted run in pshost against the application: the
//   start (launch, ping reply, host, image and parameters), the input, the render,
//   the output and the finish, and the CPU the host process (with the plug-in in its
//   message loop) uses while the application renders.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchMain.h"
#include "plugin/FilterGlobals.h"

namespace {

constexpr int kTile = 500;
constexpr int kPixelBytes = 6; // 16-bit RGB
// 500 pixels of 6 bytes make 3000 bytes, with no padding between rows, and 500 such rows make a
// tile of 1,500,000 bytes.
constexpr int kRowBytes = kTile * kPixelBytes;
constexpr std::size_t kTileBytes = std::size_t(kRowBytes) * kTile;

// Each buffer holds exactly one tile. Both are filled at start-up, so their allocation is not
// timed.
std::vector<std::uint8_t> gHostPixels(kTileBytes, 0x5A), gHostOut(kTileBytes);
FilterRecord gRecord{};
BigDocumentStruct gBig{};

// Plays the host's part when the plug-in asks for pixels: it points the record at the input or
// output buffer for each rectangle that has a width, and at null for one that has none. The
// pointers go to the start of the buffers whatever the rectangle's position, which fits the single
// tile at the origin used here.
OSErr Advance()
{
    FilterRecord& r = gRecord;
    r.inData = gBig.inRect32.right > gBig.inRect32.left ? gHostPixels.data() : nullptr;
    r.inRowBytes = kRowBytes;
    r.outData = gBig.outRect32.right > gBig.outRect32.left ? gHostOut.data() : nullptr;
    r.outRowBytes = kRowBytes;
    return noErr;
}

// The application's end of the link. It takes over the plug-in's channel id, opens the plug-in's
// channel as its remote one, and creates its own under the made-up process id.
class PeerApplication : public ProxyBase
{
public:
    PeerApplication(const std::string& id, std::uint32_t fakePid)
    {
        setChannelId(id);
        // Both ends live in this process, so the plug-in's channel is found under the real process
        // id.
        openRemoteChannel(getProcessId());
        createOwnChannel(fakePid);
    }
};

// Sets up the host record, the plug-in's globals, the peer and the shared block for one benchmark,
// and takes them down again, so that each handler benchmark starts afresh.
struct InProcess
{
    InProcess()
    {
        gRecord.advanceState = Advance;
        gRecord.planes = 3;
        gRecord.depth = 16;
        gRecord.imageMode = plugInModeRGB48;
        // The rectangles then travel in the 32-bit fields of gBig, which is where Advance looks
        // for them.
        gBig.PluginUsing32BitCoordinates = 1;
        gBig.imageSize32 = VPoint{kTile, kTile};
        gBig.filterRect32 = VRect{0, 0, kTile, kTile};
        gRecord.bigDocumentData = &gBig;
        Plugin().record = &gRecord;
        globals = std::make_unique<FilterGlobals>();
        Plugin().globals = globals.get();
        // The order matters: each end can open the other's channel only once it has been created.
        // The plug-in creates its own, the peer opens that and creates a second, and the plug-in
        // then opens the second.
        globals->createOwnChannel();
        // The two ends need different ids within one process. Process 1234567 gives 800234567,
        // which is above the largest process id Linux hands out and so cannot belong to a running
        // process.
        const std::uint32_t fakePid = 800000000u + std::uint32_t(getpid() % 1000000);
        app = std::make_unique<PeerApplication>(globals->channelId(), fakePid);
        globals->openRemoteChannel(fakePid);
        block = std::make_unique<IPCMemoryBuffer>("In", globals->channelId(), std::uint32_t(kTileBytes), true);
    }
    // Takes things down in reverse. The shared pointer to the globals is cleared before the object
    // goes, so it never refers to a deleted one.
    ~InProcess()
    {
        block.reset();
        app.reset();
        Plugin().globals = nullptr;
        globals.reset();
        Plugin().record = nullptr;
    }
    std::unique_ptr<FilterGlobals> globals;
    std::unique_ptr<PeerApplication> app;
    std::unique_ptr<IPCMemoryBuffer> block;
};

// The floor for the two handlers: the same number of bytes moved once, without messages or host
// calls.
void BM_Memcpy(benchmark::State& state)
{
    std::vector<std::uint8_t> to(kTileBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), gHostPixels.data(), kTileBytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTileBytes));
}

void BM_Handler15(benchmark::State& state)
{
    InProcess p;
    msgReadScaledInputPixels r;
    r.tile = WireRect(KLRect(0, 0, kTile, kTile));
    r.rowBytes = kRowBytes;
    r.bytesPerChannel = 2;
    r.channels = 3;
    SetNameField(r.name, p.block->fullName());
    msgReadScaledInputPixelsResponse reply;
    for (auto _ : state) {
        // One thread plays both ends, so the request must be posted before it is served, and the
        // answer is taken only afterwards. The time holds no switch between processes.
        p.app->ownChannel()->postRequest(&r, sizeof r, 1000);
        p.globals->serveOneRequest();
        p.app->ownChannel()->receiveResponse(&reply, sizeof reply, 1000);
        // Only the first request goes out with the field's initial value; later ones carry 0.
        r.firstTile = 0;
    }
    // This looks at the answer to the last iteration; any value but 0 counts as a refusal.
    if (reply.value != 0)
        state.SkipWithError("request refused");
    // The tile is counted once per iteration, as in BM_Memcpy, so the two rates compare directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTileBytes));
}

void BM_Handler19(benchmark::State& state)
{
    InProcess p;
    msgWriteOutputPixels w;
    w.rect = WireRect(KLRect(0, 0, kTile, kTile));
    w.rowBytes = kRowBytes;
    w.bytesPerChannel = 2;
    w.channels = 3;
    SetNameField(w.name, p.block->fullName());
    msgWriteOutputPixelsDone done;
    for (auto _ : state) {
        p.app->ownChannel()->postRequest(&w, sizeof w, 1000);
        p.globals->serveOneRequest();
        // The plug-in's answer to a write is a message of its own rather than a response, so it is
        // read as a request from the plug-in's own channel. Taking it here keeps it from lingering
        // into the next iteration.
        p.globals->ownChannel()->tryReceiveRequest(&done, sizeof done);
    }
    if (done.value != 0)
        state.SkipWithError("output refused");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTileBytes));
}

// One run in the test host; the figures are its "times" line.
void BM_WholeRun(benchmark::State& state)
{
    const std::string dir = "/tmp/velostra-bench-plugin-" + std::to_string(getpid());
    // The steps are joined with &&, so a failure in any of them gives a nonzero status. They make
    // a private folder, a 6000 x 4000 input at 16 bits and a copy of the setting, all outside the
    // timed part.
    const std::string setup = "mkdir -p '" + dir + "' && chmod 700 '" + dir + "' && '" VELOSTRA_DEVTOOL "' resize --depth 16 '" +
                              std::string(VELOSTRA_SOURCE_DIR) + "/data/samples/coffee.jpg' '" + dir +
                              "/in.png' 6000 4000 > /dev/null 2>&1 && cp '" + VELOSTRA_SOURCE_DIR +
                              "/data/factory/Tone/Strong Contrast.f1s' '" + dir + "/s.f1s'";
    if (std::system(setup.c_str()) != 0) {
        state.SkipWithError("no input image");
        return;
    }
    // The run works inside the folder, hence the bare file names, and keeps its runtime,
    // configuration and user data there too, apart from the user's own.
    const std::string run = "cd '" + dir + "' && XDG_RUNTIME_DIR='" + dir + "' XDG_CONFIG_HOME='" + dir +
                            "/config' VELOSTRA_USERDATA_DIR='" + dir + "/user' QT_QPA_PLATFORM=offscreen PSHOST_TIMES=1 '" +
                            VELOSTRA_PSHOST "' run '" VELOSTRA_PLUGIN "' in.png out.ppm --setting s.f1s --runs scripted";
    double figures[6] = {};
    for (auto _ : state) {
        std::FILE* f = popen(run.c_str(), "r");
        char line[512];
        bool got = false;
        // Reads to the end of the output even after a match, so the host can finish writing. Once
        // a line has yielded all six figures, later lines are no longer parsed.
        while (f && std::fgets(line, sizeof line, f))
            got = got || std::sscanf(line, "times start %lf input %lf render %lf output %lf finish %lf host-cpu-during-render %lf",
                                     &figures[0], &figures[1], &figures[2], &figures[3], &figures[4], &figures[5]) == 6;
        if (f)
            pclose(f);
        if (!got) {
            state.SkipWithError("the run gave no times");
            break;
        }
        // The sum of the five phases, in seconds, is the reported time. The sixth figure is a CPU
        // share and stays out of it, as does the time the shell takes.
        state.SetIterationTime(figures[0] + figures[1] + figures[2] + figures[3] + figures[4]);
    }
    state.counters["start_s"] = figures[0];
    state.counters["input_s"] = figures[1];
    state.counters["render_s"] = figures[2];
    state.counters["output_s"] = figures[3];
    state.counters["finish_s"] = figures[4];
    state.counters["host_cpu_pct"] = figures[5];
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace

BENCHMARK(BM_Memcpy)->Name("Plugin/Memcpy/500x500x16bit")->UseRealTime();
BENCHMARK(BM_Handler15)->Name("Plugin/Handler15/500x500x16bit")->UseRealTime();
BENCHMARK(BM_Handler19)->Name("Plugin/Handler19/500x500x16bit")->UseRealTime();
// Manual time makes the benchmark use the value given to SetIterationTime instead of its own
// clock. A single iteration is fixed because each one is a complete run of the host.
BENCHMARK(BM_WholeRun)->Name("Plugin/ScriptedRun/6000x4000x16bit")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

VELOSTRA_BENCHMARK_MAIN();
