// Split toning, the vignette centre and the texture layers.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QPushButton>
#include <QTest>

#include "controls/ChoiceControls.h"
#include "controls/ColorControls.h"
#include "controls/LayerCompositionControl.h"
#include "controls/Sliders.h"
#include "controls/SplitToning.h"
#include "controls/VignetteCenterControl.h"
#include "controls/tests/ControlTestSupport.h"
#include "filter/ParameterKeys.h"

using namespace controltest;

namespace {


// Values and undo steps go into one log, so that a test can check the order between them as well
// as their number; a value is logged as key=text.
class SplitToningTest : public ControlTest
{
protected:
    SplitToningTest()
    {
        // The bar takes the full width, which gives the 220 the positions below are reckoned from;
        // shown, because isVisible() is false for children of a hidden window.
        toning.resize(220, 200);
        toning.show();
        QObject::connect(&toning, &ParameterControl::ValueChanged, &toning,
                         [this](int key, QVariant v) { log << FourCharCodeToText(key) + "=" + v.toString(); });
        QObject::connect(&toning, &SplitToning::AddUndoStep, &toning, [this] { log << "undo"; });
    }
    // A bar position as a point in the handle's coordinates.
    QPoint AtBar(Handles* handle, int x) { return handle->mapFrom(toning.Bar(), QPoint(x, 20)); }

    SplitToning toning;
    QStringList log;
};

} // namespace

TEST_F(SplitToningTest, PositionsMapOntoTheBandOfAWideBar)
{
    ASSERT_EQ(toning.Bar()->width(), 220);
    EXPECT_EQ(toning.GetKeys(), QVector<int>({Key::BW1s, Key::BW1c, Key::BW1p, Key::BW2s, Key::BW2c, Key::BW2p}));
    EXPECT_TRUE(toning.ColorControl(1)->isVisible());
    EXPECT_TRUE(toning.StrengthSlider(1)->isVisible());
    EXPECT_FALSE(toning.ColorControl(2)->isVisible());
    EXPECT_FALSE(toning.StrengthSlider(2)->isVisible());

    // 220 less a margin of 10 at either end.
    EXPECT_EQ(toning.BandWidth(), 200);
    struct Case
    {
        int x, position;
    };
    // The band starts at 10 and each position is 2 wide: (110 - 10) / 2 = 50 and (12 - 10) / 2 =
    // 1. Points beyond either end are clamped to 0 or 100.
    for (const Case& c : {Case{110, 50}, Case{10, 0}, Case{-40, 0}, Case{210, 100}, Case{400, 100}, Case{12, 1}})
        EXPECT_EQ(toning.PositionAt(c.x), c.position) << c.x;
    toning.SetValueWithKey(Key::BW1p, 50);
    Handles* h1 = toning.Handle(1);
    // The other way round: 10 + 50 * 2 = 110 for the handle's middle.
    EXPECT_EQ(h1->x() + h1->width() / 2, 110);
    EXPECT_EQ(h1->y() + h1->height(), 30); // on the band's top edge
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(SplitToningTest, DragsReportPositionsBeforeTheirUndoStep)
{
    Handles* h2 = toning.Handle(2);
    // a click without a move: the second ink shows, one undo step, no value
    Press(h2, QPoint(10, 10));
    Release(h2, QPoint(10, 10));
    EXPECT_TRUE(toning.ColorControl(2)->isVisible());
    EXPECT_FALSE(toning.ColorControl(1)->isVisible());
    EXPECT_TRUE(h2->IsSelected());
    EXPECT_FALSE(toning.Handle(1)->IsSelected());
    EXPECT_EQ(log, QStringList{"undo"});

    log.clear();
    toning.SetValueWithKey(Key::BW2p, 150); // stored as pushed, beyond the band
    EXPECT_EQ(toning.Position(2), 150);
    Press(h2, QPoint(10, 10));
    // The moves are not reported one by one: 60 would be 25, but the log shows just the clamped
    // 100 of the second move, sent by the release ahead of the undo step.
    Drag(h2, AtBar(h2, 60));
    Drag(h2, AtBar(h2, 500));
    Release(h2, QPoint(10, 10));
    EXPECT_EQ(log, QStringList({"BW2p=100", "undo"})) << "the last position goes out before the undo step";
    QCoreApplication::processEvents();
    EXPECT_EQ(log.size(), 2) << "and is not reported again";

    log.clear();
    Press(h2, QPoint(10, 10));
    Drag(h2, AtBar(h2, -30));
    // The wait lets a pending report go out during the drag; either way the value has to appear
    // once, before the undo step.
    QTest::qWait(20);
    Release(h2, QPoint(10, 10));
    EXPECT_EQ(log, QStringList({"BW2p=0", "undo"}));
}

TEST_F(SplitToningTest, PushesAndSubControlEditsRemakeTheGradient)
{
    // The filter is chosen through the parameters, not pushed to the control, so it has to be in
    // place before the pushes below remake the gradient.
    Parameters().insert(Key::FiMO, int(Code::v4bw));
    toning.SetValueWithKey(Key::BW1c, "RGB: 252 202 0 ");
    toning.SetValueWithKey(Key::BW1s, 80);
    EXPECT_EQ(toning.StrengthSlider(1)->Slider()->value(), 80);
    EXPECT_EQ(toning.Strength(1), 80);
    EXPECT_TRUE(log.isEmpty());
    const QImage blackAndWhite = toning.Bar()->Image().copy();
    ASSERT_EQ(blackAndWhite.width(), 200);
    EXPECT_NE(blackAndWhite.pixel(100, 0), qRgb(128, 128, 128)); // toned, not a plain ramp
    Parameters().insert(Key::FiMO, int(Code::v4cf));
    // Changing a parameter does not reach the control by itself, so the remake is asked for.
    toning.UpdateGradient();
    EXPECT_NE(toning.Bar()->Image().copy(), blackAndWhite);
    EXPECT_EQ(toning.Position(1), 50);

    toning.ColorControl(2)->Slider()->setValue(240);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().startsWith("BW2c=RGB: "));
    EXPECT_EQ(toning.ColorText(2), log.last().mid(5));
    EXPECT_TRUE(toning.Handle(2)->InkColor().isValid());
}

