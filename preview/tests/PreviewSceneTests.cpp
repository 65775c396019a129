// The preview scene and view: zoom model, fit, the zoom field, and what a paint shows
// (viewport grey, matte, split view, caption, failures), probed by pixel.
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QSettings>
#include <QSignalSpy>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "imaging/PixelPool.h"
#include "platform/prompt/Prompt.h"
#include "preview/Preview.h"
#include "preview/PreviewView.h"
#include "preview/tests/PreviewFixture.h"

TEST(ZoomSteps, UpAndDown)
{
    struct Case
    {
        double from, up, down;
    };
    const Case cases[] = {{32, 32, 16}, {0.01, 0.015, 0.01}, {0.7, 1, 0.6667}, {0.6667, 1, 0.5}, {1, 2, 0.6667},
                          {100, 32, 32}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZoomStepUp(c.from), c.up) << c.from;
        EXPECT_EQ(ZoomStepDown(c.from), c.down) << c.from;
    }
}

TEST(PreviewScene, SetZoomClampsAndKeepsThreePixels)
{
    PreviewEnvironment env(400, 300);
    Preview scene(nullptr, &env.host);
    QSignalSpy changed(&scene, &Preview::CurrentZoomChanged);
    EXPECT_TRUE(scene.SetZoom(100));
    EXPECT_EQ(scene.Zoom(), 32.0);
    EXPECT_FALSE(scene.SetZoom(50)); // clamps to the present zoom: nothing happens
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(scene.SetZoom(0.001));
    EXPECT_DOUBLE_EQ(scene.Zoom(), 0.01);

    env.SetImage(2, 50, 3, nullptr);
    scene.ResetForImage();
    EXPECT_TRUE(scene.SetZoom(1.0));
    EXPECT_DOUBLE_EQ(scene.Zoom(), 1.5); // 3 pixels wide
}

// Mended: an empty scene keeps a finite zoom.
TEST(PreviewScene, SetZoomOnEmptySceneStaysFinite)
{
    PreviewEnvironment env(400, 300);
    Preview scene(nullptr, &env.host);
    scene.setSceneRect(0, 0, 0, 0);
    EXPECT_TRUE(scene.SetZoom(0.5));
    EXPECT_TRUE(std::isfinite(scene.Zoom()));
    EXPECT_DOUBLE_EQ(scene.Zoom(), 0.5);
}

struct ViewFixture : ::testing::Test
{
    std::unique_ptr<PreviewEnvironment> env;
    std::unique_ptr<Preview> scene;
    std::unique_ptr<PreviewView> view;

    void Make(int w, int h, int channels = 3, std::function<int(int, int, int)> fill = {}, QSize viewport = {500, 400})
    {
        if (!fill)
            fill = [](int, int, int c) { return c == 0 ? 200 : 60; };
        env = std::make_unique<PreviewEnvironment>(w, h, channels, fill);
        scene = std::make_unique<Preview>(nullptr, &env->host);
        view = std::make_unique<PreviewView>(&env->host, scene.get());
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setFixedSize(viewport.width() + 2, viewport.height() + 2);
        // As the window does: a rerun request starts the steps again.
        QObject::connect(scene.get(), &Preview::forcePipelineRerun, scene.get(),
                         [s = scene.get()] { QTimer::singleShot(0, s, &Preview::RunFilterStep1); });
        view->show();
        // The view fits the image once, a moment after it was made.
        EXPECT_TRUE(PumpUntil([&] { return scene->Zoom() != 0.0; }));
    }
    void TearDown() override
    {
        if (scene)
            scene->StopRendering();
        view.reset();
        scene.reset();
        env.reset();
    }
    QImage Shot() { return view->viewport()->grab().toImage(); }
    // Paints (making the request), runs both passes and paints again.
    QImage Rendered()
    {
        QSignalSpy done(scene.get(), &Preview::PreviewProcessingDone);
        Shot();
        scene->RunFilterStep1();
        EXPECT_TRUE(PumpUntil([&] { return done.count() > 0; }));
        return Shot();
    }
    // Renders both passes through one stage whose tasks wait at the gate and starts the
    // full pass at zoom 2 (not progressive: the full pass runs at once).
    ScriptPipeline gatedPipeline;
    TaskGate gate;
    void StartTheFullPassAtTheGate()
    {
        gatedPipeline.Add(std::make_shared<ScriptStage>([this](RenderContext<unsigned char>* c) { gate.Wait(c); }));
        for (PreviewTile* tile : {&scene->Renderer().LowResTile(), &scene->Renderer().FullResTile()})
            tile->pipelineSource = [this] { return &gatedPipeline; };
        view->setZoomLevel(2.0);
        // The view settles its scroll position after the zoom; the request follows it.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            Shot();
        }
        EXPECT_FALSE(scene->RestartPending());
        scene->RunFilterStep1();
    }
};

