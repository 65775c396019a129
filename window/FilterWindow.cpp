/*
 * Builds the filter's main window and moves parameters between its controls, the facade's current
 * map, the host's images and the preview. A control's change is written to the map, stored with
 * the host, copied to the selected images and, for a rendering parameter, rearms the two preview
 * steps. Redraw ticks then start each step once its delay since the last restart has passed.
 * Loading a setting or switching images runs the other way, from map to controls, with copying_
 * set so that their echoes are not taken for edits. InitializeUI has to run before the widgets are
 * used, and closing waits for thumbnail rendering.
 */
#include "window/FilterWindow.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QMenu>
#include <QToolBar>
#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>
#include <limits>

#include "controls/ColorControls.h"
#include "controls/ParameterControl.h"
#include "controls/PresetGroupbox.h"
#include "controls/PresetWidgets.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/Preferences.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/KLResult.h"
#include "effects/VelostraFilter.h"
#include "effects/RenderPipeline.h"
#include "library/SettingsTreeWidget.h"
#include "controls/ChoiceControls.h"
#include "window/ControlContainers.h"
#include "window/KeyMap.h"
#include "window/StripThumbnails.h"
#include "window/ToolBarOverflow.h"
#include "window/WindowWidgets.h"
#include "imaging/DepthConversion.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "preview/Preview.h"
#include "preview/PreviewCommon.h"
#include "preview/ThumbnailWidget.h"
#include "effects/RenderImage.h"
#include "render/RenderRequest.h"

// The icons of a static library join the resources when asked for.
static void InitWindowIcons()
{
    // The static's initializer runs once, so a second window does not register the resources
    // again. The macro declares a function of the global namespace, which is why this helper
    // stands outside the unnamed one below.
    static const bool done = [] {
        Q_INIT_RESOURCE(window);
        return true;
    }();
    (void)done;
}

namespace {

QIcon TwoModeIcon(const QString& normal, const QString& active)
{
    QIcon icon;
    icon.addPixmap(QPixmap(normal), QIcon::Normal, QIcon::Off);
    icon.addPixmap(QPixmap(active), QIcon::Active, QIcon::Off);
    return icon;
}

// Milliseconds since the last restart after which a tick may start the first and the second
// preview step.
constexpr int kFirstStepDelay = 10;
constexpr int kSecondStepDelay = 500;
// Milliseconds after an automatic switch during which newly added files do not take over the
// preview.
constexpr int kAutomaticSwitchGuard = 3000;

IGeneralFilter* Facade()
{
    return GetGeneralFilterInstance();
}

IHostAdapter* Host()
{
    IGeneralFilter* facade = Facade();
    return facade ? facade->GetHostAdapter() : nullptr;
}

// Hands out the live map by reference: a write through it changes the facade's parameters at once,
// without telling the host or the controls. Without a facade all callers share one static map,
// which starts empty.
ParameterMap& CurrentParameters()
{
    static ParameterMap none;
    IGeneralFilter* facade = Facade();
    return facade ? facade->GetParameters() : none;
}

// A map holds filter parameters when it has an entry beyond the setting's identity
// and its three language maps.
bool HoldsFilterParameters(const ParameterMap& map)
{
    // Keys are compared, not values: a map with just SEna and SEus gives false, and one more key
    // outside this list gives true whatever it holds. An empty map gives false.
    static const int identity[] = {Key::SEls, Key::SElc, Key::SEld, Key::SEna, Key::SEca, Key::SEus, Key::SEmo};
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (std::find(std::begin(identity), std::end(identity), it.key()) == std::end(identity))
            return true;
    return false;
}

// What a strip item shows until its thumbnail has been rendered.
const QImage& PlaceholderPicture()
{
    // Read once, at the first call, so the icon resources have to be registered by then. If the
    // picture cannot be loaded it stays null, which filesAdded allows for.
    static const QImage picture(QStringLiteral(":/icons/Question.png"));
    return picture;
}

QString FilterDialogKey(const QString& key)
{
    return QStringLiteral("%1/%2").arg(QLatin1String(Pref::FilterDialogGroup), key);
}

} // namespace

FilterWindow::FilterWindow(QWidget* parent)
    : QMainWindow(parent, Qt::WindowFlags(0x0A009000)), keyGuard_(this, [this] { return Now(); })
{
    // The guard above holds a function and reads the time when an event comes, so the timer has to
    // be started before the event filter is installed.
    monotonic_.start();
    clock = [this] { return monotonic_.elapsed(); };
    setObjectName(QStringLiteral("FilterWindow"));
    InitWindowIcons();
    if (IGeneralFilter* facade = Facade()) {
        if (auto* general = dynamic_cast<GeneralFilter*>(facade))
            connect(general, &GeneralFilter::newSettingLoaded, this, &FilterWindow::OnNewSettingLoaded);
    }
    if (IHostAdapter* host = Host())
        connect(host, &IHostAdapter::ImagePyramidDone, this, &FilterWindow::ForceReloadOfImages);
    connect(&redrawTimer_, &QTimer::timeout, this, &FilterWindow::RedrawTimerTimeout);
    redrawTimer_.start(10);
    // Installed on the application because the key guard has to see keys and hiding dialogs of
    // other windows too.
    qApp->installEventFilter(this);
    InitPreviewResources();
    ColorDialogOpen = false;
}

