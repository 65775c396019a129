// velostra-dev: exercises the engine's capabilities on real files.
#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "app/BaseGraphicsApplication.h"
#include "devtool/DevCommand.h"
#include "platform/FloatEnvironment.h"

namespace {
struct Entry
{
    std::string usage;
    DevCommandFn fn;
};

std::map<std::string, Entry>& Registry()
{
    static std::map<std::string, Entry> commands;
    return commands;
}

void PrintUsage()
{
    std::fprintf(stderr, "usage: velostra-dev <command> [arguments]\n\ncommands:\n");
    for (const auto& [name, entry] : Registry())
        std::fprintf(stderr, "  %s\n", entry.usage.c_str());
}
} // namespace

DevCommandRegistrar::DevCommandRegistrar(const char* name, const char* usage, DevCommandFn fn)
{
    Registry()[name] = Entry{usage, std::move(fn)};
}

int main(int argc, char** argv)
{
    EnableFlushToZero();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Panels and dialogs the tool draws look the same on every machine.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The build's (or the installed tree's) factory library beside the tool, as the
    // program finds it, unless VELOSTRA_APPDATA_DIR names another.
    BaseGraphicsApplication::UseBundledDataFolder(QCoreApplication::applicationDirPath());

    if (argc < 2) {
        PrintUsage();
        return 2;
    }
    auto it = Registry().find(argv[1]);
    if (it == Registry().end()) {
        std::fprintf(stderr, "velostra-dev: unknown command '%s'\n\n", argv[1]);
        PrintUsage();
        return 2;
    }
    DevCommandArgs args(argv + 2, argv + argc);
    try {
        return it->second.fn(args);
    } catch (const DevUsageError& e) {
        std::fprintf(stderr, "velostra-dev %s: %s\nusage: %s\n", argv[1], e.message.c_str(), it->second.usage.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velostra-dev %s: %s\n", argv[1], e.what());
        return 1;
    }
}