TEST_F(SplitToningTest, ABarTooNarrowForABandMapsNothing)
{
    // Margins of 10 at both ends leave 1 of 21 for the band; PositionAt() answers -1 and there is
    // no gradient image.
    toning.Bar()->resize(21, 55);
    ASSERT_LT(toning.Bar()->width(), 22);
    EXPECT_EQ(toning.PositionAt(10), -1);
    toning.SetValueWithKey(Key::BW1p, 30);
    EXPECT_TRUE(toning.Bar()->Image().isNull());
    Handles* h1 = toning.Handle(1);
    Press(h1, QPoint(5, 5));
    Drag(h1, QPoint(9, 5));
    Release(h1, QPoint(9, 5));
    // The drag finds no position, so the pushed 30 stays and no value is logged, but the release
    // still asks for its undo step.
    EXPECT_EQ(toning.Position(1), 30);
    EXPECT_EQ(log, QStringList{"undo"});
}

// Control, preview and a foreign button are placed apart on the screen, because a pick looks up
// the widget under the pointer: an overlap would send a release to the wrong one.
class VignetteTest : public ControlTest
{
protected:
    VignetteTest() : centre(Key::VGce, window.get(), "Place Center:", "", 0)
    {
        view = window->GetPreviewView();
        view->move(300, 250);
        view->show();
        centre.move(0, 0);
        centre.show();
        panel.move(0, 200);
        panel.show();
        // Once connected, the control's reports land in the filter's parameters, which the picks
        // below save from and are checked against.
        window->ConnectControl(&centre);
        // Off the middle, so a restored centre can be told from a reset one.
        Parameters().insert(Key::VGce, QStringLiteral("0.3 0.7"));
    }
    // The global position of a scene point (the 300 x 200 image).
    QPoint Global(double x, double y) { return view->viewport()->mapToGlobal(view->mapFromScene(QPointF(x, y))); }
    void MoveOverPreview(double x, double y)
    {
        QWidget* viewport = view->viewport();
        Hover(viewport, viewport->mapFromGlobal(Global(x, y)));
    }
    void ReleaseOverPreview(double x, double y)
    {
        QWidget* viewport = view->viewport();
        Release(viewport, viewport->mapFromGlobal(Global(x, y)));
    }

    VignetteCenterControl centre;
    QGraphicsView* view = nullptr;
    QPushButton panel{"Another button"};
};

TEST_F(VignetteTest, ScenePositionsBecomeFractionsOfTheImage)
{
    struct Case
    {
        double x, y;
        const char* value; // null: outside the accepted area
    };
    // The accepted area reaches a third of the image beyond each edge: -100 still counts, giving
    // -0.333333, while -110 is out; downwards the limit is about 266.7, so 280 is out too.
    const Case cases[] = {
        {0, 0, "0 0"},           {300, 200, "1 1"},        {150, 100, "0.5 0.5"},
        {100, 50, "0.333333 0.25"}, {-50, -20, "-0.166667 -0.1"}, {-100, 0, "-0.333333 0"},
        {-110, 0, nullptr},      {300, 280, nullptr},
    };
    for (const Case& c : cases) {
        const QString value = centre.ValueAt(Global(c.x, c.y));
        if (c.value)
            EXPECT_EQ(value, c.value) << c.x << "," << c.y;
        else
            EXPECT_TRUE(value.isNull()) << c.x << "," << c.y;
    }
}