FilterWindow::~FilterWindow()
{
    // Comes first, since hide() and the deletion of the children send events that would otherwise
    // go through eventFilter of a window being destroyed.
    qApp->removeEventFilter(this);
    // Hidden while the whole window still exists: a field that had the focus commits
    // what was typed into it (the zoom field zooms, a number box reports) into a
    // window that can still take it.
    hide();
    // What its widgets report while they are taken down (the view scrolls when its
    // scene goes) would reach a window that is no more than a QWidget by then.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

qint64 FilterWindow::Now() const
{
    // An empty clock falls back to the window's own timer. Times from two clocks must not be
    // mixed: a clock put in later has to continue from the values already stored in lastRestart_
    // and lastAutomaticSwitch_.
    return clock ? clock() : monotonic_.elapsed();
}

qint64 FilterWindow::SinceLastRestart() const
{
    // A negative lastRestart_ means no restart yet. The huge result counts as both delays passed,
    // so the first tick can start both steps; half the maximum leaves room for a caller to add to
    // it without overflow.
    return lastRestart_ < 0 ? std::numeric_limits<qint64>::max() / 2 : Now() - lastRestart_;
}

// ---------------------------------------------------------------------------
// Start

void FilterWindow::InitializeUI()
{
    // The layout comes first because updateImagesFromHost fills its strip and navigator. That call
    // waits in the event queue and runs after this method has returned.
    BuildWindowLayout();
    RestoreWindowState();
    UpdateWindowTitle();
    QTimer::singleShot(0, this, &FilterWindow::updateImagesFromHost);
    ScheduleTestClose();
}

void FilterWindow::ScheduleTestClose()
{
    // Runs without a user (tests, the developer tool's plug-in runs) close the window
    // by themselves: VELOSTRA_TEST_CLOSE_WINDOW=ok:MS or cancel:MS.
    const QString hook = qEnvironmentVariable("VELOSTRA_TEST_CLOSE_WINDOW");
    // The text is split at the first colon: ok:2000 calls OnOk after two seconds. An unset
    // variable, a negative or unreadable number and a word other than ok or cancel all schedule
    // nothing.
    const qsizetype colon = hook.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    const QString how = hook.left(colon);
    bool ok = false;
    const int ms = hook.mid(colon + 1).toInt(&ok);
    if (!ok || ms < 0 || (how != QLatin1String("ok") && how != QLatin1String("cancel")))
        return;
    if (how == QLatin1String("ok"))
        QTimer::singleShot(ms, this, &FilterWindow::OnOk);
    else
        QTimer::singleShot(ms, this, &FilterWindow::OnCancel);
}

// ---------------------------------------------------------------------------
// Layout

QToolButton* FilterWindow::MakeEdgeToggleButton(const QString& toolTip, QSizePolicy policy)
{
    auto* button = new QToolButton;
    button->setToolTip(toolTip);
    button->setSizePolicy(policy);
    button->setContentsMargins(0, 0, 0, 0);
    button->setIconSize(QSize(10, 10));
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton{ border:none }"));
    return button;
}

bool FilterWindow::ReadPaneVisibility(const QString& key)
{
    return QSettings().value(FilterDialogKey(key), true).toBool();
}

void FilterWindow::BuildWindowLayout()
{
    leftArrow_ = TwoModeIcon(QStringLiteral(":/icons/L-Arrow-Side-Passive"), QStringLiteral(":/icons/L-Arrow-Side-Hover"));
    rightArrow_ = TwoModeIcon(QStringLiteral(":/icons/R-Arrow-Side-Passive"), QStringLiteral(":/icons/R-Arrow-Side-Hover"));
    upArrow_ = TwoModeIcon(QStringLiteral(":/icons/U-Arrow-Side-Passive"), QStringLiteral(":/icons/U-Arrow-Side-Hover"));
    downArrow_ = TwoModeIcon(QStringLiteral(":/icons/D-Arrow-Side-Passive"), QStringLiteral(":/icons/D-Arrow-Side-Hover"));

    IHostAdapter* host = Host();
    // Has to come before the rest, because it also creates previewScene_ and previewView_, which
    // the container and the navigator's connections below use.
    QToolBar* toolbar = BuildPreviewToolBar();

    // A held key never finishes or cancels (see eventFilter for the rest).
    auto* cancelShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelShortcut->setAutoRepeat(false);
    connect(cancelShortcut, &QShortcut::activated, this, &FilterWindow::OnCancel);
    for (Qt::Key key : {Qt::Key_Enter, Qt::Key_Return}) {
        auto* okShortcut = new QShortcut(QKeySequence(key), this);
        okShortcut->setAutoRepeat(false);
        connect(okShortcut, &QShortcut::activated, this, &FilterWindow::OnOk);
    }

    previewContainer_ = new QWidget;
    auto* previewBox = new QHBoxLayout(previewContainer_);
    previewBox->setContentsMargins(2, 4, 2, 0);
    previewBox->addWidget(previewView_);
    toolbarRow_ = new QHBoxLayout;
    toolbarRow_->addStretch(1);
    toolbarRow_->addWidget(toolbar);
    toolbarRow_->addStretch(1);

    leftToggle_ = MakeEdgeToggleButton(tr("Show or hide the left pane"),
                                       QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding));
    connect(leftToggle_, &QToolButton::clicked, this, &FilterWindow::ShowHideLeftPane);
    auto* leftEdge = new QHBoxLayout;
    leftEdge->setContentsMargins(0, 4, 2, 0);
    leftEdge->setSpacing(0);
    leftPane_ = new QWidget;
    leftPane_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    auto* leftBox = new QVBoxLayout(leftPane_);
    leftBox->setContentsMargins(0, 0, 0, 0);
    leftBox->setSpacing(0);

    navigator_ = new ThumbnailWidget(host, SettingsPaneWidth());
    navigator_->setToolTip(tr("Movable red box shows how much of your image is visible in the preview window"));
    connect(previewScene_, &Preview::CurrentRectangleChanged, navigator_, &ThumbnailWidget::setCurrentRectangle);
    connect(navigator_, &ThumbnailWidget::viewRecentered, previewView_, &PreviewView::recenterView);

    // Needed before BuildControlPanels: a TabWidget puts itself into the window's control area
    // while it is constructed, and without one it would belong to no layout.
    controlArea_ = new ControlLayoutWidget(ControlAreaKind());
    controlArea_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    controlArea_->setMinimumWidth(ControlPanelWidth() + ControlLabelGap());
    settingsPane_ = new QWidget;
    settingsPane_->setMinimumWidth(SettingsPaneWidth());
    settingsPane_->setMaximumWidth(SettingsPaneWidth());

    BuildControlPanels();
    BuildSettingsPane();
    for (SettingsTreeWidget* tree : {factoryTree_, userTree_}) {
        if (!tree)
            continue;
        connect(tree, &SettingsTreeWidget::HoveringOverSetting, navigator_, &ThumbnailWidget::ShowThisSetting);
        connect(tree, &SettingsTreeWidget::RequestingRenderingOfSettings, navigator_,
                &ThumbnailWidget::PreRenderTheseSettings);
    }

    auto* navigatorRow = new QHBoxLayout;
    navigatorRow->addWidget(navigator_);
    leftBox->addLayout(navigatorRow);
    leftBox->addWidget(settingsPane_, 1);
    leftEdge->addWidget(leftToggle_);
    leftEdge->addWidget(leftPane_);

    rightPane_ = new QWidget;
    rightPane_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    auto* rightBox = new QHBoxLayout(rightPane_);
    rightBox->setContentsMargins(2, 4, 0, 0);
    rightBox->setSpacing(0);
    rightToggle_ = MakeEdgeToggleButton(tr("Show or hide the controls"),
                                        QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding));
    connect(rightToggle_, &QToolButton::clicked, this, &FilterWindow::ShowHideRightPane);
    rightBox->addWidget(controlArea_);
    rightBox->addWidget(rightToggle_);

    okCancelBar_ = BuildOkCancelBar();
    saveButton_ = new QPushButton(tr("Save"));
    saveButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    saveButton_->setToolTip(tr("Save the current filter settings for later use"));
    connect(saveButton_, &QPushButton::clicked, this, &FilterWindow::onSaveCurrentSettings);

    strip_ = new MultipleThumbnailsWidget(this, 50, 0.0f, 1, false, 0.0f, false);
    strip_->setToolTip(tr("Select the photo to process. Use the %1 and Shift keys to select multiple photos.")
                           .arg(tr("Ctrl")));
    strip_->SetItemStyleSheet(QStringLiteral("QListView {background-color: #f0f0f0;}"));
    connect(strip_, &MultipleThumbnailsWidget::CurrentItemChangedSignal, this, &FilterWindow::UpdateForNewImageSelected);
    connect(strip_, &MultipleThumbnailsWidget::MaximumItemSizeChanged, this, &FilterWindow::MaximumItemSizeChanged);

    auto* workArea = new QWidget;
    grid_ = new QGridLayout(workArea);
    grid_->setSpacing(0);
    grid_->setContentsMargins(0, 0, 0, 0);
    // Rows 0 to 4 hold the panes and row 5 the buttons. The preview spans columns 1 to 3, between
    // the left edge in column 0 and the right pane in column 4. ApplyRightPaneVisibility relies on
    // cell (5, 4) for the OK and Cancel bar.
    grid_->addLayout(leftEdge, 0, 0, 5, 1);
    grid_->addWidget(previewContainer_, 0, 1, 5, 3);
    grid_->addWidget(rightPane_, 0, 4, 5, 1);
    grid_->addWidget(saveButton_, 5, 0, Qt::AlignHCenter);
    grid_->addLayout(toolbarRow_, 5, 1);
    grid_->addWidget(okCancelBar_, 5, 4);
    ApplyLeftPaneVisibility(ReadPaneVisibility(QStringLiteral("LeftPane Visible")));
    ApplyRightPaneVisibility(ReadPaneVisibility(QStringLiteral("RightPane Visible")));

    splitter_ = new QSplitter(Qt::Vertical);
    splitter_->addWidget(workArea);
    splitter_->addWidget(strip_);
    splitter_->setCollapsible(1, false);
    // The work area takes what the window gains or loses; the strip keeps the height
    // it starts with (its size hint) until its handle is dragged.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);

    batchToggle_ = MakeEdgeToggleButton(tr("Show or hide the batch area"),
                                        QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed));
    connect(batchToggle_, &QToolButton::clicked, this, &FilterWindow::ShowHideBatchWidget);

    auto* central = new QWidget;
    auto* centralBox = new QVBoxLayout(central);
    centralBox->setContentsMargins(0, 0, 0, 0);
    centralBox->setSpacing(0);
    centralBox->addWidget(splitter_);
    centralBox->addWidget(batchToggle_);
    setCentralWidget(central);

    const bool several = host && host->HasMultipleImages();
    // Order matters: ShowBatchControls shows the strip whenever there are several images, and the
    // next call then applies the stored choice. With three images and a stored false the strip
    // ends hidden while its toggle stays in view.
    ShowBatchControls(several);
    ApplyBatchAreaVisibility(several && ReadPaneVisibility(QStringLiteral("BatchWidget Visible")));
    BuildWorkflow();
    setHandDrag();
}

