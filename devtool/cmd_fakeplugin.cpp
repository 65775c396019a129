// "fake-plugin": plays the image editor's filter plug-in against the application. It
// makes the plug-in's channel, starts the application in server mode as the plug-in
// does, hands it the host, the image and the parameters, serves its requests for
// pixels, mask, colours and display correction from an image file, takes the
// rendered rectangles back and writes them out, and ends the run in one of the ways a
// plug-in does (finish, keep-alive, re-attach, or vanish).
//
// It prints what crosses the channel, one line a message (progress records are only
// counted), the parameters the application hands back, the render's result, and how
// and when the application ended.
#include <QCoreApplication>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devtool/DevArgs.h"
#include "devtool/DevCommand.h"
#include "devtool/DevImageFile.h"
#include "devtool/DevPluginSetting.h"
#include "hostlink/LocalColorConversion.h"
#include "ipc/ParameterBlock.h"
#include "ipc/PluginSide.h"
#include "ipc/Proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Order is left, top, right, bottom; right and bottom lie one past the last pixel.
std::string RectText(const KLRect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Flushed at each line, so someone reading through a pipe sees a message when it happens and
// nothing already printed is lost if the process ends abruptly.
void Line(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string EntryText(const ParameterEntry& e)
{
    char number[64];
    switch (e.tag) {
    case kParameterText:
        return e.text;
    case kParameterDouble:
        // Seventeen significant digits are enough to read the same double back; 0.1 therefore
        // prints as 0.10000000000000001.
        std::snprintf(number, sizeof number, "%.17g", e.number);
        return number;
    case kParameterInt:
        return std::to_string(e.value);
    case kParameterBool:
        return e.value ? "1" : "0";
    }
    // A tag outside the four known ones gives an empty text, so the entry still appears as "key=".
    return {};
}

// The plug-in's end of the channel. It holds the input, the optional mask and the output, and the
// handlers registered at construction answer the application from them while ServeUntil runs.
// Calls have an order: construct, start the application, Attach, Ping, open its channel, send host
// and image, send the parameters, and only then ask for a render.
class FakePlugin : public ProxyBase
{
public:
    // The host tells the application it passes recorded parameters (a setting given).
    bool recordedParameters = false;
    FakePlugin(const std::string& channelId, DevImage image, DevImage mask, bool hasMask)
        : image_(std::move(image)), mask_(std::move(mask)), hasMask_(hasMask)
    {
        // The id comes first, because the channel is created under it.
        setChannelId(channelId);
        createOwnChannel();
        // The result starts as the input: pixels outside the filtered area stay.
        const KLImageBuffer& in = Buffer(image_);
        output_.depth = image_.depth;
        output_.fileBits = image_.fileBits;
        if (image_.depth == 1)
            output_.image8 = std::make_shared<Image<unsigned char>>(image_.Layout(), in.bounds);
        else
            output_.image16 = std::make_shared<Image<unsigned short>>(image_.Layout(), in.bounds);
        Buffer(output_).CopyRectFrom(in.bounds, in);
        // With a mask, only the box around its selected pixels is to be filtered. An empty mask
        // makes MaskBounds throw, so construction fails before an application is started.
        filterRect_ = hasMask_ ? MaskBounds() : in.bounds;
        // Comes last, when the images and rectangles that the handlers use are filled in.
        registerHandlers();
    }

    // Depth alone picks the pointer, and anything but 1 takes the 16-bit one, so depth must agree
    // with the image that is set. The buffer can be written through a const DevImage because the
    // shared pointer does not pass constness on.
    static KLImageBuffer& Buffer(const DevImage& d) { return d.depth == 1 ? d.image8->buffer : d.image16->buffer; }

    void Attach(pid_t app)
    {
        setRemoteProcess(std::uint32_t(app));
    }

    // Waits for the reply, so its return shows that the application is up and serving its channel.
    // That is why it precedes the opening of the remote channel.
    void Ping()
    {
        const msgPing ping;
        Line("send 0");
        sendRequest<msgPing, msgPingResponse>(&ping);
        Line("recv 1");
        lastMessage = Clock::now();
    }

    // One-way: nothing is awaited here. The time is noted so that the run can report how long
    // after the last message the application ended.
    template <typename T>
    void Send(const T& message)
    {
        Line("send " + std::to_string(message.selector));
        sendMessage(&message);
        lastMessage = Clock::now();
    }

    void SendHostAndImage(const std::string& name)
    {
        msgHostInfo host;
        host.flags[1] = host.flags[2] = host.flags[7] = 1;
        host.flags[9] = recordedParameters ? 1 : 0; // a setting given: the host's recorded parameters
        host.flag14 = 1;
        for (auto& c : host.foreground)
            c = 255;
        Send(host);
        msgImageInfo info;
        info.imageID = 1;
        info.bytesPerChannel = std::uint8_t(image_.depth);
        info.hasMask = hasMask_ ? 1 : 0;
        info.hasSelection = hasMask_ ? 1 : 0;
        const QString text = QString::fromStdString(name);
        // The size counts UTF-16 units of two bytes, so a name of 10 units copies 20 bytes. A name
        // of 256 units or more is not copied at all, rather than cut.
        if (text.size() < 256)
            std::memcpy(info.documentName, text.utf16(), std::size_t(text.size()) * 2);
        const KLRect bounds = Buffer(image_).bounds;
        // Image and whole image are the same rectangle, as the file is the entire document; only
        // the filter rectangle may be smaller.
        info.imageRect = WireRect(bounds);
        info.wholeImageRect = WireRect(bounds);
        info.filterRect = WireRect(filterRect_);
        info.colourSpace = 0;
        info.colourChannels = 3;
        Send(info);
    }

    void SendParameters(const std::vector<std::uint8_t>& block)
    {
        // The parameters travel in shared memory and the message carries just the block's name.
        // The block lives until this function returns, which is after the reply, so it is there
        // for as long as the application is handling the request.
        IPCMemoryBuffer shared("SetParams", std::to_string(getProcessId()), std::uint32_t(block.size()), true);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!block.empty())
            std::memcpy(shared.data(), block.data(), block.size());
        msgSetParameters request;
        SetNameField(request.name, shared.fullName());
        Line("send 9");
        sendRequest<msgSetParameters, msgSetParametersResponse>(&request);
        Line("recv 10");
        lastMessage = Clock::now();
    }

    // Works in two requests: the first asks for the size, the second names a block of that size
    // for the application to fill. A size below 1 or a non-zero reply ends it without a "params"
    // line and without an error.
    void FetchParameters()
    {
        const msgGetParametersSize sizeRequest;
        Line("send 13");
        const auto size = sendRequest<msgGetParametersSize, msgGetParametersSizeResponse>(&sizeRequest);
        Line("recv 14 " + std::to_string(size->value));
        if (size->value < 1)
            return;
        IPCMemoryBuffer shared("GetParams", std::to_string(getProcessId()), std::uint32_t(size->value), true);
        msgGetParameters request;
        SetNameField(request.name, shared.fullName());
        Line("send 11");
        const auto reply = sendRequest<msgGetParameters, msgGetParametersResponse>(&request);
        Line("recv 12 " + std::to_string(reply->value));
        lastMessage = Clock::now();
        if (reply->value != 0)
            return;
        std::vector<ParameterEntry> entries;
        ReadParameterBlock(shared.data(), shared.size(), entries);
        std::string text = "params";
        for (const ParameterEntry& e : entries)
            text += " " + ParameterKeyText(e.key) + "=" + EntryText(e);
        Line(text);
    }

    // Serves the application until done() holds, it dies, or limit seconds pass.
    template <typename Done>
    bool ServeUntil(Done done, double limit = 600.0)
    {
        const Clock::time_point start = Clock::now();
        while (!done()) {
            // The process is only checked when a round handled nothing, so messages left by an
            // application that has just ended are still served.
            if (!processRequests(250) && !isRemoteProcessRunning())
                return false;
            // Tested after busy rounds as well, so a steady stream of messages cannot stretch the
            // limit. The condition of the loop is tested first, so work completed in the last
            // round still counts.
            if (SecondsSince(start) > limit)
                return false;
        }
        return true;
    }

    void SaveOutput(const std::string& path) { SaveDevImage(path, output_); }

    // Set by the handlers and polled by the conditions given to ServeUntil.
    bool gotOK = false, gotCancel = false, finished = false;
    // Stays -1 until a render reports its end, so a run without a render never counts as a result
    // to save.
    int result = -1;
    int progressMessages = 0;
    Clock::time_point lastMessage = Clock::now();

private:
    // Finds the smallest box around all pixels that are not zero, however weakly selected. Right
    // and bottom are exclusive: a single pixel at (3, 5) gives 3,5,4,6.
    KLRect MaskBounds() const
    {
        const KLImageBuffer& m = mask_.depth == 1 ? mask_.image8->buffer : mask_.image16->buffer;
        KLRect box;
        bool any = false;
        for (int y = m.bounds.top; y < m.bounds.bottom; ++y)
            for (int x = m.bounds.left; x < m.bounds.right; ++x) {
                const std::uint8_t* p = m.PixelAddress(x, y);
                // For 16 bits either byte being non-zero is enough, which needs no knowledge of
                // the byte order.
                const bool on = m.bytesPerChannel == 1 ? p[0] != 0 : (p[0] | p[1]) != 0;
                if (!on)
                    continue;
                box = any ? KLRect(std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                                   std::max(box.bottom, y + 1))
                          : KLRect(x, y, x + 1, y + 1);
                any = true;
            }
        if (!any)
            throw std::runtime_error("the mask selects nothing");
        return box;
    }

    // Rows of a tile between a block (stride rowBytes) and a buffer.
    static bool TileFits(const KLRect& tile, const KLImageBuffer& b, std::int32_t rowBytes, std::int32_t depth,
                         std::int32_t channels, const IPCMemoryBuffer& block)
    {
        // ToBlock and the output copy check nothing themselves, so each transfer has to pass here
        // first. The tile must lie in the buffer, both sides must have the same pixel format
        // (three channels of 2 bytes make 6 bytes a pixel), and the rows must fit the block that
        // was really opened.
        return tile.IsInside(b.bounds) && depth == b.bytesPerChannel && channels * depth == b.pixelBytes &&
               TileFitsBlock(tile, rowBytes, b.pixelBytes, block.size()) && block.intact();
    }

    static void ToBlock(const KLRect& tile, const KLImageBuffer& b, std::int32_t rowBytes, std::uint8_t* block)
    {
        // Rows in the block are counted from the tile's top and lie rowBytes apart: with top 64
        // and rowBytes 768, row 66 starts at byte 1536. The product is taken in 64 bits so that
        // large tiles do not overflow.
        for (int y = tile.top; y < tile.bottom; ++y)
            std::memcpy(block + std::int64_t(y - tile.top) * rowBytes, b.PixelAddress(tile.left, y),
                        std::size_t(tile.Width()) * std::size_t(b.pixelBytes));
    }

    // Each request the application waits on gets its response even when it is refused, since a
    // missing one would leave it waiting. The other handlers set flags or counters for PlayPlugin
    // to look at.
    void registerHandlers()
    {
        registerHandler(kMsgOK, [this](msgBase*) {
            Line("recv 4");
            gotOK = true;
            // The dialog is told to hide from within the handler, so this goes out before
            // PlayPlugin sees gotOK and fetches the parameters.
            Send(msgHideUI());
        });
        registerHandler(kMsgCancel, [this](msgBase*) {
            Line("recv 5");
            gotCancel = true;
        });
        registerHandler(kMsgFinishedRendering, [this](msgBase* m) {
            // The cast holds because the handler is registered for this message kind alone; the
            // other handlers rely on the same pairing.
            const auto* f = reinterpret_cast<const msgFinishedRendering*>(m);
            Line("recv 23 " + std::to_string(f->imageID) + " " + std::to_string(f->result));
            result = f->result;
            finished = true;
        });
        registerHandler(kMsgReadScaledInputPixels, [this](msgBase* m) {
            const auto* r = reinterpret_cast<const msgReadScaledInputPixels*>(m);
            const KLRect tile = r->tile.ToRect();
            Line("recv 15 " + RectText(tile) + " first=" + std::to_string(int(r->firstTile)));
            // A block is opened anew on the first tile and whenever the name changes.
            if (r->firstTile || !inputBlock_ || inputBlock_->fullName() != NameField(r->name))
                inputBlock_ = Open(NameField(r->name));
            msgReadScaledInputPixelsResponse reply;
            const KLImageBuffer& b = Buffer(image_);
            // Pixels are given at full size and in the file's own depth only; a request for
            // reduced sampling or 8-bit conversion is answered with -1. The null test stands
            // before the block is dereferenced.
            if (r->sampling != 1 || r->convertTo8Bit || !inputBlock_ ||
                !TileFits(tile, b, r->rowBytes, r->bytesPerChannel, r->channels, *inputBlock_))
                reply.value = -1;
            else
                ToBlock(tile, b, r->rowBytes, inputBlock_->data());
            sendResponse(&reply, sizeof reply);
        });
        registerHandler(kMsgReadScaledMaskPixels, [this](msgBase* m) {
            const auto* r = reinterpret_cast<const msgReadScaledMaskPixels*>(m);
            const KLRect tile = r->tile.ToRect();
            Line("recv 17 " + RectText(tile) + " first=" + std::to_string(int(r->firstTile)));
            if (r->firstTile || !maskBlock_ || maskBlock_->fullName() != NameField(r->name))
                maskBlock_ = Open(NameField(r->name));
            msgReadScaledMaskPixelsResponse reply;
            // The reply reports a copy only when mask pixels really went into the block. Without a
            // mask, with noData set or with a tile that does not fit, the response is still sent
            // but copied is not set.
            if (hasMask_ && !r->noData && maskBlock_) {
                const KLImageBuffer& b = Buffer(mask_);
                if (TileFits(tile, b, r->rowBytes, r->bytesPerChannel, r->channels, *maskBlock_)) {
                    ToBlock(tile, b, r->rowBytes, maskBlock_->data());
                    reply.copied = 1;
                }
            }
            sendResponse(&reply, sizeof reply);
        });
        registerHandler(kMsgWriteOutputPixels, [this](msgBase* m) {
            const auto* r = reinterpret_cast<const msgWriteOutputPixels*>(m);
            const KLRect rect = r->rect.ToRect();
            Line("recv 19 " + RectText(rect) + " remade=" + std::to_string(int(r->remade)));
            // A remade block may carry the name of the old one, so the name alone does not show
            // the change; staying with the old mapping would copy from memory the application no
            // longer writes.
            if (r->remade || !outputBlock_ || outputBlock_->fullName() != NameField(r->name))
                outputBlock_ = Open(NameField(r->name));
            KLImageBuffer& out = Buffer(output_);
            msgWriteOutputPixelsDone done;
            if (!outputBlock_ || !TileFits(rect, out, r->rowBytes, r->bytesPerChannel, r->channels, *outputBlock_)) {
                done.value = -1;
            } else {
                // Results go into output_ and never into image_, so a second render after
                // re-attaching still reads the original pixels.
                for (int y = rect.top; y < rect.bottom; ++y)
                    std::memcpy(out.PixelAddress(rect.left, y),
                                outputBlock_->data() + std::int64_t(y - rect.top) * r->rowBytes,
                                std::size_t(rect.Width()) * std::size_t(out.pixelBytes));
            }
            // Sent as a message of its own, not as a response, and for refused rectangles too,
            // with value -1.
            Send(done);
        });
        registerHandler(kMsgConvertColor, [this](msgBase* m) {
            // The request itself is copied as the reply, so fields not set below go back as they
            // came.
            msgConvertColor reply = *reinterpret_cast<const msgConvertColor*>(m);
            short in[4], out[4];
            // The output starts as a copy of the input, so a component that the conversion leaves
            // alone returns unchanged instead of undefined.
            for (int i = 0; i < 4; ++i)
                in[i] = out[i] = short(reply.colour[i]);
            ConvertColorLocally(reply.sourceSpace, in, reply.targetSpace, out);
            for (int i = 0; i < 4; ++i)
                reply.colour[i] = std::uint16_t(out[i]);
            reply.result = 0;
            sendResponse(&reply, sizeof reply);
        });
        registerHandler(kMsgColorCorrect, [this](msgBase* m) {
            const auto* r = reinterpret_cast<const msgColorCorrect*>(m);
            if (r->sourceRemade || !ccSource_)
                ccSource_ = Open(NameField(r->sourceName));
            // An in-place request has no result block, so none is opened for it.
            if (!r->inPlace && (r->resultRemade || !ccResult_))
                ccResult_ = Open(NameField(r->resultName));
            // The monitor shows sRGB: in place nothing changes; the 4-byte form is
            // blue, green, red, 255.
            const KLRect rect = r->rect.ToRect();
            // The three-byte minimum covers the read of from[2]. The source needs height times
            // rowBytes, the result four bytes a pixel: 256 by 256 pixels need 262144 bytes. When a
            // test fails nothing is written, yet the response below still goes out.
            if (!r->inPlace && ccSource_ && ccResult_ && ccSource_->intact() && ccResult_->intact() &&
                r->pixelBytes >= 3 && r->bytesPerChannel == 1 &&
                std::int64_t(rect.Height()) * r->rowBytes <= std::int64_t(ccSource_->size()) &&
                std::int64_t(rect.Area()) * 4 <= std::int64_t(ccResult_->size())) {
                std::uint8_t* to = ccResult_->data();
                for (int y = 0; y < rect.Height(); ++y) {
                    const std::uint8_t* from = ccSource_->data() + std::int64_t(y) * r->rowBytes;
                    // The result is packed, so its pointer runs on from row to row, while the
                    // source pointer is set anew for each row because rowBytes may include
                    // padding.
                    for (int x = 0; x < rect.Width(); ++x, to += 4, from += r->pixelBytes) {
                        to[0] = from[2];
                        to[1] = from[1];
                        to[2] = from[0];
                        to[3] = 255;
                    }
                }
            }
            const msgColorCorrectResponse reply;
            sendResponse(&reply, sizeof reply);
        });
        // There is no colour picker to show, so the request is answered at once with result 1 and
        // no colour of its own.
        registerHandler(kMsgPickColor, [this](msgBase*) {
            msgPickColor reply;
            reply.result = 1;
            sendResponse(&reply, sizeof reply);
        });
        registerHandler(kMsgProgress, [this](msgBase*) { ++progressMessages; });
    }

    // A failed open is printed and gives null instead of an exception, which would otherwise leave
    // the handler before it could answer. Callers test for null, and the next message tries again.
    static std::unique_ptr<IPCMemoryBuffer> Open(const std::string& name)
    {
        auto block = std::make_unique<IPCMemoryBuffer>(false);
        try {
            block->open(name);
        } catch (const std::exception& e) {
            Line(std::string("cannot open ") + name + ": " + e.what());
            return nullptr;
        }
        return block;
    }

    DevImage image_, mask_, output_;
    bool hasMask_ = false;
    KLRect filterRect_;
    // Kept between messages, so the tiles of one pass share a mapping instead of opening the block
    // for each tile.
    std::unique_ptr<IPCMemoryBuffer> inputBlock_, maskBlock_, outputBlock_, ccSource_, ccResult_;
};

// The environment variable wins; otherwise the application is looked for in the app folder beside
// the tool's own folder.
std::string DefaultAppPath()
{
    if (const char* env = std::getenv("VELOSTRA_APP"))
        return env;
    return (QCoreApplication::applicationDirPath() + QStringLiteral("/../app/velostra")).toStdString();
}

pid_t SpawnApplication(const std::string& path, const std::string& id)
{
    int code = 0;
    const pid_t pid = SpawnServer(path, id, std::uint32_t(getpid()), &code);
    // SpawnServer answers 0 on failure and leaves the system error in code, from which the message
    // takes its text.
    if (pid == 0)
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(code));
    return pid;
}

