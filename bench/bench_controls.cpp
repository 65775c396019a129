// The parameter controls at the speed of the hand: a full push of the current
// parameters into one of each control, and one step of a slider drag, of a curve
// drag (edit, refit, paint) and of a split-toning drag over a 400-pixel ramp. Each
// should stay well inside a 60 Hz frame (budget: 2 ms, an eighth of it); the
// counter allocs_per_step counts heap allocations per iteration. The memcpy of one
// 1920 x 1080 RGBA frame is the yardstick for the ratios.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QStyleFactory>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench/BenchMain.h"
#include "controls/ControlGallery.h"
#include "controls/ControlWindow.h"
#include "controls/CurveCanvas.h"
#include "controls/ParameterControl.h"
#include "controls/Sliders.h"
#include "controls/SplitToning.h"
#include "controls/ToneCurveControl.h"
#include "effects/ToningRamp.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "hostlink/TestHostAdapter.h"

namespace {

// Replaces the global operator new so that heap allocations can be counted, then times GUI steps
// and the ramp renderer against that count. The control benchmarks build a Fixture, connect and
// show the control, let Qt work off its pending events, and only then read the counter and enter
// the loop. The drags go through SendMove and SendButton, which call the widget's handlers
// directly, so their cost falls inside the timed loop. The counter is shared by the whole process,
// so the starting value has to be read after the setup, just before the loop.
std::atomic<long long> g_allocations{0};

} // namespace