QToolBar* FilterWindow::BuildPreviewToolBar()
{
    IHostAdapter* host = Host();
    previewScene_ = new Preview(this, host);
    previewView_ = new PreviewView(host, previewScene_, nullptr);
    previewView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    previewView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    previewView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scene renders on this window's signals. rerunFilterComingSoon is the cue to give up work
    // whose parameters or image are about to be outdated; it starts no step by itself.
    connect(this, &FilterWindow::FilterStep1, previewScene_, &Preview::RunFilterStep1);
    connect(this, &FilterWindow::FilterStep2, previewScene_, &Preview::RunFilterStep2);
    connect(this, &FilterWindow::rerunFilterComingSoon, previewScene_, &Preview::abortRendering);
    connect(previewScene_, &Preview::forcePipelineRerun, this, &FilterWindow::UpdateView);
    connect(previewScene_, &Preview::PreviewProcessingDone, this, &FilterWindow::PreviewProcessingDone);
    connect(previewView_, &PreviewView::geometryChanged, this, &FilterWindow::TriggerRedraw);

    // It may be narrower than its entries (a small screen): what it cannot show goes
    // into the menu of its "»" button.
    auto* toolbar = new ToolBarOverflow::LeadingToolBar(tr("ToolBar"));
    toolbar->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    toolbar->setStyleSheet(QStringLiteral("QToolBar { border: 0px }"));
    handButton_ = new CustomButton;
    handButton_->setIcon(TwoModeIcon(QStringLiteral(":/icons/hand_24_normal.png"), QStringLiteral(":/icons/hand_24_active.png")));
    handButton_->setCheckable(true);
    handButton_->setChecked(true);
    handButton_->setToolTip(tr("Switches to the Hand tool; moves the image within the preview window."));
    handButton_->setFocusPolicy(Qt::NoFocus);
    connect(handButton_, &QToolButton::clicked, this, &FilterWindow::setHandDrag);
    ToolBarOverflow::AddButton(toolbar, handButton_, tr("Hand Tool"));
    zoomButton_ = new CustomButton;
    zoomButton_->setIcon(TwoModeIcon(QStringLiteral(":/icons/magnifying_glass_24_normal.png"),
                                     QStringLiteral(":/icons/magnifying_glass_24_active.png")));
    zoomButton_->setCheckable(true);
    zoomButton_->setToolTip(tr("Switches to the Zoom tool; zooms in or out of the preview window."));
    zoomButton_->setFocusPolicy(Qt::NoFocus);
    connect(zoomButton_, &QToolButton::clicked, this, &FilterWindow::setZoomTool);
    connect(zoomButton_, &CustomButton::doubleClicked, previewView_, &PreviewView::ZoomOneToOne);
    ToolBarOverflow::AddButton(toolbar, zoomButton_, tr("Zoom Tool"));
    AddToolBarSeparator(toolbar);
    auto* oneToOne = new QAction(tr("1:1"), this);
    oneToOne->setShortcut(QKeySequence(tr("CTRL+ALT+0")));
    oneToOne->setToolTip(tr("Zoom to the actual pixels"));
    auto* fit = new QAction(tr("Fit"), this);
    fit->setShortcut(QKeySequence(tr("CTRL+0")));
    fit->setToolTip(tr("Shrink the image to fit in the preview window"));
    auto* zoomIn = new QAction(tr("Zoom In"), this);
    zoomIn->setToolTip(tr("Zoom into the image by one zoom step"));
    auto* zoomOut = new QAction(tr("Zoom Out"), this);
    zoomOut->setToolTip(tr("Zoom out by one zoom step"));
    connect(oneToOne, &QAction::triggered, previewView_, &PreviewView::ZoomOneToOne);
    connect(fit, &QAction::triggered, previewView_, &PreviewView::ZoomFit);
    connect(zoomIn, &QAction::triggered, previewView_, &PreviewView::ZoomIn);
    connect(zoomOut, &QAction::triggered, previewView_, &PreviewView::ZoomOut);
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(QKeySequence::ZoomIn)})
        connect(new QShortcut(keys, this), &QShortcut::activated, previewView_, &PreviewView::ZoomIn);
    connect(new QShortcut(QKeySequence(QKeySequence::ZoomOut), this), &QShortcut::activated, previewView_,
            &PreviewView::ZoomOut);
    auto* menu = new QMenu(this);
    menu->addActions({fit, oneToOne, zoomIn, zoomOut});
    previewView_->contextMenu = menu;
    toolbar->addAction(oneToOne);
    toolbar->addAction(fit);

    zoomBox_ = MakeZoomSelector(&zoomEdit_);
    connect(previewScene_, &Preview::CurrentZoomChanged, zoomEdit_, &ZoomLineEdit::newZoomValue);
    connect(zoomEdit_, &ZoomLineEdit::NewZoomLevel, previewView_, &PreviewView::setZoomLevel);
    // The tools and the zoom, typed or chosen, stay in view on any screen.
    toolbar->KeepInViewThrough(ToolBarOverflow::AddComboBox(toolbar, zoomBox_, tr("Zoom")));
    AddToolBarSeparator(toolbar);

    splitBox_ = new QComboBox;
    // The order is fixed: HandleSplitModeChange casts the index 0 to 4 straight to SPLITMODE, and
    // the texts given to AddComboBox below are in the same order.
    for (const char* icon : {":/icons/split_none_24_normal.png", ":/icons/split_horizontal_AB_24_normal.png",
                             ":/icons/split_vertical_BA_24_normal.png", ":/icons/split_horizontal_BA_24_normal.png",
                             ":/icons/split_vertical_AB_24_normal.png"})
        splitBox_->addItem(QIcon(QString::fromLatin1(icon)), QString());
    splitBox_->setIconSize(QSize(24, 24));
    splitBox_->setFocusPolicy(Qt::NoFocus);
    splitBox_->setToolTip(tr("Selects split mode for the preview"));
    // Connected after the items are in, because adding the first item to an empty box changes the
    // index from -1 to 0 and would already run the handler.
    connect(splitBox_, &QComboBox::currentIndexChanged, this, &FilterWindow::HandleSplitModeChange);
    ToolBarOverflow::AddComboBox(toolbar, splitBox_, tr("Split Mode"),
                                 {tr("No Split"), tr("Horizontal A-B"), tr("Vertical B-A"), tr("Horizontal B-A"),
                                  tr("Vertical A-B")});
    auto* before = new QToolButton(this);
    before->setText(tr("Before"));
    before->setToolTip(tr("Press to show original image"));
    connect(before, &QToolButton::pressed, this, &FilterWindow::originalPressed);
    connect(before, &QToolButton::released, this, &FilterWindow::originalReleased);
    // From the menu the original stays shown until it is chosen again.
    QWidgetAction* beforeEntry = ToolBarOverflow::AddWidget(toolbar, before, tr("Before"), QIcon());
    beforeEntry->setCheckable(true);
    connect(beforeEntry, &QAction::toggled, this, [this](bool on) { on ? originalPressed() : originalReleased(); });
    AddToolBarSeparator(toolbar);
    if (ShowsUploadButton()) {
        auto* upload = new QToolButton;
        upload->setObjectName(QStringLiteral("uploadButton"));
        upload->setIcon(TwoModeIcon(QStringLiteral(":/icons/flickr_24_inactive.png"),
                                    QStringLiteral(":/icons/flickr_24_active.png")));
        upload->setToolTip(tr("Upload the image to Flickr with the current setting applied"));
        connect(upload, &QToolButton::clicked, this, &FilterWindow::OnToFlickrClicked);
        ToolBarOverflow::AddButton(toolbar, upload, tr("Upload to Flickr"));
    }
    newsButton_ = new NotifierButton(1.0f, this);
    newsButton_->setIcon(TwoModeIcon(QStringLiteral(":/icons/rss_24_nonews_inactive.png"),
                                     QStringLiteral(":/icons/rss_24_nonews_active.png")));
    newsButton_->setToolTip(tr("Click here to see new messages from %1").arg(QCoreApplication::organizationName()));
    ToolBarOverflow::AddButton(toolbar, newsButton_, tr("News"));
    toolbar->setIconSize(QSize(24, 24));
    ToolBarOverflow::AddButton(toolbar, BuildHelpButton(), tr("Help"));
    return toolbar;
}