TEST_F(VignetteTest, PicksFollowThePointerAndEndWithOneStep)
{
    Reports reports(&centre);
    QSignalSpy panelClicks(&panel, &QPushButton::clicked);
    centre.Button()->click();
    ASSERT_TRUE(centre.Button()->IsPicking());
    EXPECT_EQ(reports.Last().toString(), "0.5 0.5");
    Press(&panel, QPoint(3, 3));
    Release(&panel, QPoint(3, 3)); // ends the pick away from the picture
    EXPECT_EQ(panelClicks.count(), 0);
    EXPECT_FALSE(centre.Button()->IsPicking());
    EXPECT_EQ(reports.Last().toString(), "0.3 0.7") << "the centre from before the pick";
    EXPECT_EQ(Parameters().value(Key::VGce).toString(), "0.3 0.7");
    EXPECT_EQ(reports.undo.count(), 0);

    centre.Button()->click();
    MoveOverPreview(0, 0);
    EXPECT_EQ(reports.Last().toString(), "0 0");
    EXPECT_EQ(reports.undo.count(), 0);
    ReleaseOverPreview(300, 200);
    EXPECT_EQ(reports.Last().toString(), "1 1");
    EXPECT_EQ(reports.undo.count(), 1);
    EXPECT_EQ(Parameters().value(Key::VGce).toString(), "1 1");

    centre.Button()->click();
    MoveOverPreview(30, 30);
    // The move to 30, 30 was just a preview; releasing on the button chooses the middle, which is
    // a step of its own.
    Release(centre.Button(), QPoint(3, 3));
    EXPECT_EQ(reports.Last().toString(), "0.5 0.5");
    EXPECT_EQ(reports.undo.count(), 2);
}

TEST_F(VignetteTest, PushedTextsNeedTwoNumbers)
{
    struct Case
    {
        const char* text;
        float x, y;
    };
    // Extra blanks are skipped, and one or three parts mean the middle. "x 0.4" does have two
    // parts, so its unreadable first one becomes 0 rather than 0.5.
    for (const Case& c : {Case{"  0.25   0.75 ", 0.25f, 0.75f}, Case{"0.2", 0.5f, 0.5f}, Case{"0.1 0.2 0.3", 0.5f, 0.5f},
                          Case{"", 0.5f, 0.5f}, Case{"x 0.4", 0.0f, 0.4f}}) {
        centre.SetValueWithKey(Key::VGce, c.text);
        EXPECT_EQ(centre.CenterX(), c.x) << c.text;
        EXPECT_EQ(centre.CenterY(), c.y) << c.text;
    }
}

class LayerTest : public ControlTest
{
protected:
    LayerTest()
    {
        // The folders are redirected and filled before the control is made, since its file list is
        // expected ready right after construction.
        qputenv("VELOSTRA_APPDATA_DIR", data.path().toLocal8Bit());
        qputenv("VELOSTRA_USERDATA_DIR", (data.path() + "/user").toLocal8Bit());
        const QString textures = data.path() + "/Korvelline/Velostra 4/Textures";
        QDir().mkpath(textures);
        // Empty files will do, as the tests look at names; notes.txt must not turn up in the list.
        for (const char* name : {"Frame A.png", "edge.jpg", "notes.txt"}) {
            QFile file(textures + "/" + name);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        control = std::make_unique<LayerCompositionControl>(Key::LLly, window.get());
        window->ConnectControl(control.get());
    }
    ~LayerTest() override
    {
        control.reset();
        qunsetenv("VELOSTRA_APPDATA_DIR");
        qunsetenv("VELOSTRA_USERDATA_DIR");
    }
    // One layer's ten fields joined by "*^*", with file name, opacity and visibility filled in and
    // the others 0. A full value puts the layer count and the selected index in front.
    static QString Layer(const QString& file, double opacity = 1.0, int visible = 1)
    {
        return QString("0*^*%1*^*0*^*0*^*%2*^*%3*^*0*^*0*^*0*^*0").arg(file).arg(opacity).arg(visible);
    }
    QStringList Items(QComboBox* list)
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->itemText(i);
        return out;
    }

    QTemporaryDir data;
    std::unique_ptr<LayerCompositionControl> control;
};

