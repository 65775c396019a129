// "render": renders a whole image file through the film filter's pipeline, tile by
// tile on the thread pool, exactly as a final render does, and prints the tile count,
// the time and the result code.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThreadPool>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>

#include "devtool/DevArgs.h"
#include "devtool/DevColorHook.h"
#include "devtool/DevCommand.h"
#include "devtool/DevImageFile.h"
#include "filter/FourCharCode.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "filter/SettingWriter.h"
#include "imaging/PixelPool.h"
#include "effects/VelostraFilter.h"
#include "render/ProgressAbortDelegate.h"
#include "effects/RenderImage.h"
#include "effects/RenderPipeline.h"
#include "render/RenderRequest.h"

namespace {

// Asks for an abort once the given time has passed.
class TimedAbortDelegate : public ProgressAbortDelegate
{
public:
    // The clock starts at construction, and RunRender builds the delegate after loading the image,
    // so loading does not count. A negative limit never aborts; a limit of 0 aborts at the first
    // test.
    explicit TimedAbortDelegate(qint64 abortAfterMs) : abortAfterMs_(abortAfterMs) { clock_.start(); }
    bool TestAbort() override { return abortAfterMs_ >= 0 && clock_.elapsed() >= abortAfterMs_; }
    void SetProgress(double fraction) override { lastProgress = fraction; }
    double lastProgress = 0.0;

private:
    qint64 abortAfterMs_;
    QElapsedTimer clock_;
};

// KEY=VALUE: the value takes the type of the key's current value.
void ApplyOverride(ParameterMap& map, const std::string& assignment)
{
    // The first '=' must stand at index 4. This refuses shorter and longer keys as well as a
    // missing '=', where find returns npos; a later '=' belongs to the value.
    const size_t eq = assignment.find('=');
    if (eq != 4)
        throw DevUsageError{"--set wants KEY=VALUE with a four-character key: '" + assignment + "'"};
    const std::string key = assignment.substr(0, 4);
    // Packs the first character into the highest byte: FiMO becomes 0x46694D4F. The uint8_t casts
    // keep a character above 0x7F from sign-extending over the other bytes.
    const FourCharCode code = (FourCharCode(uint8_t(key[0])) << 24) | (FourCharCode(uint8_t(key[1])) << 16) |
                              (FourCharCode(uint8_t(key[2])) << 8) | FourCharCode(uint8_t(key[3]));
    QVariant value(QString::fromStdString(assignment.substr(eq + 1)));
    // The mode is a four-character code held as an int, so its text is packed like a key: v4bw
    // becomes 0x76346277. Text of another length is stored as a string.
    if (key == "FiMO") {
        const std::string mode = assignment.substr(eq + 1);
        if (mode.size() == 4)
            value = int((uint32_t(uint8_t(mode[0])) << 24) | (uint32_t(uint8_t(mode[1])) << 16) |
                        (uint32_t(uint8_t(mode[2])) << 8) | uint32_t(uint8_t(mode[3])));
    } else if (map.contains(code)) {
        // The map's current entry decides the type: for an int key, 12 is stored as an int and abc
        // is refused. A key that the map lacks skips this step and is stored as text.
        const QMetaType type = map.value(code).metaType();
        if (!value.convert(type))
            throw DevUsageError{"--set: '" + assignment + "' does not convert to the key's type"};
    }
    map.insert(code, value);
}

template <typename T>
std::shared_ptr<KLImageBuffer> SharedBuffer(const std::shared_ptr<Image<T>>& image)
{
    // Aliases the image's pixels; the image outlives the render.
    return std::make_shared<KLImageBuffer>(image->buffer);
}

// Returns 0 for a finished render and 1 when the setting cannot be read or written or the render
// does not finish. Wrong usage leaves by DevUsageError.
int RunRender(const DevCommandArgs& args)
{
    std::string settingPath, saveSettingPath;
    std::vector<std::string> overrides, positional;
    // These values stand for options not given: 0 threads leaves the pool as it is and seed -1
    // leaves the pipelines' seeds alone. The depth is in bytes per sample, with 0 for no --depth.
    int threads = 0, depth = 0, seed = -1;
    qint64 abortAfter = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--setting")
            settingPath = DevOptionValue(args, i);
        else if (a == "--set")
            overrides.push_back(DevOptionValue(args, i));
        else if (a == "--threads")
            threads = int(ParseDevInteger(DevOptionValue(args, i), 1, 4096, "thread count"));
        else if (a == "--abort-after")
            abortAfter = ParseDevInteger(DevOptionValue(args, i), 0, INT32_MAX, "abort time");
        else if (a == "--seed")
            seed = int(ParseDevInteger(DevOptionValue(args, i), 0, INT32_MAX, "seed"));
        else if (a == "--depth") {
            const long long bits = ParseDevInteger(DevOptionValue(args, i), 8, 16, "depth");
            // The range check above lets 9 to 15 through, so they are refused here; 16 then
            // becomes a depth of 2.
            if (bits != 8 && bits != 16)
                throw DevUsageError{"--depth is 8 or 16"};
            depth = int(bits / 8);
        }
        else if (a == "--save-setting")
            saveSettingPath = DevOptionValue(args, i);
        else if (!a.empty() && a[0] == '-')
            throw DevUsageError{"unknown option " + a};
        else
            positional.push_back(a);
    }
    if (positional.size() != 2)
        throw DevUsageError{"wants an input and an output file"};