struct Options
{
    std::string app, setting, mask, mode = "render", in, out;
    int keepSeconds = 0;
};

// The plug-in's part of one run; answers the tool's exit code. lastMessage is when
// it last sent something.
int PlayPlugin(const Options& o, pid_t& app, Clock::time_point& lastMessage)
{
    // Depth 0 keeps the file's own depth, and the mask below is loaded at that same depth.
    DevImage image = LoadDevImage(o.in, 0, DevChannels::Colour);
    DevImage mask;
    if (!o.mask.empty()) {
        mask.depth = image.depth;
        if (image.depth == 1)
            mask.image8 = LoadDevMask8(o.mask);
        else
            mask.image16 = LoadDevMask16(o.mask);
        // One tile rectangle addresses both image and mask, so their bounds have to be identical
        // and not merely of equal area.
        if (!(mask.Bounds() == image.Bounds()))
            throw std::runtime_error("the mask is not of the image's size");
    }
    // Image, mask and setting are all read before the application starts, so a bad file ends the
    // run without leaving a process behind.
    const std::vector<std::uint8_t> parameters = PluginSettingBlock(o.setting);

    const std::string id = NewChannelId();
    // The plug-in's channel is made before the application is started with its id, so it exists by
    // the time the application looks for it.
    FakePlugin plugin(id, std::move(image), std::move(mask), !o.mask.empty());
    plugin.recordedParameters = !o.setting.empty();
    app = SpawnApplication(o.app, id);
    plugin.Attach(app);
    Line("channel " + id + " pid " + std::to_string(app));
    const auto remember = [&] { lastMessage = plugin.lastMessage; };

    plugin.Ping();
    plugin.openRemoteChannel(std::uint32_t(app));
    plugin.SendHostAndImage(QFileInfo(QString::fromStdString(o.in)).fileName().toStdString());
    plugin.SendParameters(parameters);
    remember();
    // Returns without an exit message and leaves the application attached; the end of the calling
    // child process then plays the vanishing plug-in.
    if (o.mode == "abandon")
        return 0;

    const auto render = [&]() -> bool {
        // Cleared before each render, as re-attaching renders twice and the first finish would end
        // the second wait at once.
        plugin.finished = false;
        plugin.Send(msgRender());
        const bool ended = plugin.ServeUntil([&] { return plugin.finished; });
        Line("result " + std::to_string(plugin.result));
        return ended && plugin.result == 0;
    };

    bool ok = true;
    if (o.mode == "dialog") {
        plugin.Send(msgShowUI());
        // Ends on OK or Cancel. Cancel leaves ok true and skips the render, so the run exits with
        // 0 while result stays -1 and no output is saved.
        ok = plugin.ServeUntil([&] { return plugin.gotOK || plugin.gotCancel; });
        if (ok && plugin.gotOK) {
            plugin.FetchParameters();
            ok = render();
        }
        // After a timeout or the application's death no exit message is sent.
        if (ok)
            plugin.Send(msgExitApplication());
    } else {
        ok = render();
        if (o.mode == "render") {
            plugin.Send(msgExitApplication());
        } else {
            // Keep the application for the next call: its names pass to it.
            const int seconds = o.mode == "reattach" ? 600 : o.keepSeconds;
            // Ownership is given up before the message goes out, so the application can take over
            // the names without this side removing them when it closes.
            plugin.ownChannel()->setOwner(false);
            msgKeepServerAlive keep;
            keep.value = seconds;
            plugin.Send(keep);
            if (o.mode == "reattach") {
                // Re-attaching takes the ownership back, and the ping shows that the application
                // kept serving before the session is declared attached again.
                plugin.ownChannel()->setOwner(true);
                plugin.Ping();
                msgSessionReattached again;
                again.value = 1;
                plugin.Send(again);
                // render() stands first, so the second render runs even if the first one failed;
                // ok then needs both.
                ok = render() && ok;
                plugin.Send(msgExitApplication());
            }
        }
    }
    // The result is tested beside ok because a cancelled dialog leaves ok true with nothing
    // rendered.
    if (ok && !o.out.empty() && plugin.result == 0)
        plugin.SaveOutput(o.out);
    if (plugin.progressMessages > 0)
        Line("progress messages " + std::to_string(plugin.progressMessages));
    remember();
    if (o.mode.rfind("keepalive", 0) == 0)
        plugin.ownChannel()->setOwner(false);
    return ok ? 0 : 1;
}

