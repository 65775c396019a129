// The film panels (every control with its key, kind, tab, range and default), the
// dependency rules with the film type and the grain switch, and the image list and
// batch.
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

#include "controls/ChoiceControls.h"
#include "controls/ParameterControl.h"
#include "controls/Sliders.h"
#include "filter/FourCharCode.h"
#include "filter/ParameterKeys.h"
#include "library/SettingsTreeWidget.h"
#include "window/ControlContainers.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "WindowTestSupport.h"

namespace {

QString TabOf(FilterWindow& window, QWidget* control)
{
    ButtonTabWidget* tabs = window.ControlArea()->Tabs();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(control))
            return tabs->tabText(i).isEmpty() ? QStringLiteral("(grain)") : tabs->tabText(i);
    return QString();
}

TEST_F(WindowTest, EveryControlHasItsKindTabRangeAndDefault)
{
    Open();
    // The range is compared for the two slider kinds only, and the default for those and the check
    // box. The other kinds carry zeros and an empty value that are not read.
    struct Row
    {
        const char* key;
        const char* kind;
        const char* tab;
        double minimum, maximum;
        QVariant shown; // the declared default as the control shows it
    };
    // For a DoubleSliderControl the last column is the position on a scale of 0 to 1000, not the
    // value. 'CFsr' runs from 1 to 100 and stands at position 242.
    const Row rows[] = {
        {"Intn", "IntSliderControl", "Color", 20, 100, 100},
        {"FiMO", "RadioGroupControl", "Color", 0, 0, {}},
        {"CFfd", "IntSliderControl", "Color", 0, 100, 0},
        {"CFfc", "DynamicColorControl", "Color", 0, 0, {}},
        {"CFwa", "IntSliderControl", "Color", -100, 100, 0},
        {"CFpb", "CheckboxControl", "Color", 0, 0, true},
        {"BWcc", "ColorConverterControl", "Color", 0, 0, {}},
        {"CFsb", "IntSliderControl", "Color", -100, 100, 0},
        {"CSsh", "IntSliderControl", "Color", -100, 100, 0},
        {"CSmi", "IntSliderControl", "Color", -100, 100, 0},
        {"CShi", "IntSliderControl", "Color", -100, 100, 0},
        {"CSbr", "IntSliderControl", "Color", -100, 100, 0},
        {"CSby", "IntSliderControl", "Color", -100, 100, 0},
        {"CSbg", "IntSliderControl", "Color", -100, 100, 0},
        {"CSbc", "IntSliderControl", "Color", -100, 100, 0},
        {"CSbb", "IntSliderControl", "Color", -100, 100, 0},
        {"CSbm", "IntSliderControl", "Color", -100, 100, 0},
        {"CErg", "ToneCurveControl", "Tone", 0, 0, {}},
        {"BW1c", "SplitToning", "Tone", 0, 0, {}},
        {"CFsa", "DoubleSliderControl", "Focus", 0, 100, 0},
        {"CFsr", "DoubleSliderControl", "Focus", 1, 100, 242},
        {"CFst", "DoubleSliderControl", "Focus", 0, 100, 0},
        {"CFsl", "CheckboxControl", "Focus", 0, 0, true},
        {"CFbo", "IntSliderControl", "Focus", 0, 100, 0},
        {"CFbr", "DoubleSliderControl", "Focus", 1, 100, 40},
        {"CFlb", "IntSliderControl", "Focus", 0, 100, 0},
        {"CGst", "DoubleSliderControl", "(grain)", 0, 200, 0},
        {"CGsh", "DoubleSliderControl", "(grain)", 0, 100, 250},
        {"CGmi", "DoubleSliderControl", "(grain)", 0, 100, 350},
        {"CGhi", "DoubleSliderControl", "(grain)", 0, 100, 100},
        {"CGgo", "IntSliderControl", "(grain)", 0, 100, 50},
        {"CGgc", "IntSliderControl", "(grain)", 0, 100, 20},
        {"BWpu", "DoubleSliderControl", "(grain)", 0, 3, 0},
        {"CGau", "CheckboxControl", "(grain)", 0, 0, true},
        {"CGff", "ListBoxControl", "(grain)", 0, 0, {}},
        {"CGsr", "DoubleSliderControl", "(grain)", 0.2, 5, 166},
        {"CGsa", "DoubleSliderControl", "(grain)", 1, 15, 35},
        {"IRco", "IntSliderControl", "IR", 0, 100, 0},
        {"IRho", "IntSliderControl", "IR", 0, 100, 0},
        {"IRhg", "DoubleSliderControl", "IR", 1, 100, 191},
        {"VGva", "IntSliderControl", "Age", -100, 100, 0},
        {"VGvs", "IntSliderControl", "Age", -100, 100, 20},
        {"VGrn", "IntSliderControl", "Age", -100, 100, 60},
        {"VGvf", "IntSliderControl", "Age", 0, 100, 90},
        {"VGda", "IntSliderControl", "Age", 0, 100, 20},
        {"VGds", "IntSliderControl", "Age", 1, 100, 40},
        {"VGce", "VignetteCenterControl", "Age", 0, 0, {}},
        {"TLop", "IntSliderControl", "Age", 0, 100, 0},
        {"TLpr", "IntSliderControl", "Age", 0, 100, 50},
        {"RndS", "RandomSeedControl", "Age", 0, 0, {}},
        {"LLly", "LayerCompositionControl", "Age", 0, 0, {}},
    };
    for (const Row& row : rows) {
        FourCharCode key = 0;
        // Turns the four letters into the numeric key under which the window looks up its
        // controls.
        ASSERT_TRUE(FourCharCodeFromText(QString::fromLatin1(row.key), key));
        ParameterControl* control = window->ControlForKey(key);
        ASSERT_NE(control, nullptr) << row.key;
        // Compares the exact class. A qobject_cast would also accept a subclass.
        EXPECT_STREQ(control->metaObject()->className(), row.kind) << row.key;
        EXPECT_EQ(TabOf(*window, control), QString::fromLatin1(row.tab)) << row.key;
        if (auto* slider = qobject_cast<IntSliderControl*>(control)) {
            EXPECT_EQ(slider->Minimum(), int(row.minimum)) << row.key;
            EXPECT_EQ(slider->Maximum(), int(row.maximum)) << row.key;
            EXPECT_EQ(slider->Slider()->value(), row.shown.toInt()) << row.key;
        } else if (auto* slider = qobject_cast<DoubleSliderControl*>(control)) {
            // This kind's range is read through its mapping: position 0 has to give the minimum
            // and position 1000 the maximum.
            EXPECT_DOUBLE_EQ(slider->ValueOfPosition(0), row.minimum) << row.key;
            EXPECT_DOUBLE_EQ(slider->ValueOfPosition(1000), row.maximum) << row.key;
            EXPECT_EQ(slider->Slider()->value(), row.shown.toInt()) << row.key;
        } else if (auto* box = qobject_cast<CheckboxControl*>(control)) {
            EXPECT_EQ(box->Box()->isChecked(), row.shown.toBool()) << row.key;
        }
    }
    // No Strips page unless asked for; the dye parameters keep their values.
    EXPECT_EQ(window->ControlForKey(Key::CFr1), nullptr);
    EXPECT_EQ(Current().value(Key::CFr1).toInt(), 100);
    // The film type's option reads with a single ampersand.
    auto* film = qobject_cast<RadioGroupControl*>(window->ControlForKey(Key::FiMO));
    // Qt takes a single ampersand in a button text as the mark of a shortcut letter, so a literal
    // one is written twice. text() returns the raw form with both.
    EXPECT_EQ(film->Button(Code::v4bw)->text(), QStringLiteral("Black && White"));
    EXPECT_EQ(film->Button(Code::v4bw)->text().replace(QStringLiteral("&&"), QStringLiteral("&")),
              QStringLiteral("Black & White"));
}