    std::shared_ptr<Filter> filter = CreateFilter(0);
    ParameterMap map;
    // The order sets the precedence: defaults, the v4bw mode, the setting file, then --set.
    // Overrides also have to come last because ApplyOverride takes a value's type from what the
    // map already holds.
    filter->FillDefaultParameters(map);
    map.insert(Key::FiMO, int(Code::v4bw));
    if (!settingPath.empty() && !SettingReader::Read(QString::fromStdString(settingPath), map)) {
        std::fprintf(stderr, "velostra-dev render: cannot read the setting %s\n", settingPath.c_str());
        return 1;
    }
    for (const std::string& o : overrides)
        ApplyOverride(map, o);
    // This runs after the overrides, so the saved file includes them. A name already in the map is
    // kept; otherwise the file name supplies it, so night.v2.f1s gives night.v2.
    if (!saveSettingPath.empty() && map.value(Key::SEls).toMap().isEmpty()) {
        // A setting file needs a name to be read back.
        const QString name = QFileInfo(QString::fromStdString(saveSettingPath)).completeBaseName();
        map.insert(Key::SEls, QVariantMap{{QStringLiteral("en_US"), name}});
        map.insert(Key::SElc, QVariantMap{{QStringLiteral("en_US"), QStringLiteral("Developer")}});
        map.insert(Key::SEld, QVariantMap{{QStringLiteral("en_US"), QString()}});
    }
    // Written before the image is loaded, so the setting is on disk even if the loading or the
    // render fails.
    if (!saveSettingPath.empty() &&
        !SettingWriter::WriteFile(QString::fromStdString(saveSettingPath), map, filter->GetName())) {
        std::fprintf(stderr, "velostra-dev render: cannot write %s\n", saveSettingPath.c_str());
        return 1;
    }

    if (threads > 0)
        PixelPool()->setMaxThreadCount(threads);
    // The cast is unchecked and relies on CreateFilter(0) giving a VelostraFilter. The request
    // below carries this same filter object, and with it the seeds set here.
    auto& film = static_cast<VelostraFilter&>(*filter);
    // The image's depth is known only after loading, so both pipelines get the seed.
    if (seed >= 0) {
        film.Pipeline8().SetBaseRandomSeed(seed);
        film.Pipeline16().SetBaseRandomSeed(seed);
    }

    DevImage image = LoadDevImage(positional[0], depth, DevChannels::Colour);
    const KLRect rect = image.Bounds();
    std::shared_ptr<KLImageBuffer> source, destination;
    DevImage output;
    output.depth = image.depth;
    size_t tiles = 0;
    if (image.depth == 1) {
        output.image8 = std::make_shared<Image<unsigned char>>(image.image8->layout, rect);
        source = SharedBuffer(image.image8);
        destination = SharedBuffer(output.image8);
        // Splits the same rectangle with the same parameters just to count. The printed number is
        // therefore the planned tiles, not those finished before an abort.
        tiles = film.Pipeline8().SplitIntoTiles(rect, map).size();
    } else {
        output.image16 = std::make_shared<Image<unsigned short>>(image.image16->layout, rect);
        source = SharedBuffer(image.image16);
        destination = SharedBuffer(output.image16);
        tiles = film.Pipeline16().SplitIntoTiles(rect, map).size();
    }

    // Colours convert as in the stand-alone application, which renders without a
    // host in the request but with its host's colour rules behind the colour hook.
    const ScopedStandaloneColorHook colourHook;
    TimedAbortDelegate delegate(abortAfter);
    RenderRequest request(nullptr, &delegate, filter, 1.0, true, map, image.Layout(), rect, rect, rect,
                          kRenderPurposeFinal, source, destination);
    QElapsedTimer clock;
    clock.start();
    const KLResult result = RenderImage(request);
    const qint64 ms = clock.elapsed();

    std::printf("size %dx%d, %d bit, %u threads\n", rect.Width(), rect.Height(), image.depth * 8,
                RenderThreadCount());
    std::printf("tiles %zu\n", tiles);
    // Pixels / 1000 / ms is megapixels per second: 12,000,000 pixels in 2000 ms print 6.00. A run
    // shorter than 1 ms prints 0.00 instead of dividing by zero.
    std::printf("time %lld ms (%.2f megapixels per second)\n", (long long)ms,
                ms > 0 ? double(rect.Area()) / 1e3 / double(ms) : 0.0);
    std::printf("result %d\n", result.Code());
    // Without a done result the output file is not written, though the figures above have been
    // printed.
    if (result.IsDone())
        SaveDevImage(positional[1], output);
    return result.IsDone() ? 0 : 1;
}

DevCommandRegistrar reg("render",
                        "render [--setting file.f1s] [--set KEY=VALUE]... [--depth 8|16] [--threads N] "
                        "[--abort-after MS] [--seed N] [--save-setting out.f1s] in out   render a whole image",
                        &RunRender);

} // namespace
