// The installer wizard: start to the first page shown (offscreen) with ten hosts,
// the longest stretch without an event-loop turn during a full install, and the
// cost of the host-is-running page's check against its 750 ms period.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchMain.h"
#include "platform/prompt/Prompt.h"
#include "setup/InstallRoot.h"
#include "setup/Resources.h"
#include "setup/SetupRegistry.h"
#include "setup/wizard/InstallerWindow.h"
#include "setup/wizard/WizardModel.h"
#include "setup/wizard/WizardShell.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

fs::path BenchFolder()
{
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("bench-wizard-" + std::to_string(::getpid()));
        fs::remove_all(f);
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// A fresh 64-bit root with ten hosts: Photoshop 11 to 15 in both registry views
// (each its own plug-in folder); Lightroom is left out.
std::string SeededRoot(const std::string& name)
{
    const fs::path root = BenchFolder() / name;
    fs::remove_all(root);
    std::string error;
    MakeInstallRoot(root.string(), InstallRootOptions{}, error);
    UseInstallRoot(root.string(), error);
    for (int version = 11; version <= 15; ++version)
        for (int view : {1, 2}) {
            const std::string key = "SOFTWARE\\Adobe\\Photoshop\\" + std::to_string(version) + ".0";
            const fs::path app = root / (view == 2 ? "Program Files" : "Program Files (x86)") / ("Photoshop " + std::to_string(version));
            fs::create_directories(app / "Plug-ins");
            WriteRegistryString(HKLM, key, "PluginPath", (app / "Plug-ins").string(), view);
            WriteRegistryString(HKLM, key, "ApplicationPath", app.string(), view);
        }
    return root.string();
}

struct Wizard
{
    explicit Wizard(std::function<void()> pump) : shell(model, controller, std::move(pump))
    {
        model.AddListener(&glue);
        controller.AddListener(&glue);
    }
    InstallModel model;
    InstallStateControllerImpl controller;
    InstallModelController glue{model, controller};
    WizardShell shell;
};

// Host discovery, the wizard's objects and the window, until the licence page is
// on screen.
void BM_StartToFirstPage(benchmark::State& state)
{
    SeededRoot("start");
    size_t hosts = 0;
    double slowest = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        Wizard wizard([] { QCoreApplication::processEvents(); });
        InstallerWindow window(wizard.shell);
        window.show();
        wizard.shell.Start();
        QCoreApplication::processEvents();
        hosts = wizard.model.GetDetectedHosts().size();
        benchmark::DoNotOptimize(window.grab());
        slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["hosts"] = double(hosts);
    state.counters["slowest_of_0.3s"] = slowest / 0.3;
}
BENCHMARK(BM_StartToFirstPage)->Unit(benchmark::kMillisecond)->Iterations(5);

// A plain window with one label shown: what any window costs here.
void BM_PlainWindowShown(benchmark::State& state)
{
    for (auto _ : state) {
        QWidget window;
        window.setFixedSize(600, 450);
        QLabel label(QStringLiteral("License Agreement"), &window);
        window.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.grab());
    }
}
BENCHMARK(BM_PlainWindowShown)->Unit(benchmark::kMillisecond)->Iterations(5);

// A full install through the window; the pump records the longest time between
// two event-loop turns.
void BM_FullInstallLongestStretch(benchmark::State& state)
{
    double longest = 0, turns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SeededRoot("install");
        state.ResumeTiming();
        Clock::time_point last = Clock::now();
        double worst = 0;
        int count = 0;
        auto pump = [&] {
            const Clock::time_point now = Clock::now();
            worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
            QCoreApplication::processEvents();
            last = Clock::now();
            ++count;
        };
        Wizard wizard(pump);
        InstallerWindow window(wizard.shell);
        window.show();
        wizard.shell.Start();
        wizard.model.SetLicenseAccepted(true);
        last = Clock::now();
        wizard.shell.PressNext(); // 2 -> 7
        wizard.shell.PressNext(); // 7 -> 5 -> 6: the whole run
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - last).count());
        longest = std::max(longest, worst);
        turns = count;
        if (wizard.shell.State() != kStateComplete)
            state.SkipWithError("the install did not complete");
    }
    state.counters["longest_ms"] = longest;
    state.counters["of_100ms"] = longest / 100.0;
    state.counters["turns"] = turns;
}
BENCHMARK(BM_FullInstallLongestStretch)->Unit(benchmark::kMillisecond)->Iterations(3);

// One check of the host-is-running page with ten selected hosts (none running),
// as a share of its 750 ms period.
void BM_HostRunningCheck(benchmark::State& state)
{
    SeededRoot("running");
    Wizard wizard([] {});
    for (IKorvellineHost* host : wizard.model.GetDetectedHosts())
        wizard.model.SelectHost(host);
    HostIsRunningPage page(wizard.model, [] {});
    page.Show();
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state)
        page.RefreshRunningHosts();
    const double perCheckMs = double(clock.nsecsElapsed()) / 1e6 / double(state.iterations());
    state.counters["share_of_period_pct"] = perCheckMs / 750.0 * 100.0;
    page.Hide();
}
BENCHMARK(BM_HostRunningCheck)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    RegisterInstallerPayloads();
    UseResourceLanguage(1033);
    SetPromptBoxesAllowed(false);
    const int code = RunBenchmarks(argc, argv);
    ForgetInstallRoot();
    fs::remove_all(BenchFolder());
    return code;
}