// Shown as the user sees it: the control and every box around it are shown (a tab
// page that is not current does not count).
bool Shown(FilterWindow& window, int key)
{
    // Climbs from the control to the window and stops at the first hidden box. isHidden reads a
    // widget's own flag, so the answer does not depend on the window being on screen. The stacked
    // widget hides the pages that are not current, which is why its direct children are passed
    // over. The key must have a control: a null one skips the loop and gives true.
    for (QWidget* w = window.ControlForKey(key); w && w != &window; w = w->parentWidget())
        if (w->isHidden() && !qobject_cast<QStackedWidget*>(w->parentWidget()))
            return false;
    return true;
}

// Takes in every box around the control up to the window, so a control in a disabled group counts
// as disabled, while the state of the window itself plays no part. The key must have a control.
bool Enabled(FilterWindow& window, int key)
{
    return window.ControlForKey(key)->isEnabledTo(&window);
}

TEST_F(WindowTest, FilmTypeShowsItsPanels)
{
    Open();
    // One control each from the Color, Focus and grain tabs, since the film type reaches across
    // pages.
    const int colourOnly[] = {Key::CSsh, Key::CFsl, Key::CGgc};
    // The second round shows that going back to colour restores the panels and that the change can
    // be repeated.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(Shown(*window, Key::BWcc));
        for (int key : colourOnly)
            EXPECT_TRUE(Shown(*window, key)) << FourCharCodeToText(key).toStdString();
        ASSERT_TRUE(window->SetControlValue(Key::FiMO, int(Code::v4bw)));
        EXPECT_TRUE(Shown(*window, Key::BWcc));
        for (int key : colourOnly)
            EXPECT_FALSE(Shown(*window, key)) << FourCharCodeToText(key).toStdString();
        EXPECT_FALSE(Enabled(*window, Key::CFfc)); // Density 0 still rules the filter colour
        ASSERT_TRUE(window->SetControlValue(Key::FiMO, int(Code::v4cf)));
    }
}

