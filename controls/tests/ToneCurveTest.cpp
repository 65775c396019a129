// The curve canvas, the tone-curve control and its ".f1c" files.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QTemporaryDir>
#include <cerrno>

#include "controls/CurveCanvas.h"
#include "controls/ScreenSampler.h"
#include "controls/Sliders.h"
#include "controls/SpinBoxes.h"
#include "controls/ToneCurveControl.h"
#include "controls/tests/ControlTestSupport.h"
#include "filter/FileSave.h"
#include "filter/ParameterKeys.h"

using namespace controltest;

namespace {

constexpr float kW = 234.0f; // canvas side: plot size 230 + 4

// The pixel an edit maps to x and y (grab offsets 0, normal orientation).
QPoint EditPixel(float x, float y)
{
    return QPoint(int(std::lround(x * kW)), int(std::lround(kW - y * kW)));
}

// Gives each test a visible control of its own. The canvas pointer and the curve reference are
// taken from the control, so it has to stay declared before them: members are initialised in the
// order of their declaration.
class CanvasTest : public ControlTest
{
protected:
    CanvasTest() : control(nullptr, false), canvas(control.Canvas()), curves(control.Curves())
    {
        control.show();
    }
    std::map<float, float> Points(int channel = 0) const { return curves.GetPoints(channel); }

    ToneCurveControl control;
    CurveCanvas* canvas;
    ToneCurveSet& curves;
};

// Installs a screen sampler and clears it in the destructor. This works even when a failed ASSERT
// leaves the test early, so no later test sees the sampler.
struct Scoped
{
    explicit Scoped(ScreenSampler s) { SetScreenSampler(std::move(s)); }
    ~Scoped() { SetScreenSampler({}); }
};

} // namespace

TEST_F(CanvasTest, HitTestTakesTheNearestPointWithinTenPixels)
{
    // On the 234 pixel canvas 0.5 lies at 117 and 0.55 at 128.7, both at height 117. The distances
    // in the table follow from that.
    curves.SetPoint(0, 0.5f, 0.5f);
    curves.SetPoint(0, 0.55f, 0.5f);
    struct Case
    {
        QPoint p;
        float found;
    };
    const Case cases[] = {
        {{117, 117}, 0.5f},      // on the point (w * x, (1 - y) * h)
        {{122, 117}, 0.5f},      // 5 px from 0.5, 7.7 from 0.55
        {{124, 117}, 0.55f},     // 7 px from 0.5, 4.7 from 0.55
        {{107, 117}, -1.0f},     // exactly 10 px away
        {{117, 108}, 0.5f},      // 9 px above
        {{110, 110}, -1.0f},     // 7 and 7: inside the square, 9.9 px: a hit
    };
    for (const Case& c : cases) {
        // Distance is measured in a straight line: the root of 49 + 49 is 9.9, just under 10. The
        // expected value of this case stands here and not in the table.
        if (c.p == QPoint(110, 110))
            EXPECT_EQ(canvas->FindPointNear(c.p), 0.5f);
        else
            EXPECT_EQ(canvas->FindPointNear(c.p), c.found) << c.p.x() << "," << c.p.y();
    }
    // of two equally near points, the one with the smaller x
    curves.Reset(0);
    curves.SetPoint(0, 100.0f / kW, 0.5f);
    curves.SetPoint(0, 110.0f / kW, 0.5f);
    EXPECT_EQ(canvas->FindPointNear(QPoint(105, 117)), 100.0f / kW);
}

