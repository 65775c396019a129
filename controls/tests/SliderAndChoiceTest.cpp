// The control protocol, the slider rows and the choosing controls.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <functional>
#include <memory>

#include "controls/ChoiceControls.h"
#include "controls/Sliders.h"
#include "controls/SpinBoxes.h"
#include "controls/tests/ControlTestSupport.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"

using namespace controltest;

namespace {

constexpr int kTestDouble = FourCC("Tds1"); // declared below with the default 2.36
constexpr int kUndeclared = FourCC("Tund");

// Finds the middle of the groove in the slider's own coordinates. The style works the groove out
// from the orientation, range and position in the option, so the point fits whatever style is in
// use.
QPoint GrooveCentre(CustomSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    const QRect groove =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    return QPoint((groove.left() + groove.right()) / 2, slider->height() / 2);
}

} // namespace

using ProtocolTest = ControlTest;

// A push from the window changes the controls that hold the pushed key and gives no report. The
// check box does report when the window's copy flips it, but the window does not store that
// report.
TEST_F(ProtocolTest, PushesShowWithoutReportsAndOnlyTheirOwnKeys)
{
    // Slider and twin share one key, so a push must reach both. A lookup by key finds the one
    // connected last, so the order of the ConnectControl calls matters.
    auto* slider = new IntSliderControl(Key::Intn, "Intensity", "", 20, 100, 60);
    auto* check = new CheckboxControl(Key::CFs1, "Enable Dye 1", "");
    auto* twin = new IntSliderControl(Key::Intn, "Twin", "", 20, 100, 60);
    QWidget panel;
    // The casts give the list one element type. The panel deletes the controls at the end of the
    // test, after the Reports objects that watch them.
    for (QWidget* w : {static_cast<QWidget*>(slider), static_cast<QWidget*>(check), static_cast<QWidget*>(twin)})
        w->setParent(&panel);
    window->ConnectControl(slider);
    window->ConnectControl(check);
    window->ConnectControl(twin);
    Reports sliderReports(slider), checkReports(check);

    // the range moved the slider before anybody listened: the box shows its end
    EXPECT_EQ(slider->Box()->text(), "20");
    // 55 would fit the range 20 to 100, so an unchanged box shows that the key was compared, not
    // that the value was refused.
    emit window->CurrentParametersChanged(FourCC("Nobd"), QVariant(55));
    EXPECT_EQ(slider->Box()->text(), "20");
    EXPECT_EQ(sliderReports.values.count(), 0);

    // an invalid value arrives as 0 (the slider clamps into its range) and false
    emit window->CurrentParametersChanged(Key::Intn, QVariant());
    EXPECT_EQ(slider->Slider()->value(), 20);
    EXPECT_EQ(slider->Box()->text(), "0");
    emit window->CurrentParametersChanged(Key::Intn, QVariant(140));
    EXPECT_EQ(slider->Slider()->value(), 100);
    EXPECT_EQ(slider->Box()->text(), "140"); // shown unchanged
    EXPECT_EQ(twin->Box()->text(), "140");
    EXPECT_EQ(window->ControlForKey(Key::Intn), twin);
    EXPECT_EQ(sliderReports.values.count(), 0);
    EXPECT_EQ(sliderReports.undo.count(), 0);

    // a check box flipped by the window's copy reports once; the window keeps nothing
    Parameters().insert(Key::CFs1, true);
    Parameters().insert(Key::SEmo, false);
    const int stored = window->storedReports;
    window->CopyCurrentParametersToControls();
    EXPECT_TRUE(check->Box()->isChecked());
    // The stored value is true and the box was unchecked, so the copy toggles it once. The report
    // carries a bool, not a check state number.
    ASSERT_EQ(checkReports.values.count(), 1);
    EXPECT_EQ(checkReports.values[0][1].typeId(), QMetaType::Bool);
    EXPECT_EQ(window->storedReports, stored);
    EXPECT_FALSE(Parameters().value(Key::SEmo).toBool());
    EXPECT_TRUE(window->undoSteps.empty());
    emit window->CurrentParametersChanged(Key::CFs1, QVariant(true));
    EXPECT_EQ(checkReports.values.count(), 1); // the same state reports nothing
}