TEST_F(ViewFixture, FitNeverEnlarges)
{
    Make(100, 80);
    view->ZoomFit();
    EXPECT_EQ(scene->Zoom(), 1.0);
    EXPECT_TRUE(view->FitMode());
    Make(2000, 1000);
    view->ZoomFit();
    EXPECT_DOUBLE_EQ(scene->Zoom(), (502 - 20) / 2000.0);
}

TEST_F(ViewFixture, StepsAtTheEndsEmitNothing)
{
    Make(100, 80);
    QSignalSpy geometry(view.get(), &PreviewView::geometryChanged);
    view->setZoomLevel(32);
    geometry.clear();
    view->ZoomIn();
    EXPECT_EQ(scene->Zoom(), 32.0);
    EXPECT_EQ(geometry.count(), 0);
    view->setZoomLevel(0.7);
    view->ZoomIn();
    EXPECT_EQ(scene->Zoom(), 1.0);
    EXPECT_FALSE(view->FitMode());
}

TEST_F(ViewFixture, WheelBurstKeepsItsAnchor)
{
    Make(1000, 800);
    qint64 now = 1000;
    view->clock = [&now] { return now; };
    view->setZoomLevel(0.5);
    auto wheel = [&](QPoint at, int delta) {
        QWheelEvent e(QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &e);
    };
    const QPoint at(100, 100);
    const QPointF anchor = view->mapToScene(at);
    wheel(at, 120);
    EXPECT_DOUBLE_EQ(scene->Zoom(), 0.5 * 10.0 / 9.0);
    now += 150;
    wheel(at, 120);
    // The anchor stays under the cursor through the burst.
    // (within the rounding of two scroll steps to whole viewport pixels)
    EXPECT_NEAR(view->mapFromScene(anchor).x(), at.x(), 2);
    EXPECT_NEAR(view->mapFromScene(anchor).y(), at.y(), 2);
    now += 250;
    wheel(at, -120);
    EXPECT_NEAR(scene->Zoom(), 0.5 * 10.0 / 9.0 * 10.0 / 9.0 * 0.9, 1e-12);
}

TEST_F(ViewFixture, ToolsAndKeyOverrides)
{
    Make(100, 80);
    view->useHandDrag();
    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(view.get(), &alt);
    EXPECT_EQ(view->CurrentMode(), 3);
    EXPECT_EQ(view->ToolMode(), 1);
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &altUp);
    EXPECT_EQ(view->CurrentMode(), 1);
    EXPECT_EQ(view->dragMode(), QGraphicsView::ScrollHandDrag);
    view->spacePressed();
    view->useZoomTool();
    view->spacePressed();
    EXPECT_EQ(view->CurrentMode(), 1);
    view->spaceReleased();
    EXPECT_EQ(view->CurrentMode(), 2);
    EXPECT_EQ(view->dragMode(), QGraphicsView::NoDrag);
}

// A Ctrl or Alt press whose release the view never heard (it went to a dialog):
// the next click is the chosen tool's, as the mouse event's modifiers say.
TEST_F(ViewFixture, ClickAfterAnUnheardModifierReleaseIsTheChosenTools)
{
    Make(400, 300);
    int moved = 0;
    for (Qt::Key key : {Qt::Key_Control, Qt::Key_Alt}) {
        view->setZoomLevel(1.0);
        view->useHandDrag();
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Control ? Qt::ControlModifier : Qt::AltModifier);
        QCoreApplication::sendEvent(view.get(), &press);
        ASSERT_NE(view->CurrentMode(), 1) << key;
        const QPoint at(200 + 10 * moved++, 150); // a move to where the pointer is sends nothing
        QTest::mouseMove(view->viewport(), at);
        EXPECT_EQ(view->CurrentMode(), 1) << key;
        QKeyEvent again(QEvent::KeyPress, key, key == Qt::Key_Control ? Qt::ControlModifier : Qt::AltModifier);
        QCoreApplication::sendEvent(view.get(), &again);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(scene->Zoom(), 1.0) << key;
        EXPECT_EQ(view->CurrentMode(), 1) << key;
        EXPECT_EQ(view->dragMode(), QGraphicsView::ScrollHandDrag) << key;
    }
}