TEST_F(CanvasTest, ClicksAddPointsUnderThePointerUpToTwentyFive)
{
    QSignalSpy changed(canvas, &CurveCanvas::curveChanged);
    QSignalSpy undo(canvas, &CurveCanvas::AddUndoStep);
    Press(canvas, QPoint(60, 100));
    Release(canvas, QPoint(60, 100));
    const float x = 60.0f / kW;
    ASSERT_EQ(Points().count(x), 1u);
    // Pixels count downwards and curve values upwards, so 100 becomes (234 - 100) / 234. The test
    // repeats the canvas's float arithmetic, which is why an exact comparison works.
    EXPECT_EQ(Points().at(x), (kW - 100.0f) / kW);
    EXPECT_EQ(curves.GetSelectedPoint(0), x);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(undo.count(), 1);

    // directly below, farther than the hit radius: the new point replaces it
    Press(canvas, QPoint(60, 200));
    Release(canvas, QPoint(60, 200));
    EXPECT_EQ(Points().at(x), (kW - 200.0f) / kW);
    // The second press was 100 pixels from the point and hit nothing. Points are keyed by x, so
    // the new one overwrote the old, leaving two ends and one inner point.
    EXPECT_EQ(Points().size(), 3u);

    curves.Reset(0);
    for (int i = 1; i <= 23; ++i)
        curves.SetPoint(0, float(i) / 24.0f, 0.5f);
    ASSERT_EQ(Points().size(), 25u);
    const int before = changed.count();
    // 23 inner points and the two ends make 25, the limit. One more click away from them adds
    // nothing and emits no curveChanged.
    Press(canvas, QPoint(30, 40));
    Release(canvas, QPoint(30, 40));
    EXPECT_EQ(Points().size(), 25u);
    EXPECT_EQ(changed.count(), before);
}

TEST_F(CanvasTest, DragsRefuseCollisionsAndDropInnerPointsOutside)
{
    curves.SetPoint(0, 0.5f, 0.5f);
    Press(canvas, QPoint(50, 200));
    const float x = 50.0f / kW;
    Drag(canvas, QPoint(117, 200)); // 117 / 234 is exactly the point at 0.5
    // The refused move leaves the dragged point at its last place; taking the occupied x would
    // merge two points into one.
    EXPECT_EQ(Points().count(x), 1u);
    EXPECT_EQ(Points().size(), 4u);
    Drag(canvas, QPoint(80, 190));
    EXPECT_EQ(curves.GetSelectedPoint(0), 80.0f / kW);
    Drag(canvas, QPoint(80, 300)); // outside: an inner point goes at once
    EXPECT_EQ(Points().size(), 3u);
    EXPECT_EQ(curves.GetSelectedPoint(0), -1.0f);
    Drag(canvas, QPoint(90, 150)); // back inside: a point under the pointer again
    EXPECT_EQ(Points().count(90.0f / kW), 1u);
    Release(canvas, QPoint(90, 150));

    // an end point dragged outside stays at the border
    Press(canvas, QPoint(234, 0));
    ASSERT_EQ(curves.GetSelectedPoint(0), 1.0f);
    // Both coordinates lie outside and are limited to the border, so the end stays at (1, 1).
    Drag(canvas, QPoint(300, -40));
    Release(canvas, QPoint(300, -40));
    EXPECT_EQ(Points().rbegin()->first, 1.0f);
    EXPECT_EQ(Points().rbegin()->second, 1.0f);
    EXPECT_EQ(Points().size(), 4u);
}

TEST_F(CanvasTest, TypedValuesMoveTheSelectedPoint)
{
    curves.SetPoint(0, 0.5f, 0.4f);
    curves.SetPoint(0, 0.3f, 0.3f);
    curves.SelectPoint(0, 0.3f);
    QSignalSpy moved(canvas, &CurveCanvas::mouseMoved);
    canvas->changeInput(50); // taken: one hundredth above
    EXPECT_EQ(curves.GetSelectedPoint(0), 0.51f);
    // The moved point keeps its y of 0.3. Placed at 0.5, it would have overwritten the point
    // there.
    EXPECT_EQ(Points().at(0.51f), 0.3f);
    ASSERT_FALSE(moved.isEmpty());

    curves.SetPoint(0, 0.52f, 0.2f);
    // The selected point stands at 0.51, and its own place counts as taken too. The search tries
    // 0.50, then 0.51, then goes down to 0.49.
    curves.SetPoint(0, 0.50f, 0.4f);
    canvas->changeInput(50.0); // 0.50 and 0.51 are taken: one hundredth below? 0.49
    EXPECT_EQ(curves.GetSelectedPoint(0), 0.49f);

    canvas->changeOutput(150); // clamped: y = 1, the field shows the curve there
    EXPECT_EQ(Points().at(0.49f), 1.0f);
    EXPECT_NEAR(moved.last().at(1).toFloat(), curves.EvaluateCurve(0, 0.49f), 1e-6);
}

