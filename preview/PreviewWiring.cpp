/*
 * Builds the preview pane out of a scene, its view, a toolbar, a navigator and an image strip, and
 * times the work that redraws them. Changes of zoom, scroll position or size arrive at
 * TriggerRedraw, which restarts a 10 ms timer's count; its ticks then start the scene's two filter
 * steps and render waiting strip thumbnails in between. Selecting another image in the strip stops
 * running renders before the host switches images and the view is reset. An event filter on the
 * whole application turns Space, Ctrl, Alt and the tool letters into calls on the view.
 */
#include "preview/PreviewWiring.h"

#include <QApplication>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "filter/IGeneralFilter.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/DepthConversion.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "preview/Preview.h"
#include "preview/ThumbnailWidget.h"
#include "effects/VelostraFilter.h"
#include "effects/RenderImage.h"
#include "render/RenderRequest.h"

// Static, so that the callback given to PreviewView can read it without holding a pointer to this
// object.
bool PreviewWiring::spaceHeld = false;


PreviewWiring::PreviewWiring(IHostAdapter* host, int side, QWidget* parent)
    : QWidget(parent), clock(&PreviewMonotonicMs), host(host)
{
    // Comes first because the split box below loads its icons from resource paths.
    InitPreviewResources();
    PreviewView::spaceHeld = [] { return PreviewWiring::spaceHeld; };
    scene = new Preview(this, host);
    view = new PreviewView(host, scene, nullptr);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    connect(this, &PreviewWiring::FilterStep1, scene, &Preview::RunFilterStep1);
    connect(this, &PreviewWiring::FilterStep2, scene, &Preview::RunFilterStep2);
    connect(this, &PreviewWiring::rerunFilterComingSoon, scene, &Preview::abortRendering);
    connect(scene, &Preview::forcePipelineRerun, this, &PreviewWiring::UpdateView);
    connect(view, &PreviewView::geometryChanged, this, &PreviewWiring::TriggerRedraw);

    // The preview's toolbar: zoom and split boxes.
    zoomBox = MakeZoomSelector(&zoomEdit);
    connect(scene, &Preview::CurrentZoomChanged, zoomEdit, &ZoomLineEdit::newZoomValue);
    connect(zoomEdit, &ZoomLineEdit::NewZoomLevel, view, &PreviewView::setZoomLevel);

    // The order of the entries matters: HandleSplitModeChange casts an entry's index straight to
    // SPLITMODE, with 0 as no split.
    splitBox = new QComboBox;
    splitBox->addItem(tr("No split"));
    for (const char* icon : {":/icons/split_horizontal_AB_24_normal.png", ":/icons/split_vertical_BA_24_normal.png",
                             ":/icons/split_horizontal_BA_24_normal.png", ":/icons/split_vertical_AB_24_normal.png"})
        splitBox->addItem(QIcon(QString::fromLatin1(icon)), QString());
    splitBox->setIconSize(QSize(24, 24));
    connect(splitBox, &QComboBox::currentIndexChanged, this, &PreviewWiring::HandleSplitModeChange);

    // The zoom actions, their keys and the view's context menu.
    auto* menu = new QMenu(this);
    QAction* fit = menu->addAction(tr("Fit"));
    QAction* oneToOne = menu->addAction(tr("1:1"));
    QAction* zoomIn = menu->addAction(tr("Zoom In"));
    QAction* zoomOut = menu->addAction(tr("Zoom Out"));
    connect(fit, &QAction::triggered, view, &PreviewView::ZoomFit);
    connect(oneToOne, &QAction::triggered, view, &PreviewView::ZoomOneToOne);
    connect(zoomIn, &QAction::triggered, view, &PreviewView::ZoomIn);
    connect(zoomOut, &QAction::triggered, view, &PreviewView::ZoomOut);
    view->contextMenu = menu;
    // Ctrl with the equals key is added to the platform's own zoom-in keys, as plus needs Shift on
    // many keyboards.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(QKeySequence::ZoomIn)})
        connect(new QShortcut(keys, this), &QShortcut::activated, view, &PreviewView::ZoomIn);
    connect(new QShortcut(QKeySequence(QKeySequence::ZoomOut), this), &QShortcut::activated, view,
            &PreviewView::ZoomOut);

    // The navigator.
    navigator = new ThumbnailWidget(host, side);
    navigator->setToolTip(tr("Movable red box shows how much of your image is visible in the preview window"));
    connect(this, &PreviewWiring::HoveringOverSetting, navigator, &ThumbnailWidget::ShowThisSetting);
    connect(this, &PreviewWiring::RequestingRenderingOfSettings, navigator, &ThumbnailWidget::PreRenderTheseSettings);
    connect(scene, &Preview::CurrentRectangleChanged, navigator, &ThumbnailWidget::setCurrentRectangle);
    connect(navigator, &ThumbnailWidget::viewRecentered, view, &PreviewView::recenterView);

    // The image strip.
    strip = new MultipleThumbnailsWidget(this, 50, 0.0f, 1, false, 0.0f, false);
    strip->setToolTip(tr("Select the photo to process. Use the %1 and Shift keys to select multiple photos.")
                          .arg(tr("Ctrl")));
    strip->SetItemStyleSheet(QStringLiteral("QListView {background-color: #f0f0f0;}"));
    strip->setFixedHeight(100);
    connect(strip, &MultipleThumbnailsWidget::CurrentItemChangedSignal, this,
            &PreviewWiring::UpdateForNewImageSelected);
    connect(strip, &MultipleThumbnailsWidget::MaximumItemSizeChanged, this, &PreviewWiring::MaximumItemSizeChanged);

    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(new QLabel(tr("Zoom:")));
    toolbar->addWidget(zoomBox);
    toolbar->addSpacing(12);
    toolbar->addWidget(new QLabel(tr("Split:")));
    toolbar->addWidget(splitBox);
    toolbar->addStretch(1);
    auto* left = new QVBoxLayout;
    left->addWidget(navigator);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addLayout(toolbar);
    right->addWidget(view, 1);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right, 1);
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(top, 1);
    whole->addWidget(strip);
    // Without a host the strip stays hidden. FillStrip applies the same condition again once the
    // images are listed.
    strip->setVisible(host && host->IsStandalone() && host->GetImageCount() >= 2);

    connect(&redrawTimer, &QTimer::timeout, this, [this] { TriggerRedraw(RedrawTick); });
    // Installed on the application, so the tool keys work whichever widget of the window has the
    // focus.
    qApp->installEventFilter(this);
}