TEST_F(ProtocolTest, ADragReportsEveryPositionAndEndsWithOneUndoStep)
{
    IntSliderControl slider(Key::Intn, "", "", 20, 100, 0);
    slider.resize(300, 40);
    slider.show();
    window->ConnectControl(&slider);
    Reports reports(&slider);
    CustomSlider* s = slider.Slider();
    Press(s, QPoint(20, 15));
    // The drags go to x = 40, 80, 120, 160 and 200 and give at least five reports. The press may
    // add one, hence the lower bound.
    for (int x = 40; x <= 200; x += 40)
        Drag(s, QPoint(x, 15));
    ASSERT_GE(reports.values.count(), 5);
    EXPECT_EQ(reports.undo.count(), 0);
    Release(s, QPoint(200, 15));
    EXPECT_EQ(reports.undo.count(), 1);
    ASSERT_EQ(window->undoSteps.size(), 1u);
    // The undo step must be taken after the last value was stored; taken earlier, it would hold an
    // older position.
    EXPECT_EQ(window->undoSteps.back().value(Key::Intn), reports.Last());
    EXPECT_EQ(reports.Last().toInt(), s->value());
}

using SliderTest = ControlTest;

TEST_F(SliderTest, SymmetricRangesSettleAtZeroNearTheCentre)
{
    struct Case
    {
        int minimum, maximum;
        bool settles;
    };
    for (const Case& c : {Case{-100, 100, true}, Case{0, 100, false}}) {
        IntSliderControl slider(FourCC("CFr1"), "Red", "", c.minimum, c.maximum, 40);
        slider.resize(300, 40);
        slider.show();
        CustomSlider* s = slider.Slider();
        const QPoint centre = GrooveCentre(s);
        Press(s, QPoint(10, centre.y()));
        // Three pixels beside the centre settles at 0 in the range -100 to 100. In 0 to 100 the
        // same place means about 50, and a 0 there would show the pull at work in a range that is
        // not symmetric.
        Drag(s, centre + QPoint(3, 0));
        if (c.settles)
            EXPECT_EQ(s->value(), 0) << c.minimum;
        else
            EXPECT_NE(s->value(), 0) << c.minimum;
        Drag(s, centre + QPoint(30, 0));
        EXPECT_GT(s->value(), c.settles ? 0 : 50);
        Release(s, centre);
    }
}

// The slider has 1000 steps, so a value is minimum + position * (maximum - minimum) / 1000. One
// step is 0.0048 here, finer than the two decimals of the box, so box and slider can stand for
// slightly different numbers.
TEST_F(SliderTest, DoubleMappingOverPointTwoToFive)
{
    ParameterDefinitions::Instance().Add(kTestDouble, QMetaType::Double, QVariant(2.36), "Test Double");
    DoubleSliderControl slider(kTestDouble, "Gamma", "", 0.2, 5.0, 50);
    Reports reports(&slider);

    slider.Slider()->setValue(500);
    EXPECT_DOUBLE_EQ(reports.Last().toDouble(), 2.6);
    EXPECT_EQ(slider.Box()->text(), "2.60");

    // (2.36 - 0.2) / 4.8 * 1000 is 450 on paper, but the floating-point result falls just short
    // and is cut to 449. A commit from the box rounds instead, which the checks below depend on.
    slider.SetValueWithKey(kTestDouble, 2.36);
    EXPECT_EQ(slider.Slider()->value(), 449);
    EXPECT_EQ(slider.Box()->text(), "2.36");

    const int before = reports.values.count();
    // The slider already stands at 449, yet the reset reports once. The value comes from the
    // position: 0.2 + 449 * 0.0048 = 2.3552, shown as 2.36. A reset adds no undo step.
    slider.setToDefault();
    ASSERT_EQ(reports.values.count(), before + 1);
    EXPECT_NEAR(reports.Last().toDouble(), 2.3552, 1e-12);
    EXPECT_EQ(slider.Box()->text(), "2.36");
    EXPECT_EQ(reports.undo.count(), 0);

    // leaving the box commits the shown number, rounded onto the slider
    FocusOut(slider.Box());
    ASSERT_EQ(reports.values.count(), before + 2);
    EXPECT_DOUBLE_EQ(reports.Last().toDouble(), 2.36);
    // The commit rounds to the nearest position, so the same 2.36 now lands on 450.
    EXPECT_EQ(slider.Slider()->value(), 450);
    EXPECT_EQ(reports.undo.count(), 1);

    // more decimals than shown: committed once as the two-decimal number
    slider.SetValueWithKey(kTestDouble, 1.23456);
    EXPECT_EQ(slider.Box()->text(), "1.23");
    FocusOut(slider.Box());
    EXPECT_DOUBLE_EQ(reports.Last().toDouble(), 1.23);
    // Box and committed value now agree at 1.23, so leaving the box again has nothing to report.
    const int committed = reports.values.count();
    FocusOut(slider.Box());
    EXPECT_EQ(reports.values.count(), committed);

    // an emptied box gets its number back without a report
    slider.Box()->setText("");
    FocusOut(slider.Box());
    EXPECT_EQ(slider.Box()->text(), "1.23");
    EXPECT_EQ(reports.values.count(), committed);

    // an undeclared key resets to position 0, the minimum
    DoubleSliderControl loose(kUndeclared, "Loose", "", 0.2, 5.0, 50);
    Reports looseReports(&loose);
    loose.Slider()->setValue(300);
    loose.setToDefault();
    EXPECT_DOUBLE_EQ(looseReports.Last().toDouble(), 0.2);
}