// The orientation is static state shared by all canvases. A release on either bar toggles it, and
// building a new ToneCurveControl resets it, even while other controls exist.
TEST_F(CanvasTest, BarsMirrorTheCanvasUntilClickedAgain)
{
    EXPECT_FALSE(CurveCanvas::Flipped()); // a new control starts unflipped
    Release(control.InputBar(), QPoint(3, 3));
    ASSERT_TRUE(CurveCanvas::Flipped());
    EXPECT_EQ(canvas->DrawingPosition(0, 0), QPoint(232, 2));
    // a press at the mirrored place of (60, 100) edits the same curve point
    Press(canvas, QPoint(233 - 60, 233 - 100));
    Release(canvas, QPoint(233 - 60, 233 - 100));
    // Pixels run from 0 to 233, so the mirror of p is 233 - p. The press at (173, 133) edits the
    // place that (60, 100) has unflipped.
    EXPECT_EQ(Points().count(60.0f / kW), 1u);
    Release(control.OutputBar(), QPoint(3, 3));
    EXPECT_FALSE(CurveCanvas::Flipped());
    ToneCurveControl other(nullptr, false);
    Release(other.InputBar(), QPoint(3, 3));
    ToneCurveControl fresh(nullptr, false);
    EXPECT_FALSE(CurveCanvas::Flipped());
}

TEST_F(CanvasTest, HoveringShowsThePointerInTheDisabledFields)
{
    Hover(canvas, QPoint(117, 59));
    // Hovering measures inside the plot, which starts 2 pixels in and is 230 wide: (117 - 2) / 230
    // is 50 percent. A pressed point is mapped over all 234 pixels, as the 60 / 234 below shows.
    EXPECT_NEAR(control.InputField()->value(), 100.0 * 115 / 230, 0.01);
    EXPECT_NEAR(control.OutputField()->value(), 100.0 * (232 - 59) / 230, 0.01);
    EXPECT_FALSE(control.InputField()->isEnabled());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas, &leave);
    EXPECT_EQ(control.InputField()->value(), -1);
    EXPECT_EQ(control.OutputField()->value(), -1);
    EXPECT_EQ(Points().size(), 2u) << "showing the pointer moves no point";

    // with a point selected the fields follow it and can be typed into
    Press(canvas, QPoint(60, 100));
    Release(canvas, QPoint(60, 100));
    EXPECT_TRUE(control.InputField()->isEnabled());
    EXPECT_NEAR(control.InputField()->value(), 100.0 * 60 / 234, 0.01);
}

using ToneControlTest = CanvasTest;

TEST_F(ToneControlTest, ShadowsSliderDerivesItsCurveAndReportsOnce)
{
    Reports reports(&control);
    control.Slider(1)->Slider()->setValue(50);
    ASSERT_EQ(reports.values.count(), 1);
    EXPECT_EQ(reports.values[0][0].toInt(), Key::CErg);
    EXPECT_EQ(curves.GetShadows(0), 0.5f);
    // k = 0.07: lo 0.43, hi 0.57, b = 0.57 * 0.57 / 0.14, a = b (b - 1)
    const SliderCurve derived = MakeSliderCurve(0.5f, ShadowsFactor(0.5f));
    EXPECT_FALSE(derived.identity);
    EXPECT_NEAR(derived.b, 0.57 * 0.57 / 0.14, 1e-5);
    EXPECT_NEAR(derived.a, derived.b * (derived.b - 1), 1e-4);
    // A second set that gets the same shadows value directly must give identical floats. The
    // samples lie below lo, at lo and above hi.
    ToneCurveSet reference;
    reference.SetShadows(0, 0.5f);
    for (float u : {0.1f, 0.43f, 0.8f})
        EXPECT_EQ(curves.Evaluate(0, u), reference.Evaluate(0, u)) << u;
    EXPECT_TRUE(MakeSliderCurve(0.0f, ShadowsFactor(0.0f)).identity); // d = 0
    // The text holds the number of points, four amounts, then x and y of each point. Slider 2
    // supplies the first amount, slider 0 the second and slider 1 the third, each divided by 100.
    EXPECT_EQ(reports.Last().toString(), "RGBCurve: 2 0 0 0.5 0 0 0 1 1");
    control.Slider(1)->Slider()->setValue(0);
    EXPECT_EQ(curves.Evaluate(0, 0.43f), 0.43f); // back to the identity
}

