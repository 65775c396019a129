// pshost: a test host for the filter plug-in. It loads the library the way the image
// editor does and drives it through whole filter runs on a document read from an
// image file (8- or 16-bit RGB, optionally with a transparency plane and a
// selection), with every callback and suite the plug-in calls: pixel requests
// through advanceState, handles, properties, colour services, display pixels,
// scripting descriptors and the modal wait dialog.
//
//   pshost dump-resources PLUGIN
//   pshost run PLUGIN IN OUT [--setting F.f1s] --runs KIND,... [options]
//
// KIND: dialog (no descriptor), scripted (the last recording, not displayed),
// newlayer (a dialog whose result goes to a new layer), reattach (the last recording
// with 'NLap' and the 'plip' property set: the layer automation's replay).
//
// --kill-app-at PHASE and --kill-host-at PHASE end the application, or this host
// itself, with SIGKILL the first time a run reaches PHASE: launch (the application
// is seen), input (its first pixel request), dialog (the wait dialog shows), window
// (its first display correction), render (the first abort check), output (its first
// rectangle of the result). --terminate-group-at PHASE sends SIGTERM to this host and
// the application together (the host leads a process group of its own for that).
//
//   pshost wait-gone PID SECONDS: waits until that process has ended (0), or gives up
//   (1); for a process that is not our child.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>

#include "devtool/DevImageFile.h"
#include "devtool/DevPluginSetting.h"
#include "hostlink/LocalColorConversion.h"
#include "plugin/sdk/FilterSDK.h"
#include "platform/SharedMemory.h"

using Clock = std::chrono::steady_clock;

// A handle has two uses: plain bytes, as for the parameter block and the document name, or a
// descriptor, as made by DAsHandle and SetUpRecord. DHandleToDescriptor refuses one without a
// descriptor. Both kinds are single heap objects, so one delete frees everything.
struct HandleRecord
{
    std::vector<char> bytes;
    // The record type is defined further down. A shared_ptr may name a type that is still
    // incomplete, because its deleter is fixed where make_shared runs, after the definition.
    std::shared_ptr<PIActionDescriptorRecord> descriptor;
};

// One tagged value. The four-character code in type says which other field counts: 'long' for
// integer, 'doub' for number, 'bool' for flag and 'TEXT' for text; the rest keep their defaults.
struct DescriptorValue
{
    DescriptorTypeID type = 0;
    int32 integer = 0;
    double number = 0;
    bool flag = false;
    std::u16string text;
};

// The pairs stay in the order of their first Put, and both DGetKey and DescriptorText go by that
// order. Put keeps each key unique, so a search may stop at the first match.
struct PIActionDescriptorRecord
{
    std::vector<std::pair<DescriptorKeyID, DescriptorValue>> items;

    // The pointer leads into the vector, so a Put of a new key can make it invalid; use it before
    // the descriptor changes.
    DescriptorValue* Find(DescriptorKeyID key)
    {
        for (auto& [k, v] : items)
            if (k == key)
                return &v;
        return nullptr;
    }
    // A known key is overwritten in place and keeps its index, a new one goes to the end.
    void Put(DescriptorKeyID key, const DescriptorValue& value)
    {
        if (DescriptorValue* v = Find(key))
            *v = value;
        else
            items.emplace_back(key, value);
    }
};

// The object behind an ASZString. ZMake and DGetZString allocate it with new, and it lives until
// ZRelease deletes it.
struct ASZStringRecord
{
    std::u16string units; // without a terminating zero
};

