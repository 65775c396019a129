// "resize" and "pyramid": scale an image file with the resampler on all cores, and
// build the image pyramid of a photograph and list its levels.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <string>

#include "devtool/DevArgs.h"
#include "devtool/DevCommand.h"
#include "devtool/DevImageFile.h"
#include "imaging/ImagePyramid.h"
#include "imaging/ResizeTiled.h"

namespace {

// Splits "--name value" options from the positional arguments.
struct Options
{
    // Kept in command-line order, each name with its leading dashes, which is how Find has to be
    // asked for it.
    std::vector<std::pair<std::string, std::string>> named;
    DevCommandArgs positional;

    // Each known option consumes the argument after it, even one that starts with dashes.
    // Everything else, including a bare "--" or "-5", is positional, so the commands can read
    // files and sizes by their place wherever the options stand.
    Options(const DevCommandArgs& args, std::initializer_list<const char*> known)
    {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
                bool ok = false;
                for (const char* k : known)
                    ok = ok || a == k;
                if (!ok)
                    throw DevUsageError{"unknown option " + a};
                if (i + 1 >= args.size())
                    throw DevUsageError{a + " needs a value"};
                // The reference a stays on the option's name while ++i moves to the value; the
                // loop's own step then passes the value, so it is not read as a positional
                // argument.
                named.emplace_back(a, args[++i]);
            } else {
                positional.push_back(a);
            }
        }
    }
    // The first match wins when an option is repeated, and null means it was not given. The
    // pointer leads into named, so it is valid only as long as this object.
    const std::string* Find(const char* name) const
    {
        for (const auto& [k, v] : named)
            if (k == name)
                return &v;
        return nullptr;
    }
};

const char* KindName(int kind)
{
    // The order must follow the kind numbers that --kind takes. A number outside 0 to 5 gives
    // "unknown" instead of reading beyond the table.
    static const char* names[] = {"nearest", "triangle", "cubic", "lanczos", "lanczos (narrow)", "nearest (offsets)"};
    return kind >= 0 && kind <= 5 ? names[kind] : "unknown";
}

int RunResize(const DevCommandArgs& args)
{
    const Options opt(args, {"--kind", "--depth", "--tiles"});
    if (opt.positional.size() != 4)
        throw DevUsageError{"expected IN OUT W H"};
    const int kind = opt.Find("--kind") ? int(ParseDevInteger(*opt.Find("--kind"), 0, 5, "kind")) : kResizeTriangle;
    int depth = 0;
    // Without --depth the value stays 0 and goes to the loader like that; the depth used from
    // there on is the loaded image's own.
    if (const std::string* d = opt.Find("--depth")) {
        const long long bits = ParseDevInteger(*d, 8, 16, "depth");
        if (bits != 8 && bits != 16)
            throw DevUsageError{"bad depth: '" + *d + "' (8 or 16)"};
        depth = bits == 16 ? kDepth16 : kDepth8;
    }
    // Without --tiles the image is cut for as many threads as Qt reports to be ideal on this
    // machine.
    const int tiles = opt.Find("--tiles") ? int(ParseDevInteger(*opt.Find("--tiles"), 1, 4096, "tile count"))
                                          : QThread::idealThreadCount();
    const int w = int(ParseDevInteger(opt.positional[2], 1, 1 << 16, "width"));
    const int h = int(ParseDevInteger(opt.positional[3], 1, 1 << 16, "height"));

    const DevImage in = LoadDevImage(opt.positional[0], depth, DevChannels::ColourAlpha);
    const KLRect sourceRect = in.Bounds();
    // The target starts at 0, 0 whatever the source's bounds are. The whole source is mapped onto
    // it, so a 400 x 300 image sent to 100 x 100 is squeezed, not cropped.
    const KLRect destinationRect(0, 0, w, h);
    DevImage out;
    out.depth = in.depth;
    QElapsedTimer timer;
    KLResult result;
    if (in.depth == kDepth8) {
        out.image8 = std::make_shared<Image<unsigned char>>(in.Layout(), destinationRect);
        // Started after the output is allocated and read before it is saved, so the time printed
        // covers the resampling alone.
        timer.start();
        result = ImageResize::ResizeTiled(out.image8->buffer, in.image8->buffer, kDepth8, in.Layout(), sourceRect,
                                          destinationRect, kind, tiles);
    } else {
        out.image16 = std::make_shared<Image<unsigned short>>(in.Layout(), destinationRect);
        timer.start();
        result = ImageResize::ResizeTiled(out.image16->buffer, in.image16->buffer, kDepth16, in.Layout(), sourceRect,
                                          destinationRect, kind, tiles);
    }
    const qint64 ms = timer.elapsed();
    if (!result.IsDone()) {
        std::fprintf(stderr, "velostra-dev resize: the resize failed with result %d\n", result.Code());
        return 1;
    }
    SaveDevImage(opt.positional[1], out);
    std::printf("%d x %d -> %d x %d, %d-bit, kind %d (%s), %d tiles, %lld ms\n", sourceRect.Width(),
                sourceRect.Height(), w, h, in.depth == kDepth8 ? 8 : 16, kind, KindName(kind), tiles,
                static_cast<long long>(ms));
    return 0;
}