void FilterWindow::AddToolBarSeparator(QToolBar* toolbar)
{
    auto spacer = [] {
        auto* w = new QWidget;
        w->setMinimumWidth(2);
        return w;
    };
    toolbar->addWidget(spacer());
    toolbar->addSeparator();
    toolbar->addWidget(spacer());
}

QToolButton* FilterWindow::BuildHelpButton()
{
    auto* button = new QToolButton;
    button->setFocusPolicy(Qt::NoFocus);
    button->setObjectName(QStringLiteral("toolbarHelpButton"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setIcon(TwoModeIcon(QStringLiteral(":/icons/help_24_normal.png"), QStringLiteral(":/icons/help_24_active.png")));
    button->setToolTip(tr("Configuration and help options"));
    button->setIconSize(QSize(24, 24));
    auto* menu = new QMenu(tr("Help"), this);
    QAction* help = menu->addAction(tr("Online Help..."));
    help->setShortcut(QKeySequence::HelpContents);
    menu->addSeparator();
    QAction* preferences = menu->addAction(tr("Preferences..."));
    preferences->setShortcut(QKeySequence(tr("Ctrl+K")));
    IGeneralFilter* facade = Facade();
    std::shared_ptr<Filter> filter = facade ? facade->GetFilter() : nullptr;
    QAction* about = menu->addAction(tr("About %1...").arg(filter ? filter->GetName() : QStringLiteral("Velostra")));
    connect(help, &QAction::triggered, this, &FilterWindow::Help);
    connect(preferences, &QAction::triggered, this, &FilterWindow::ShowPreferences);
    connect(about, &QAction::triggered, this, &FilterWindow::OnHelpMenuAbout);
    button->setMenu(menu);
    button->setStyleSheet(QStringLiteral("QToolButton#toolbarHelpButton {padding-left:9px;padding-right:9px;"
                                         "padding-top:3px;padding-bottom:3px;}"));
    return button;
}

void FilterWindow::HandleSplitModeChange()
{
    int mode = splitBox_ ? splitBox_->currentIndex() : 0;
    // The index is -1 when nothing is selected; that and values outside 0 to 4 become 0 before the
    // cast.
    if (mode < 0 || mode > 4)
        mode = 0;
    if (previewScene_)
        previewScene_->setSplitMode(SPLITMODE(mode));
    Rearm();
}

void FilterWindow::originalPressed()
{
    if (previewScene_)
        previewScene_->setShowOriginal(true);
}

void FilterWindow::originalReleased()
{
    if (previewScene_)
        previewScene_->setShowOriginal(false);
}

QGraphicsScene* FilterWindow::GetPreviewScene() const
{
    return previewScene_;
}

QGraphicsView* FilterWindow::GetPreviewView() const
{
    return previewView_;
}

void FilterWindow::StopPreviewRendering()
{
    if (previewScene_)
        previewScene_->StopRendering();
}

void FilterWindow::MaximumItemSizeChanged(int size)
{
    (void)size;
    // The strip's pictures were made for the old item size, so all are queued again. Rearm also
    // clears previewIdle_, so the preview's steps go ahead of the thumbnails.
    if (strip_)
        strip_->QueueAllThumbnails();
    Rearm();
}

QWidget* FilterWindow::BuildOkCancelBar()
{
    IHostAdapter* host = Host();
    const bool standalone = host && host->IsStandalone();
    okButton_ = new QPushButton(tr("OK"));
    okButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    okButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, &FilterWindow::OnOk);
    cancelButton_ = new QPushButton(tr("Cancel"));
    cancelButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(cancelButton_, &QPushButton::clicked, this, &FilterWindow::OnCancel);

    auto* bar = new QWidget;
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* box = new QHBoxLayout(bar);
    box->setAlignment(Qt::AlignHCenter);
    box->addWidget(cancelButton_);
    // The batch buttons are made only for the standalone program, so the methods that use them
    // later test the pointers.
    if (standalone) {
        cancelButton_->setToolTip(tr("Cancels the filter and closes the preview window.  All previous work will be lost."));
        auto makeButton = [](const char* icon, const QString& name, const QString& tip) {
            auto* button = new QToolButton;
            button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            button->setIcon(QIcon(QPixmap(QString::fromLatin1(icon))));
            button->setText(name);
            button->setToolTip(tip);
            return button;
        };
        previousButton_ = makeButton(":/icons/L-Arrow-Button", QStringLiteral("Previous"),
                                     tr("Move to the previous image in the batch"));
        selectAllButton_ = makeButton(":/icons/SelectAll-Button", QStringLiteral("Select all"),
                                      tr("Select or deselect all images in the batch"));
        nextButton_ = makeButton(":/icons/R-Arrow-Button", QStringLiteral("Next"),
                                 tr("Move to the next image in the batch"));
        connect(nextButton_, &QToolButton::clicked, this, &FilterWindow::MoveNext);
        connect(previousButton_, &QToolButton::clicked, this, &FilterWindow::MovePrevious);
        connect(selectAllButton_, &QToolButton::clicked, this, &FilterWindow::SelectAllNone);
        box->addSpacing(20);
        box->addWidget(previousButton_);
        box->addWidget(selectAllButton_);
        box->addWidget(nextButton_);
        box->addSpacing(20);
    } else {
        cancelButton_->setToolTip(tr("Cancels the filter and closes the preview window"));
        box->addSpacing(30);
    }
    box->addWidget(okButton_);
    UpdateOkButton();
    return bar;
}

void FilterWindow::UpdateOkButton()
{
    IHostAdapter* host = Host();
    if (!okButton_)
        return;
    // Two images make a batch: with one the button says OK, with two or more Finish Batch. Outside
    // the standalone program the count does not matter. filesAdded calls this again as images
    // arrive.
    if (host && host->IsStandalone() && host->GetImageCount() >= 2) {
        okButton_->setText(tr("Finish Batch"));
        okButton_->setToolTip(tr("Finish the batch session. The current setting will be applied to any unmodified "
                                 "images in the batch list."));
    } else {
        okButton_->setText(tr("OK"));
        okButton_->setToolTip(tr("Applies the filter with the current setting"));
    }
}

void FilterWindow::ApplyLeftPaneVisibility(bool shown)
{
    // The save button lies in the grid outside leftPane_, so it is hidden on its own. The toggle
    // remains, with its arrow pointing the way the pane will move.
    leftPane_->setVisible(shown);
    saveButton_->setVisible(shown);
    leftToggle_->setIcon(shown ? leftArrow_ : rightArrow_);
}

void FilterWindow::ApplyRightPaneVisibility(bool shown)
{
    // Just the control area is hidden, because rightPane_ also holds the toggle that brings it
    // back.
    controlArea_->setVisible(shown);
    if (shown) {
        toolbarRow_->removeWidget(okCancelBar_);
        grid_->addWidget(okCancelBar_, 5, 4);
        rightToggle_->setIcon(rightArrow_);
    } else {
        // Without the controls their column shrinks to the toggle, so OK and Cancel move to the
        // end of the toolbar row.
        grid_->removeWidget(okCancelBar_);
        toolbarRow_->addWidget(okCancelBar_);
        rightToggle_->setIcon(leftArrow_);
    }
}

void FilterWindow::ApplyBatchAreaVisibility(bool shown)
{
    strip_->setVisible(shown);
    batchToggle_->setIcon(shown ? downArrow_ : upArrow_);
}

void FilterWindow::ShowBatchControls(bool several)
{
    if (strip_)
        ApplyBatchAreaVisibility(several);
    for (QWidget* w : {static_cast<QWidget*>(nextButton_), static_cast<QWidget*>(previousButton_),
                       static_cast<QWidget*>(selectAllButton_), static_cast<QWidget*>(batchToggle_)})
        if (w)
            w->setVisible(several);
}

void FilterWindow::ShowHideLeftPane()
{
    const bool was = ReadPaneVisibility(QStringLiteral("LeftPane Visible"));
    ApplyLeftPaneVisibility(!was);
    QSettings().setValue(FilterDialogKey(QStringLiteral("LeftPane Visible")), !was);
}

void FilterWindow::ShowHideRightPane()
{
    const bool was = ReadPaneVisibility(QStringLiteral("RightPane Visible"));
    ApplyRightPaneVisibility(!was);
    QSettings().setValue(FilterDialogKey(QStringLiteral("RightPane Visible")), !was);
}

void FilterWindow::ShowHideBatchWidget()
{
    // Goes by what is on screen instead of the stored choice, because ShowBatchControls shows and
    // hides the strip without storing anything.
    const bool shown = !strip_->isVisible();
    ApplyBatchAreaVisibility(shown);
    QSettings().setValue(FilterDialogKey(QStringLiteral("BatchWidget Visible")), shown);
}

// ---------------------------------------------------------------------------
// Control containers

void FilterWindow::ConnectControl(ParameterControl* control)
{
    // The two connections form a loop: the control reports edits under its key and takes values
    // from the map. copying_ breaks it in OnUIParameterChanged while the map is being sent out.
    connect(control, &ParameterControl::ValueChanged, this, &FilterWindow::OnUIParameterChanged);
    connect(this, &FilterWindow::CurrentParametersChanged, control, &ParameterControl::SetValueWithKey);
    // Each control class declares its own AddUndoStep().
    if (control->metaObject()->indexOfSignal("AddUndoStep()") >= 0)
        connect(control, SIGNAL(AddUndoStep()), this, SLOT(AddStepToUndoStack()));
    // One control can serve several keys. If two controls claim a key, the one connected last is
    // kept.
    for (int key : control->GetKeys())
        controlsByKey_[key] = control;
}

ParameterControl* FilterWindow::AddControlToTab(ParameterControl* control, TabWidget* page)
{
    ConnectControl(control);
    control->setMinimumWidth(ControlMinimumWidth());
    TabWidget::InnerLayout(page)->addWidget(control);
    control->setMinimumWidth(ControlPanelWidth() - 10);
    return control;
}

QGroupBox* FilterWindow::AddGroupBox(const QString& title, TabWidget* page)
{
    auto* box = new QGroupBox(title);
    box->setMinimumWidth(ControlPanelWidth() - 10);
    TabWidget::InnerLayout(page)->addWidget(box);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 8, 8, 8);
    return box;
}