PreviewWiring::~PreviewWiring()
{
    // Goes first: a key arriving later would make eventFilter use a view that is already deleted.
    qApp->removeEventFilter(this);
    redrawTimer.stop();
    ThumbnailWidget::ClearRenderQueue();
    scene->StopRendering();
    // The parts go before this object does, so that nothing they emit while they
    // go reaches it half destroyed.
    for (QObject* part : std::initializer_list<QObject*>{view, strip, navigator, zoomBox, splitBox, scene})
        part->disconnect(this);
    // The view goes before the scene it displays. The zoom and split boxes are not deleted here,
    // as the layout made them children of this widget and they go with it.
    delete view;
    delete strip;
    delete navigator;
    delete scene;
}

// Lists the host's images with empty pictures and selects the current one; RenderNextThumbnail
// supplies the pictures later, one at a time.
void PreviewWiring::FillStrip()
{
    if (!host)
        return;
    const Image<unsigned char> none(PixelLayout(0, 3, false), KLRect());
    for (int id : host->GetImageIDs())
        strip->AddImage(id, none, host->GetImageName(id), host->GetImageName(id));
    // indexOf gives -1 when the current image is not listed; the max below then selects the first
    // entry.
    const int current = host->GetImageIDs().indexOf(host->GetCurrentImageID());
    strip->ScrollToCurrent(std::max(0, current), QItemSelectionModel::ClearAndSelect, false, false, true);
    strip->setVisible(host->IsStandalone() && host->GetImageCount() >= 2);
}