TEST_F(SliderTest, TypedIntegersAreCommittedIntoTheRange)
{
    IntSliderControl slider(Key::Intn, "Intensity", "", 20, 100, 60);
    Reports reports(&slider);
    slider.SetValueWithKey(Key::Intn, 50);

    struct Case
    {
        const char* typed;
        int committed;
    };
    // Starting from 50, the cases end on 20, 70 and 100, so each commit is a real change. The
    // typed 5 is raised to the minimum, and report, box and slider all take the limited number.
    for (const Case& c : {Case{"5", 20}, Case{"70", 70}, Case{"100", 100}}) {
        slider.Box()->setText(c.typed);
        FocusOut(slider.Box());
        EXPECT_EQ(reports.Last().toInt(), c.committed) << c.typed;
        EXPECT_EQ(slider.Box()->text(), QString::number(c.committed)) << c.typed;
        EXPECT_EQ(slider.Slider()->value(), c.committed) << c.typed;
    }

    // a lone minus sign commits as 0 in a range that holds it
    IntSliderControl signedSlider(FourCC("CFr1"), "Red", "", -200, 200, 40);
    Reports signedReports(&signedSlider);
    signedSlider.SetValueWithKey(FourCC("CFr1"), 30);
    signedSlider.Box()->setText("-0");
    FocusOut(signedSlider.Box());
    EXPECT_EQ(signedSlider.Box()->text(), "0");
    EXPECT_EQ(signedReports.Last().toInt(), 0);
}

// Arrows step by 1, page keys and arrows with Shift by 10. A step that would leave the range is
// refused, not shortened: 95 + 10 gives 105, so the value stays at 95 instead of going to 100.
TEST_F(SliderTest, ArrowAndPageKeysStepWithinTheRange)
{
    IntSliderControl slider(Key::Intn, "Intensity", "", 20, 100, 60);
    Reports reports(&slider);
    struct Case
    {
        int shown;
        int key;
        Qt::KeyboardModifiers modifiers;
        int expected; // -1: nothing changes
    };
    const Case cases[] = {
        {100, Qt::Key_Up, Qt::NoModifier, -1},
        {95, Qt::Key_Up, Qt::ShiftModifier, -1},
        {50, Qt::Key_PageUp, Qt::NoModifier, 60},
        {50, Qt::Key_Down, Qt::ShiftModifier, 40},
        {21, Qt::Key_Down, Qt::NoModifier, 20},
    };
    for (const Case& c : cases) {
        slider.SetValueWithKey(Key::Intn, c.shown);
        const int values = reports.values.count();
        const int undo = reports.undo.count();
        TypeKey(slider.Box(), c.key, c.modifiers);
        if (c.expected < 0) {
            EXPECT_EQ(reports.values.count(), values) << c.shown;
            EXPECT_EQ(slider.Box()->text(), QString::number(c.shown));
        }
        else {
            ASSERT_EQ(reports.values.count(), values + 1) << c.shown;
            EXPECT_EQ(reports.Last().toInt(), c.expected);
            EXPECT_EQ(slider.Slider()->value(), c.expected);
        }
        // This holds for refused steps too: the undo report depends on the key's release, not on a
        // changed value.
        EXPECT_EQ(reports.undo.count(), undo + 1) << "the key's release ends the gesture";
    }
}