PresetGroupbox* FilterWindow::AddPresetGroup(int presetKey, const QString& title, const QString& toolTip,
                                            const QString& folder, TabWidget* page)
{
    auto* group = new PresetGroupbox(presetKey, kPresetDisclosureKey, this, title, toolTip, folder, true);
    ConnectPresetGroupbox(group, page);
    return group;
}

void FilterWindow::ConnectPresetGroupbox(PresetGroupbox* group, TabWidget* page)
{
    // The film panels' groups cannot be collapsed.
    if (DisclosureLayout* disclosure = group->Disclosure())
        if (disclosure->disclosureButton)
            disclosure->disclosureButton->hide();
    group->setMinimumWidth(ControlPanelWidth() - 1);
    group->setMaximumWidth(ControlPanelWidth() - 1);
    connect(this, &FilterWindow::CurrentParametersChanged, group, &PresetGroupbox::SetValueWithKey);
    connect(group, &PresetGroupbox::ValueChanged, this, &FilterWindow::OnUIParameterChanged);
    // The window's own slot was connected in the constructor and Qt calls slots in the order of
    // connection, so OnNewSettingLoaded has sent the new values to the controls before
    // VerifyPreset runs.
    if (auto* general = dynamic_cast<GeneralFilter*>(Facade()))
        connect(general, &GeneralFilter::newSettingLoaded, group, &PresetGroupbox::VerifyPreset);
    connect(group, &PresetGroupbox::AddUndoStep, this, &FilterWindow::AddStepToUndoStack);
    TabWidget::InnerLayout(page)->addWidget(group);
}

