// The frame: the redraw schedule on the test's clock, the parameter flow with the
// copying flag and 'SEmo', the title, OK, Cancel and closing.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "controls/ParameterControl.h"
#include "controls/Sliders.h"
#include "filter/ParameterKeys.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "preview/PreviewView.h"
#include "WindowTestSupport.h"

namespace {

class RedrawTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Open();
        window->RedrawTimer().stop();
        QObject::connect(window.get(), &FilterWindow::FilterStep1, [this] { events.push_back("step1"); });
        QObject::connect(window.get(), &FilterWindow::FilterStep2, [this] { events.push_back("step2"); });
        QObject::connect(window.get(), &FilterWindow::rerunFilterComingSoon, [this] { events.push_back("rerun"); });
        // Let the start settle: nothing pending.
        window->TriggerRedraw(RedrawTick);
        events.clear();
    }
    std::vector<std::string> events;
};

TEST_F(RedrawTest, RestartsTicksAndRearmsFollowTheStepClock)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, qint64>> actions; // reason, milliseconds after the previous action
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"first restart aborts (never restarted counts as long past)", {{RedrawRestart, 0}}, {"rerun"}},
        {"two restarts 5 ms apart abort once", {{RedrawRestart, 0}, {RedrawRestart, 5}}, {"rerun"}},
        {"a restart exactly 10 ms later does not abort", {{RedrawRestart, 0}, {RedrawRestart, 10}}, {"rerun"}},
        {"11 ms later it does", {{RedrawRestart, 0}, {RedrawRestart, 11}}, {"rerun", "rerun"}},
        {"step 1 at 10 ms, step 2 at 500 ms",
         {{RedrawRestart, 0}, {RedrawTick, 9}, {RedrawTick, 1}, {RedrawTick, 489}, {RedrawTick, 1}, {RedrawTick, 50}},
         {"rerun", "step1", "step2"}},
        {"steps count from the second of two close restarts",
         {{RedrawRestart, 0}, {RedrawRestart, 5}, {RedrawTick, 9}, {RedrawTick, 1}},
         {"rerun", "step1"}},
        {"a re-arm 2 s after the restart runs both steps in one tick, in order",
         {{RedrawRestart, 0}, {RedrawTick, 600}, {RedrawStart, 1400}, {RedrawTick, 10}},
         {"rerun", "step1", "step2", "step1", "step2"}},
        {"an unknown reason does nothing", {{7, 0}, {RedrawTick, 0}}, {}},
    };
    for (const Case& c : cases) {
        now += 100000; // far from every earlier case
        window->TriggerRedraw(RedrawTick);
        events.clear();
        for (auto [reason, after] : c.actions) {
            now += after;
            window->TriggerRedraw(RedrawReason(reason));
        }
        EXPECT_EQ(events, c.expected) << c.name;
    }
}

TEST_F(RedrawTest, AnEditRearmsWithoutRestartingAndTheIdlePreviewRefreshesThumbnails)
{
    window->TriggerRedraw(RedrawRestart);
    now += 2000;
    window->TriggerRedraw(RedrawTick);
    events.clear();
    window->PreviewProcessingDone();
    EXPECT_TRUE(window->PreviewIdle());
    ASSERT_TRUE(window->SetControlValue(Key::CFwa, 30));
    EXPECT_FALSE(window->PreviewIdle());
    EXPECT_TRUE(window->RedrawTimer().isActive());
    window->RedrawTimer().stop();
    now += 10;
    window->TriggerRedraw(RedrawTick);
    EXPECT_EQ(events, (std::vector<std::string>{"step1", "step2"}));
}

TEST_F(WindowTest, FirstEditMarksTheSettingModifiedAndALoadedSettingClearsIt)
{
    Open();
    Current()[Key::SEna] = QStringLiteral("Neutral");
    window->UpdateWindowTitle();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Korvelline Velostra 4 | Neutral"));

    ASSERT_TRUE(window->SetControlValue(Key::CFwa, 25));
    EXPECT_TRUE(Current().value(Key::SEmo).toBool());
    EXPECT_EQ(Current().value(Key::CFwa).toInt(), 25);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Korvelline Velostra 4 | Neutral (modified)"));
    EXPECT_EQ(host.GetParameters(host.GetCurrentImageID()).value(Key::CFwa).toInt(), 25);

    // A whole setting: the controls' nested reports while it is copied in neither
    // store nor mark anything.
    ParameterMap setting = Current();
    setting[Key::CFwa] = -40;
    setting[Key::CGau] = false; // the check box reports the flip back
    setting[Key::SEca] = QStringLiteral("Color");
    KLResult result;
    facade->ApplySetting(result, setting);
    EXPECT_FALSE(Current().value(Key::SEmo).toBool());
    EXPECT_EQ(Current().value(Key::CFwa).toInt(), -40);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Korvelline Velostra 4 | Color | Neutral"));
    auto* warm = qobject_cast<IntSliderControl*>(window->ControlForKey(Key::CFwa));
    ASSERT_NE(warm, nullptr);
    EXPECT_EQ(warm->Slider()->value(), -40);
}