// Both steps are timed from stepStart. After a restart at 1000 ms, step 1 runs on the first tick
// from 1010 and step 2 on the first from 1500; another restart at 1300 moves step 2 to 1800, so it
// waits until the user pauses.
void PreviewWiring::TriggerRedraw(RedrawReason reason)
{
    const qint64 now = clock();
    switch (reason) {
    case RedrawTick: {
        const qint64 since = now - stepStart;
        if (!step1Done && since >= 10) {
            // The flag is set before the signal: a rerun the scene requests during the step clears
            // it again, and setting it afterwards would lose that request.
            step1Done = true;
            emit FilterStep1();
        }
        if (!step2Done && since >= 500) {
            step2Done = true;
            emit FilterStep2();
        }
        // At most one thumbnail is rendered per tick, which lets input and the filter steps have
        // their turn between two of them.
        RefreshNextThumbnail();
        // A still preview costs nothing: the timer stops once both steps ran and no
        // thumbnail waits.
        if (step1Done && step2Done && strip->PendingCount() == 0)
            redrawTimer.stop();
        break;
    }
    case RedrawRestart:
        // In a burst only the first restart aborts the rendering. With restarts at 1000, 1005 and
        // 1012 ms after a quiet time, the gaps of 5 and 7 ms send no further signal, though each
        // one still resets the steps.
        if (now - lastRestart > 10)
            emit rerunFilterComingSoon();
        lastRestart = now;
        stepStart = now;
        step1Done = step2Done = false;
        // A running timer is left alone, because start() would begin its interval anew and
        // restarts closer than 10 ms apart would keep putting off the tick.
        if (!redrawTimer.isActive())
            redrawTimer.start(10);
        break;
    // Repeats both steps like a restart, but sends no abort and leaves lastRestart as it was.
    case RedrawStart:
        stepStart = now;
        step1Done = step2Done = false;
        if (!redrawTimer.isActive())
            redrawTimer.start(10);
        break;
    }
}

// Answers the scene's own request for a rerun, hence the start reason, which does not tell the
// scene to abort.
void PreviewWiring::UpdateView()
{
    TriggerRedraw(RedrawStart);
}

void PreviewWiring::HandleSplitModeChange(int index)
{
    // A combo box reports -1 when nothing is selected; the clamp turns that into 0, no split.
    scene->setSplitMode(SPLITMODE(std::clamp(index, 0, 4)));
}

void PreviewWiring::RefreshNextThumbnail()
{
    if (!host || !host->IsStandalone() || host->GetImageCount() < 2)
        return;
    RenderNextThumbnail();
}

// Renders one waiting thumbnail from start to end on the calling thread: load, fit, filter with
// the image's own parameters, reduce to 8 bits, hand to the strip.
void PreviewWiring::RenderNextThumbnail()
{
    const int id = strip->TakeNearestPendingThumbnail();
    if (id < 0)
        return;
    PixelLayout layout;
    const std::shared_ptr<KLImageBuffer> pixels = host->LoadImage(id, layout);
    if (!pixels) {
        // An image that cannot be loaded leaves both the host and the strip, so the two lists stay
        // in step.
        host->RemoveImages({id});
        strip->filesRemoved({id});
        return;
    }
    // Created at the first thumbnail and reused for later ones, separate from the preview's filter
    // object; the id is 0 when there is no preview filter.
    if (!thumbnailFilter) {
        const std::shared_ptr<Filter> current = PreviewFilter();
        thumbnailFilter = CreateFilter(current ? current->GetFilterId() : 0);
    }
    // The picture takes 90% of an item's size: a maximum of 100 gives a box of 90 by 90.
    const int box = int(strip->MaxItemSize() * 0.9);
    KLRect fitted;
    double scale = 1.0;
    MultipleThumbnailsWidget::FitRectIntoSize(pixels->bounds, 1.0, 1.0, QSize(box, box), fitted, scale);
    // Only the fitted size is kept. The rectangle moves to the origin because it serves as the
    // bounds of the output buffer and of the finished thumbnail.
    fitted = KLRect(0, 0, fitted.Width(), fitted.Height());
    PixelLayout l = layout;
    l.RecomputeTotalChannels();
    auto output = std::make_shared<KLImageBuffer>(fitted, pixels->bytesPerChannel, pixels->channels);
    const KLRect image(0, 0, pixels->bounds.Width(), pixels->bounds.Height());
    RenderRequest request(nullptr, nullptr, thumbnailFilter, scale, true, host->GetParameters(id), l, image, image,
                          image, kRenderPurposeStripThumbnail, pixels, output, {}, {}, fitted);
    request.randomValue = host->GetImageOption(id);
    if (!RenderImage(request).IsDone())
        return;
    Image<unsigned char> thumb(l, fitted);
    // The output has the source's depth, while the strip takes 8-bit pictures, so two bytes per
    // channel are converted and anything else is copied as it is.
    if (output->bytesPerChannel == 2) {
        ConvertImage16To8(Image<unsigned short>(l, *output), thumb);
    } else {
        thumb.buffer.CopyRectFrom(fitted, *output);
    }
    strip->SetThumbnail(id, thumb, true);
}