ParameterControl* FilterWindow::AddControlToPreset(ParameterControl* control, PresetGroupbox* group)
{
    control->setMinimumWidth(ControlMinimumWidth());
    ConnectControl(control);
    group->AddParameterControl(control, true, true);
    return control;
}

ParameterControl* FilterWindow::AddControlToGroup(ParameterControl* control, QGroupBox* box, PresetGroupbox* group)
{
    control->setMinimumWidth(ControlMinimumWidth());
    ConnectControl(control);
    box->layout()->addWidget(control);
    group->AddParameterControl(control, false, false);
    return control;
}

int FilterWindow::WidestLabelWidth(const QWidget* widget, const QStringList& labels)
{
    // The widths are measured in the widget's own font: 40, 62 and 55 pixels give 62, and an empty
    // list gives 0.
    const QFontMetrics metrics(widget->font());
    int widest = 0;
    for (const QString& label : labels)
        widest = std::max(widest, metrics.horizontalAdvance(label));
    return widest;
}

bool FilterWindow::SetControlValue(int key, const QVariant& value)
{
    ParameterControl* control = ControlForKey(key);
    if (!control)
        return false;
    // Acts like an edit by the user. The control is set first, its ValueChanged then takes the
    // value through OnUIParameterChanged into the map, and the undo step comes last, when the map
    // already holds the new value. Without a control for the key nothing changes and the result is
    // false.
    control->SetValueWithKey(key, value);
    emit control->ValueChanged(key, value);
    if (control->metaObject()->indexOfSignal("AddUndoStep()") >= 0)
        QMetaObject::invokeMethod(control, "AddUndoStep", Qt::DirectConnection);
    return true;
}

// ---------------------------------------------------------------------------
// Parameter flow

void FilterWindow::OnUIParameterChanged(int key, QVariant val)
{
    // Runs for edits and for the echoes of CopyCurrentParametersToControls. Echoes skip the write
    // to the map, yet still update dependent controls and the preview.
    IHostAdapter* host = Host();
    ParameterMap& current = CurrentParameters();
    // The first edit after a load marks the setting as modified; a missing SEmo reads as false.
    // Later edits find it true and skip this part, so the title is not rebuilt for each step of a
    // slider.
    if (!current.value(Key::SEmo).toBool()) {
        if (!copying_) {
            current[Key::SEmo] = true;
            // No library setting is shown as the one in use any more.
            for (SettingsTreeWidget* tree : {factoryTree_, userTree_})
                if (tree)
                    tree->setCurrentItem(nullptr);
        }
        UpdateWindowTitle();
    }
    if (!copying_) {
        // While copying, val came out of this very map, so writing it back would gain nothing and
        // could replace a value with one the control has rounded or clamped.
        current[key] = val;
        if (host)
            host->SetParameters(host->GetCurrentImageID(), current);
    }
    UpdateControlDependencies(key, val);
    if (IsRenderingParameter(key))
        Rearm();
    CopyToSelectedImages(current);
}

void FilterWindow::OnNewSettingLoaded()
{
    CopyCurrentParametersToControls();
    Rearm();
    // Cleared before the title is built and the map is copied to the selected images, so neither
    // carries the modified mark.
    CurrentParameters()[Key::SEmo] = false;
    UpdateWindowTitle();
    CopyToSelectedImages(CurrentParameters());
}

void FilterWindow::CopyCurrentParametersToControls()
{
    // Set for the whole loop, so what the controls report on receiving their values is not taken
    // for an edit and does not set SEmo.
    copying_ = true;
    // A copy: the controls' nested reports must not see the map change under them.
    const ParameterMap current = CurrentParameters();
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        emit CurrentParametersChanged(it.key(), it.value());
        UpdateControlDependencies(it.key(), it.value());
    }
    copying_ = false;
}

void FilterWindow::UpdatePreview()
{
    if (previewView_)
        previewView_->viewport()->update();
    if (previewScene_)
        previewScene_->update();
}

void FilterWindow::Rearm()
{
    // lastRestart_ stays as it is, so the delays are not counted anew. If the last restart was 800
    // ms ago, both steps start at the next tick; if it was 200 ms ago, the first starts at the
    // next tick and the second about 300 ms later.
    step1Done_ = false;
    step2Done_ = false;
    previewIdle_ = false;
    // A running timer is left alone: starting it again would put off its timeout, and changes
    // coming faster than every 10 ms would hold back the steps.
    if (!redrawTimer_.isActive())
        redrawTimer_.start(10);
}

void FilterWindow::RestartSteps()
{
    // A restart less than 10 ms after the last one finds no step begun since, so a burst at 0, 4
    // and 8 ms sends one abort, for the first. The very first restart sends it too, because
    // SinceLastRestart is then huge.
    if (SinceLastRestart() > kFirstStepDelay)
        emit rerunFilterComingSoon();
    step1Done_ = false;
    step2Done_ = false;
    previewIdle_ = false;
    lastRestart_ = Now();
}