TEST_F(LayerTest, PushedLayersShowTheSelectedOne)
{
    // Listed without extension and sorted without regard to case; by character code "Frame A"
    // would come first.
    EXPECT_EQ(Items(control->FileList()), QStringList({"edge", "Frame A"}));
    Reports reports(control.get());
    control->SetValueWithKey(Key::LLly, "2*^*1*^*" + Layer("edge.jpg") + "*^*" + Layer("Frame A.png", 0.375));
    EXPECT_EQ(Items(control->LayerList()), QStringList({"Layer 0", "Layer 1", "New Layer"}));
    EXPECT_EQ(control->LayerList()->currentIndex(), 1);
    EXPECT_EQ(control->FileList()->currentText(), "Frame A");
    // 0.375 is 37.5 percent, shown rounded up to 38; the push reports nothing, so the rounded
    // value is not sent out.
    EXPECT_EQ(control->Opacity()->Slider()->value(), 38);
    EXPECT_EQ(reports.values.count(), 0);

    control->Opacity()->Slider()->setValue(37);
    EXPECT_FLOAT_EQ(control->Composition().GetLayer(1)->opacity, 0.37f);

    // a selected index outside the list: no selection, the layers stay
    control->SetValueWithKey(Key::LLly, "2*^*5*^*" + Layer("edge.jpg") + "*^*" + Layer("Frame A.png"));
    EXPECT_EQ(control->LayerList()->currentIndex(), -1);
    EXPECT_EQ(control->Composition().GetLayerCount(), 2);
    const int values = reports.values.count();
    // With no layer selected there is nothing to switch, so the click reports nothing.
    control->Visible()->Box()->click();
    EXPECT_EQ(reports.values.count(), values);
    // QComboBox sends activated for a user's choice and not for setCurrentIndex(), so the test
    // emits it itself.
    emit control->LayerList()->activated(2); // "New Layer"
    EXPECT_EQ(control->Composition().GetLayerCount(), 3);
    EXPECT_TRUE(reports.Last().toString().startsWith("3*^*2*^*0*^*edge.jpg"));
}

TEST_F(LayerTest, NewLayersAndSwitches)
{
    control->SetValueWithKey(Key::LLly, "2*^*0*^*" + Layer("edge.jpg") + "*^*" + Layer("Frame A.png"));
    Reports reports(control.get());
    emit control->LayerList()->activated(2);
    EXPECT_EQ(control->Composition().currentLayer, 2);
    const std::shared_ptr<SingleLayer> added = control->Composition().GetLayer(2);
    EXPECT_EQ(added->opacity, 1.0f);
    EXPECT_FALSE(added->visible);
    EXPECT_EQ(control->BlendList()->currentText(), "Normal");
    EXPECT_EQ(control->ResizeList()->currentText(), "Unconstrained");
    EXPECT_EQ(control->FileList()->currentText(), "");
    ASSERT_EQ(reports.values.count(), 1);
    EXPECT_EQ(reports.undo.count(), 1);
    // Index 3 is "New Layer" again, now behind three layers; with an empty layer still in the list
    // no fourth one is reported.
    emit control->LayerList()->activated(3);
    EXPECT_EQ(reports.values.count(), 1) << "the empty item is listed already";

    control->SetValueWithKey(Key::LLly, "1*^*0*^*" + Layer("edge.jpg", 1.0, 0));
    const size_t steps = window->undoSteps.size();
    control->Visible()->Box()->click();
    EXPECT_EQ(reports.values.count(), 2);
    EXPECT_EQ(reports.undo.count(), 3);
    EXPECT_EQ(window->undoSteps.size(), steps + 1);
    EXPECT_TRUE(control->Composition().GetLayer(0)->visible);
}

TEST_F(LayerTest, AMissingFileIsToldOnceAfterThePush)
{
    Parameters().insert(Key::LLly, "1*^*0*^*" + Layer("gone.png"));
    window->CopyCurrentParametersToControls();
    EXPECT_TRUE(prompt.MessageTexts().isEmpty()) << "nothing inside the window's copy";
    // The layer is switched off inside the control while the parameter keeps its text: the
    // correction is not reported.
    EXPECT_FALSE(control->Composition().GetLayer(0)->visible);
    EXPECT_EQ(control->FileList()->currentText(), "gone.png");
    EXPECT_EQ(Parameters().value(Key::LLly).toString(), "1*^*0*^*" + Layer("gone.png"));
    // The message is put off to the event loop, so it appears now and not during the copy.
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.MessageTexts(),
              QStringList{"Velostra: Layer file [gone.png] does not exist. Disabling this layer."});
    window->CopyCurrentParametersToControls();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompt.MessageTexts().size(), 1) << "once per name";

    // a preset on trial tells nothing; names outside the texture folders are missing
    window->presetPreview = true;
    // The name is new, so the once-per-name rule is not what keeps this push silent; the preview
    // flag is.
    control->SetValueWithKey(Key::LLly, "1*^*0*^*" + Layer("../escape.png"));
    QCoreApplication::processEvents();
    window->presetPreview = false;
    EXPECT_EQ(prompt.MessageTexts().size(), 1);
    EXPECT_FALSE(control->Composition().GetLayer(0)->visible);
}