TEST_F(SliderTest, TheWheelLeavesTheValueAlone)
{
    IntSliderControl slider(Key::Intn, "Intensity", "", 20, 100, 60);
    slider.SetValueWithKey(Key::Intn, 50);
    // 120 is one notch of a common wheel. The event must stay unaccepted so that a surrounding
    // scroll area can use it; otherwise scrolling a panel would stop or change values at each
    // slider.
    QWheelEvent wheel(QPointF(50, 10), QPointF(50, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider.Slider(), &wheel);
    EXPECT_EQ(slider.Slider()->value(), 50);
    EXPECT_FALSE(wheel.isAccepted());
}

TEST_F(SliderTest, SpinBoxesStepTenWithShiftAndEndGesturesOnce)
{
    QWidget panel;
    auto* box = new DoubleSpinBox(&panel);
    box->setRange(0, 100);
    box->setValue(20);
    QSignalSpy finished(box, &QAbstractSpinBox::editingFinished);
    TypeKey(box, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(box->value(), 30);
    TypeKey(box, Qt::Key_PageUp);
    EXPECT_DOUBLE_EQ(box->value(), 40);
    EXPECT_EQ(finished.count(), 2);
    // held keys: one gesture end, at the release that is no repeat
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(box, &repeat);
    EXPECT_EQ(finished.count(), 2);

    auto* ints = new IntSpinBox(&panel);
    ints->setRange(2, 30);
    ints->setValue(10);
    // 1 lies below the minimum of 2. Leaving the box raises it to 2 rather than restoring the
    // earlier 10.
    ints->findChild<QLineEdit*>()->setText("1");
    FocusOut(ints);
    EXPECT_EQ(ints->value(), 2);
}

using ChoiceTest = ControlTest;

TEST_F(ChoiceTest, ListBoxPushesFindTheItemByValue)
{
    ListBoxControl list(Key::CGcs, "Color System:", "");
    list.AddItem(Code::CGad, "Additive");
    list.AddItem(Code::CGsu, "Subtractive");
    Reports reports(&list);
    struct Case
    {
        int pushed;
        int index;
    };
    // Besides the items' own codes, 1 and 2 both select the first item, while 0 leaves the list
    // without a current one.
    for (const Case& c : {Case{Code::CGsu, 1}, Case{1, 0}, Case{2, 0}, Case{Code::CGad, 0}, Case{0, -1}}) {
        {
            // Each case starts from index 1, set with signals blocked so that the preparation
            // reports nothing. The inner scope ends the block before the push, as it would also
            // hide reports caused by the push.
            const QSignalBlocker blocker(list.List());
            list.List()->setCurrentIndex(1);
        }
        list.SetValueWithKey(Key::CGcs, c.pushed);
        EXPECT_EQ(list.List()->currentIndex(), c.index) << c.pushed;
    }
    EXPECT_EQ(reports.values.count(), 0);

    // a change report with no current item makes the first one current
    list.OnSelectionChanged(-1);
    EXPECT_EQ(list.List()->currentIndex(), 0);
    EXPECT_EQ(reports.Last().toInt(), Code::CGad);
    // choosing the current item again: no value, one undo step
    const int values = reports.values.count();
    // Qt emits activated even when the user picks the current item again, while the index change
    // signal stays silent. The gesture therefore has to end on activated.
    emit list.List()->activated(0);
    EXPECT_EQ(reports.values.count(), values);
    EXPECT_EQ(reports.undo.count(), 1);
}

TEST_F(ChoiceTest, CheckBoxClicksReportAndEndTheGesture)
{
    CheckboxControl check(Key::CFs1, "Enable Dye 1", "");
    Reports reports(&check);
    check.Box()->click();
    ASSERT_EQ(reports.values.count(), 1);
    EXPECT_EQ(reports.Last(), QVariant(true));
    EXPECT_EQ(reports.undo.count(), 1);
}

TEST_F(ChoiceTest, RadioGroupReportsOneClickOnceAndDropsSurplusOptions)
{
    std::unique_ptr<RadioGroupControl> owned(CreateFilmTypeControl());
    RadioGroupControl& film = *owned;
    // The group holds two options. A further one gets no button, and asking for it by its code
    // gives null.
    film.AddOption(FourCC("v4xx"), "Third");
    EXPECT_EQ(film.Button(FourCC("v4xx")), nullptr);
    Reports reports(&film);

    film.SetValueWithKey(Key::FiMO, int(Code::v4bw));
    EXPECT_TRUE(film.Button(Code::v4bw)->isChecked());
    film.SetValueWithKey(Key::FiMO, 12345);
    EXPECT_TRUE(film.Button(Code::v4bw)->isChecked());
    EXPECT_EQ(reports.values.count(), 0);

    film.Button(Code::v4bw)->click(); // already checked
    EXPECT_EQ(reports.values.count(), 0);
    // Switching turns one button off and another on. Only one of the two changes may report, or a
    // single click would give two values.
    film.Button(Code::v4cf)->click();
    ASSERT_EQ(reports.values.count(), 1);
    EXPECT_EQ(reports.Last().toInt(), Code::v4cf);
    EXPECT_EQ(reports.undo.count(), 1);
    // the ampersand shows instead of underlining the next letter
    EXPECT_EQ(film.Button(Code::v4bw)->text(), "Black && White");

    std::unique_ptr<RadioGroupControl> filter(CreateSettingsTypeFilter());
    Reports filterReports(filter.get());
    EXPECT_TRUE(filter->Button(0)->isChecked());
    filter->Button(Code::v4cf)->click();
    filter->Button(0)->click();
    EXPECT_EQ(filterReports.Last().toInt(), 0);
}

// Leaving the field compares its number with the model's. The control must be connected for this,
// because the window stores each reported seed and the next comparison uses the stored one.
TEST_F(ChoiceTest, RandomSeedTypedAndDrawn)
{
    RandomSeedControl seed(Key::RndS);
    window->ConnectControl(&seed);
    Reports reports(&seed);
    Parameters().insert(Key::RndS, 0);
    window->CopyCurrentParametersToControls();
    EXPECT_EQ(seed.Field()->text(), "0");

    seed.Field()->setText("5");
    FocusOut(seed.Field());
    ASSERT_EQ(reports.values.count(), 1);
    EXPECT_EQ(reports.Last().toInt(), 5);
    EXPECT_EQ(reports.undo.count(), 1);
    FocusOut(seed.Field());
    EXPECT_EQ(reports.values.count(), 1); // equal to the model's value

    // An emptied field takes two steps: the first loss of focus only writes 1 into it, and the
    // second commits that 1 because the model still holds 5.
    seed.Field()->setText("");
    FocusOut(seed.Field());
    EXPECT_EQ(seed.Field()->text(), "1");
    EXPECT_EQ(reports.values.count(), 1);
    FocusOut(seed.Field());
    EXPECT_EQ(reports.Last().toInt(), 1);

    // the draw's bound is never drawn: the state one below a multiple of 9999 gives
    // 9998, and every draw lies in 0..9998
    seed.Generator().SetState(1);
    int highest = -1;
    // The fixed start state gives the same sequence on each run. 20000 draws over 9999 values
    // average two per value, enough to expect some from 9990 to 9998.
    for (int i = 0; i < 20000; ++i) {
        const int before = reports.values.count();
        seed.OnButtonPressed();
        ASSERT_EQ(reports.values.count(), before + 1);
        highest = std::max(highest, reports.Last().toInt());
    }
    EXPECT_LE(highest, 9998);
    EXPECT_GE(highest, 9990);
}

// Keys to the field with the focus, as a person types them.
TEST_F(ChoiceTest, ReturnCommitsAndEscapeDropsWhatWasTypedAndTheFocusStays)
{
    struct Case
    {
        const char* name;
        // A factory, because Return and Escape are each tried on a fresh control.
        std::function<ParameterControl*()> make;
        int key;
        QVariant shown;
        const char* typed;
        QVariant committed;
    };
    const Case cases[] = {
        {"whole numbers", [] { return new IntSliderControl(Key::Intn, "Intensity", "", 0, 100, 60); }, Key::Intn, 50,
         "70", 70},
        {"two decimals", [] { return new DoubleSliderControl(Key::CGst, "Grain", "", 0.0, 200.0, 60); }, Key::CGst,
         80.0, "12.5", 12.5},
        {"random seed", [] { return new RandomSeedControl(Key::RndS); }, Key::RndS, 7, "123", 123},
    };
    for (const Case& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            SCOPED_TRACE(std::string(c.name) + (key == Qt::Key_Return ? ", Return" : ", Escape"));
            std::unique_ptr<ParameterControl> control(c.make());
            window->ConnectControl(control.get()); // a committed value becomes the model's
            // Model and field start with the same value, so a difference found at the commit comes
            // from the typing alone.
            Parameters().insert(c.key, c.shown);
            control->SetValueWithKey(c.key, c.shown);
            Reports reports(control.get());
            control->show();
            QApplication::setActiveWindow(control.get());
            // Without an active window no widget has the keyboard focus, and the typed keys would
            // have no target.
            ASSERT_TRUE(QTest::qWaitForWindowActive(control.get()));
            QLineEdit* field = control->findChild<QLineEdit*>();
            const QString before = field->text();
            // With Tab as the reason a line edit selects its whole text, so the typed characters
            // replace the old number: 50 becomes 70 and not 5070.
            field->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.typed));
            QTest::keyClick(QApplication::focusWidget(), key);
            EXPECT_EQ(QApplication::focusWidget(), field);
            if (key == Qt::Key_Return) {
                ASSERT_EQ(reports.values.count(), 1);
                EXPECT_EQ(reports.Last(), c.committed);
                EXPECT_EQ(reports.undo.count(), 1);
            } else {
                EXPECT_EQ(reports.values.count(), 0);
                EXPECT_EQ(field->text(), before);
            }
            // Leaving the field afterwards commits nothing more.
            field->clearFocus();
            EXPECT_EQ(reports.values.count(), key == Qt::Key_Return ? 1 : 0);
        }
    }
}

