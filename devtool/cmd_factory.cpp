// velostra-dev factory-settings FOLDER: writes the factory settings library (the
// looks and the group presets) below FOLDER with the setting writer; data/factory
// holds what it writes.
#include <QString>
#include <cstdio>

#include "app/FactoryLibrary.h"
#include "devtool/DevCommand.h"

namespace {

int RunFactorySettings(const DevCommandArgs& args)
{
    if (args.size() != 1)
        throw DevUsageError{"give the folder to write into"};
    QString failed;
    if (!WriteFactoryLibrary(QString::fromStdString(args[0]), failed)) {
        std::fprintf(stderr, "cannot write %s\n", failed.toLocal8Bit().constData());
        return 1;
    }
    for (const FactoryFile& file : FactoryLibraryFiles())
        std::printf("%s\n", file.relativePath.toLocal8Bit().constData());
    return 0;
}

DevCommandRegistrar reg("factory-settings", "factory-settings FOLDER   write the factory settings library",
                        &RunFactorySettings);

} // namespace