TEST_F(WindowTest, RulesFollowTheirValuesAndTheGrainSwitch)
{
    Open();
    const int grainControls[] = {Key::CGsh, Key::CGmi, Key::CGhi, Key::CGgo, Key::CGgc, Key::CGau};
    struct Step
    {
        const char* name;
        int key;
        QVariant value;
        std::vector<std::pair<int, bool>> enabled;
    };
    // The steps build on each other; nothing is reset in between, so their order matters. 'VGds'
    // is enabled while 'VGda' still has its default of 20, then disabled once that goes to 0. The
    // manual size step needs the grain strength of 30 from the step before: without it 'CGff'
    // would be disabled anyway.
    const Step steps[] = {
        {"density 0", Key::CFfd, 0, {{Key::CFfc, false}}},
        {"density 10", Key::CFfd, 10, {{Key::CFfc, true}}},
        {"sharpen 0", Key::CFsa, 0.0, {{Key::CFsr, false}, {Key::CFst, false}, {Key::CFsl, false}}},
        {"sharpen 5", Key::CFsa, 5.0, {{Key::CFsr, true}, {Key::CFst, true}, {Key::CFsl, true}}},
        {"blur 0", Key::CFbo, 0, {{Key::CFbr, false}, {Key::CFlb, false}}},
        {"halation", Key::IRho, 3, {{Key::IRhg, true}}},
        {"white vignette", Key::VGva, -20, {{Key::VGvs, true}, {Key::VGce, true}, {Key::VGds, true}}},
        {"no distortion", Key::VGda, 0, {{Key::VGds, false}}},
        {"grain 0", Key::CGst, 0.0, {{Key::CGsh, false}, {Key::CGff, false}, {Key::BWpu, true}}},
        {"grain 30", Key::CGst, 30.0, {{Key::CGsh, true}, {Key::CGgc, true}, {Key::CGff, true}}},
        {"manual size", Key::CGau, false, {{Key::CGff, false}}},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(window->SetControlValue(step.key, step.value)) << step.name;
        for (auto [key, enabled] : step.enabled)
            EXPECT_EQ(Enabled(*window, key), enabled) << step.name << " " << FourCharCodeToText(key).toStdString();
    }
    // The last step left the automatic size off, which swaps one size slider for the other.
    // Turning it on again swaps them back.
    EXPECT_FALSE(Shown(*window, Key::CGsr));
    EXPECT_TRUE(Shown(*window, Key::CGsa));
    ASSERT_TRUE(window->SetControlValue(Key::CGau, true));
    EXPECT_TRUE(Shown(*window, Key::CGsr));
    EXPECT_FALSE(Shown(*window, Key::CGsa));

    // The grain switch: the boxes and the caption follow; a strength above 0 keeps
    // the grain controls disabled while it is on. Twice returns to the start.
    const QString normalStyle = window->GrainTabButton()->styleSheet();
    for (bool disable : {true, false}) {
        window->DisableGrainBox()->setChecked(disable);
        // A fresh QSettings reads what the switch stored, not a value held by the window.
        EXPECT_EQ(QSettings().value(QStringLiteral("FilterDialog/Velostra/Disable Grain")).toBool(), disable);
        for (QGroupBox* box : window->GrainBoxes())
            EXPECT_EQ(box->isEnabled(), !disable);
        EXPECT_EQ(window->GrainTabButton()->styleSheet().contains(QStringLiteral("italic")), disable);
        // The switch must not be disabled along with the boxes, or the grain could not be turned
        // on again.
        EXPECT_TRUE(window->DisableGrainBox()->isEnabled());
        // An edit of the strength runs the rule that enables the grain controls above 0. With the
        // switch on, 40 must not bring them back; with it off, it must.
        ASSERT_TRUE(window->SetControlValue(Key::CGst, 40.0));
        for (int key : grainControls)
            EXPECT_EQ(window->ControlForKey(key)->isEnabled(), !disable) << FourCharCodeToText(key).toStdString();
    }
    EXPECT_EQ(window->GrainTabButton()->styleSheet(), normalStyle);
    // The caption button selects the page whose own title is empty.
    window->ControlArea()->Tabs()->setCurrentIndex(0);
    window->GrainTabButton()->click();
    EXPECT_EQ(window->ControlArea()->Tabs()->currentIndex(), window->GrainTabIndex());
}