TEST_F(ViewFixture, HeldButtonShowsTheOriginalUnlessSpaceKeepsIt)
{
    Make(100, 80);
    view->useHandDrag();
    const QPoint at(250, 200);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(view->viewport()->mapToGlobal(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &press);
    EXPECT_TRUE(scene->ShowOriginal());
    bool held = true;
    PreviewView::spaceHeld = [&held] { return held; };
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(view->viewport()->mapToGlobal(at)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &release);
    EXPECT_TRUE(scene->ShowOriginal());
    held = false;
    QCoreApplication::sendEvent(view->viewport(), &press);
    QCoreApplication::sendEvent(view->viewport(), &release);
    EXPECT_FALSE(scene->ShowOriginal());
    PreviewView::spaceHeld = [] { return false; };
}

TEST_F(ViewFixture, ZoomToolClickStepsUpAndDragZoomsToTheArea)
{
    Make(400, 300);
    view->setZoomLevel(1.0);
    view->useZoomTool();
    auto drag = [&](QPoint a, QPoint b) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(a), QPointF(view->viewport()->mapToGlobal(a)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(b), QPointF(view->viewport()->mapToGlobal(b)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &release);
    };
    drag(QPoint(150, 150), QPoint(155, 155)); // 5 and 5 apart: a click
    EXPECT_EQ(scene->Zoom(), 2.0);
    view->setZoomLevel(1.0);
    drag(QPoint(150, 150), QPoint(250, 151)); // 100 x 1: zooms to the area
    EXPECT_NEAR(scene->Zoom(), 5.0, 1e-9);
}

// Shows a window as the active one, its keyboard focus on field.
static bool ShowWithFocusOn(QWidget& window, QWidget& field)
{
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    field.setFocus();
    return QTest::qWaitForWindowActive(&window);
}

TEST(ZoomField, TypedTextAndShownZoom)
{
    struct Case
    {
        const char* typed;
        double requested; // < 0: the zoom shown before
        const char* shown;
    };
    // What reads as no number shows the zoom again.
    const Case cases[] = {{"abc", -1, "25.00%"},  {"", -1, "25.00%"},       {"75%", 0.75, "75%"},
                          {"50", 0.5, "50%"},
                          {"0.5", 0.01, "0.5%"},  {"5000", 32, "3200%"},   {"115", 1.15, "115%"},
                          {" 12.5 % ", 0.125, "12.5%"}};
    for (const Case& c : cases) {
        ZoomLineEdit edit;
        edit.newZoomValue(0.25);
        QSignalSpy spy(&edit, &ZoomLineEdit::NewZoomLevel);
        edit.setText(QString::fromLatin1(c.typed));
        edit.textModified();
        ASSERT_EQ(spy.count(), 1) << c.typed;
        EXPECT_DOUBLE_EQ(spy.at(0).at(0).toDouble(), c.requested < 0 ? 0.25 : c.requested) << c.typed;
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.shown)) << c.typed;
        edit.textModified(); // the same text again is not handled twice
        EXPECT_EQ(spy.count(), 1) << c.typed;
    }
    // The scene's zoom as shown: two decimals below 100 %, else rounded to the nearest
    // (a typed 115 comes back as 1.15, a hair below 115 %).
    const std::pair<double, const char*> shown[] = {
        {0.5, "50.00%"}, {1.5, "150%"}, {0.01, "1.00%"}, {1.15, "115%"}, {1.999, "200%"}, {32.0, "3200%"}};
    for (const auto& [zoom, text] : shown) {
        ZoomLineEdit edit;
        edit.newZoomValue(zoom);
        EXPECT_EQ(edit.text(), QString::fromLatin1(text)) << zoom;
    }
}