int RunFakePlugin(const DevCommandArgs& args)
{
    Options o;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--app")
            o.app = DevOptionValue(args, i);
        else if (a == "--setting")
            o.setting = DevOptionValue(args, i);
        else if (a == "--mask")
            o.mask = DevOptionValue(args, i);
        else if (a == "--run")
            o.mode = DevOptionValue(args, i);
        else if (!a.empty() && a[0] == '-')
            throw DevUsageError{"unknown option " + a};
        else
            positional.push_back(a);
    }
    if (positional.empty() || positional.size() > 2)
        throw DevUsageError{"wants an input file and, optionally, an output file"};
    o.in = positional[0];
    if (positional.size() == 2)
        o.out = positional[1];
    if (o.app.empty())
        o.app = DefaultAppPath();
    if (o.mode.rfind("keepalive:", 0) == 0) {
        // The prefix is 10 characters long, so "keepalive:30" leaves "30". A plain "keepalive" has
        // no number and is refused by the branch below.
        o.keepSeconds = int(ParseDevInteger(o.mode.substr(10), -1, 3600, "keep-alive seconds"));
        o.mode = "keepalive";
    } else if (o.mode != "render" && o.mode != "dialog" && o.mode != "reattach" && o.mode != "abandon") {
        throw DevUsageError{"--run is render, dialog, keepalive:N, reattach or abandon"};
    }

    // The application outlives a plug-in that vanishes: this process stays its
    // parent's stand-in (a subreaper) to see it end, while a child plays the plug-in.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Stays 0 until an application is known to have started, which is what the test before the
    // waiting relies on.
    pid_t app = 0;
    int code = 0;
    Clock::time_point last = Clock::now();
    if (o.mode == "abandon") {
        int report[2];
        if (pipe(report) != 0)
            throw std::runtime_error("no pipe");
        // Text still buffered at the fork would be in both processes and be printed twice.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            int childCode = 1;
            try {
                pid_t childApp = 0;
                Clock::time_point childLast;
                // The application's pid is known only in the child, so it goes to the parent
                // through the pipe. If PlayPlugin throws, nothing is written.
                childCode = PlayPlugin(o, childApp, childLast);
                (void)!write(report[1], &childApp, sizeof childApp);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "velostra-dev fake-plugin: %s\n", e.what());
            }
            std::fflush(stdout);
            // _exit skips the exit handlers and static destructors, which belong to the parent's
            // copy of the Qt application; hence the explicit flush before it.
            _exit(childCode);
        }
        // The parent closes its own writing end, or read could never report the end of the data
        // when the child wrote nothing. A short read counts as no application.
        close(report[1]);
        if (read(report[0], &app, sizeof app) != sizeof app)
            app = 0;
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        // The child's own time of its last message is not passed on, so here the delay is measured
        // from the moment the child is gone.
        last = Clock::now();
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        Line("plug-in " + std::to_string(child) + " gone");
    } else {
        code = PlayPlugin(o, app, last);
    }
    if (app <= 0)
        return 1;
    // How the application ends, and how long after the plug-in's last message.
    int status = 0;
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);
    pid_t done = 0;
    // Polls every 10 ms for up to 60 seconds. WNOHANG gives 0 while the application runs; waiting
    // for it works after an abandoned run too, because the subreaper has inherited it.
    while ((done = waitpid(app, &status, WNOHANG)) == 0 && Clock::now() < limit)
        usleep(10000);
    char text[128];
    if (done == app) {
        // An end by signal is shown as 128 plus its number, as shells do: signal 9 reads as exit
        // 137.
        const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::snprintf(text, sizeof text, "application %d exit %d after %.1f s", int(app), exitCode, SecondsSince(last));
    } else {
        std::snprintf(text, sizeof text, "application %d running", int(app));
    }
    Line(text);
    // The application's own exit code is only printed; the command answers with the plug-in's
    // outcome.
    return code;
}

DevCommandRegistrar reg("fake-plugin",
                        "fake-plugin [--app PATH] [--setting F.f1s] [--mask M.png] "
                        "[--run render|dialog|keepalive:N|reattach|abandon] IN [OUT]   play the plug-in",
                        &RunFakePlugin);

} // namespace