TEST_F(ToneControlTest, PushesRedrawAndShowTheCurrentChannelOnly)
{
    Reports reports(&control);
    // Red is stored at once, but the sliders show the current channel 0. Its 0.2 appears as 20
    // only after setRedChannel.
    control.SetValueWithKey(Key::CEre, "RedCurve: 3 0.2 0 0 0 0 0 0.5 0.6 1 1");
    EXPECT_EQ(control.Slider(2)->Slider()->value(), 0); // red is not current
    EXPECT_EQ(curves.GetPoints(1).size(), 3u);
    // Gives the next push a selection to drop; afterwards the fields are disabled and show -1.
    curves.SelectPoint(0, 1.0f);
    control.SetValueWithKey(Key::CErg, "RGBCurve: 2 -0.3 0.25 0 0 0 0 1 1");
    EXPECT_EQ(control.Slider(2)->Slider()->value(), -30);
    EXPECT_EQ(control.Slider(0)->Slider()->value(), 25);
    EXPECT_FALSE(control.InputField()->isEnabled());
    EXPECT_EQ(control.InputField()->value(), -1);
    control.SetValueWithKey(Key::CErg, QVariant()); // no tag: the identity
    EXPECT_FALSE(curves.IsChannelModified(0));
    EXPECT_EQ(reports.values.count(), 0);
    control.setRedChannel();
    EXPECT_EQ(control.CurrentChannel(), 1);
    EXPECT_EQ(control.Slider(2)->Slider()->value(), 20);

    control.Reset();
    // Reset reports all four channels, changed or not, and ends with a single undo step.
    ASSERT_EQ(reports.values.count(), 4);
    EXPECT_EQ(reports.values[0][1].toString(), "RGBCurve: 2 0 0 0 0 0 0 1 1");
    EXPECT_EQ(reports.values[3][1].toString(), "BlueCurve: 2 0 0 0 0 0 0 1 1");
    EXPECT_EQ(reports.undo.count(), 1);
}

TEST_F(ToneControlTest, EyedroppersPickOnlyOverThePreview)
{
    Scoped sampler([](QPoint) { return std::optional<QRgb>(qRgb(200, 200, 200)); });
    QGraphicsView* view = window->GetPreviewView();
    view->move(450, 300);
    view->show();
    Reports reports(&control);
    QSignalSpy original(&control, &ToneCurveControl::ChangeShowOriginal);

    control.Eyedropper(1)->click();
    ASSERT_TRUE(control.Eyedropper(1)->IsPicking());
    Press(&control, QPoint(5, 5)); // swallowed during the pick
    Release(&control, QPoint(5, 5));
    EXPECT_FALSE(control.Eyedropper(1)->IsPicking());
    EXPECT_EQ(reports.values.count(), 0);
    // The signal came with true at the start of the pick and false at its end. A pick that ends
    // away from the preview must send the false too, or the original would stay on show.
    ASSERT_EQ(original.count(), 2);
    EXPECT_TRUE(original[0][0].toBool());
    EXPECT_FALSE(original[1][0].toBool());

    control.Eyedropper(1)->click();
    // The release over the preview takes the sampled gray. Channel 1 changes and channel 0 does
    // not, yet all four are reported, under one undo step.
    Release(view->viewport(), QPoint(20, 20));
    ASSERT_EQ(reports.values.count(), 4);
    EXPECT_EQ(reports.undo.count(), 1);
    EXPECT_TRUE(curves.IsChannelModified(1));
    EXPECT_FALSE(curves.IsChannelModified(0));

    ToneCurveControl gray(nullptr, true);
    EXPECT_EQ(gray.Chooser()->count(), 1);
    EXPECT_EQ(gray.Chooser()->itemText(0), "Gray");
    EXPECT_FALSE(gray.Eyedropper(0)->isEnabled());
    // The gray control has a single channel, so a picked color changes channel 0 and leaves
    // channel 1 alone.
    gray.setColor(-1, qRgb(40, 40, 40));
    EXPECT_TRUE(gray.Curves().IsChannelModified(0));
    EXPECT_FALSE(gray.Curves().IsChannelModified(1));
}

