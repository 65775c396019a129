// velostra-dev textures [--seed N] [--scale S] FOLDER: draws the factory texture
// images into FOLDER (the build puts them into the factory settings' "Textures").
#include <QElapsedTimer>
#include <QString>
#include <cstdio>

#include "app/FactoryTextures.h"
#include "devtool/DevArgs.h"
#include "devtool/DevCommand.h"

namespace {

// Takes two options and one folder in any order, draws the factory textures into that folder and
// reports their number and the time taken. An option given twice keeps its last value. A bad
// command line throws before the drawing starts, while a failed write prints the name that failed
// and returns 1.
int RunTextures(const DevCommandArgs& args)
{
    uint32_t seed = kFactoryTextureSeed;
    double scale = 1.0;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--seed") {
            seed = uint32_t(ParseDevInteger(DevOptionValue(args, i), 0, UINT32_MAX, "seed"));
        } else if (a == "--scale") {
            // The scale is a whole percentage, so 50 becomes 0.5 and 100 equals the default of
            // 1.0.
            const long long percent = ParseDevInteger(DevOptionValue(args, i), 1, 100, "scale in percent");
            scale = double(percent) / 100.0;
        } else if (!a.empty() && a[0] == '-') {
            // Tested after the known options; a folder whose name starts with '-' has to be given
            // as ./-name.
            throw DevUsageError{"unknown option " + a};
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1)
        throw DevUsageError{"give the folder to write into"};
    QElapsedTimer clock;
    clock.start();
    QString failed;
    if (!WriteFactoryTextures(QString::fromStdString(positional[0]), seed, scale, failed)) {
        std::fprintf(stderr, "cannot write %s\n", failed.toLocal8Bit().constData());
        return 1;
    }
    std::printf("%lld textures in %lld ms\n", (long long)FactoryTextureNames().size(), (long long)clock.elapsed());
    return 0;
}

DevCommandRegistrar reg("textures", "textures [--seed N] [--scale PERCENT] FOLDER   draw the factory texture images",
                        &RunTextures);

} // namespace
