// The window's wiring of the preview: the redraw steps on the step clock, the tool
// keys and the split box.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QSignalSpy>

#include "preview/Preview.h"
#include "preview/PreviewWiring.h"
#include "preview/ThumbnailWidget.h"
#include "preview/tests/PreviewFixture.h"

// Drives the preview wiring with a hand-set clock and synthetic key events, then checks the
// signals it emits and the state of its view and scene. In the redraw test a restart at 1000
// starts the timer, and the later ticks bring each filter step once.
TEST(PreviewWiring, RedrawStepsOncePerRestart)
{
    PreviewEnvironment env(120, 80);
    PreviewWiring wiring(&env.host);
    qint64 now = 1000;
    // Captured by reference, so assigning now moves the wiring's time without any sleeping.
    wiring.clock = [&now] { return now; };
    QSignalSpy step1(&wiring, &PreviewWiring::FilterStep1);
    QSignalSpy step2(&wiring, &PreviewWiring::FilterStep2);
    QSignalSpy rerun(&wiring, &PreviewWiring::rerunFilterComingSoon);
    wiring.TriggerRedraw(RedrawRestart);
    EXPECT_EQ(rerun.count(), 1);
    EXPECT_TRUE(wiring.TimerRunning());
    struct Tick
    {
        qint64 at;
        int step1, step2;
    };
    // The spies are never cleared, so the counts are running totals: step 1 comes by 1010 but not
    // at 1005, step 2 by 1500 but not at 1300, and neither repeats.
    for (const Tick& t : {Tick{1005, 0, 0}, Tick{1010, 1, 0}, Tick{1300, 1, 0}, Tick{1500, 1, 1}, Tick{2000, 1, 1}}) {
        now = t.at;
        wiring.TriggerRedraw(RedrawTick);
        EXPECT_EQ(step1.count(), t.step1) << t.at;
        EXPECT_EQ(step2.count(), t.step2) << t.at;
    }
    EXPECT_FALSE(wiring.TimerRunning()); // a still preview does not tick
    // A restart within 10 ms of the previous one does not abort again.
    wiring.TriggerRedraw(RedrawRestart);
    now += 5;
    wiring.TriggerRedraw(RedrawRestart);
    EXPECT_EQ(rerun.count(), 2);
}

TEST(PreviewWiring, ToolKeysAndSpace)
{
    PreviewEnvironment env(120, 80);
    PreviewWiring wiring(&env.host);
    // sendEvent delivers before it returns and does not take ownership, so a stack event works and
    // the checks can follow directly.
    auto key = [&](QEvent::Type type, int k) {
        QKeyEvent e(type, k, Qt::NoModifier);
        QCoreApplication::sendEvent(&wiring, &e);
    };
    key(QEvent::KeyPress, Qt::Key_Z);
    EXPECT_EQ(wiring.view->ToolMode(), 2);
    key(QEvent::KeyPress, Qt::Key_A);
    EXPECT_EQ(wiring.view->ToolMode(), 4);
    key(QEvent::KeyPress, Qt::Key_H);
    EXPECT_EQ(wiring.view->ToolMode(), 1);
    key(QEvent::KeyPress, Qt::Key_Space);
    EXPECT_TRUE(PreviewWiring::spaceHeld);
    EXPECT_TRUE(wiring.scene->ShowOriginal());
    // spaceHeld is static, so this release also keeps the held state from outliving the test.
    key(QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_FALSE(PreviewWiring::spaceHeld);
    EXPECT_FALSE(wiring.scene->ShowOriginal());
    wiring.splitBox->setCurrentIndex(3);
    EXPECT_EQ(wiring.scene->SplitMode(), 3);
}