void* operator new(std::size_t size)
{
    // Relaxed order is enough because only the total matters and no other data is published
    // through the counter. The default array form of new forwards here and is counted too; memory
    // taken straight from malloc is not.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure and throw, so a request for zero
    // bytes asks for one.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

// The compiler may pick this sized form when it knows the size; it has to release memory the same
// way as the plain form, since both receive pointers from the malloc above.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// The facade is created with the address of host, so host has to be declared before it. The
// destructor body destroys the facade while host and window still exist, because members are torn
// down after the body.
struct Fixture
{
    Fixture() : facade(GeneralFilter::Create(&host, 0)), window(QSize(600, 400)) {}
    ~Fixture() { GeneralFilter::Destroy(facade); }
    TestHostAdapter host;
    IGeneralFilter* facade;
    StandInControlWindow window;
};

void SendMove(QWidget* w, QPoint p, Qt::MouseButtons held)
{
    // A move changes no button, hence NoButton, while held tells the widget which buttons are
    // down; a drag passes LeftButton here.
    QMouseEvent event(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void SendButton(QWidget* w, QEvent::Type type, QPoint p)
{
    // The held-buttons argument describes the state after the event, so a press reports the left
    // button and a release reports none.
    QMouseEvent event(type, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Divides the allocations since before by the number of iterations: 300 allocations in 100
// iterations are reported as 3.
void CountAllocations(benchmark::State& state, long long before)
{
    state.counters["allocs_per_step"] =
        benchmark::Counter(double(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_FrameMemcpy(benchmark::State& state)
{
    std::vector<unsigned char> from(1920 * 1080 * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        // Together with ClobberMemory this makes the copied bytes count as used, so the compiler
        // can't drop the 8,294,400-byte copy.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

void BM_FullPush(benchmark::State& state)
{
    Fixture f;
    ControlGallery gallery(&f.window);
    for (ParameterControl* control : gallery.Controls())
        f.window.ConnectControl(control);
    gallery.show();
    // Handles the events raised by show, so that first-time layout and painting are not charged to
    // the loop.
    QApplication::processEvents();
    const long long before = g_allocations.load();
    for (auto _ : state)
        f.window.CopyCurrentParametersToControls();
    CountAllocations(state, before);
    state.counters["keys"] = double(f.window.Parameters().size());
}
BENCHMARK(BM_FullPush)->Unit(benchmark::kMicrosecond);

void BM_SliderDragStep(benchmark::State& state)
{
    Fixture f;
    IntSliderControl slider(Key::Intn, "Intensity", "", 20, 100, 60);
    f.window.ConnectControl(&slider);
    slider.resize(300, 30);
    slider.show();
    QApplication::processEvents();
    CustomSlider* s = slider.Slider();
    SendButton(s, QEvent::MouseButtonPress, QPoint(40, 12));
    int x = 40;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        // Sweeps x from 40 to 202 in steps of 3 and then jumps back to 40, so successive moves
        // always differ in position.
        x = x >= 200 ? 40 : x + 3;
        SendMove(s, QPoint(x, 12), Qt::LeftButton);
    }
    CountAllocations(state, before);
    SendButton(s, QEvent::MouseButtonRelease, QPoint(x, 12));
}
BENCHMARK(BM_SliderDragStep)->Unit(benchmark::kMicrosecond);

void BM_CurveDragStep(benchmark::State& state)
{
    Fixture f;
    ToneCurveControl curves(nullptr, false);
    f.window.ConnectControl(&curves);
    curves.show();
    QApplication::processEvents();
    CurveCanvas* canvas = curves.Canvas();
    curves.Curves().SetPoint(0, 0.25f, 0.2f);
    curves.Curves().SetPoint(0, 0.75f, 0.85f);
    // Takes the canvas size after show and processEvents, when the layout has settled. The image
    // is made once, so its allocation is not counted per step.
    QImage target(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    SendButton(canvas, QEvent::MouseButtonPress, QPoint(117, 117));
    int y = 100;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        y = y >= 140 ? 100 : y + 1;
        SendMove(canvas, QPoint(117, y), Qt::LeftButton);
        // Painting requested by a move would wait for the event loop, which doesn't run here;
        // render paints into the image at once, so the step includes the paint.
        canvas->render(&target);
    }
    CountAllocations(state, before);
    SendButton(canvas, QEvent::MouseButtonRelease, QPoint(117, y));
}
BENCHMARK(BM_CurveDragStep)->Unit(benchmark::kMicrosecond);

void BM_SplitToningDragStep(benchmark::State& state)
{
    Fixture f;
    // The mode is put in the window's parameters before the control is connected.
    f.window.Parameters().insert(Key::FiMO, int(Code::v4bw));
    SplitToning toning;
    f.window.ConnectControl(&toning);
    toning.resize(420, 200);
    toning.show();
    QApplication::processEvents();
    toning.SetValueWithKey(Key::BW1s, 60);
    toning.SetValueWithKey(Key::BW1c, QStringLiteral("RGB: 252 202 0 "));
    Handles* handle = toning.Handle(1);
    SendButton(handle, QEvent::MouseButtonPress, QPoint(10, 10));
    int x = 20;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        x = x >= 400 ? 20 : x + 5;
        // The pointer path is given in the bar's coordinates, x from 20 to 400, and the event
        // needs the handle's. The mapping is redone at each step because it depends on where the
        // handle stands at that moment. mapFrom requires the bar to be an ancestor of the handle.
        SendMove(handle, handle->mapFrom(toning.Bar(), QPoint(x, 20)), Qt::LeftButton);
    }
    CountAllocations(state, before);
    state.counters["ramp_px"] = toning.BandWidth();
    SendButton(handle, QEvent::MouseButtonRelease, QPoint(10, 10));
}
BENCHMARK(BM_SplitToningDragStep)->Unit(benchmark::kMicrosecond);

// The ramp renderer the split-toning step calls, alone.
void BM_ToningRamp400(benchmark::State& state)
{
    Fixture f;
    ToningRampRenderer ramp;
    std::vector<unsigned char> out(3 * 400);
    int position = 0;
    const QString ink1 = QStringLiteral("RGB: 252 202 0 ");
    const QString ink2 = QStringLiteral("RGB: 0 0 0");
    const long long before = g_allocations.load();
    for (auto _ : state) {
        // Steps through 5, 10, ... 95, 0, so no two successive calls get the same position. The
        // ink strings are built before the loop and stay out of the timing.
        position = (position + 5) % 100;
        ramp.Render(false, position, 100, 60, 0, ink1, ink2, 400, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_ToningRamp400)->Unit(benchmark::kMicrosecond);

} // namespace

// The BENCHMARK lines only register functions during static initialisation; the widgets are made
// when RunBenchmarks calls them, after QApplication exists. Fixing the Fusion style keeps the
// desktop's own style from changing sizes and painting costs.
int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    return RunBenchmarks(argc, argv);
}