void FilterWindow::TriggerRedraw(RedrawReason reason)
{
    switch (reason) {
    case RedrawTick: {
        // After a restart at 1000 ms, the first tick from 1010 ms on starts step 1 and the first
        // from 1500 ms on starts step 2. If ticks come late, one tick can start both, in this
        // order.
        const qint64 elapsed = SinceLastRestart();
        if (!step1Done_ && elapsed >= kFirstStepDelay) {
            emit FilterStep1();
            step1Done_ = true;
        }
        if (!step2Done_ && elapsed >= kSecondStepDelay) {
            emit FilterStep2();
            step2Done_ = true;
        }
        // At most one call a tick, and none while the preview still has work, so thumbnails do not
        // compete with it.
        if (previewIdle_)
            RefreshNextThumbnail();
        break;
    }
    case RedrawRestart: RestartSteps(); break;
    case RedrawStart: Rearm(); break;
    default: break;
    }
}

void FilterWindow::ForceReloadOfImages()
{
    RestartSteps();
    if (previewView_)
        previewView_->ResetScene();
    if (navigator_)
        navigator_->NewImage();
}

// ---------------------------------------------------------------------------
// Images and the batch

void FilterWindow::ApplyToFacade(const ParameterMap& map)
{
    KLResult result;
    if (auto* general = dynamic_cast<GeneralFilter*>(Facade()))
        general->ApplyParameters(result, map);
}

void FilterWindow::CopyParameterMap(const ParameterMap& source, ParameterMap& destination, int fileIndex)
{
    (void)fileIndex;
    // The whole map is replaced, not just the key that was edited: after one slider move, each
    // selected image holds all the values of the current one.
    destination = source;
}

void FilterWindow::CopyCurrentParameters(ParameterMap& out)
{
    out = CurrentParameters();
}

void FilterWindow::CopyToSelectedImages(const ParameterMap& map)
{
    IHostAdapter* host = Host();
    if (!strip_ || !host)
        return;
    std::vector<int> selected;
    strip_->GetSelectedIndexes(selected);
    // The current image is stored first, selected or not. If it is also selected, the loop then
    // stores map for it, so a map that differs from the current parameters wins.
    host->SetParameters(host->GetCurrentImageID(), CurrentParameters());
    for (int index : selected) {
        ParameterMap stored = host->GetParameters(index);
        CopyParameterMap(map, stored, index);
        host->SetParameters(index, stored);
    }
}

void FilterWindow::ApplyParametersToSelection(const ParameterMap& map)
{
    IHostAdapter* host = Host();
    CopyToSelectedImages(map);
    if (!host)
        return;
    // Read back from the host rather than taken from map: a current image that is not selected
    // keeps its own parameters, and the controls then show those.
    ApplyToFacade(host->GetParameters(host->GetCurrentImageID()));
    CopyCurrentParametersToControls();
}

void FilterWindow::updateImagesFromHost()
{
    IHostAdapter* host = Host();
    if (!host)
        return;
    // The images already there are added by a direct call, before FilesAdded is connected. The
    // unique connection keeps a second call of this method from doubling it, which would add each
    // later file twice.
    filesAdded(host->GetImageIDs());
    if (navigator_)
        navigator_->NewImage();
    connect(host, &IHostAdapter::FilesAdded, this, &FilterWindow::filesAdded, Qt::UniqueConnection);
    if (strip_)
        connect(host, &IHostAdapter::FilesRemoved, strip_, &MultipleThumbnailsWidget::filesRemoved, Qt::UniqueConnection);
}

void FilterWindow::filesAdded(QList<int> ids)
{
    IHostAdapter* host = Host();
    if (!strip_ || !host)
        return;
    // Until its thumbnail is rendered an item shows the placeholder, as large as the item.
    const int side = std::max(1, strip_->MaxItemSize());
    QImage picture = PlaceholderPicture()
                         .scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                         .convertToFormat(QImage::Format_RGBA8888);
    // If the icon could not be loaded, a clear square stands in. The fill is needed because a new
    // QImage has undefined contents.
    if (picture.isNull()) {
        picture = QImage(side, side, QImage::Format_RGBA8888);
        picture.fill(Qt::transparent);
    }
    // bits() first gives picture its own copy if it still shares data with the static placeholder.
    // The row length comes from the QImage, and picture must outlive the uses of pixels.
    const KLImageBuffer pixels(picture.bits(), int32_t(picture.bytesPerLine()), KLRect(0, 0, side, side), 1, 4);
    const Image<unsigned char> placeholder(PixelLayout(0, 3, true), pixels);
    // The count before adding is the row of the first new item: with 3 items present, the new ones
    // start at row 3.
    const int firstRow = strip_->count();
    for (int id : ids) {
        // What was kept under this ID before is dropped, so a reused ID does not begin with
        // another file's state or thumbnail.
        SetImageState(id, ImageStateRecord());
        if (Thumbnails())
            Thumbnails()->Forget(id);
        // A map without filter parameters (a fresh file's holds only the language
        // entries) takes the current parameters, so the batch renders it as edited.
        if (!HoldsFilterParameters(host->GetParameters(id))) {
            ParameterMap map = MakeDefaultParameterMap();
            CopyCurrentParameters(map);
            host->SetParameters(id, map);
        }
        const QString name = host->GetImageName(id);
        strip_->AddImage(id, placeholder, name, name);
    }
    const qint64 now = Now();
    // Files can come in several deliveries, and the guard keeps later ones from taking the preview
    // away again. With deliveries at 0, 1000 and 4000 ms, the first and the third switch; the
    // second comes 1000 ms after a switch and does not. The time counts from the last automatic
    // switch, and exactly 3000 ms is still too soon.
    if (!ids.isEmpty() && (lastAutomaticSwitch_ < 0 || now - lastAutomaticSwitch_ > kAutomaticSwitchGuard)) {
        lastAutomaticSwitch_ = now;
        UpdateForNewImageLoaded(0, ids.first());
        strip_->ScrollToCurrent(firstRow, QItemSelectionModel::ClearAndSelect, false, false, false);
    }
    ShowBatchControls(host->HasMultipleImages());
    // With all images selected, the next edit is copied to the whole batch.
    strip_->SetAllSelected(true);
    if (host->IsStandalone())
        UpdateOkButton();
}

void FilterWindow::UpdateForNewImageLoaded(int oldFileIndex, int newFileIndex)
{
    UpdateForNewImageSelected(oldFileIndex, newFileIndex);
}