TEST(ZoomField, TypedKeysAdmitNumbersAndOnePeriod)
{
    struct Case
    {
        const char* typed;
        const char* text;
    };
    const Case cases[] = {{"12A5.5.0", "125.50"}, {"75%", "75"}, {"1,5", "15"}, {".5.", ".5"}, {"2 0", "20"}};
    for (const Case& c : cases) {
        ZoomLineEdit edit;
        ASSERT_TRUE(ShowWithFocusOn(edit, edit));
        for (const char* k = c.typed; *k; ++k)
            QTest::keyClick(QApplication::focusWidget(), *k);
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.text)) << c.typed;
    }
}

// Editing keys work in the field as the X server sends them: Ctrl with a letter comes
// with a control character as its text.
TEST(ZoomField, CtrlKeysEditTheField)
{
    ZoomLineEdit edit;
    ASSERT_TRUE(ShowWithFocusOn(edit, edit));
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(QApplication::focusWidget(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(QApplication::focusWidget(), &up);
    };
    press(Qt::Key_5, Qt::NoModifier, QStringLiteral("5"));
    press(Qt::Key_A, Qt::ControlModifier, QString(QChar(1))); // select all
    press(Qt::Key_2, Qt::NoModifier, QStringLiteral("2"));
    EXPECT_EQ(edit.text(), QStringLiteral("2"));
    press(Qt::Key_A, Qt::ControlModifier, QString(QChar(1)));
    press(Qt::Key_X, Qt::ControlModifier, QString(QChar(24))); // cut
    EXPECT_EQ(edit.text(), QString());
    press(Qt::Key_V, Qt::ControlModifier, QString(QChar(22))); // paste
    press(Qt::Key_V, Qt::ControlModifier, QString(QChar(22)));
    EXPECT_EQ(edit.text(), QStringLiteral("22"));
    press(Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    EXPECT_EQ(edit.text(), QStringLiteral("2"));
}

// Typed into the toolbar's selector, a number is taken as typed: none of the listed
// steps completes it.
TEST(ZoomField, TheSelectorTakesANumberAsTyped)
{
    const std::pair<const char*, double> cases[] = {{"80", 0.8}, {"16", 0.16}, {"2", 0.02}, {"115", 1.15}};
    for (const auto& [typed, zoom] : cases) {
        ZoomLineEdit* edit = nullptr;
        std::unique_ptr<QComboBox> box(MakeZoomSelector(&edit));
        edit->newZoomValue(0.25);
        ASSERT_TRUE(ShowWithFocusOn(*box, *edit));
        edit->selectAll();
        QSignalSpy spy(edit, &ZoomLineEdit::NewZoomLevel);
        for (const char* k = typed; *k; ++k)
            QTest::keyClick(QApplication::focusWidget(), *k);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_EQ(spy.count(), 1) << typed;
        EXPECT_DOUBLE_EQ(spy.at(0).at(0).toDouble(), zoom) << typed;
        EXPECT_EQ(edit->text(), QString::fromLatin1(typed) + QLatin1Char('%')) << typed;
    }
}

// Ctrl+A, Ctrl+X and Ctrl+V in the selector's field, as QTest sends them and as the X
// server does (a control character as the text): the cut zoom goes back in with its
// "%" and is taken as typed; an emptied field shows the zoom again on Return and when
// the focus leaves it.
TEST(ZoomField, ACutZoomPastesBackAndTheFieldNeverStaysEmpty)
{
    enum Form { AsQTestSendsIt, AsTheXServerSendsIt };
    for (const Form form : {AsQTestSendsIt, AsTheXServerSendsIt}) {
        ZoomLineEdit* edit = nullptr;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(MakeZoomSelector(&edit));
        auto* other = new QLineEdit;
        layout->addWidget(other);
        edit->newZoomValue(0.6);
        ASSERT_TRUE(ShowWithFocusOn(window, *edit));
        ASSERT_EQ(edit->text(), QStringLiteral("60.00%"));
        const auto ctrl = [&](Qt::Key key, char letter) {
            if (form == AsQTestSendsIt) {
                QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
                return;
            }
            const QString text(QChar(letter - 'A' + 1));
            QKeyEvent down(QEvent::KeyPress, key, Qt::ControlModifier, text);
            QCoreApplication::sendEvent(QApplication::focusWidget(), &down);
            QKeyEvent up(QEvent::KeyRelease, key, Qt::ControlModifier, text);
            QCoreApplication::sendEvent(QApplication::focusWidget(), &up);
        };
        QSignalSpy spy(edit, &ZoomLineEdit::NewZoomLevel);

        ctrl(Qt::Key_A, 'A');
        ctrl(Qt::Key_X, 'X');
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("60.00%")) << form;
        EXPECT_EQ(edit->text(), QString()) << form;
        ctrl(Qt::Key_V, 'V');
        EXPECT_EQ(edit->text(), QStringLiteral("60.00%")) << form;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(edit->text(), QStringLiteral("60.00%")) << form;

        // Pasted over another zoom, it is taken as typed.
        edit->newZoomValue(0.25);
        ctrl(Qt::Key_A, 'A');
        ctrl(Qt::Key_V, 'V');
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_EQ(spy.count(), 1) << form;
        EXPECT_DOUBLE_EQ(spy.last().at(0).toDouble(), 0.6) << form;
        EXPECT_EQ(edit->text(), QStringLiteral("60%")) << form;

        // Emptied, then Return: the zoom shows again.
        edit->newZoomValue(0.25);
        ctrl(Qt::Key_A, 'A');
        ctrl(Qt::Key_X, 'X');
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(edit->text(), QStringLiteral("25.00%")) << form;
        EXPECT_DOUBLE_EQ(spy.last().at(0).toDouble(), 0.25) << form;

        // Emptied, then the focus goes elsewhere: the same.
        ctrl(Qt::Key_A, 'A');
        ctrl(Qt::Key_X, 'X');
        ASSERT_EQ(edit->text(), QString()) << form;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), edit) << form;
        EXPECT_EQ(edit->text(), QStringLiteral("25.00%")) << form;
    }
}