class CurveFileTest : public CanvasTest
{
protected:
    // Writes the text as UTF-8 and returns the full path. The file closes when the function
    // returns, so its content is complete before Load reads it. ASSERT cannot be used in a
    // function that returns a value, hence EXPECT.
    QString Write(const QString& name, const QString& text)
    {
        const QString path = QDir(dir.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return path;
    }
    QString Channel(int index, const QString& text)
    {
        // The text is inserted last, so a percent sign with a digit in it is not taken for a
        // placeholder.
        return QString("<channel index=\"%1\">%2</channel>").arg(index).arg(text);
    }
    QTemporaryDir dir;
};

TEST_F(CurveFileTest, SaveWritesFourChannelsAndLoadGivesThemBack)
{
    const QString identity = control.CurveFileText();
    EXPECT_TRUE(identity.startsWith("<?xml version=\"1.0\"?>"));
    EXPECT_TRUE(identity.contains("<tone_curve>\n    <channel index=\"0\">RGBCurve: 2 0 0 0 0 0 0 1 1</channel>"));
    EXPECT_EQ(identity.count("<channel "), 4);

    control.SetValueWithKey(Key::CEgr, "GreenCurve: 3 0.1 -0.2 0.3 -0.4 0 0 0.333333 0.7 1 1");
    control.SetValueWithKey(Key::CEbl, "BlueCurve: 3 0 0 0 0 0 0 0.5 0.25 1 1");
    prompt.paths = {QDir(dir.path()).filePath("mine")};
    control.Save();
    ASSERT_EQ(prompt.asked.back().kind, PromptKind::SaveFile);
    EXPECT_EQ(prompt.asked.back().text, "curve.f1c");
    const QString saved = QDir(dir.path()).filePath("mine.f1c");
    ASSERT_TRUE(QFile::exists(saved));

    // Clears the curves first, so the texts reported below can only come from the file.
    control.Reset();
    Reports reports(&control);
    prompt.paths = {saved};
    control.Load();
    ASSERT_EQ(reports.values.count(), 4);
    EXPECT_EQ(reports.values[2][1].toString(), "GreenCurve: 3 0.1 -0.2 0.3 -0.4 0 0 0.333333 0.7 1 1");
    EXPECT_EQ(reports.values[3][1].toString(), "BlueCurve: 3 0 0 0 0 0 0 0.5 0.25 1 1");
    EXPECT_EQ(reports.undo.count(), 1);
    EXPECT_TRUE(prompt.MessageTexts().isEmpty());

    // a name ending in the extension in capitals gets it appended
    prompt.paths = {QDir(dir.path()).filePath("LOUD.F1C")};
    control.Save();
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath("LOUD.F1C.f1c")));
}

TEST_F(CurveFileTest, AFailedSaveKeepsTheEarlierFileAndSaysWhy)
{
    const QString path = Write("kept.f1c", "earlier curve");
    detail::FailFileSavesWith(ENOSPC);
    prompt.paths = {path};
    control.Save();
    // The forced failure is shared state that stays until it is set to 0. It is lifted right after
    // the save, before an ASSERT could leave the test with it still in force.
    detail::FailFileSavesWith(0);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "earlier curve");
    ASSERT_FALSE(prompt.MessageTexts().isEmpty());
    EXPECT_TRUE(prompt.MessageTexts().last().endsWith("The file could not be written\nThe disk is full."))
        << prompt.MessageTexts().last().toStdString();
    // Hidden files are listed as well, so a temporary file left by the failed save would show up
    // here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"kept.f1c"});
}