int RunPyramid(const DevCommandArgs& args)
{
    const Options opt(args, {"--mask", "--save"});
    if (opt.positional.size() != 1)
        throw DevUsageError{"expected one image file"};
    auto image = LoadDevImage8(opt.positional[0], DevChannels::ColourAlpha);
    std::shared_ptr<Image<unsigned char>> mask;
    if (const std::string* m = opt.Find("--mask"))
        mask = LoadDevMask8(*m);

    ImagePyramid pyramid;
    QEventLoop loop;
    bool completed = false;
    // Connected before Build so that the signal cannot be missed. The flag is for a signal that
    // arrives while Build is still running: quit() does nothing to a loop that has not started.
    QObject::connect(&pyramid, &ImagePyramid::PyramidCompleted, &loop, [&] {
        completed = true;
        loop.quit();
    });
    // A failed level ends the build without the signal: look for that too.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!pyramid.IsBuilding())
            loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    const KLResult r = pyramid.Build(image, mask);
    if (!r.IsDone()) {
        std::fprintf(stderr, "velostra-dev pyramid: the build failed with result %d\n", r.Code());
        return 1;
    }
    // Waits only if the pyramid is not finished yet. The loop then ends on the signal or, after a
    // failed level, on the first 20 ms poll that finds no build running.
    if (!completed) {
        poll.start(20);
        loop.exec();
    }
    const qint64 ms = timer.elapsed();
    // The wait ends for success and failure alike, so the pyramid's own state decides here which
    // it was.
    if (!pyramid.IsComplete()) {
        std::fprintf(stderr, "velostra-dev pyramid: a level failed with result %d\n", pyramid.LastResult().Code());
        return 1;
    }

    std::printf("%s: %d levels%s, built in %lld ms\n", opt.positional[0].c_str(), pyramid.LevelCount(),
                pyramid.HasMask() ? " with mask" : "", static_cast<long long>(ms));
    const std::string* saveDir = opt.Find("--save");
    // mkpath also succeeds for a folder that exists, so a second run can write over the levels of
    // the first.
    if (saveDir && !QDir().mkpath(QString::fromStdString(*saveDir)))
        throw std::runtime_error(*saveDir + ": cannot create the folder");
    for (int k = 0; k < pyramid.LevelCount(); ++k) {
        const KLRect& b = pyramid.ImageLevel(k)->Bounds();
        std::printf("level %d: %d x %d  (%d, %d, %d, %d)\n", k, b.Width(), b.Height(), b.left, b.top, b.right,
                    b.bottom);
        if (saveDir) {
            // Level 0 goes to level0.png and its mask to mask0.png in the folder; one index serves
            // both because a mask level belongs to the image level of the same number.
            SaveDevImage(*saveDir + "/level" + std::to_string(k) + ".png", *pyramid.ImageLevel(k));
            if (pyramid.HasMask())
                SaveDevImage(*saveDir + "/mask" + std::to_string(k) + ".png", *pyramid.MaskLevel(k));
        }
    }
    return 0;
}

DevCommandRegistrar regResize("resize",
                              "resize [--kind K] [--depth 8|16] [--tiles N] IN OUT W H   resample IN to W x H "
                              "(kinds 0 nearest, 1 triangle, 2 cubic, 3 lanczos, 4 narrow lanczos, 5 offsets)",
                              &RunResize);
// The usage text is written by hand: an option added to the list in RunPyramid has to be added
// here too.
DevCommandRegistrar regPyramid("pyramid",
                               "pyramid [--mask MASK] [--save DIR] IMAGE   build the image pyramid, list its levels",
                               &RunPyramid);

} // namespace