TEST_F(ViewFixture, NoZoomPaintsNothingAndNoImagePaintsWhite)
{
    Make(100, 80);
    // Before the first zoom nothing is requested.
    Preview fresh(nullptr, &env->host);
    EXPECT_EQ(fresh.Zoom(), 0.0);
    env->host.SetCurrentImageID(-1);
    view->setZoomLevel(1.0);
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixelColor(250, 200), QColor(Qt::white));
    EXPECT_FALSE(scene->RestartPending());
    scene->RunFilterStep1(); // no image: nothing starts
    EXPECT_FALSE(scene->Renderer().LowResTile().IsRunning());
}

TEST_F(ViewFixture, ImageCentredOnGreyWithShadowAndCaption)
{
    Make(240, 200);
    view->setZoomLevel(1.0);
    const QImage shot = Rendered();
    EXPECT_EQ(scene->DrawOrigin(), QPoint(130, 100));
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(191, 191, 191));
    EXPECT_NE(shot.pixelColor(250, 200), QColor(191, 191, 191)); // the image
    // The shadow: darkest next to the image, fading outwards; the corners continue it.
    EXPECT_EQ(shot.pixelColor(250, 300), QColor(144, 144, 144));
    EXPECT_EQ(shot.pixelColor(250, 313), QColor(190, 190, 190));
    EXPECT_EQ(shot.pixelColor(370, 200), QColor(144, 144, 144));
    EXPECT_EQ(shot.pixelColor(129, 99), QColor(144, 144, 144));
    EXPECT_EQ(shot.pixelColor(110, 80), QColor(191, 191, 191));
    // The caption's black text lies in the bottom rows.
    bool dark = false;
    for (int y = 400 - scene->CaptionSize().height(); y < 400; ++y)
        for (int x = 220; x < 280; ++x)
            dark |= shot.pixelColor(x, y).lightness() < 80;
    EXPECT_TRUE(dark);
}

TEST_F(ViewFixture, CaptionGivesWayToATallImage)
{
    Make(100, 395);
    view->setZoomLevel(1.0);
    const QImage shot = Rendered();
    // Below the image only the shadow reaches the bottom rows: no dark text.
    ASSERT_GT(scene->DrawOrigin().y() + 395, 399 - scene->CaptionSize().height());
    for (int y = scene->DrawOrigin().y() + 395; y < 400; ++y)
        for (int x = 0; x < 500; ++x)
            ASSERT_GE(shot.pixelColor(x, y).lightness(), 140) << x << "," << y;
}