TEST_F(WindowTest, ANewWindowWithGrainDisabledStartsWithTheGrainBoxesOff)
{
    // Stored before Open, because the new window takes its starting state from the settings.
    QSettings().setValue(QStringLiteral("FilterDialog/Velostra/Disable Grain"), true);
    Open();
    EXPECT_TRUE(window->DisableGrainBox()->isChecked());
    for (QGroupBox* box : window->GrainBoxes())
        EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(window->GrainTabButton()->styleSheet().contains(QStringLiteral("darkGray")));
}

// ---------------------------------------------------------------------------
// Images and the batch

TEST_F(WindowTest, OneImageOrSeveral_TheBarAndTheOkButton)
{
    struct Case
    {
        QList<int> ids;
        bool standalone;
        const char* ok;
        bool batchButtons;
    };
    // With several images the OK button finishes the batch and the strip is shown. With a single
    // image the strip stays hidden in either kind of host, but still holds that image.
    const Case cases[] = {
        {{1}, true, "OK", false},
        {{1, 2, 3}, true, "Finish Batch", true},
        {{1}, false, "OK", false},
    };
    for (const Case& c : cases) {
        // The host is set up before the window opens, and each window is taken down before the
        // next case changes the host.
        host.ids = c.ids;
        host.standalone = c.standalone;
        Open();
        EXPECT_EQ(window->OkButton()->text(), QString::fromLatin1(c.ok));
        EXPECT_EQ(!window->Strip()->isHidden(), c.batchButtons);
        EXPECT_EQ(window->Strip()->count(), c.ids.size());
        // All images start out selected, so without a further click an edit goes to the whole
        // batch.
        EXPECT_EQ(window->Strip()->SelectedIndexes(), c.ids);
        window.reset();
    }
    // The ids are still the single image of the last case. Only the tool tip is of interest here:
    // it speaks of the filter and the preview window when a host runs the filter.
    host.standalone = false;
    Open();
    EXPECT_EQ(window->CancelButton()->toolTip(), QStringLiteral("Cancels the filter and closes the preview window"));
}

TEST_F(WindowTest, ANewImageWithoutFilterParametersTakesTheCurrentOnes)
{
    host.ids = {1, 2, 3};
    // Image 1 gets an empty map, image 2 one that adds only a name, and image 3 a value of its
    // own. They are stored before Open, as the window looks at them when it adds the images.
    ParameterMap named = MakeDefaultParameterMap();
    named[Key::SEna] = QStringLiteral("only a name");
    host.SetParameters(1, ParameterMap{});
    host.SetParameters(2, named);
    ParameterMap own = MakeDefaultParameterMap();
    own[Key::CFwa] = -77;
    host.SetParameters(3, own);
    Open();
    // 100 is the starting value of 'Intn' in the table of controls, so both images took over the
    // current parameters. A name alone does not keep an image from getting them.
    EXPECT_EQ(host.GetParameters(1).value(Key::Intn).toInt(), 100);
    EXPECT_EQ(host.GetParameters(2).value(Key::Intn).toInt(), 100);
    // Image 3 kept its own map when it was added; the selection then copies edits.
    EXPECT_EQ(host.GetParameters(3).value(Key::CFwa).toInt(), own.value(Key::CFwa).toInt());
}

