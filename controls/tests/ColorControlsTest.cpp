// The colour controls and the shared colour history.
#include <QAction>
#include <QColorDialog>
#include <QMenu>
#include <QPushButton>

#include "controls/ColorControls.h"
#include "controls/ScreenSampler.h"
#include "controls/tests/ControlTestSupport.h"
#include "filter/ParameterKeys.h"

using namespace controltest;

namespace {

// The colour that an unset history entry and an empty pushed text give; the trailing blank belongs
// to the text form.
const QString kGrey = "RGB: 192 192 192 ";

// Reads the stored entries straight from the settings, past the shared history, so a test can tell
// what has been written; an entry never written comes back empty.
QStringList StoredHistory()
{
    QSettings settings;
    settings.beginGroup("ColorHistory");
    QStringList out;
    for (int i = 0; i < 6; ++i)
        out << settings.value(QString::number(i)).toString();
    return out;
}

// Searches the current menu, so an action found earlier must be looked up again once the menu is
// rebuilt; null when the entry is missing.
QAction* Action(ColorControl& control, const QString& text)
{
    for (QAction* a : control.Menu()->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// The answer comes from the front of host.picks, so queue a colour first; with an empty queue the
// picker counts as cancelled.
void ClickSwatch(ColorControl& control)
{
    Press(control.Swatch(), QPoint(5, 5));
    Release(control.Swatch(), QPoint(5, 5));
}

struct SamplerScope
{
    explicit SamplerScope(ScreenSampler s) { SetScreenSampler(std::move(s)); }
    // The sampler is global and the test's lambda refers to locals of the test, so it has to be
    // taken away before they go.
    ~SamplerScope() { SetScreenSampler({}); }
};

} // namespace

using ColorHistoryTest = ControlTest;

// The history is shared by the living controls: read when the first one comes, written when the
// last one goes. The inner block ends both controls to reach that second moment.
TEST_F(ColorHistoryTest, SharedHistoryFromTheStoreAndBackWhenTheLastControlGoes)
{
    {
        ColorControl dye(Key::CFd1, "Dye Color 1:", "Dye Color Help", true);
        ASSERT_NE(ColorHistory::Shared(), nullptr);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(ColorHistory::Shared()->Entry(i).ToString(), kGrey);
        ColorControl other(Key::CFd2, "Dye Color 2:", "", false);
        Reports reports(&other);
        // Two equal picks, one per control: both are kept, as entries 0 and 1, and the spy on the
        // second control sees its own pick alone.
        host.picks = {KLColor(10, 20, 30), KLColor(10, 20, 30)};
        ClickSwatch(other); // a control without eyedropper fills the history as well
        ClickSwatch(dye);
        ASSERT_EQ(reports.values.count(), 1);
        EXPECT_EQ(reports.Last().toString(), "RGB: 10 20 30 ");
        EXPECT_EQ(reports.undo.count(), 1);
        EXPECT_EQ(ColorHistory::Shared()->Entry(0).ToString(), "RGB: 10 20 30 ");
        EXPECT_EQ(ColorHistory::Shared()->Entry(1).ToString(), "RGB: 10 20 30 ");
        // a cancelled picker changes nothing
        ClickSwatch(other);
        EXPECT_EQ(reports.values.count(), 1);
        EXPECT_EQ(StoredHistory()[0], QString()) << "nothing is written while controls live";
    }
    EXPECT_EQ(ColorHistory::Shared(), nullptr);
    EXPECT_EQ(StoredHistory(), QStringList({"RGB: 10 20 30 ", "RGB: 10 20 30 ", kGrey, kGrey, kGrey, kGrey}));
    ColorControl again(Key::CFd1, "Dye Color 1:", "", true);
    EXPECT_EQ(ColorHistory::Shared()->Entry(1).ToString(), "RGB: 10 20 30 ");

    // the program's end writes the history while controls still live
    host.picks = {KLColor(1, 2, 3)};
    ClickSwatch(again);
    // Calling the signal directly imitates the end of the program without ending it, while the
    // control is still alive.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    EXPECT_EQ(StoredHistory()[0], "RGB: 1 2 3 ");
}

TEST_F(ColorHistoryTest, MenuEntriesApplyColoursWithoutTouchingTheHistory)
{
    ColorControl dye(Key::CFd1, "Dye Color 1:", "", true);
    Reports reports(&dye);
    // Each pick goes in at the front, so after four of them entry 0 is 4 4 4 and "History 3",
    // counted from 0, is 1 1 1.
    host.picks = {KLColor(1, 1, 1), KLColor(2, 2, 2), KLColor(3, 3, 3), KLColor(4, 4, 4)};
    for (int i = 0; i < 4; ++i)
        ClickSwatch(dye);
    // a press on the menu button builds a fresh menu with current icons (the press
    // itself would open the menu's own loop)
    QMenu* old = dye.Menu();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_FALSE(dye.eventFilter(dye.MenuButton(), &press));
    EXPECT_NE(dye.Menu(), old);
    EXPECT_EQ(dye.MenuButton()->menu(), dye.Menu());
    ASSERT_NE(Action(dye, "History 3"), nullptr);
    Action(dye, "History 3")->trigger();
    EXPECT_EQ(reports.Last().toString(), "RGB: 1 1 1 ");
    struct Case
    {
        const char* entry;
        const char* colour;
    };
    for (const Case& c : {Case{"Foreground Color", "RGB: 170 170 170 "}, Case{"Background Color", "RGB: 85 85 85 "},
                          Case{"Black", "RGB: 0 0 0 "}, Case{"White", "RGB: 255 255 255 "}}) {
        Action(dye, c.entry)->trigger();
        EXPECT_EQ(reports.Last().toString(), c.colour);
        EXPECT_EQ(dye.GetColor().ToString(), c.colour);
    }
    // Four picks, one history entry and the four cases make nine steps; the history below still
    // holds just the picks.
    EXPECT_EQ(reports.undo.count(), 9);
    EXPECT_EQ(ColorHistory::Shared()->Entry(0).ToString(), "RGB: 4 4 4 ");
    EXPECT_EQ(ColorHistory::Shared()->Entry(3).ToString(), "RGB: 1 1 1 ");

    dye.SetValueWithKey(Key::CFd1, QString());
    EXPECT_EQ(dye.GetColor().ToString(), kGrey);
    // A push under a foreign key is ignored, and neither push is reported, so the count stays at
    // nine.
    dye.SetValueWithKey(Key::CFd2, "RGB: 9 9 9 ");
    EXPECT_EQ(dye.GetColor().ToString(), kGrey);
    EXPECT_EQ(reports.values.count(), 9);
    ColorControl noDropper(1, "Color 1", "Color 1", false);
    EXPECT_EQ(Action(noDropper, "Eyedropper"), nullptr);
}

TEST_F(ColorHistoryTest, EyedropperShowsOnTheSwatchAndReportsOnceOnRelease)
{
    QRgb screen = qRgb(12, 34, 56);
    bool readable = true;
    // Captured by reference, so the test can change the screen colour during a pick or make it
    // unreadable for the next one.
    SamplerScope sampler([&](QPoint) { return readable ? std::optional<QRgb>(screen) : std::nullopt; });
    ColorControl dye(Key::CFd1, "Dye Color 1:", "", true);
    QPushButton elsewhere("Elsewhere");
    QSignalSpy clicked(&elsewhere, &QPushButton::clicked);
    Reports reports(&dye);
    dye.SetValueWithKey(Key::CFd1, "RGB: 200 0 0 ");

    Action(dye, "Eyedropper")->trigger();
    ASSERT_TRUE(dye.IsPicking());
    Hover(&elsewhere, QPoint(4, 4));
    EXPECT_EQ(dye.GetColor().ToString(), "RGB: 12 34 56 ");
    EXPECT_EQ(reports.values.count(), 0);
    // The colour changes between the hover and the release, which shows that the release samples
    // the screen again instead of reporting the colour last shown.
    screen = qRgb(7, 8, 9);
    Press(&elsewhere, QPoint(4, 4));
    Release(&elsewhere, QPoint(4, 4));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(dye.IsPicking());
    ASSERT_EQ(reports.values.count(), 1);
    EXPECT_EQ(reports.Last().toString(), "RGB: 7 8 9 ");
    EXPECT_EQ(reports.undo.count(), 1);
    EXPECT_EQ(ColorHistory::Shared()->Entry(0).ToString(), "RGB: 7 8 9 ");

    // a screen nobody may read: the pick ends without a colour
    readable = false;
    Action(dye, "Eyedropper")->trigger();
    Release(&elsewhere, QPoint(4, 4));
    EXPECT_FALSE(dye.IsPicking());
    EXPECT_EQ(reports.values.count(), 1);
    EXPECT_EQ(dye.GetColor().ToString(), "RGB: 7 8 9 ");
}

using DynamicColorTest = ControlTest;

TEST_F(DynamicColorTest, GreyPushesAndHueMoves)
{
    DynamicColorControl filter(Key::CFfc, "Filter Color", "", 60);
    Reports reports(&filter);
    filter.SetValueWithKey(Key::CFfc, "RGB: 128 128 128 ");
    EXPECT_EQ(filter.Patch()->Color(), QColor(128, 128, 128));
    EXPECT_EQ(filter.Slider()->value(), 0);
    // A grey has no saturation, so the hue makes no difference along the strip, and moving the
    // slider reports the same grey again.
    for (int h : {0, 120, 359})
        EXPECT_EQ(QColor(filter.Slider()->Strip().pixel(h, 0)), QColor(128, 128, 128)) << h;
    EXPECT_EQ(reports.values.count(), 0);
    filter.Slider()->setValue(200);
    EXPECT_EQ(reports.Last().toString(), "RGB: 128 128 128 ");

    // Hue runs in degrees, saturation and brightness to 255: 120 is pure green, and moving the hue
    // to 0 gives pure red, reported in RGB form.
    filter.SetValueWithKey(Key::CFfc, "HSB: 120 255 255 ");
    EXPECT_EQ(filter.Patch()->Color(), QColor(0, 255, 0));
    filter.Slider()->setValue(0);
    EXPECT_EQ(reports.Last().toString(), "RGB: 255 0 0 ");
}

TEST_F(DynamicColorTest, DialogReportsLiveColoursAndItsAnswer)
{
    DynamicColorControl filter(Key::CFfc, "Filter Color", "", 60);
    filter.SetValueWithKey(Key::CFfc, "RGB: 255 132 0 ");
    Reports reports(&filter);
    for (int answer : {int(QDialog::Rejected), int(QDialog::Accepted)}) {
        prompt.dialogs.push_back([answer](QDialog& dialog) {
            EXPECT_TRUE(ColorDialogOpen);
            auto& colours = static_cast<QColorDialog&>(dialog);
            colours.setCurrentColor(QColor(10, 20, 30));
            colours.setCurrentColor(QColor(40, 50, 60));
            return answer;
        });
        Press(filter.Patch(), QPoint(3, 3));
        Release(filter.Patch(), QPoint(3, 3));
        EXPECT_FALSE(ColorDialogOpen);
    }
    QStringList texts;
    for (const QList<QVariant>& r : reports.values)
        texts << r.at(1).toString();
    // Each round first reports the two live colours. The rejected one then puts back the colour
    // from before the dialog, 255 132 0; the accepted one reports its final colour again and alone
    // adds an undo step.
    EXPECT_EQ(texts, QStringList({"RGB: 10 20 30 ", "RGB: 40 50 60 ", "RGB: 255 132 0 ", "RGB: 10 20 30 ",
                                  "RGB: 40 50 60 ", "RGB: 40 50 60 "}));
    EXPECT_EQ(reports.undo.count(), 1);

    // a release without a press on the patch opens nothing
    const size_t asked = prompt.asked.size();
    Release(filter.Patch(), QPoint(3, 3));
    EXPECT_EQ(prompt.asked.size(), asked);
}