// Despite its name, newIndex is an image id: it is compared with the host's current id and used to
// look up parameters.
void PreviewWiring::UpdateForNewImageSelected(int oldIndex, int newIndex)
{
    (void)oldIndex;
    if (!host || newIndex == host->GetCurrentImageID())
        return;
    // Rendering stops and the queue is emptied before the host switches, so that no render of the
    // old image carries on into the new one.
    scene->StopRendering();
    ThumbnailWidget::ClearRenderQueue();
    if (host->SetCurrentImage(newIndex, true)) {
        if (IGeneralFilter* facade = GetGeneralFilterInstance()) {
            const ParameterMap own = host->GetParameters(newIndex);
            // An image without parameters of its own keeps those in use now.
            if (!own.isEmpty())
                facade->GetParameters() = own;
        }
    }
    view->ResetScene();
    navigator->NewImage();
}

// Thumbnails are fitted to the strip's item size, so a new size makes them all outdated. The start
// is needed because the timer may have stopped, and only its ticks work off the queue.
void PreviewWiring::MaximumItemSizeChanged(int size)
{
    (void)size;
    strip->QueueAllThumbnails();
    TriggerRedraw(RedrawStart);
}

// Returning true ends the event here; the base class lets it go on to its receiver.
bool PreviewWiring::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl and Alt are sent to the view below and pass through this same filter again; without
    // this exit they would be sent on endlessly.
    if (watched == view)
        return QWidget::eventFilter(watched, event); // the keys handed on below
    // Typing in the zoom field is not a tool key.
    if (watched == zoomEdit || (QApplication::focusWidget() == zoomEdit))
        return QWidget::eventFilter(watched, event);
    const bool press = event->type() == QEvent::KeyPress;
    switch (key->key()) {
    case Qt::Key_Space:
        // Repeats of a held key are swallowed, so the original is switched on once at the press
        // and off once at the release.
        if (key->isAutoRepeat())
            return true;
        // Set before the view is called, as the view reads this flag through its spaceHeld
        // callback.
        spaceHeld = press;
        scene->setShowOriginal(press);
        if (press)
            view->spacePressed();
        else
            view->spaceReleased();
        return true;
    case Qt::Key_Control:
    case Qt::Key_Alt:
        QApplication::sendEvent(view, event);
        return true;
    case Qt::Key_H:
        if (press)
            view->useHandDrag();
        // Only the press is consumed; the release goes on to the widget it was meant for.
        return press;
    case Qt::Key_Z:
        if (press)
            view->useZoomTool();
        return press;
    case Qt::Key_A:
        if (press)
            view->useInPreviewTool();
        return press;
    default:
        return QWidget::eventFilter(watched, event);
    }
}