bool FilterWindow::UpdateForNewImageSelected(int oldFileIndex, int newFileIndex)
{
    if (newFileIndex == -1)
        return false;
    if (strip_) {
        if (nextButton_)
            nextButton_->setEnabled(strip_->currentRow() < strip_->count() - 1);
        if (previousButton_)
            previousButton_->setEnabled(strip_->currentRow() > 0);
    }
    IHostAdapter* host = Host();
    if (!host)
        return false;
    // The buttons are already updated by now; the rest would only reset the views and render the
    // same image again.
    if (newFileIndex == host->GetCurrentImageID())
        return true;
    bool result = true;
    if (host->GetImageIDs().contains(newFileIndex)) {
        // Rendering stops before the host changes images, because a running step could still read
        // the old one.
        StopPreviewRendering();
        // If the host refuses, the old image is made current again and the result is false. The
        // facade and the controls have not been touched by then and still belong to the old image.
        if (!host->SetCurrentImage(newFileIndex, true)) {
            host->SetCurrentImage(oldFileIndex, true);
            result = false;
        } else {
            // Edits are stored with the host as they are made, so the old image needs no saving
            // here. The new image's map goes to the facade first, since the controls are filled
            // from there.
            ApplyToFacade(host->GetParameters(host->GetCurrentImageID()));
            CopyCurrentParametersToControls();
            UpdateWindowTitle();
        }
        // The stages were built for the image and parameters before, so both pipelines are emptied
        // before they are built from the current map. This happens after a refused switch too.
        if (IGeneralFilter* facade = Facade()) {
            if (std::shared_ptr<Filter> filter = facade->GetFilter()) {
                filter->GetRenderPipeline8()->ResetStages();
                filter->GetRenderPipeline16()->ResetStages();
                filter->GetRenderPipeline8()->BuildStages(CurrentParameters());
                filter->GetRenderPipeline16()->BuildStages(CurrentParameters());
            }
        }
    }
    if (previewView_)
        previewView_->ResetScene();
    if (navigator_)
        navigator_->NewImage();
    // The lists show the setting of the image now current, not of the one before.
    UpdateSelectedSettingInTree();
    // The delays count from this moment. Stepping on every 200 ms starts step 1 for each image,
    // but step 2 only for the one where the user stays 500 ms.
    RestartSteps();
    return result;
}

void FilterWindow::MoveNext()
{
    if (strip_)
        strip_->GotoNextImage();
}

void FilterWindow::MovePrevious()
{
    if (strip_)
        strip_->GotoPreviousImage();
}

void FilterWindow::SelectAllNone()
{
    if (!strip_)
        return;
    // One image selected: all of them; otherwise only the current one. Pressed again
    // and again it goes between all and one.
    if (strip_->SelectedIndexes().size() == 1)
        strip_->SetAllSelected(true);
    else
        strip_->SelectOnlyCurrent();
}

// ---------------------------------------------------------------------------
// Title, OK, Cancel and closing

void FilterWindow::UpdateWindowTitle()
{
    QString title = QStringLiteral("%1 %2").arg(QCoreApplication::organizationName(),
                                                 QCoreApplication::applicationName());
    const ParameterMap& current = CurrentParameters();
    const QString category = current.value(Key::SEca).toString();
    const QString name = current.value(Key::SEna).toString();
    if (!category.isEmpty())
        title += QStringLiteral(" | ") + category;
    if (!name.isEmpty())
        title += QStringLiteral(" | ") + name;
    if (current.value(Key::SEmo).toBool())
        title += tr(" (modified)");
    setWindowTitle(title);
}

void FilterWindow::OnOk()
{
    emit rerunFilterComingSoon();
    // BeforeAccept may still change the current parameters, so they are stored with the host after
    // it.
    BeforeAccept();
    if (IHostAdapter* host = Host())
        host->SetParameters(host->GetCurrentImageID(), CurrentParameters());
    // closeEvent reads it, so it has to be set before close().
    cancelled = 0;
    close();
}

void FilterWindow::OnCancel()
{
    emit rerunFilterComingSoon();
    reject();
}

void FilterWindow::reject()
{
    // Unlike OnOk, nothing is stored with the host here. Edits have already been stored as they
    // were made, so cancelled is what tells the two endings apart.
    cancelled = 1;
    close();
}

void FilterWindow::closeEvent(QCloseEvent* event)
{
    emit rerunFilterComingSoon();
    // While a thumbnail is being rendered the close is refused and tried again after 5 ms, which
    // leaves the event loop free for the work to end. ClearRenderQueue is reached only when the
    // strip is not rendering, because || stops at the first true. The value of cancelled lasts
    // through the retries.
    if ((Thumbnails() && Thumbnails()->IsRendering()) || ThumbnailWidget::ClearRenderQueue()) {
        lowPriorityAbort_.abort = true;
        redrawTimer_.stop();
        event->ignore();
        QTimer::singleShot(5, this, &QWidget::close);
        return;
    }
    // Nothing may still read the image once the window has gone, and nothing new
    // starts.
    redrawTimer_.stop();
    lowPriorityAbort_.abort = true;
    StopPreviewRendering();
    // True after OK, false after Cancel. Reached on the pass that really closes, so the retries
    // above save and announce nothing.
    SaveWindowState(cancelled == 0);
    emit mainWindowClosed();
    event->accept();
}

bool FilterWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Called for all events, before the returns below, because the guard has to know of dialogs
    // closing in other windows.
    keyGuard_.Observe(watched, event);
    // While a text field of this window has the focus, Return, Enter and Escape are
    // its own: it commits or reverts what was typed and keeps the focus. The window's
    // OK and Cancel keys act only when no text field has the focus.
    // A push button with the focus (Cancel reached with Tab, say) takes Return and
    // Enter as a click of its own: Return on Cancel never runs OK or "Finish Batch".
    // A key that answered a dialog, box or menu (pressed again as it closed, or held
    // and repeating) does nothing here at all.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* target = qobject_cast<QWidget*>(watched);
        // isAncestorOf is false for a widget in another window, so a dialog's keys pass through
        // even if this window is its parent. A watched object that is no widget passes too.
        if (!target || !isAncestorOf(target) || !DialogKeyGuard::IsConfirmOrCancelKey(key->key()))
            return QMainWindow::eventFilter(watched, event);
        if (KeyMap::IsTextField(target) || qobject_cast<QAbstractSpinBox*>(target)) {
            // Qt asks with ShortcutOverride before it tries shortcuts. Accepting it makes the key
            // arrive as an ordinary KeyPress, which the next return leaves to the field.
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            return QMainWindow::eventFilter(watched, event);
        }
        // Both events are taken: accepting the override keeps the shortcut from firing, and
        // swallowing the KeyPress that follows keeps the widget from acting on it.
        if (!keyGuard_.Accepts(*key)) {
            event->accept();
            return true;
        }
        auto* button = qobject_cast<QPushButton*>(target);
        // The click waits for the KeyPress; on the override as well it would run twice. Escape and
        // disabled buttons are left out, so Escape still reaches the Cancel shortcut.
        if (button && key->key() != Qt::Key_Escape && button->isEnabled()) {
            if (event->type() == QEvent::KeyPress)
                button->click();
            event->accept();
            return true;
        }
    }
    // A confirm or cancel key that got this far is left to the QShortcut objects, which call OnOk
    // or OnCancel.
    return QMainWindow::eventFilter(watched, event);
}
