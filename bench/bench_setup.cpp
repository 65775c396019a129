// The installer's engine: payload extraction against bsdtar -xf on the same ZIP, an
// install of the real payloads into a fresh root, a re-install over it, and an
// uninstall.
#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "bench/BenchMain.h"
#include "setup/Extraction.h"
#include "setup/Hosts.h"
#include "setup/InstallContext.h"
#include "setup/InstallRoot.h"
#include "setup/Resources.h"
#include "setup/SetupRegistry.h"
#include "setup/Uninstall.h"

// Times an installer's extraction, install, re-install and uninstall on folders of its own under
// the system's temporary folder. The extraction pair unpacks one generated ZIP, once with a bsdtar
// process and once with ExtractZipResource, so their rates can be set side by side. The other
// three work on a made-up install root, which FreshRoot selects for the whole process before
// Install discovers hosts in it. The selected root and the resource folder are process-wide, so
// each benchmark sets what it needs before its loop or in paused time. main removes the folders
// after the last run.
extern char** environ;
namespace fs = std::filesystem;

namespace {

fs::path BenchFolder()
{
    // The process number in the name keeps two runs at the same time apart. The static runs the
    // lambda once, so later calls return the path without emptying the folder again.
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("bench-setup-" + std::to_string(::getpid()));
        fs::remove_all(f);
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// A payload like an installation's: a few hundred small files and two programs of
// some megabytes, partly compressible.
fs::path BenchZip()
{
    // Built on the first call only, although the benchmark library may enter a benchmark function
    // several times to settle its iteration count.
    static const fs::path zip = [] {
        const fs::path res = BenchFolder() / "res";
        fs::create_directories(res / "TYPE_ZIP_FILE");
        const fs::path file = res / "TYPE_ZIP_FILE" / "BENCH";
        archive* a = archive_write_new();
        archive_write_set_format_zip(a);
        archive_write_open_filename(a, file.c_str());
        // The fixed seed gives the same bytes in each run, so timings of different runs compare.
        std::mt19937 random(7);
        auto add = [&](const std::string& name, size_t size) {
            std::string data(size, '\0');
            // Every seventh byte is random and the others repeat a 64-byte ramp, which leaves the
            // data partly compressible.
            for (size_t i = 0; i < size; ++i)
                data[i] = char((i % 7 == 0) ? random() : (i & 0x3F));
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname(e, name.c_str());
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, la_int64_t(size));
            archive_entry_set_mtime(e, 1600000000, 0);
            archive_write_header(a, e);
            archive_write_data(a, data.data(), size);
            archive_entry_free(e);
        };
        // 50 files go to each of 12 groups. Sizes run from 2000 to below 5000 bytes: file 81 gets
        // 2000 + 2997 = 4997, file 82 wraps round to 2034.
        for (int i = 0; i < 600; ++i)
            add("Group" + std::to_string(i % 12) + "/Setting " + std::to_string(i) + ".f1s", 2000 + (i * 37) % 3000);
        add("Program x64.exe", 8 << 20);
        add("Program.exe", 8 << 20);
        archive_write_close(a);
        archive_write_free(a);
        return file;
    }();
    return zip;
}

void BM_BsdtarExtract(benchmark::State& state)
{
    const fs::path zip = BenchZip();
    const fs::path dest = BenchFolder() / "bsdtar";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dest);
        fs::create_directories(dest);
        state.ResumeTiming();
        pid_t pid = 0;
        const std::string zipText = zip.string(), destText = dest.string();
        char* argv[] = {const_cast<char*>("bsdtar"), const_cast<char*>("-xf"), const_cast<char*>(zipText.c_str()),
                        const_cast<char*>("-C"), const_cast<char*>(destText.c_str()), nullptr};
        // posix_spawnp searches PATH and returns an error number instead of setting errno, so
        // anything but 0 means no child to wait for. The measured time includes starting the
        // process and waiting for its end.
        if (::posix_spawnp(&pid, "bsdtar", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("bsdtar is not installed (libarchive-tools)");
            return;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // 16 << 20 is the two programs of 8 << 20 bytes. BM_ExtractZipResource uses the same figure,
    // so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(16 << 20));
}
BENCHMARK(BM_BsdtarExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractZipResource(benchmark::State& state)
{
    // Called for its effect: it creates the res folder that UseResourceFolder is given below.
    BenchZip();
    std::string error;
    MakeInstallRoot((BenchFolder() / "root-extract").string(), InstallRootOptions{}, error);
    UseInstallRoot((BenchFolder() / "root-extract").string(), error);
    UseResourceFolder((BenchFolder() / "res").string());
    const fs::path dest = BenchFolder() / "ours";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dest);
        fs::create_directories(dest);
        state.ResumeTiming();
        InstallContext context;
        benchmark::DoNotOptimize(ExtractZipResource(context, "BENCH", dest.string(), nullptr, 0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(16 << 20));
    UseResourceFolder("");
}
BENCHMARK(BM_ExtractZipResource)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 64-bit root with Photoshop and Lightroom.
std::string FreshRoot(const std::string& name)
{
    const fs::path root = BenchFolder() / name;
    fs::remove_all(root);
    std::string error;
    MakeInstallRoot(root.string(), InstallRootOptions{}, error);
    UseInstallRoot(root.string(), error);
    const std::string plugins = (root / "Program Files/Adobe/Photoshop CS5/Plug-ins").string();
    fs::create_directories(plugins);
    fs::create_directories(root / "AppData/Adobe/Lightroom/External Editor Presets");
    // WriteRegistryString takes no root, so these writes have to follow UseInstallRoot.
    WriteRegistryString(HKLM, "SOFTWARE\\Adobe\\Photoshop\\12.0", "PluginPath", plugins, 2);
    WriteRegistryString(HKLM, "SOFTWARE\\Adobe\\Photoshop\\12.0", "ApplicationPath",
                        (root / "Program Files/Adobe/Photoshop CS5").string(), 2);
    return root.string();
}

void Install()
{
    // The context keeps bare pointers into this list, so the list must outlive it; being declared
    // first, it is destroyed last.
    const auto hosts = DiscoverHosts();
    InstallContext context;
    for (const auto& host : hosts)
        context.hosts.push_back(host.get());
    // Comes after the hosts are added, so that the total is computed with them in the context.
    context.ComputeTotalWork();
    RunInstallation(context, nullptr);
}

void BM_InstallFreshRoot(benchmark::State& state)
{
    RegisterInstallerPayloads();
    for (auto _ : state) {
        state.PauseTiming();
        FreshRoot("root-install");
        state.ResumeTiming();
        Install();
    }
}
BENCHMARK(BM_InstallFreshRoot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Reinstall(benchmark::State& state)
{
    RegisterInstallerPayloads();
    FreshRoot("root-reinstall");
    // The first install is untimed, so each timed one runs over an existing installation.
    Install();
    for (auto _ : state)
        Install();
}
BENCHMARK(BM_Reinstall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Uninstall(benchmark::State& state)
{
    RegisterInstallerPayloads();
    for (auto _ : state) {
        state.PauseTiming();
        FreshRoot("root-uninstall");
        // An uninstall uses up its installation, so each iteration builds a new one with the clock
        // stopped.
        Install();
        state.ResumeTiming();
        UninstallProduct(kProductName);
    }
}
BENCHMARK(BM_Uninstall)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The result is kept until the clean-up is done; the root is given up before its folder is
    // deleted.
    const int result = RunBenchmarks(argc, argv);
    ForgetInstallRoot();
    fs::remove_all(BenchFolder());
    return result;
}