TEST_F(WindowTest, AnEditReachesTheCurrentImageAndTheSelectedOnesOnly)
{
    host.ids = {1, 2, 3, 4, 5};
    // The fixture's own SetUp ran before the ids were changed. The facade it made is destroyed
    // before a second SetUp makes another.
    GeneralFilter::Destroy(facade);
    SetUp(); // again, with five images
    Open();
    ImageStrip* strip = window->Strip();
    // All images start selected, so the selection has to be emptied before two are picked.
    strip->SetAllSelected(false);
    // Rows count from 0 and the ids from 1: rows 2 and 4 are images 3 and 5. Image 1 gets the edit
    // because it is current, while images 2 and 4 keep 0.
    strip->item(2)->setSelected(true);
    strip->item(4)->setSelected(true);
    ASSERT_TRUE(window->SetControlValue(Key::CFwa, 42));
    for (int id : host.ids)
        EXPECT_EQ(host.GetParameters(id).value(Key::CFwa).toInt(), (id == 1 || id == 3 || id == 5) ? 42 : 0) << id;
}

TEST_F(WindowTest, HandedOverFilesBecomeCurrentOnlyWhenTheLastSwitchIsLongPast)
{
    host.ids = {1};
    Open();
    EXPECT_EQ(host.GetCurrentImageID(), 1);
    // Two seconds after the window made image 1 current is still too soon for a new file to take
    // over.
    now += 2000;
    host.ids = {1, 2};
    host.SetParameters(2, MakeDefaultParameterMap());
    // The host has to list the image and hold its map before the window is told about it.
    window->filesAdded({2});
    EXPECT_EQ(host.GetCurrentImageID(), 1);
    // Image 2 is not made current but still joins the selection, and a second image turns OK into
    // the batch button.
    EXPECT_EQ(window->Strip()->SelectedIndexes(), (QList<int>{1, 2}));
    EXPECT_EQ(window->OkButton()->text(), QStringLiteral("Finish Batch"));
    now += 2000; // 4 s after the automatic switch
    host.ids = {1, 2, 3};
    host.SetParameters(3, MakeDefaultParameterMap());
    window->filesAdded({3});
    // The hand-over in between did not count as a switch. Had it restarted the wait, only 2 s
    // would have passed and image 1 would still be current.
    EXPECT_EQ(host.GetCurrentImageID(), 3);
    EXPECT_EQ(window->Strip()->currentRow(), 2);
}

TEST_F(WindowTest, SwitchingImagesLoadsTheirMapsAndAFailedSwitchKeepsThePrevious)
{
    Open();
    ParameterMap second = host.GetParameters(2);
    // A value and a modified mark of its own, so that both the parameters and the title show whose
    // map was loaded.
    second[Key::CFwa] = 12;
    second[Key::SEmo] = true;
    host.SetParameters(2, second);
    window->Strip()->SetAllSelected(false);
    // The arguments are the previous image and the new one; the previous one is what a failed
    // switch goes back to.
    EXPECT_TRUE(window->UpdateForNewImageSelected(1, 2));
    EXPECT_EQ(host.GetCurrentImageID(), 2);
    EXPECT_EQ(Current().value(Key::CFwa).toInt(), 12);
    EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" (modified)")));

    // Emptied so that the next check sees only the calls made from here on.
    host.switches.clear();
    EXPECT_TRUE(window->UpdateForNewImageSelected(1, 2)); // already current
    EXPECT_TRUE(host.switches.isEmpty());

    host.unreadable = {3};
    EXPECT_FALSE(window->UpdateForNewImageSelected(2, 3));
    // The host was asked for image 3 and, when that failed, for image 2 again. The parameters
    // below are still those of image 2.
    EXPECT_EQ(host.switches, (QList<int>{3, 2}));
    EXPECT_EQ(host.GetCurrentImageID(), 2);
    EXPECT_EQ(Current().value(Key::CFwa).toInt(), 12);
    // An id of -1 names no image and is refused.
    EXPECT_FALSE(window->UpdateForNewImageSelected(2, -1));
}

} // namespace