TEST_F(CurveFileTest, LoadRefusesFilesThatDoNotNameEachChannelOnce)
{
    // The inner point at (0.5, 0.7) makes channel 0 differ from the identity, so IsChannelModified
    // tells whether a file was taken.
    const QString c0 = Channel(0, "RGBCurve: 3 0 0 0 0 0 0 0.5 0.7 1 1");
    const QString rest = Channel(1, "RedCurve: 2 0 0 0 0 0 0 1 1") + Channel(2, "GreenCurve: 2 0 0 0 0 0 0 1 1") +
                         Channel(3, "BlueCurve: 2 0 0 0 0 0 0 1 1");
    struct Case
    {
        const char* name;
        QString text;
        bool loads;
    };
    // A file loads when each index from 0 to 3 occurs once under a single root of either name;
    // other indexes are ignored. The repeated case also has four elements, but 0 occurs twice and
    // 3 is absent, so counting elements would not be enough.
    const Case cases[] = {
        {"good", "<tone_curve>" + c0 + rest + "</tone_curve>", true},
        {"old root", "<characteristic_curve>" + c0 + rest + "</characteristic_curve>", true},
        {"extra index", "<tone_curve>" + c0 + Channel(7, "x") + rest + "</tone_curve>", true},
        {"three channels", "<tone_curve>" + c0 + Channel(1, "RedCurve: 2 0 0 0 0 0 0 1 1") +
                               Channel(2, "GreenCurve: 2 0 0 0 0 0 0 1 1") + "</tone_curve>", false},
        {"repeated index", "<tone_curve>" + c0 + Channel(0, "RGBCurve: 2 0 0 0 0 0 0 1 1") +
                               Channel(1, "RedCurve: 2 0 0 0 0 0 0 1 1") + Channel(2, "GreenCurve: 2 0 0 0 0 0 0 1 1") +
                               "</tone_curve>", false},
        {"two roots", "<tone_curve><tone_curve>" + c0 + rest + "</tone_curve></tone_curve>", false},
        {"no root", "<curves>" + c0 + rest + "</curves>", false},
        {"broken", "<tone_curve>" + c0 + rest, false},
    };
    for (const Case& c : cases) {
        // Reset reports four channels itself, so it has to run before Reports starts listening.
        control.Reset();
        prompt.asked.clear();
        Reports reports(&control);
        prompt.paths = {Write(QString(c.name) + ".f1c", "<?xml version=\"1.0\"?>\n" + c.text)};
        control.Load();
        if (c.loads) {
            EXPECT_EQ(reports.values.count(), 4) << c.name;
            EXPECT_TRUE(curves.IsChannelModified(0)) << c.name;
        }
        else {
            // A refused file changes nothing, even though its text for channel 0 is valid: it is
            // checked as a whole before a channel is set.
            EXPECT_EQ(reports.values.count(), 0) << c.name;
            EXPECT_EQ(prompt.MessageTexts(), QStringList{"Velostra: Error while parsing XML"}) << c.name;
            EXPECT_FALSE(curves.IsChannelModified(0)) << c.name;
        }
    }

    // a channel text without its tag loads the identity
    curves.SetPoint(2, 0.5f, 0.9f);
    prompt.paths = {Write("tagless.f1c", "<tone_curve>" + c0 + Channel(1, "RedCurve: 2 0 0 0 0 0 0 1 1") +
                                             Channel(2, "3 0 0 0 0 0 0 0.5 0.9 1 1") +
                                             Channel(3, "BlueCurve: 2 0 0 0 0 0 0 1 1") + "</tone_curve>")};
    control.Load();
    // The point set above is gone, so the channel was overwritten with the identity and not
    // skipped.
    EXPECT_FALSE(curves.IsChannelModified(2));

    prompt.asked.clear();
    prompt.paths = {QDir(dir.path()).filePath("missing.f1c")};
    control.Load();
    EXPECT_EQ(prompt.MessageTexts(), QStringList{"Velostra: The file could not be opened"});
}