TEST_F(ChoiceTest, ColorConverterSplitsAndJoinsSixPercentages)
{
    ColorConverterControl converter(Key::BWcc);
    Reports reports(&converter);
    converter.SetValueWithKey(Key::BWcc, "10 20 30 40 50 60");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(converter.Slider(i)->Slider()->value(), 10 * (i + 1));
    // The double space makes an empty seventh part. Text without exactly six parts is ignored as a
    // whole, so the first slider keeps its 10 instead of taking the 1.
    for (const char* bad : {"1  2 3 4 5 6", "1 2 3 4 5", "1 2 3 4 5 6 7"}) {
        converter.SetValueWithKey(Key::BWcc, bad);
        EXPECT_EQ(converter.Slider(0)->Slider()->value(), 10) << bad;
    }
    EXPECT_EQ(reports.values.count(), 0);
    // Moving one slider reports the joined text of all six.
    converter.Slider(2)->Slider()->setValue(-15);
    EXPECT_EQ(reports.Last().toString(), "10 20 -15 40 50 60");
    // The count is right, so the text is taken and the part that is no number becomes 0. The 160
    // is kept and returns in the next joined text.
    converter.SetValueWithKey(Key::BWcc, "10 20 x 40 50 160");
    EXPECT_EQ(converter.Slider(2)->Slider()->value(), 0);
    EXPECT_EQ(converter.Slider(5)->Box()->text(), "160");
    converter.Slider(0)->setToDefault();
    EXPECT_EQ(reports.Last().toString(), "0 20 0 40 50 160");
}