namespace {

// A setting chosen in the factory list becomes the current parameters, clears the
// modified mark, names itself in the title and reaches every selected image.
TEST_F(WindowTest, ASettingChosenInTheListReachesTheTitleAndTheSelectedImages)
{
    // Has to be set before Open, so that the window's factory list finds the test settings.
    qputenv("VELOSTRA_APPDATA_DIR", QByteArray(VELOSTRA_SOURCE_DIR "/library/tests/data/appdata"));
    Open();
    // An edit first, so that there is a modified mark for the chosen setting to clear.
    ASSERT_TRUE(window->SetControlValue(Key::CFwa, 33));
    ASSERT_TRUE(window->FactoryTree()->HasSetting(QStringLiteral("B&W"), QStringLiteral("Selenium Night")));
    window->FactoryTree()->SelectSetting(QStringLiteral("B&W"), QStringLiteral("Selenium Night"), true, false, false);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Korvelline Velostra 4 | B&W | Selenium Night"));
    EXPECT_FALSE(Current().value(Key::SEmo).toBool());
    EXPECT_EQ(Current().value(Key::FiMO).toInt(), int(Code::v4bw));
    // All images are still selected from the start, so the setting goes to each of them and not
    // just to the current one.
    for (int id : host.ids)
        EXPECT_EQ(host.GetParameters(id).value(Key::FiMO).toInt(), int(Code::v4bw)) << id;
    // A film type that arrives with a setting shows its panels just as one chosen in the control
    // does.
    EXPECT_TRUE(Shown(*window, Key::BWcc));
}

} // namespace

namespace {

TEST_F(WindowTest, ARightPaneStoredHiddenOpensHiddenAndOneClickBringsItBack)
{
    // Stored before Open, so the pane is hidden from the start and not by a click.
    QSettings().setValue(QStringLiteral("FilterDialog/RightPane Visible"), false);
    Open();
    EXPECT_TRUE(window->ControlArea()->isHidden());
    // The bar sits at the end of the toolbar row then, outside the control column.
    EXPECT_FALSE(window->RightToggle()->parentWidget()->isAncestorOf(window->OkCancelBar()));
    window->RightToggle()->click();
    EXPECT_FALSE(window->ControlArea()->isHidden());
    // The click also stores the new state, which is what the next window starts from.
    EXPECT_TRUE(QSettings().value(QStringLiteral("FilterDialog/RightPane Visible")).toBool());
}

} // namespace

namespace {

TEST_F(WindowTest, TheStripsTabIsBuiltWhenAskedFor)
{
    // The page is decided while the window is built, so the setting comes before Open. Without it
    // 'CFr1' has no control, as the table test checks.
    QSettings().setValue(QStringLiteral("FilterDialog/Velostra/Show Strip Tab"), true);
    Open();
    // A sample of the dye sliders. They reach from -200 to 200, wider than the colour sliders,
    // which end at 100.
    for (int key : {Key::CFr1, Key::CFm2, Key::CFb3}) {
        auto* slider = qobject_cast<IntSliderControl*>(window->ControlForKey(key));
        ASSERT_NE(slider, nullptr) << FourCharCodeToText(key).toStdString();
        EXPECT_EQ(TabOf(*window, slider), QStringLiteral("Strips"));
        EXPECT_EQ(slider->Minimum(), -200);
        EXPECT_EQ(slider->Maximum(), 200);
    }
    // Only the page is checked for these. A missing control gives an empty tab name, so the
    // comparison fails without touching a null pointer.
    for (int key : {Key::CGcs, Key::CFs1, Key::CFd1, Key::CFs3, Key::CFd3})
        EXPECT_EQ(TabOf(*window, window->ControlForKey(key)), QStringLiteral("Strips"));
    // Counted from 0, so the page is inserted as the third and moves the later ones along.
    EXPECT_EQ(window->ControlArea()->Tabs()->tabText(2), QStringLiteral("Strips"));
}

} // namespace