TEST_F(ViewFixture, MatteOnlyBehindImagesWithAlpha)
{
    struct Case
    {
        int channels;
        QVariant matte;
        QColor at200, at208;
    };
    const QColor grey(191, 191, 191);
    const Case cases[] = {
        // The checkerboard of 8-pixel squares, tied to the image's place: (200, 170) lies in
        // a lower right square (colour 1), (208, 170) in a lower left one (colour 2).
        {4, QVariant(), QColor(204, 204, 204), Qt::white},
        {4, 7, grey, grey},
        {4, -1, grey, grey},
        {4, 1, Qt::black, Qt::black},
        {4, 4, QColor(0, 255, 255), QColor(0, 255, 255)},
    };
    for (const Case& c : cases) {
        Make(100, 80, c.channels, [](int, int, int) { return 0; }); // fully transparent
        if (c.matte.isValid())
            QSettings().setValue(QStringLiteral("FilterDialog/Preview Matte"), c.matte);
        view->setZoomLevel(1.0);
        const QImage shot = Shot();
        EXPECT_EQ(shot.pixelColor(200, 170), c.at200) << c.matte.toInt();
        EXPECT_EQ(shot.pixelColor(208, 170), c.at208) << c.matte.toInt();
    }
    // Without alpha no matte is filled whatever the setting says.
    Make(100, 80, 3, [](int, int, int) { return 0; });
    QSettings().setValue(QStringLiteral("FilterDialog/Preview Matte"), 3);
    view->setZoomLevel(1.0);
    EXPECT_EQ(Shot().pixelColor(200, 170), QColor(0, 0, 0));
}

TEST_F(ViewFixture, SplitShowsHalfTheBeforeImageAndTheDivider)
{
    // The unfiltered image is red on the left half; the "after" pixels differ.
    Make(301, 80);
    view->setZoomLevel(1.0);
    scene->setSplitMode(SPLIT_VERTICAL_BA);
    const QImage shot = Rendered();
    const QPoint o = scene->DrawOrigin();
    EXPECT_EQ(shot.pixelColor(o.x() + 150, o.y() + 40), QColor(Qt::gray));
    EXPECT_NE(shot.pixelColor(o.x() + 149, o.y() + 40), QColor(Qt::gray));
    EXPECT_EQ(shot.pixelColor(o.x() + 149, o.y() + 40), QColor(200, 60, 60)); // before: unfiltered
}

// Failures: one box at a time, painting suspended until something changes, and the
// painter put back after the failed paint.
TEST_F(ViewFixture, PaintFailureShowsOneBoxAndSuspendsPainting)
{
    Make(100, 80);
    ScriptedPrompt prompt;
    ScopedPrompt scoped(prompt);
    view->setZoomLevel(1.0);
    Shot();
    env->host.failCorrection = true;
    scene->SetRestartPending();
    Shot();
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].title, QStringLiteral("Velostra"));
    EXPECT_EQ(prompt.asked[0].text,
              QStringLiteral("The filter ran out of available memory while rendering the preview image."));
    EXPECT_TRUE(scene->ErrorState());
    const int calls = env->host.correctCalls;
    Shot(); // unchanged parameters and view: nothing is painted
    EXPECT_EQ(env->host.correctCalls, calls);
    EXPECT_EQ(prompt.asked.size(), 1u);
    env->host.failCorrection = false;
    env->facade->GetParameters()[0x496E746E] = 50; // a moved slider
    Shot();
    EXPECT_FALSE(scene->ErrorState());
}

TEST(PreviewScene, SecondErrorWhileABoxIsOpenIsDropped)
{
    PreviewEnvironment env(100, 80);
    Preview scene(nullptr, &env.host);
    struct Reentering : ScriptedPrompt
    {
        Preview* scene = nullptr;
        QMessageBox::StandardButton Message(const PromptMessage& m) override
        {
            if (asked.empty())
                scene->showError(PreviewErrorException(KLResult::kError)); // arrives while open
            return ScriptedPrompt::Message(m);
        }
    } prompt;
    prompt.scene = &scene;
    ScopedPrompt scoped(prompt);
    scene.showError(PreviewErrorException(-2));
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_TRUE(prompt.asked[0].text.isEmpty()); // a code without a text shows an empty box
}