namespace {

// Reads the code from the high byte down, so 0x6C6F6E67 prints as "long". Bytes outside printable
// ASCII (32 to 126) become '?', which keeps control characters out of the output.
std::string KeyText(std::uint32_t k)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((k >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

std::u16string ToUtf16(const std::string& s)
{
    // The bytes are taken as UTF-8 and the length comes from the string's size, so a zero inside
    // does not end the text. The result counts UTF-16 units: a character outside the basic plane
    // takes two.
    const QString q = QString::fromUtf8(s.data(), qsizetype(s.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(q.utf16()), std::size_t(q.size()));
}

std::string ToUtf8(const std::u16string& s)
{
    return QString::fromUtf16(s.data(), qsizetype(s.size())).toStdString();
}

// The flush matters for the kill phases: a process ended by SIGKILL writes out no stdio buffers,
// so a line said just before would be lost when the output goes to a pipe or file.
void Say(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Filled once by main and copied into H by Run; the callbacks read it from there.
struct Options
{
    std::string plugin, in, out, setting, selection;
    std::vector<std::string> leftOutKeys; // of the recorded block
    std::vector<std::string> runs;
    bool transparency = false, noColorServices = false, plip = false, liss = false;
    std::string killAppAt, killHostAt, terminateGroupAt; // phases (see above)
    // -1 turns aborting off. TestAbort counts before it compares, so 0 and 1 both abort at the
    // first check.
    int abortAfter = -1;
    int killAfterRun = 0; // kill the application after that run (1-based)
    int layerAutomation = 0; // 0 none, 1 the first event id, 2 both
    std::string dialogKey;
    // Counted from the moment the dialog procedure has returned from its init message.
    int dialogKeyMs = 200;
};

// The host's whole state: one document, one run at a time.
struct Host
{
    Options options;
    int bytes = 1;     // per channel
    int width = 0, height = 0;
    int planes = 3;    // interleaved, alpha last when there is transparency
    std::vector<std::uint8_t> input, output; // width * planes * bytes per row
    std::vector<std::uint8_t> mask;          // width per row, when there is a selection
    VRect filterRect{};
    std::string documentName;

    FilterRecord record{};
    BigDocumentStruct big{};
    HandleProcs handleProcs{};
    PropertyProcs propertyProcs{};
    BufferProcs bufferProcs{};
    PIDescriptorParameters descriptorParameters{};
    PIHostPlatformData platform{};
    SPBasicSuite basic{};

    std::vector<std::uint8_t> inBuffer, outBuffer, maskBuffer;
    // True while outBuffer holds pixels that the plug-in was given to fill and that are not yet in
    // output. outRect, outLo and outHi describe this buffer, not the plug-in's newest request.
    bool outPending = false;
    VRect outRect{};
    int outLo = 0, outHi = 0;

    // Handed to the plug-in in the record and taken back from there after each run, because the
    // plug-in may put another handle in its place. Run disposes of the last one.
    Handle parameters = nullptr;
    Handle recording = nullptr; // the last recorded descriptor
    bool reattachRun = false;
    int abortCalls = 0;
    int suitesHeld = 0;
    int lastProgress = -1;
    // The child that ScanChildren saw last, or 0 as long as the present run has seen none.
    pid_t lastChild = 0;
    // Phase times of the run (PSHOST_TIMES): pixel traffic and this process's CPU.
    std::optional<Clock::time_point> firstIn, lastIn, firstOut, lastOut;
    double cpuAtLastIn = 0, cpuAtFirstOut = 0;
    bool inputOpen = false;
    // Set by the first kill and not reset between runs, so --kill-app-at strikes once in a whole
    // list of runs.
    std::optional<Clock::time_point> killedAt;
    std::set<std::string> pids, channels; // of this host and the applications it saw
    std::set<std::string> sharedBefore;    // /dev/shm as it was before the runs (others' objects)
    Clock::time_point lastScan{};

    bool dialogEnded = false;
    intptr_t dialogResult = 0;
    // 0 until the plug-in sets a timer. DialogBox uses it both as its pause between rounds and as
    // the sign to send timer messages.
    uint32 timerMs = 0;
};
// Callbacks such as AdvanceState and TestAbort take no context argument, so they reach the state
// through this one global object.
Host H;

// ---------------------------------------------------------------------------
// Children: the application the plug-in starts

void ReachPhase(const std::string& phase);

// Finds the applications by walking /proc for processes whose parent is this host. Scans without
// force are at least 100 ms apart, which keeps the frequent calls from AdvanceState and the dialog
// loop cheap; force is for places that need the present state, such as just before a kill.
void ScanChildren(bool force = false)
{
    const Clock::time_point now = Clock::now();
    if (!force && now - H.lastScan < std::chrono::milliseconds(100))
        return;
    H.lastScan = now;
    DIR* d = opendir("/proc");
    if (!d)
        return;
    const pid_t self = getpid();
    bool launched = false;
    while (dirent* e = readdir(d)) {
        // Names that are not numbers give 0 from atoi and are skipped, which leaves the process
        // directories.
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        const std::string path = std::string("/proc/") + e->d_name + "/stat";
        std::FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            continue;
        char buffer[512] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        // The program name stands in parentheses and may itself hold blanks or ')', so parsing
        // starts after the last one: "12 (a) b) S 45" gives state S and parent 45.
        const char* close = std::strrchr(buffer, ')');
        if (!n || !close)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(close + 1, " %c %d", &state, &ppid) != 2 || ppid != self)
            continue;
        // Also set for a child already known: SetUpRecord clears it for each run, and an
        // application still alive from an earlier run has to be found again.
        H.lastChild = pid;
        // insert reports true only for an id that is new to the set, so an application is
        // announced once however often it is scanned.
        if (H.pids.insert(std::to_string(pid)).second) {
            Say("application " + std::to_string(pid) + " started");
            launched = true;
        }
        // Its channel id, from "-server:ID" on its command line.
        if (std::FILE* c = std::fopen((std::string("/proc/") + e->d_name + "/cmdline").c_str(), "r")) {
            char line[1024] = {};
            const std::size_t got = std::fread(line, 1, sizeof line - 1, c);
            std::fclose(c);
            // The arguments follow each other, each ended by a zero byte, so strlen + 1 leads to
            // the next one. At least one zero stays behind the bytes read, which ends the last
            // argument even when it was cut. An empty id is left out, since it would later match
            // every name in the shared folder.
            for (std::size_t k = 0; k < got; k += std::strlen(line + k) + 1)
                if (std::strncmp(line + k, "-server:", 8) == 0 && line[k + 8])
                    H.channels.insert(line + k + 8);
        }
    }
    closedir(d);
    // Called after the walk, so that the process and channel ids are complete when ReachPhase
    // prints or uses them.
    if (launched)
        ReachPhase("launch");
}

// The run has reached a phase: the application, or this host, may end here.
void ReachPhase(const std::string& phase)
{
    // Only a phase that a kill asks for looks at the processes.
    if (phase != H.options.killAppAt && phase != H.options.killHostAt && phase != H.options.terminateGroupAt)
        return;
    // "launch" comes from ScanChildren itself, whose result is fresh; scanning again from here
    // could lead back into this function.
    if (phase != "launch")
        ScanChildren(true); // the application that is there now
    // A process id of 0 would make kill signal the host's whole group, so nothing is sent until an
    // application has been seen.
    if (H.options.killAppAt == phase && !H.killedAt && H.lastChild > 0) {
        kill(H.lastChild, SIGKILL);
        H.killedAt = Clock::now();
        Say("killed application " + std::to_string(H.lastChild) + " at " + phase);
    }
    const bool killHost = H.options.killHostAt == phase, terminate = H.options.terminateGroupAt == phase;
    if (killHost || terminate) {
        std::string channels;
        for (const std::string& c : H.channels)
            channels += " " + c;
        // Said before the signal, since this process may not get to write anything after it.
        Say(std::string(killHost ? "killing the host " : "terminating the host ") + std::to_string(getpid()) + " at " +
            phase + ": application " + std::to_string(H.lastChild) + " channel" + channels);
        if (killHost)
            kill(getpid(), SIGKILL);
        else
            kill(0, SIGTERM); // our own group (see main)
    }
}

// ---------------------------------------------------------------------------
// Rectangles as the plug-in set them

bool Big()
{
    // The plug-in sets this flag itself. Once it is set, Read takes the 32-bit rectangles and
    // ignores what stands in the 16-bit ones.
    return H.big.PluginUsing32BitCoordinates != 0;
}
VRect Read(const Rect& r16, const VRect& r32)
{
    return Big() ? r32 : VRect{r16.top, r16.left, r16.bottom, r16.right};
}
// Fills both sets, whichever the plug-in uses. Above 32767 the 16-bit set cannot hold the
// coordinate and only the 32-bit one is right.
void Write(Rect& r16, VRect& r32, const VRect& r)
{
    r32 = r;
    r16 = Rect{int16(r.top), int16(r.left), int16(r.bottom), int16(r.right)};
}
bool Empty(const VRect& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}
// Whatever has no area left becomes 0,0,0,0. Columns 100 to 120 of a document 80 wide would
// otherwise end as left 100 and right 80, a negative width for the row sizes.
VRect Clip(VRect r, int w, int h)
{
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, w);
    r.bottom = std::min(r.bottom, h);
    if (Empty(r))
        r = VRect{0, 0, 0, 0};
    return r;
}

// Byte offset of a pixel's first plane. With width 100, 3 planes and 2 bytes per channel, pixel
// (5, 2) is at (2 * 100 + 5) * 6 = 1230. The product is formed in size_t, so large documents do
// not overflow int.
std::size_t DocOffset(int x, int y)
{
    return (std::size_t(y) * H.width + std::size_t(x)) * std::size_t(H.planes * H.bytes);
}

// Copies planes outLo to outHi of outBuffer into the document. The plug-in fills the buffer after
// AdvanceState has returned, so the copy is made at the next AdvanceState or when the entry call
// comes back to Run.
void CommitOutput()
{
    if (!H.outPending)
        return;
    // With the flag down, another call before the next output request changes nothing.
    H.outPending = false;
    // Taken from the host's own copy, because the plug-in has by now put its next request into the
    // record.
    const VRect r = H.outRect;
    const int n = H.outHi - H.outLo + 1;
    const int rowBytes = (r.right - r.left) * n * H.bytes;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            std::memcpy(&H.output[DocOffset(x, y) + std::size_t(H.outLo * H.bytes)],
                        &H.outBuffer[std::size_t(y - r.top) * rowBytes + std::size_t(x - r.left) * n * H.bytes],
                        std::size_t(n * H.bytes));
}

// ---------------------------------------------------------------------------
// Callbacks

double ProcessCpuSeconds()
{
    // RUSAGE_SELF covers all threads of this process, the plug-in's included, but not the
    // application, which is a process of its own. User and system time are added together.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The plug-in puts its next rectangles into the record and calls this. Finished output is
// committed first; then input, output and mask are each copied into a buffer of their own and the
// record's pointers are set. An empty rectangle gives a null pointer. The buffers are refilled by
// later calls, so a pointer holds only until the next one.
OSErr AdvanceState()
{
    // The render's phase lies between the call that closes the last input request
    // and the first output request.
    if (H.inputOpen) {
        H.inputOpen = false;
        // Overwritten after each input, so what remains at the end is the moment the plug-in was
        // done with the last one.
        H.lastIn = Clock::now();
        H.cpuAtLastIn = ProcessCpuSeconds();
    }
    // Only the first output request counts, and it is timed before the host copies any pixels, so
    // that work is not added to the render time.
    if (!H.firstOut && !Empty(Read(H.record.outRect, H.big.outRect32))) {
        H.firstOut = Clock::now();
        H.cpuAtFirstOut = ProcessCpuSeconds();
    }
    ScanChildren();
    // Has to come before the output part below, which refills outBuffer and would overwrite
    // results not yet copied.
    CommitOutput();
    FilterRecord& r = H.record;
    // The rate is fixed point with 16 fraction bits: 0x20000 means every second pixel. The
    // fraction is dropped, and a rate below 1 becomes 1, so the divisions below are defined.
    const int rate = std::max(1, int(r.inputRate >> 16));
    // Input, at the requested rate: pixel (x, y) of the reduced image is the
    // document's pixel (x * rate, y * rate).
    VRect in = Read(r.inRect, H.big.inRect32);
    in = Clip(in, (H.width + rate - 1) / rate, (H.height + rate - 1) / rate);
    // The reduced size was rounded up: 101 columns at rate 2 give 51, the last being document
    // column 100. Writing the clipped rectangle back tells the plug-in which part it really gets.
    Write(r.inRect, H.big.inRect32, in);
    r.inData = nullptr;
    if (!Empty(in)) {
        // Plane numbers outside the document are pulled into range and hi cannot fall below lo, so
        // at least one plane is copied.
        const int lo = std::clamp<int>(r.inLoPlane, 0, H.planes - 1);
        const int hi = std::clamp<int>(r.inHiPlane, lo, H.planes - 1);
        const int n = hi - lo + 1;
        // Rows are packed without padding: 10 columns of 3 planes at 2 bytes make 60 bytes.
        r.inRowBytes = (in.right - in.left) * n * H.bytes;
        H.inBuffer.assign(std::size_t(r.inRowBytes) * std::size_t(in.bottom - in.top), 0);
        for (int y = in.top; y < in.bottom; ++y)
            for (int x = in.left; x < in.right; ++x)
                std::memcpy(&H.inBuffer[std::size_t(y - in.top) * r.inRowBytes + std::size_t(x - in.left) * n * H.bytes],
                            &H.input[DocOffset(std::min(x * rate, H.width - 1), std::min(y * rate, H.height - 1)) +
                                     std::size_t(lo * H.bytes)],
                            std::size_t(n * H.bytes));
        r.inData = H.inBuffer.data();
        // Run empties firstIn before each run, so a run reaches this phase once, at its first
        // input that is not empty.
        if (!H.firstIn) {
            ReachPhase("input");
            H.firstIn = Clock::now();
        }
        // Makes the next call take its time as the end of this input.
        H.inputOpen = true;
    }
    VRect out = Clip(Read(r.outRect, H.big.outRect32), H.width, H.height);
    if (std::getenv("PSHOST_TRACE"))
        std::fprintf(stderr, "advance in %d,%d,%d,%d rate %d out %d,%d,%d,%d planes %d-%d\n", in.left, in.top, in.right,
                     in.bottom, rate, out.left, out.top, out.right, out.bottom, r.outLoPlane, r.outHiPlane);
    Write(r.outRect, H.big.outRect32, out);
    r.outData = nullptr;
    if (!Empty(out)) {
        H.outLo = std::clamp<int>(r.outLoPlane, 0, H.planes - 1);
        H.outHi = std::clamp<int>(r.outHiPlane, H.outLo, H.planes - 1);
        const int n = H.outHi - H.outLo + 1;
        r.outRowBytes = (out.right - out.left) * n * H.bytes;
        // The loop below fills the buffer with the present output, so pixels the plug-in leaves
        // alone come back unchanged when the buffer is committed.
        H.outBuffer.assign(std::size_t(r.outRowBytes) * std::size_t(out.bottom - out.top), 0);
        for (int y = out.top; y < out.bottom; ++y)
            for (int x = out.left; x < out.right; ++x)
                std::memcpy(&H.outBuffer[std::size_t(y - out.top) * r.outRowBytes + std::size_t(x - out.left) * n * H.bytes],
                            &H.output[DocOffset(x, y) + std::size_t(H.outLo * H.bytes)], std::size_t(n * H.bytes));
        r.outData = H.outBuffer.data();
        H.outRect = out;
        H.outPending = true;
        H.lastOut = Clock::now();
        ReachPhase("output");
    }
    // Unlike the other two, this rectangle is not clipped. The buffer keeps the size asked for,
    // and its parts outside the document stay 0, which is not selected.
    const VRect m = Read(r.maskRect, H.big.maskRect32);
    r.maskData = nullptr;
    // haveMask is set only when a selection was loaded, which keeps the loop from indexing an
    // empty H.mask.
    if (r.haveMask && !Empty(m)) {
        const int w = m.right - m.left;
        r.maskRowBytes = w;
        H.maskBuffer.assign(std::size_t(w) * std::size_t(m.bottom - m.top), 0);
        for (int y = m.top; y < m.bottom; ++y)
            for (int x = m.left; x < m.right; ++x)
                if (x >= 0 && y >= 0 && x < H.width && y < H.height)
                    H.maskBuffer[std::size_t(y - m.top) * w + std::size_t(x - m.left)] =
                        H.mask[std::size_t(y) * H.width + std::size_t(x)];
        r.maskData = H.maskBuffer.data();
    }
    return noErr;
}

Boolean TestAbort()
{
    // SetUpRecord sets the count back to 0, so each run in the list is aborted at the same check.
    ++H.abortCalls;
    ReachPhase("render");
    if (std::getenv("PSHOST_TRACE"))
        std::fprintf(stderr, "abort check %d\n", H.abortCalls);
    return H.options.abortAfter >= 0 && H.abortCalls >= H.options.abortAfter;
}

void UpdateProgress(int32 done, int32 total)
{
    // Kept in hundredths of a percent: 1 of 4 gives 2500. The product is 64 bits wide because a
    // done above 214748 would overflow 32 bits; a total of 0 or less gives -1.
    H.lastProgress = total > 0 ? int(std::int64_t(done) * 10000 / total) : -1;
}

OSErr ColorServices(ColorServicesInfo* info)
{
    // A structure of another size is refused before any of its other fields is read or written.
    if (!info || info->infoSize != int32(sizeof(ColorServicesInfo)))
        return paramErr;
    // No picker appears: the colour handed in counts as the one chosen and goes back as RGB. This
    // stands before the noColorServices test, so that option does not affect it.
    if (info->selector == plugIncolorServicesChooseColor) {
        // The picker hands the colour back as RGB.
        short in[4] = {}, out[4] = {};
        std::copy_n(info->colorComponents, 4, in);
        std::copy_n(in, 4, out);
        ConvertColorLocally(info->sourceSpace, in, 0, out);
        std::copy_n(out, 4, info->colorComponents);
        info->resultSpace = plugIncolorServicesRGBSpace;
        return noErr;
    }
    if (H.options.noColorServices)
        return paramErr;
    const int s = info->sourceSpace, t = info->resultSpace;
    // Only the spaces 0, 2 and 4 are converted, in any pairing; for others the colour stays as it
    // was.
    if (!(s == 0 || s == 2 || s == 4) || !(t == 0 || t == 2 || t == 4))
        return paramErr;
    short in[4] = {}, out[4] = {};
    std::copy_n(info->colorComponents, 4, in);
    // Starting from a copy means that components the conversion does not write keep their old
    // value.
    std::copy_n(in, 4, out);
    ConvertColorLocally(s, in, t, out);
    std::copy_n(out, 4, info->colorComponents);
    return noErr;
}

// The monitor shows sRGB: colours are drawn as they are.
OSErr DisplayPixels(const PSPixelMap* source, const VRect* srcRect, int32 dstRow, int32 dstCol, void* context)
{
    auto* surface = static_cast<PIDisplaySurface*>(context);
    if (!source || !srcRect || !surface || !surface->bits)
        return paramErr;
    ReachPhase("window");
    const auto* base = static_cast<const std::uint8_t*>(source->baseAddr);
    for (int y = srcRect->top; y < srcRect->bottom; ++y) {
        // Source row srcRect->top lands on dstRow: with top 10 and dstRow 3, row 12 goes to row 5.
        // Rows and columns beyond the surface are skipped, so the target may hang over its edges.
        const int row = dstRow + y - srcRect->top;
        if (row < 0 || row >= surface->height)
            continue;
        for (int x = srcRect->left; x < srcRect->right; ++x) {
            const int col = dstCol + x - srcRect->left;
            if (col < 0 || col >= surface->width)
                continue;
            // Addresses count from source->bounds, not from srcRect: when the bounds begin at row
            // 100, that row is at baseAddr.
            const std::uint8_t* p = base + std::ptrdiff_t(y - source->bounds.top) * source->rowBytes +
                                    std::ptrdiff_t(x - source->bounds.left) * source->colBytes;
            std::uint8_t* d = surface->bits + std::ptrdiff_t(row) * surface->rowBytes + 3 * col;
            // The surface takes its three bytes in the order blue, green, red, so an RGB pixel is
            // reversed. A grey one has a single value, which goes into all three.
            const bool grey = source->imageMode == plugInModeGrayScale;
            d[0] = grey ? p[0] : p[2];
            d[1] = grey ? p[0] : p[1];
            d[2] = p[0];
        }
    }
    return noErr;
}

// The bytes start as zeros. A size of 0 is allowed and gives a valid handle without bytes; only a
// negative size gives null.
Handle NewHandle(int32 size)
{
    if (size < 0)
        return nullptr;
    auto* h = new HandleRecord;
    h->bytes.assign(std::size_t(size), 0);
    return h;
}
void DisposeHandle(Handle h)
{
    delete h;
}
int32 HandleSize(Handle h)
{
    return h ? int32(h->bytes.size()) : 0;
}
OSErr SetHandleSize(Handle h, int32 size)
{
    if (!h || size < 0)
        return paramErr;
    // Growing can move the bytes, so an address from LockHandle must be fetched again afterwards.
    // The old contents stay and the added bytes are zero.
    h->bytes.resize(std::size_t(size));
    return noErr;
}
char* LockHandle(Handle h, Boolean)
{
    // Locking just gives out the address and pins nothing, which is why UnlockHandle has nothing
    // to do.
    return h ? h->bytes.data() : nullptr;
}
void UnlockHandle(Handle) {}

// Answers three keys and refuses all others. "plip" and "liss" reply through simple; "unnm"
// replies through complex with a new handle that the host does not keep, so the caller has to
// dispose of it.
OSErr GetProperty(ResType, DescriptorKeyID key, int32, intptr_t* simple, Handle* complex)
{
    // A reattach run reports 1 here even without the --plip option.
    if (key == FourCC("plip")) {
        *simple = H.options.plip || H.reattachRun ? 1 : 0;
        return noErr;
    }
    if (key == FourCC("liss")) {
        *simple = H.options.liss ? 1 : 0;
        return noErr;
    }
    if (key == FourCC("unnm") && complex) {
        const std::u16string name = ToUtf16(H.documentName);
        // The name is UTF-16 without a terminating zero, so its length is the handle's size
        // divided by 2.
        Handle h = NewHandle(int32(name.size() * 2));
        std::memcpy(h->bytes.data(), name.data(), name.size() * 2);
        *complex = h;
        return noErr;
    }
    return paramErr;
}
OSErr SetProperty(ResType, DescriptorKeyID, int32, intptr_t, Handle)
{
    // Accepts and drops the value, so GetProperty never shows what was set here.
    return noErr;
}

// Action descriptors ------------------------------------------------------

OSErr DMake(PIActionDescriptor* d)
{
    *d = new PIActionDescriptorRecord;
    return noErr;
}
OSErr DFree(PIActionDescriptor d)
{
    delete d;
    return noErr;
}
OSErr DHandleToDescriptor(PIDescriptorHandle h, PIActionDescriptor* d)
{
    // A handle that holds plain bytes is refused. Otherwise the plug-in gets a copy, so changing
    // or freeing it leaves the handle as it was.
    if (!h || !h->descriptor)
        return paramErr;
    *d = new PIActionDescriptorRecord(*h->descriptor);
    return noErr;
}
OSErr DAsHandle(PIActionDescriptor d, PIDescriptorHandle* h)
{
    auto* handle = new HandleRecord;
    // The handle holds a copy. The plug-in still has to free d, and later puts into d do not reach
    // the handle.
    handle->descriptor = std::make_shared<PIActionDescriptorRecord>(*d);
    *h = handle;
    return noErr;
}
OSErr DGetCount(PIActionDescriptor d, uint32* n)
{
    *n = uint32(d->items.size());
    return noErr;
}
OSErr DGetKey(PIActionDescriptor d, uint32 i, DescriptorKeyID* k)
{
    if (i >= d->items.size())
        return paramErr;
    *k = d->items[i].first;
    return noErr;
}
OSErr DHasKey(PIActionDescriptor d, DescriptorKeyID k, Boolean* has)
{
    *has = d->Find(k) ? 1 : 0;
    return noErr;
}
OSErr DGetType(PIActionDescriptor d, DescriptorKeyID k, DescriptorTypeID* t)
{
    const DescriptorValue* v = d->Find(k);
    if (!v)
        return paramErr;
    *t = v->type;
    return noErr;
}
// Shared by the number and boolean getters. The stored type must match exactly and nothing is
// converted: a 'long' asked for as 'doub' fails and leaves *out alone. The array of 5 takes a
// four-letter code with its closing zero.
template <typename T, typename F>
OSErr Get(PIActionDescriptor d, DescriptorKeyID k, const char (&type)[5], T* out, F field)
{
    DescriptorValue* v = d->Find(k);
    if (!v || v->type != FourCC(type))
        return paramErr;
    *out = T(field(*v));
    return noErr;
}
OSErr DGetInteger(PIActionDescriptor d, DescriptorKeyID k, int32* v)
{
    return Get(d, k, "long", v, [](const DescriptorValue& x) { return x.integer; });
}
OSErr DGetFloat(PIActionDescriptor d, DescriptorKeyID k, double* v)
{
    return Get(d, k, "doub", v, [](const DescriptorValue& x) { return x.number; });
}
OSErr DGetBoolean(PIActionDescriptor d, DescriptorKeyID k, Boolean* v)
{
    return Get(d, k, "bool", v, [](const DescriptorValue& x) { return x.flag; });
}
OSErr DGetZString(PIActionDescriptor d, DescriptorKeyID k, ASZString* s)
{
    // The caller gets a string object of its own, so it stays valid after the descriptor is freed.
    DescriptorValue* v = d->Find(k);
    if (!v || v->type != FourCC("TEXT"))
        return paramErr;
    *s = new ASZStringRecord{v->text};
    return noErr;
}
OSErr DPutInteger(PIActionDescriptor d, DescriptorKeyID k, int32 i)
{
    // Each put builds a whole new value, so writing to a known key replaces its type as well.
    DescriptorValue v;
    v.type = FourCC("long");
    v.integer = i;
    d->Put(k, v);
    return noErr;
}
OSErr DPutFloat(PIActionDescriptor d, DescriptorKeyID k, double x)
{
    DescriptorValue v;
    v.type = FourCC("doub");
    v.number = x;
    d->Put(k, v);
    return noErr;
}
OSErr DPutString(PIActionDescriptor d, DescriptorKeyID k, const char* s)
{
    DescriptorValue v;
    v.type = FourCC("TEXT");
    // Null is stored as an empty text, and the bytes are read as UTF-8.
    v.text = ToUtf16(s ? s : "");
    d->Put(k, v);
    return noErr;
}
OSErr DPutBoolean(PIActionDescriptor d, DescriptorKeyID k, Boolean b)
{
    DescriptorValue v;
    v.type = FourCC("bool");
    v.flag = b != 0;
    d->Put(k, v);
    return noErr;
}
OSErr DPutZString(PIActionDescriptor d, DescriptorKeyID k, ASZString s)
{
    // Null is an error here, unlike in DPutString. The stored type is the same, so DGetZString
    // reads both.
    if (!s)
        return paramErr;
    DescriptorValue v;
    v.type = FourCC("TEXT");
    v.text = s->units;
    d->Put(k, v);
    return noErr;
}

SPErr ZMake(const ASUnicode* src, std::size_t units, ASZString* out)
{
    std::u16string text(reinterpret_cast<const char16_t*>(src), units);
    // units is the most that is read; the text ends at the first zero within it. Without one, find
    // returns npos and substr keeps everything.
    text = text.substr(0, text.find(u'\0'));
    *out = new ASZStringRecord{text};
    return 0;
}
// Counts a terminating zero that the record itself does not store, so a buffer of this length just
// holds what ZAsUnicode writes: "abc" gives 4.
SPErr ZLength(ASZString s, std::size_t* units)
{
    *units = s->units.size() + 1;
    return 0;
}
SPErr ZAsUnicode(ASZString s, ASUnicode* dst, std::size_t dstUnits, Boolean)
{
    if (dstUnits == 0)
        return -1;
    // One unit is kept for the closing zero. With room for 4, "abcdef" is cut to "abc", and the
    // call still returns 0.
    const std::size_t n = std::min(s->units.size(), dstUnits - 1);
    std::memcpy(dst, s->units.data(), n * 2);
    dst[n] = 0;
    return 0;
}
SPErr ZRelease(ASZString s)
{
    delete s;
    return 0;
}

// An id without a type gives 0 together with noErr, so the caller has to look at the value. Level
// 1 of layerAutomation knows the first and third id, level 2 all three.
OSErr StringIDToTypeID(const char* id, DescriptorTypeID* type)
{
    const std::string s = id ? id : "";
    *type = 0;
    const int automation = H.options.layerAutomation;
    if (s == "13EA872F-9089-4cda-B2A0-C3E62A4EF52B" && automation >= 1)
        *type = 0x7001;
    else if (s == "1111a5ef-2c42-4cd0-80fa-c15fbb04551b" && automation >= 2)
        *type = 0x7002;
    else if (s == "Running from KLPlyweave" && automation >= 1)
        *type = 0x7003;
    return noErr;
}

// Filled by position: the entries have to follow the order of the structure's fields.
const PSActionDescriptorProcs kDescriptorProcs = {
    DMake, DFree, DHandleToDescriptor, DAsHandle, DGetCount, DGetKey, DHasKey, DGetType, DGetInteger, DGetFloat,
    DGetBoolean, DGetZString, DPutInteger, DPutFloat, DPutString, DPutBoolean, DPutZString};
const ASZStringSuite kZStrings = {ZMake, ZLength, ZAsUnicode, ZRelease};
// The first two entries are null, so only the third function can be called.
const PSActionControlProcs kActionControl = {nullptr, nullptr, StringIDToTypeID};
const PSHandleSuite2 kHandleSuite = {NewHandle, DisposeHandle, nullptr, HandleSize, SetHandleSize};
// Only its address is used. The two suites answered with it can be acquired but offer no
// functions.
const int kOpaqueSuite = 0;

// Goes by the name alone and ignores the version. An unknown name returns -1 and leaves both
// *suite and the count as they were.
SPErr AcquireSuite(const char* name, int32, const void** suite)
{
    const std::string n = name;
    if (n == "Photoshop ChannelPorts Suite for Plug-ins" || n == "Photoshop ColorSpace Suite for Plug-ins")
        *suite = &kOpaqueSuite;
    else if (n == "61e608b0-40fd-11d1-8da3-00c04fd5f7ee")
        *suite = &kActionControl;
    else if (n == "df135115-c769-11d0-8079-00c04fd7ec47")
        *suite = &kDescriptorProcs;
    else if (n == "Photoshop Handle Suite for Plug-ins")
        *suite = &kHandleSuite;
    else if (n == "AS ZString Suite")
        *suite = &kZStrings;
    else
        return -1;
    ++H.suitesHeld;
    return 0;
}
SPErr ReleaseSuite(const char*, int32)
{
    // One count serves all suites, so it shows that a release is missing but not for which suite.
    --H.suitesHeld;
    return 0;
}

// The window system ---------------------------------------------------------

PIDialogRecord* const gDialogHandle = reinterpret_cast<PIDialogRecord*>(&H);

// Blocks until the plug-in's procedure has called EndDialog or 300 seconds are over. There is no
// real window: the loop sends the messages itself, first init, then in each round the optional key
// and the timer.
intptr_t DialogBox(int32 resourceId, intptr_t, PIDialogProc proc, intptr_t init)
{
    // Reset before the init message, because the procedure may call SetTimer or EndDialog while it
    // handles it; a later reset would lose that.
    H.dialogEnded = false;
    H.dialogResult = 0;
    H.timerMs = 0;
    Say("dialog " + std::to_string(resourceId) + " shown");
    ReachPhase("dialog");
    proc(gDialogHandle, kPIDialogInit, 0, init);
    const Clock::time_point start = Clock::now();
    bool keyDone = H.options.dialogKey.empty();
    while (!H.dialogEnded) {
        // Sleeping for the timer's interval gives one timer message per round. Without a timer, 10
        // ms keep the loop from spinning. The key is checked at the same pace, so it can come up
        // to one interval late.
        std::this_thread::sleep_for(std::chrono::milliseconds(H.timerMs ? H.timerMs : 10));
        ScanChildren();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (!keyDone && elapsed >= H.options.dialogKeyMs) {
            keyDone = true;
            const std::string& k = H.options.dialogKey;
            Say("dialog key " + k);
            if (k == "enter")
                proc(gDialogHandle, kPIDialogCommand, kPIDialogOK, 0);
            else if (k == "escape")
                proc(gDialogHandle, kPIDialogCommand, kPIDialogCancel, 0);
            else if (k == "activate")
                proc(gDialogHandle, kPIDialogActivate, kPIDialogClickActive, 0);
            // The key may have ended the dialog, and no timer message should follow after that.
            if (H.dialogEnded)
                break;
        }
        if (H.timerMs)
            proc(gDialogHandle, kPIDialogTimer, 1, 0);
        // Milliseconds. On this way out EndDialog was not called, so the result is still the 0 set
        // at the start.
        if (elapsed > 300000) {
            Say("dialog still up after 300 s: closed by the host");
            break;
        }
    }
    Say("dialog " + std::to_string(resourceId) + " ended " + std::to_string(H.dialogResult));
    return H.dialogResult;
}
void EndDialog(PIDialog, intptr_t result)
{
    // Only notes the end; DialogBox leaves its loop once the procedure has returned.
    H.dialogEnded = true;
    H.dialogResult = result;
}
Boolean SetTimer(PIDialog, uintptr_t, uint32 ms)
{
    // There is one timer: a new interval replaces the old one, and 0 stops the messages.
    H.timerMs = ms;
    return 1;
}
void MessageBox(intptr_t, const char* caption, const char* text)
{
    Say(std::string("alert ") + caption + ": " + text);
}
void BringWindowToTop(intptr_t) {}
void AllowSetForegroundWindow(int32 pid)
{
    Say("allow foreground " + std::to_string(pid));
}

// ---------------------------------------------------------------------------
// The document

void LoadDocument()
{
    const DevImage image =
        LoadDevImage(H.options.in, 0, H.options.transparency ? DevChannels::ColourAlpha : DevChannels::Colour);
    // The depth is in bytes per channel, 1 for image8 and otherwise image16. b refers into image,
    // which therefore has to live to the end of the copying.
    const KLImageBuffer& b = image.depth == 1 ? image.image8->buffer : image.image16->buffer;
    H.bytes = image.depth;
    H.width = b.bounds.Width();
    H.height = b.bounds.Height();
    H.planes = H.options.transparency ? 4 : 3;
    H.input.assign(std::size_t(H.width) * H.height * H.planes * H.bytes, 0);
    // Full value of a 16-bit channel in the 0 to 32768 range that Photoshop uses, not 65535.
    const std::uint16_t full16 = 32768;
    for (int y = 0; y < H.height; ++y)
        for (int x = 0; x < H.width; ++x) {
            std::uint8_t* d = &H.input[DocOffset(x, y)];
            const std::uint8_t* s = b.PixelAddress(b.bounds.left + x, b.bounds.top + y);
            // Copies the channels that both sides have, so a fourth one in the file is dropped
            // when the document has 3 planes.
            std::memcpy(d, s, std::size_t(std::min(b.channels, H.planes) * H.bytes));
            // Without this, alpha would keep the 0 from assign and the whole document would be
            // transparent. The 6 skips three planes of 2 bytes.
            if (H.planes == 4 && b.channels == 3) {
                if (H.bytes == 1)
                    d[3] = 255;
                else
                    std::memcpy(d + 6, &full16, 2);
            }
        }
    // The order is top, left, bottom, right; without a selection the filter covers the whole
    // document.
    H.filterRect = VRect{0, 0, H.height, H.width};
    if (!H.options.selection.empty()) {
        const auto m = LoadDevMask8(H.options.selection);
        const KLImageBuffer& mb = m->buffer;
        if (mb.bounds.Width() != H.width || mb.bounds.Height() != H.height)
            throw std::runtime_error("the selection is not of the document's size");
        H.mask.assign(std::size_t(H.width) * H.height, 0);
        // Starts inside out, so the first selected pixel sets all four sides and an untouched box
        // counts as empty. A single pixel at x 5, y 3 gives top 3, left 5, bottom 4, right 6.
        VRect box{H.height, H.width, 0, 0};
        for (int y = 0; y < H.height; ++y)
            for (int x = 0; x < H.width; ++x) {
                const std::uint8_t v = *mb.PixelAddress(mb.bounds.left + x, mb.bounds.top + y);
                H.mask[std::size_t(y) * H.width + x] = v;
                // Any value above 0 widens the box, however faint the selection is there.
                if (v) {
                    box.top = std::min(box.top, y);
                    box.left = std::min(box.left, x);
                    box.bottom = std::max(box.bottom, y + 1);
                    box.right = std::max(box.right, x + 1);
                }
            }
        if (Empty(box))
            throw std::runtime_error("the selection selects nothing");
        H.filterRect = box;
    }
    const std::size_t slash = H.options.in.rfind('/');
    H.documentName = slash == std::string::npos ? H.options.in : H.options.in.substr(slash + 1);
}

// Writes the result of the last run only, since SetUpRecord starts the output anew for each. The
// depth is that of the document read.
void SaveDocument(const std::string& path)
{
    const KLRect bounds(0, 0, H.width, H.height);
    const PixelLayout layout(0, 3, H.planes == 4, 1, 1);
    DevImage image;
    image.depth = H.bytes;
    image.fileBits = H.bytes * 8;
    if (H.bytes == 1)
        image.image8 = std::make_shared<Image<unsigned char>>(layout, bounds);
    else
        image.image16 = std::make_shared<Image<unsigned short>>(layout, bounds);
    KLImageBuffer& b = H.bytes == 1 ? image.image8->buffer : image.image16->buffer;
    // Each row's address is asked for separately, so the image may pad its rows although the
    // output is packed.
    for (int y = 0; y < H.height; ++y)
        std::memcpy(b.PixelAddress(0, y), &H.output[DocOffset(0, y)], std::size_t(H.width * H.planes * H.bytes));
    SaveDevImage(path, image);
}

// Mixes in every byte in order; the product wraps, which is defined for unsigned numbers. Runs
// with equal pixels print the same number, so results can be compared without saving them.
std::uint64_t PixelHash()
{
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint8_t v : H.output)
        h = (h ^ v) * 1099511628211ull;
    return h;
}

// Builds the record anew for each run, so what one run leaves in it does not reach the next. Only
// the parameters and the recording are carried over, through H. Needs the document to be loaded.
void SetUpRecord(const std::string& kind)
{
    FilterRecord& r = H.record;
    r = FilterRecord{};
    H.big = BigDocumentStruct{};
    r.serialNumber = 0;
    r.abortProc = TestAbort;
    r.progressProc = UpdateProgress;
    r.parameters = H.parameters;
    // Height comes first. Larger documents are capped at 32767 here, and their true size stands in
    // imageSize32 below.
    r.imageSize = Point{int16(std::min(H.height, 32767)), int16(std::min(H.width, 32767))};
    r.planes = int16(H.planes);
    Write(r.filterRect, H.big.filterRect32, H.filterRect);
    r.maxSpace = 0x7FFFFFFF;
    r.haveMask = H.mask.empty() ? 0 : 1;
    r.autoMask = 1;
    r.imageMode = H.bytes == 1 ? plugInModeRGBColor : plugInModeRGB48;
    r.wholeSize = r.imageSize;
    r.advanceState = AdvanceState;
    r.colorServices = ColorServices;
    r.displayPixels = DisplayPixels;
    H.handleProcs = HandleProcs{1, 6, NewHandle, DisposeHandle, HandleSize, SetHandleSize, LockHandle, UnlockHandle};
    r.handleProcs = &H.handleProcs;
    H.bufferProcs = BufferProcs{};
    r.bufferProcs = &H.bufferProcs;
    H.propertyProcs = PropertyProcs{1, 2, GetProperty, SetProperty};
    r.propertyProcs = &H.propertyProcs;
    H.platform = PIHostPlatformData{1, 0x4242, DialogBox, EndDialog, SetTimer, MessageBox, BringWindowToTop,
                                    AllowSetForegroundWindow};
    r.platformData = &H.platform;
    const bool selection = !H.mask.empty();
    r.filterCase = H.options.transparency ? (selection ? filterCaseEditableTransparencyWithSelection
                                                       : filterCaseEditableTransparencyNoSelection)
                                          : (selection ? filterCaseFlatImageWithSelection : filterCaseFlatImageNoSelection);
    // 1.0 in fixed point, so the plug-in gets full resolution until it sets another rate.
    r.inputRate = r.maskRate = 0x10000;
    H.basic = SPBasicSuite{AcquireSuite, ReleaseSuite};
    r.sSPBasic = &H.basic;
    // With transparency the document is a layer of 3 colour planes and 1 transparency plane,
    // without it a flat image of 3 planes. Each way the numbers add up to H.planes.
    r.inLayerPlanes = r.outLayerPlanes = H.options.transparency ? 3 : 0;
    r.inTransparencyMask = r.outTransparencyMask = H.options.transparency ? 1 : 0;
    r.inNonLayerPlanes = r.outNonLayerPlanes = H.options.transparency ? 0 : 3;
    r.depth = H.bytes * 8;
    H.big.imageSize32 = VPoint{H.height, H.width};
    H.big.wholeSize32 = VPoint{H.height, H.width};
    r.bigDocumentData = &H.big;

    // No handle is lost here: Run has already taken the previous run's descriptor over as
    // H.recording.
    H.descriptorParameters = PIDescriptorParameters{};
    H.reattachRun = kind == "reattach";
    if (kind == "dialog" || kind == "newlayer") {
        H.descriptorParameters.playInfo = plugInDialogDisplay;
    } else {
        H.descriptorParameters.playInfo = plugInDialogDontDisplay;
        // When nothing has been recorded yet, a scripted run gets no descriptor and still shows no
        // dialog.
        if (H.recording && H.recording->descriptor) {
            // The plug-in gets its own handle and descriptor. Run deletes the old recording when
            // it finds another handle at the end of the run, so the two must not share one object.
            auto* copy = new HandleRecord;
            copy->descriptor = std::make_shared<PIActionDescriptorRecord>(*H.recording->descriptor);
            if (H.reattachRun) {
                DescriptorValue v;
                v.type = FourCC("bool");
                v.flag = true;
                copy->descriptor->Put(FourCC("NLap"), v);
            }
            H.descriptorParameters.descriptor = copy;
        }
    }
    r.descriptorParameters = &H.descriptorParameters;
    // Each run starts from the document as read, not from the previous result, and areas the
    // plug-in never writes keep their source pixels.
    H.output = H.input;
    H.outPending = false;
    H.abortCalls = 0;
    H.lastChild = 0;
}

// Each pair begins with a blank, so the text can be put straight after a word. A type other than
// the three tested prints as true or false.
std::string DescriptorText(const PIActionDescriptorRecord& d)
{
    std::string s;
    for (const auto& [k, v] : d.items) {
        s += " " + KeyText(k) + "=";
        if (v.type == FourCC("TEXT"))
            s += ToUtf8(v.text);
        else if (v.type == FourCC("long"))
            s += std::to_string(v.integer);
        else if (v.type == FourCC("doub"))
            s += std::to_string(v.number);
        else
            s += v.flag ? "true" : "false";
    }
    return s;
}

// The names in the shared folder now.
std::set<std::string> SharedObjectNames()
{
    std::set<std::string> names;
    // A folder that cannot be opened gives an empty set.
    if (DIR* d = opendir(SharedFolder())) {
        while (dirent* e = readdir(d))
            names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Loads document, setting and library, then takes every run through prepare, start, continue and
// finish, each starting with the parameters the one before left. After that it saves the output,
// waits for the applications and searches the shared folder for leftovers. Returns 3 when a run
// failed and 0 otherwise; suites still held and leftovers are only printed.
int Run(const Options& o)
{
    H.options = o;
    // Taken before the library is loaded, so that anything new at the end can be told from what
    // was there already.
    H.sharedBefore = SharedObjectNames();
    LoadDocument();
    if (!o.setting.empty()) {
        const std::vector<std::uint8_t> block = PluginSettingBlock(o.setting, o.leftOutKeys);
        H.parameters = NewHandle(int32(block.size()));
        std::memcpy(H.parameters->bytes.data(), block.data(), block.size());
    }
    // RTLD_NOW makes an unresolved symbol fail here with a message rather than in the middle of a
    // run.
    void* library = dlopen(o.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
    auto entry = reinterpret_cast<PluginEntryProc>(dlsym(library, "VelostraEntryPoint"));
    if (!entry)
        throw std::runtime_error("the plug-in has no VelostraEntryPoint");
    int failures = 0;
    for (std::size_t i = 0; i < o.runs.size(); ++i) {
        const std::string& kind = o.runs[i];
        SetUpRecord(kind);
        // The plug-in's own value, kept across the calls of one run and 0 again for the next.
        intptr_t data = 0;
        // The plug-in may return with its last rectangle still in outBuffer, so every entry call
        // is followed by a commit. The forced scan then notes applications started during the
        // call.
        auto call = [&](int16 selector) {
            int16 result = 0;
            entry(selector, &H.record, &data, &result);
            CommitOutput();
            ScanChildren(true);
            return result;
        };
        H.firstIn = H.lastIn = H.firstOut = H.lastOut = std::nullopt;
        const auto seconds = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double>(b - a).count();
        };
        const int16 prepare = call(filterSelectorPrepare);
        const Clock::time_point startBegins = Clock::now();
        std::string line = "run " + std::to_string(i + 1) + " " + kind + ": prepare " + std::to_string(prepare);
        const int16 start = call(filterSelectorStart);
        line += " start " + std::to_string(start);
        const Clock::time_point startEnds = Clock::now();
        Clock::time_point finishBegins = startEnds, finishEnds = startEnds;
        // The result of prepare is only printed; start decides. After a good start finish is
        // called in any case, also when continue failed or was aborted.
        if (start == 0) {
            int16 cont = 0;
            int calls = 0;
            // Goes on until continue fails or the plug-in leaves all three rectangles empty, its
            // sign that it is done. The limit of 1000 stops the loop when that never happens.
            do {
                cont = call(filterSelectorContinue);
                ++calls;
            } while (cont == 0 && calls < 1000 &&
                     !(Empty(Read(H.record.inRect, H.big.inRect32)) && Empty(Read(H.record.outRect, H.big.outRect32)) &&
                       Empty(Read(H.record.maskRect, H.big.maskRect32))));
            line += " continue " + std::to_string(cont);
            if (H.killedAt) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *H.killedAt).count();
                Say("continue ended " + std::to_string(ms) + " ms after the kill");
            }
            finishBegins = Clock::now();
            const int16 finish = call(filterSelectorFinish);
            finishEnds = Clock::now();
            line += " finish " + std::to_string(finish);
            if (cont != 0 || finish != 0)
                ++failures;
        } else {
            line += " continue - finish -";
            ++failures;
        }
        line += " app " + (H.lastChild ? std::to_string(H.lastChild) : std::string("-"));
        Say(line);
        if (std::getenv("PSHOST_TIMES") && H.lastIn && H.firstOut) {
            char text[256];
            // The host's CPU time is set against this span: 0.05 s of CPU in a render of 2 s
            // prints 2.50%. Several busy threads can bring it above 100%.
            const double render = seconds(*H.lastIn, *H.firstOut);
            std::snprintf(text, sizeof text,
                          "times start %.3f input %.3f render %.3f output %.3f finish %.3f host-cpu-during-render %.2f%%",
                          seconds(startBegins, startEnds), seconds(startEnds, *H.lastIn), render,
                          seconds(*H.firstOut, *H.lastOut), seconds(finishBegins, finishEnds),
                          render > 0 ? 100.0 * (H.cpuAtFirstOut - H.cpuAtLastIn) / render : 0.0);
            Say(text);
        }
        Say("run " + std::to_string(i + 1) + " pixels " + std::to_string(PixelHash()));
        // The plug-in may have replaced the handle, so the record's one is the valid one for the
        // next run.
        H.parameters = H.record.parameters;
        // What the plug-in recorded becomes the action's step.
        if (H.descriptorParameters.descriptor) {
            // The comparison keeps the handle just taken from being deleted. When a run leaves no
            // descriptor, the older recording stays for later scripted runs.
            if (H.descriptorParameters.descriptor != H.recording) {
                delete H.recording;
                H.recording = H.descriptorParameters.descriptor;
            }
            if (H.recording->descriptor)
                Say("run " + std::to_string(i + 1) + " recorded" + DescriptorText(*H.recording->descriptor));
        }
        if (o.killAfterRun == int(i + 1) && H.lastChild > 0 && kill(H.lastChild, SIGKILL) == 0) {
            // Collects the killed child at once. As a zombie it would keep its entry in /proc, and
            // the next run's scan would take it for a living application.
            waitpid(H.lastChild, nullptr, 0);
            Say("killed application " + std::to_string(H.lastChild));
        }
        if (H.suitesHeld != 0)
            Say("suites still held: " + std::to_string(H.suitesHeld));
    }
    if (!o.out.empty())
        SaveDocument(o.out);
    // The applications this host started (through the plug-in) end on their own.
    ScanChildren(true);
    // Generous: a sanitizer build on a busy machine takes seconds to build its window.
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
    std::set<std::string> waited;
    for (;;) {
        int status = 0;
        // Gives the id of an ended child, 0 while some still run and -1 once none is left, so the
        // loop ends by itself or at the time limit.
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            waited.insert(std::to_string(done));
            // An end by signal is shown the way shells do it, as 128 plus the number: SIGKILL
            // gives 137.
            Say("application " + std::to_string(done) + " exit " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
            continue;
        }
        if (done < 0)
            break;
        if (Clock::now() > limit) {
            Say("application still running");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Those the plug-in reaped itself.
    for (const std::string& pid : H.pids)
        if (!waited.count(pid) && kill(pid_t(std::stoi(pid)), 0) != 0 && errno == ESRCH)
            Say("application " + pid + " gone");
    // Unloaded before the search, so that shared objects the library gives up on unloading are not
    // reported.
    dlclose(library);
    // Nothing of the runs' shared objects may stay behind.
    H.pids.insert(std::to_string(getpid()));
    int left = 0;
    if (DIR* d = opendir(SharedFolder())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (H.sharedBefore.count(name))
                continue; // there before the runs: another program's
            // A queue's objects are "klipcreq"/"klipcrsp" + channel id + the owner's
            // process id, then "cond" or "mutex" for its signal and lock: the id must
            // end the name (other runs on this machine have channels of their own,
            // whose random ids may hold these digits anywhere).
            std::string queue = name;
            for (const char* suffix : {"cond", "mutex"})
                if (queue.size() > std::strlen(suffix) &&
                    queue.compare(queue.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                    queue.resize(queue.size() - std::strlen(suffix));
            // The process id has to be the end of the queue name, or follow "Params", or stand
            // between ".r." and a dot; a bare match of its digits elsewhere does not count.
            bool ours = false;
            for (const std::string& p : H.pids)
                ours = ours ||
                       (queue.find("klipc") != std::string::npos && queue.size() > p.size() &&
                        queue.compare(queue.size() - p.size(), std::string::npos, p) == 0) ||
                       (name.find("Params" + p) != std::string::npos) ||
                       (name.find(".r." + p + ".") != std::string::npos); // a process's list of its objects
            // A channel id counts anywhere in the name, because a process id follows it in queue
            // names. ScanChildren keeps empty ids out of this set.
            for (const std::string& c : H.channels)
                ours = ours || name.find(c) != std::string::npos;
            if (ours) {
                Say("left in /dev/shm: " + name);
                ++left;
            }
        }
        closedir(d);
    }
    if (left == 0)
        Say("nothing left in /dev/shm");
    // The last run's descriptor is either this same handle or null, so it needs no delete of its
    // own.
    delete H.recording;
    DisposeHandle(H.parameters);
    return failures == 0 ? 0 : 3;
}

// Prints the table that the plug-in exports about itself. No record is set up and the filter's
// entry point is not called, so no document is needed.
int DumpResources(const std::string& plugin)
{
    void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
    auto resources = reinterpret_cast<PluginResourcesProc>(dlsym(library, "VelostraPluginResources"));
    if (!resources)
        throw std::runtime_error("the plug-in has no VelostraPluginResources");
    const PIResourceTable* table = resources();
    // A null table prints nothing and still counts as success.
    for (int i = 0; table && i < table->count; ++i) {
        const PIResourceRow& r = table->rows[i];
        std::printf("%s %d %d %s: %s\n", r.type, r.id, r.language, r.field, r.value);
    }
    // Closed only after the last row is printed, since the table and its texts may lie in the
    // library itself.
    dlclose(library);
    return 0;
}

// Waits for the end of a process that is not our child (a zombie counts as ended).
int WaitGone(pid_t pid, int seconds)
{
    // waitpid works for children only, while a process descriptor can be had for other processes
    // too and becomes readable when the process ends.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means there is no such process, so it has ended already; any other error counts as not
    // gone.
    if (fd < 0)
        return errno == ESRCH ? 0 : 1;
    pollfd p{fd, POLLIN, 0};
    // The time is in milliseconds. poll gives 0 when it runs out and -1 on an error, and both
    // return 1.
    const int ready = poll(&p, 1, seconds * 1000);
    close(fd);
    return ready > 0 ? 0 : 1;
}

// The 2 tells a bad command line from an exception (1) and a failed run (3).
int Usage()
{
    std::fprintf(stderr,
                 "usage: pshost dump-resources PLUGIN\n"
                 "       pshost wait-gone PID SECONDS\n"
                 "       pshost run PLUGIN IN OUT [--setting F.f1s [--without-key KEY]] --runs dialog|scripted|newlayer|reattach,...\n"
                 "              [--transparency] [--selection MASK] [--abort-after N] [--no-color-services]\n"
                 "              [--plip] [--liss] [--layer-automation none|first|both]\n"
                 "              [--dialog-key enter|escape|activate[@MS]] [--kill-app-at-output]\n"
                 "              [--kill-app-after-run N] [--kill-app-at PHASE] [--kill-host-at PHASE]\n"
                 "              [--terminate-group-at PHASE]\n"
                 "       PHASE: launch, input, dialog, window, render or output\n");
    return 2;
}

} // namespace

// Errors thrown at any depth end here as one line on stderr and exit code 1. That includes
// std::stoi, which throws for text that does not begin with a number.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "dump-resources")
            return DumpResources(args[1]);
        if (args.size() == 3 && args[0] == "wait-gone")
            return WaitGone(pid_t(std::stoi(args[1])), std::stoi(args[2]));
        if (args.size() < 4 || args[0] != "run")
            return Usage();
        Options o;
        o.plugin = args[1];
        o.in = args[2];
        o.out = args[3];
        for (std::size_t i = 4; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Moves i on to the value it returns, so the loop does not take that value for an
            // option.
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size())
                    throw std::runtime_error(a + " wants a value");
                return args[++i];
            };
            if (a == "--setting") {
                o.setting = value();
            } else if (a == "--without-key") {
                o.leftOutKeys.push_back(value());
            } else if (a == "--runs") {
                std::string list = value();
                std::size_t p = 0;
                // The <= lets an empty name after a trailing comma through to the check below,
                // which refuses it. For "dialog,scripted" p is first 0, then 7.
                while (p <= list.size()) {
                    const std::size_t comma = list.find(',', p);
                    const std::string kind = list.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
                    if (kind != "dialog" && kind != "scripted" && kind != "newlayer" && kind != "reattach")
                        throw std::runtime_error("unknown run kind " + kind);
                    o.runs.push_back(kind);
                    if (comma == std::string::npos)
                        break;
                    p = comma + 1;
                }
            } else if (a == "--transparency") {
                o.transparency = true;
            } else if (a == "--selection") {
                o.selection = value();
            } else if (a == "--abort-after") {
                o.abortAfter = std::stoi(value());
            } else if (a == "--kill-app-after-run") {
                o.killAfterRun = std::stoi(value());
            } else if (a == "--kill-app-at-output") {
                // Short for "--kill-app-at output"; when both are given, the later one counts.
                o.killAppAt = "output";
            } else if (a == "--kill-app-at" || a == "--kill-host-at" || a == "--terminate-group-at") {
                const std::string phase = value();
                if (phase != "launch" && phase != "input" && phase != "dialog" && phase != "window" &&
                    phase != "render" && phase != "output")
                    throw std::runtime_error(a + " is launch, input, dialog, window, render or output");
                (a == "--kill-app-at" ? o.killAppAt : a == "--kill-host-at" ? o.killHostAt : o.terminateGroupAt) = phase;
            } else if (a == "--no-color-services") {
                o.noColorServices = true;
            } else if (a == "--plip") {
                o.plip = true;
            } else if (a == "--liss") {
                o.liss = true;
            } else if (a == "--layer-automation") {
                const std::string v = value();
                if (v == "none")
                    o.layerAutomation = 0;
                else if (v == "first")
                    o.layerAutomation = 1;
                else if (v == "both")
                    o.layerAutomation = 2;
                else
                    throw std::runtime_error("--layer-automation is none, first or both");
            } else if (a == "--dialog-key") {
                std::string v = value();
                const std::size_t at = v.find('@');
                if (at != std::string::npos) {
                    // "escape@50" gives the key escape after 50 ms; without '@' the default time
                    // stays.
                    o.dialogKeyMs = std::stoi(v.substr(at + 1));
                    v = v.substr(0, at);
                }
                if (v != "enter" && v != "escape" && v != "activate")
                    throw std::runtime_error("--dialog-key is enter, escape or activate");
                o.dialogKey = v;
            } else {
                throw std::runtime_error("unknown option " + a);
            }
        }
        if (o.runs.empty())
            return Usage();
        // The signal must reach this host and its applications only.
        if (!o.terminateGroupAt.empty() && setpgid(0, 0) != 0)
            throw std::runtime_error("cannot lead a process group of its own");
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pshost: %s\n", e.what());
        return 1;
    }
}