TEST_F(WindowTest, AnEditWhileCopyingChangesNoValueButStillRunsTheRules)
{
    Open();
    ParameterMap before = Current();
    // A control that reports while the window pushes values into it.
    QObject::connect(window.get(), &FilterWindow::CurrentParametersChanged, window.get(),
                     [this](int key, QVariant) {
                         if (key == Key::Intn) // after 'CFfd' in key order
                             window->OnUIParameterChanged(Key::CFfd, 80);
                     });
    host.SetParameters(2, MakeDefaultParameterMap());
    window->CopyCurrentParametersToControls();
    EXPECT_EQ(Current(), before);
    EXPECT_FALSE(Current().value(Key::SEmo).toBool());
    // The rule ran with the reported value; the selected images got the map as it is.
    EXPECT_TRUE(window->ControlForKey(Key::CFfc)->isEnabled());
    EXPECT_EQ(host.GetParameters(2), before);
}

TEST_F(WindowTest, OkStoresTheMapAndCloses_CancelAndTheTitleBarReportCancelled)
{
    struct Case
    {
        const char* name;
        std::function<void(FilterWindow&)> close;
        int cancelled;
    };
    const Case cases[] = {
        {"OK", [](FilterWindow& w) { w.OnOk(); }, 0},
        {"Cancel", [](FilterWindow& w) { w.OnCancel(); }, 1},
        {"title bar", [](FilterWindow& w) { w.close(); }, 1},
    };
    for (const Case& c : cases) {
        Open();
        window->show();
        host.SetParameters(host.GetCurrentImageID(), ParameterMap{});
        QSignalSpy closed(window.get(), &FilterWindow::mainWindowClosed);
        c.close(*window);
        EXPECT_EQ(closed.count(), 1) << c.name;
        EXPECT_EQ(window->cancelled, c.cancelled) << c.name;
        EXPECT_FALSE(window->isVisible()) << c.name;
        if (c.cancelled == 0)
            EXPECT_EQ(host.GetParameters(host.GetCurrentImageID()), Current()) << c.name;
        window.reset();
    }
}

// A close that lets the window go stops the preview's renders first.
class CountingDialog : public VelostraDialog
{
public:
    int stops = 0;
    int stopsAtClose = -1;

protected:
    void StopPreviewRendering() override { ++stops; }
    void closeEvent(QCloseEvent* event) override
    {
        stopsAtClose = stops;
        VelostraDialog::closeEvent(event);
    }
};

TEST_F(WindowTest, ClosingStopsThePreviewRendersBeforeTheWindowGoes)
{
    CountingDialog dialog;
    dialog.InitializeUI();
    dialog.show();
    int stopsWhenClosed = -1;
    QObject::connect(&dialog, &FilterWindow::mainWindowClosed, [&] { stopsWhenClosed = dialog.stops; });
    dialog.OnCancel();
    EXPECT_EQ(dialog.stopsAtClose, 0);
    EXPECT_EQ(stopsWhenClosed, 1);
}

// Taken down zoomed in (the view scrolls as its scene goes) and with a typed zoom
// not yet applied: nothing of it reaches the part of the window already gone (the
// sanitizer build tells).
TEST_F(WindowTest, AZoomedWindowWithATypedZoomGoesCleanly)
{
    Open();
    window->show();
    QApplication::setActiveWindow(window.get());
    qobject_cast<PreviewView*>(window->GetPreviewView())->setZoomLevel(8.0);
    window->ZoomField()->setFocus();
    window->ZoomField()->setText(QStringLiteral("400"));
    QSignalSpy zoomed(window->ZoomField(), &ZoomLineEdit::NewZoomLevel);
    window.reset();
    EXPECT_EQ(zoomed.count(), 1); // applied while the window could still take it
}

} // namespace