// The progress bar: only for a full pass past a second, erased after it ends.
TEST_F(ViewFixture, ProgressBarAfterASecondOfTheFullPass)
{
    Make(120, 80);
    int64_t now = 0;
    scene->Renderer().SetClock([&now] { return now; }, 1000);
    StartTheFullPassAtTheGate();
    ASSERT_TRUE(PumpUntil([&] { return gate.waiting.load() > 0 && scene->Renderer().FullResTile().IsRunning(); }));
    const QPoint bar(int(0.4 * 500) + 3, int(0.9 * 400) + 1);
    now = 900;
    EXPECT_NE(Shot().pixelColor(bar), QColor(Qt::black));
    EXPECT_FALSE(scene->ProgressShown());
    now = 1500;
    EXPECT_EQ(Shot().pixelColor(bar), QColor(Qt::black));
    EXPECT_TRUE(scene->ProgressShown());
    QSignalSpy done(scene.get(), &Preview::PreviewProcessingDone);
    gate.open = true;
    ASSERT_TRUE(PumpUntil([&] { return done.count() == 1; }));
    EXPECT_EQ(scene->ProgressValue(), 1.0);
    Shot(); // the first paint after the pass takes the bar down
    EXPECT_FALSE(scene->ProgressShown());
    EXPECT_NE(Shot().pixelColor(bar), QColor(Qt::black));
    scene->StopRendering();
}

// The preview's tasks run on the pixel pool: while they hold every thread of it, the
// GUI thread still paints the view and large fills, which Qt's raster engine splits
// over Qt's global pool and waits for. That pool is made as large as ours, so that
// tasks held on it would hold all of it.
TEST_F(ViewFixture, PaintsEndWhileThePreviewsTasksHoldEveryPoolThread)
{
    struct PoolSizes
    {
        const int ours = PixelPool()->maxThreadCount(), qts = QThreadPool::globalInstance()->maxThreadCount();
        explicit PoolSizes(int threads)
        {
            PixelPool()->setMaxThreadCount(threads);
            QThreadPool::globalInstance()->setMaxThreadCount(threads);
        }
        ~PoolSizes()
        {
            PixelPool()->setMaxThreadCount(ours);
            QThreadPool::globalInstance()->setMaxThreadCount(qts);
        }
    } const sizes(std::min(2, QThread::idealThreadCount())); // the gate stage makes at most two tasks
    Make(120, 80);
    StartTheFullPassAtTheGate();
    ASSERT_TRUE(PumpUntil([&] { return gate.waiting.load() == PixelPool()->maxThreadCount(); }));

    // Should a paint wait for the held threads, the gate is opened after a minute and
    // the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable ended;
    bool painted = false, forced = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::minutes(1), [&] { return painted; })) {
            forced = true;
            gate.open = true;
        }
    });
    Shot();
    QImage large(2000, 2000, QImage::Format_ARGB32_Premultiplied);
    large.fill(Qt::white);
    QPainter painter(&large);
    painter.fillRect(large.rect(), QColor(0, 0, 0, 128));
    painter.end();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        painted = true;
    }
    ended.notify_all();
    watchdog.join();
    EXPECT_FALSE(forced) << "a paint waited for the threads the preview's tasks held";
    EXPECT_EQ(large.pixelColor(1999, 1999), QColor(127, 127, 127));

    QSignalSpy done(scene.get(), &Preview::PreviewProcessingDone);
    gate.open = true;
    EXPECT_TRUE(PumpUntil([&] { return done.count() == 1; }));
    scene->StopRendering();
}

TEST_F(ViewFixture, DropsWithoutUrlsEmitNothing)
{
    Make(100, 80);
    struct DropView : PreviewView
    {
        using PreviewView::PreviewView;
        using PreviewView::dropEvent;
    } drops(&env->host, scene.get());
    QSignalSpy dropped(&drops, &PreviewView::droppedData);
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    QDropEvent plain(QPointF(10, 10), Qt::CopyAction, &text, Qt::NoButton, Qt::NoModifier);
    drops.dropEvent(&plain);
    EXPECT_EQ(dropped.count(), 0);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg"))});
    QDropEvent withUrls(QPointF(10, 10), Qt::CopyAction, &files, Qt::NoButton, Qt::NoModifier);
    drops.dropEvent(&withUrls);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).value<QList<QUrl>>().size(), 1);
}
