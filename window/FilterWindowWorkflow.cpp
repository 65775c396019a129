// The filter window's workflow: the undo history, the settings pane with the start
// setting, the keys, the strip thumbnails and the remembered window state. The
// pieces live in their own classes; this file hands them the window.
#include <QApplication>
#include <QDialog>
#include <QCoreApplication>
#include <QGraphicsItem>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>

#include "controls/ColorControls.h"
#include "controls/ParameterControl.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingWriter.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/KLResult.h"
#include "library/SettingsTreeWidget.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "preview/Preview.h"
#include "preview/PreviewView.h"
#include "effects/VelostraFilter.h"
#include "window/ControlContainers.h"
#include "window/FilterWindow.h"
#include "window/KeyMap.h"
#include "window/SettingsPane.h"
#include "window/StripThumbnails.h"
#include "window/UndoHistory.h"
#include "window/WindowPlatform.h"
#include "window/WindowServices.h"
#include "window/WindowState.h"
#include "window/WindowWidgets.h"
#include "platform/prompt/Prompt.h"

namespace {
// The accessors below ask for the facade on each call instead of keeping a pointer, so their
// callers must cope with null.
IGeneralFilter* Facade()
{
    return GetGeneralFilterInstance();
}
IHostAdapter* Host()
{
    IGeneralFilter* facade = Facade();
    return facade ? facade->GetHostAdapter() : nullptr;
}
// Returns the facade's own map by reference, so a write such as Current()[Key::SEmo] = false
// changes the live parameters at once. Without a facade, callers share one static map, which keeps
// the reference valid but also keeps whatever was written to it.
ParameterMap& Current()
{
    static ParameterMap none;
    IGeneralFilter* facade = Facade();
    return facade ? facade->GetParameters() : none;
}
} // namespace

// Binds the workflow pieces to the window.
class WorkflowGlue : public IUndoTarget, public SettingsPaneHost
{
public:
    // Both members receive *this and call back through the two interfaces, so undo and the pane
    // act on the same window and the same live parameters.
    explicit WorkflowGlue(FilterWindow& window) : window(window), history(*this), pane(*this) {}

    // IUndoTarget
    ParameterMap& UndoCurrentParameters() override { return Current(); }
    bool UndoCopyingParameters() const override { return window.IsCopyingParameters(); }
    // Undo goes through the same facade call as the pane, so a restored entry and a chosen setting
    // take effect by one route.
    void UndoApplySetting(const ParameterMap& entry) override { PaneApplySetting(entry); }
    void UndoUpdateWindowTitle() override { window.UpdateWindowTitle(); }
    // Picks the tree by the user flag and does nothing when that tree does not exist, which is the
    // case before the pane is built.
    void UndoSelectSetting(bool user, const QString& category, const QString& name, bool load, bool clear) override
    {
        if (SettingsTreeWidget* tree = user ? pane.UserTree() : pane.FactoryTree())
            tree->SelectSetting(category, name, load, clear, false);
    }

    // SettingsPaneHost
    ParameterMap& PaneCurrentParameters() override { return Current(); }
    // Leaves the map as it came when there is no facade or no filter, so the caller must not count
    // on defaults being present.
    void PaneFillDefaults(ParameterMap& map) override
    {
        if (IGeneralFilter* facade = Facade())
            if (std::shared_ptr<Filter> filter = facade->GetFilter())
                filter->FillDefaultParameters(map);
    }
    void PaneApplySetting(const ParameterMap& map) override
    {
        KLResult result;
        if (IGeneralFilter* facade = Facade())
            facade->ApplySetting(result, map);
    }
    void PaneCopyParametersToControls() override { window.CopyCurrentParametersToControls(); }
    void PaneRecordUndoStep() override { history.Record(); }
    void PaneUpdateWindowTitle() override { window.UpdateWindowTitle(); }
    // The name depends on the live parameters, so it can change between calls. The translation
    // context is spelled out because this class is not a QObject with its own tr(); it has to
    // match the context in the translation files.
    QString PaneNeutralSettingName() override
    {
        const bool blackAndWhite = Current().value(Key::FiMO).toInt() == Code::v4bw;
        return QCoreApplication::translate("BaseGraphicsApplication", blackAndWhite ? "Neutral (B&W)" : "Neutral");
    }
    void AfterLastSettingsLoaded() override { window.AfterLastSettingsLoaded(); }
    void AfterNeutralSettingsLoaded() override { window.AfterNeutralSettingsLoaded(); }

    // Gathers borrowed pointers for one save or restore; the struct owns none of them. Both
    // directions use this function, so state is read from and written to the same widgets. Without
    // a control area, hasControlArea is false and controlTabs is null.
    WindowState::Parts StateParts() const
    {
        WindowState::Parts parts;
        parts.window = &window;
        parts.filterName = FilterName();
        parts.mainSplit = window.splitter_;
        parts.hasControlArea = window.controlArea_ != nullptr;
        parts.controlTabs = window.controlArea_ ? window.controlArea_->Tabs() : nullptr;
        parts.splitMode = window.splitBox_;
        return parts;
    }

    FilterWindow& window;
    UndoHistory history;
    SettingsPane pane;
    // Null until BuildWorkflow runs, even when the glue itself already exists. The thumbnails stay
    // null after that too if the window has no strip.
    std::unique_ptr<KeyMap> keys;
    std::unique_ptr<StripThumbnails> thumbnails;
    std::shared_ptr<Launchers::INewsFeed> feed;
    // True from the moment a thumbnail start is queued until its zero timer fires, which limits
    // the event queue to one pending start.
    bool thumbnailQueued = false;
};

// Returns one mutable object for the whole program, created on first use. The news feed factory is
// read once in BuildWorkflow, so it must be set before then; the launchers read their entries at
// the moment they are used.
WindowServices& GetWindowServices()
{
    static WindowServices services;
    return services;
}

// The glue class is defined only in this source file, so the delete has to be here, where the type
// is complete and its members' destructors run.
void FilterWindow::WorkflowGlueDeleter::operator()(WorkflowGlue* glue) const
{
    delete glue;
}

// Null until BuildSettingsPane or BuildWorkflow has created the glue; the three accessors after it
// follow the same rule.
UndoHistory* FilterWindow::History() const
{
    return workflow_ ? &workflow_->history : nullptr;
}
SettingsPane* FilterWindow::Settings() const
{
    return workflow_ ? &workflow_->pane : nullptr;
}
KeyMap* FilterWindow::Keys() const
{
    return workflow_ ? workflow_->keys.get() : nullptr;
}
StripThumbnails* FilterWindow::Thumbnails() const
{
    return workflow_ ? workflow_->thumbnails.get() : nullptr;
}

bool FilterWindow::IsUndoInProgress() const
{
    return workflow_ && workflow_->history.InProgress();
}

// ---------------------------------------------------------------------------
// Undo and redo

void FilterWindow::AddStepToUndoStack()
{
    if (workflow_)
        workflow_->history.Record();
}

// The signal goes out only when the history reports that it made a step, so listeners hear nothing
// when Undo returns false.
void FilterWindow::Undo()
{
    if (workflow_ && workflow_->history.Undo())
        emit UndoOccured();
}

void FilterWindow::Redo()
{
    if (workflow_ && workflow_->history.Redo())
        emit RedoOccured();
}

// ---------------------------------------------------------------------------
// Settings pane and the start setting

void FilterWindow::BuildSettingsPane()
{
    // BuildWorkflow has the same check, so the two may run in either order and share one glue. It
    // stands before the pane test because undo needs the glue even in a window without a settings
    // pane.
    if (!workflow_)
        workflow_.reset(new WorkflowGlue(*this));
    if (!settingsPane_)
        return;
    SettingsPane::Options options;
    options.filterName = FilterName();
    options.userTreeOption = UserTreeDialogOption();
    // The factories let the pane create the window's own widget classes without knowing them. Two
    // of them capture this window, so they must not be called after it is gone.
    options.createTypeControl = [this] { return CreateSettingsTypeControl(); };
    options.createTabs = [] { return new ButtonTabWidget; };
    options.createSearchField = [] { return new LineEditWithButton; };
    options.createPage = [this](const QString& title) -> QWidget* { return new TabWidget(this, title); };
    // Build has to come first: the tabs and trees fetched below are taken from the finished pane.
    workflow_->pane.Build(settingsPane_, options);
    SettingsPane& pane = workflow_->pane;
    // The cast is unchecked and relies on createTabs above returning a ButtonTabWidget. If that
    // factory changes its type, this line must change with it.
    settingsTabs_ = static_cast<ButtonTabWidget*>(pane.Tabs());
    factoryTree_ = pane.FactoryTree();
    userTree_ = pane.UserTree();
    connect(&pane, &SettingsPane::importRequested, this, &FilterWindow::runUserSettingsImport);
    // Saving runs in a loop of signals: Save emits SaveCurrentSettings, the user tree handles it,
    // and the pane's currentSettingSaved then clears the mark and refreshes the title.
    connect(this, &FilterWindow::SaveCurrentSettings, pane.UserTree(), &SettingsTreeWidget::onSaveCurrentSetting);
    // Only a written setting loses its modified mark.
    connect(&pane, &SettingsPane::currentSettingSaved, this, [this] {
        Current()[Key::SEmo] = false;
        UpdateWindowTitle();
    });
}

void FilterWindow::UpdateSelectedSettingInTree()
{
    if (workflow_)
        workflow_->pane.UpdateSelectedSettingInTree();
}

void FilterWindow::LoadLastSettings()
{
    LoadLastSettings(FilterName());
}

void FilterWindow::LoadLastSettings(const QString& nameOfLastUsed)
{
    if (workflow_)
        workflow_->pane.LoadLastSettings(nameOfLastUsed);
}

void FilterWindow::LoadNeutralSettings()
{
    if (workflow_)
        workflow_->pane.LoadNeutralSettings();
}

void FilterWindow::ActivateFactorySettingTab()
{
    if (workflow_)
        workflow_->pane.ActivateFactorySettingTab();
}

void FilterWindow::ActivateUserSettingTab()
{
    if (workflow_)
        workflow_->pane.ActivateUserSettingTab();
}

// True when the host has no recorded parameters or there is no host at all. RestoreWindowState
// then starts from the last used setting instead of the image's own parameters.
bool FilterWindow::ShouldLoadLastSettings()
{
    IHostAdapter* host = Host();
    return !host || !host->HasRecordedParameters();
}

// Does not clear the modified mark itself, since at this point nothing is known to be written.
void FilterWindow::Save()
{
    // The mark goes when the user list reports the setting written.
    emit SaveCurrentSettings();
}

void FilterWindow::onSaveCurrentSettings()
{
    emit SaveCurrentSettings();
}

// ---------------------------------------------------------------------------
// Tools

void FilterWindow::ManageinPreviewControlVisibility()
{
    if (!previewScene_)
        return;
    for (QGraphicsItem* item : previewScene_->items())
        if (auto* object = dynamic_cast<QObject*>(item); object && object->inherits("InPreviewParameterControl"))
            item->setVisible(toolMode_ == 1);
}

// Each tool setter keeps the same order: buttons, mode, control visibility, cursor, view. Setting
// the buttons here keeps them right when the tool is chosen by key rather than by click.
void FilterWindow::setHandDrag()
{
    if (handButton_)
        handButton_->setChecked(true);
    if (zoomButton_)
        zoomButton_->setChecked(false);
    toolMode_ = 0;
    ManageinPreviewControlVisibility();
    WindowPlatform::UnsetViewportCursor(previewView_);
    if (previewView_)
        previewView_->useHandDrag();
}

void FilterWindow::setZoomTool()
{
    if (handButton_)
        handButton_->setChecked(false);
    if (zoomButton_)
        zoomButton_->setChecked(true);
    toolMode_ = 2;
    ManageinPreviewControlVisibility();
    WindowPlatform::UnsetViewportCursor(previewView_);
    if (previewView_)
        previewView_->useZoomTool();
}

// Leaves the present tool untouched when the filter has no tool of its own. Otherwise both buttons
// are unchecked, since neither the hand nor the zoom is active in this mode.
void FilterWindow::setInPreviewTool()
{
    IGeneralFilter* facade = Facade();
    std::shared_ptr<Filter> filter = facade ? facade->GetFilter() : nullptr;
    if (!filter || !filter->HasInPreviewTool())
        return;
    if (handButton_)
        handButton_->setChecked(false);
    if (zoomButton_)
        zoomButton_->setChecked(false);
    toolMode_ = 1;
    ManageinPreviewControlVisibility();
    WindowPlatform::UnsetViewportCursor(previewView_);
    if (previewView_)
        previewView_->useInPreviewTool();
    emit InPreviewToolSelected();
}

// Looks the image up by file index, because row numbers shift when images are removed. An index
// that is not in the strip changes nothing.
void FilterWindow::MakeImageCurrent(int fileIndex)
{
    if (!strip_)
        return;
    for (int row = 0; row < strip_->count(); ++row) {
        if (strip_->FileIndexOfRow(row) == fileIndex) {
            // It joins the selection; the other images stay selected as they were.
            strip_->ScrollToCurrent(row, QItemSelectionModel::Select, true, false, false);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Building

void FilterWindow::BuildWorkflow()
{
    if (!workflow_)
        workflow_.reset(new WorkflowGlue(*this));

    // These callbacks are how the key map reaches the window. They test the view, scene and strip
    // at call time, so a window built without one of them ignores the matching keys.
    KeyActions actions;
    actions.showOriginal = [this](bool on) {
        if (previewScene_)
            previewScene_->setShowOriginal(on);
    };
    actions.spacePressed = [this] {
        if (previewView_)
            previewView_->spacePressed();
    };
    actions.spaceReleased = [this] {
        if (previewView_)
            previewView_->spaceReleased();
    };
    actions.handTool = [this] { setHandDrag(); };
    actions.zoomTool = [this] { setZoomTool(); };
    actions.inPreviewToolAvailable = [] {
        IGeneralFilter* facade = Facade();
        return facade && facade->GetFilter() && facade->GetFilter()->HasInPreviewTool();
    };
    actions.inPreviewTool = [this] { setInPreviewTool(); };
    // workflow_ needs no test here because it owns the key map that holds this callback.
    actions.nextSetting = [this] {
        if (SettingsTreeWidget* tree = workflow_->pane.FactoryTree())
            tree->movetoNextSetting();
    };
    actions.previousSetting = [this] {
        if (SettingsTreeWidget* tree = workflow_->pane.FactoryTree())
            tree->movetoPreviousSetting();
    };
    actions.selectAll = [this] {
        if (strip_)
            strip_->SetAllSelected(true);
    };
    actions.selectOnlyCurrent = [this] {
        if (strip_)
            strip_->SelectOnlyCurrent();
    };
    // The lambda returns by value, so the key map gets a snapshot that later edits to the live
    // parameters do not alter.
    actions.currentParameters = [] { return Current(); };
    actions.applyToSelection = [this](const ParameterMap& map) { ApplyParametersToSelection(map); };
    workflow_->keys = std::make_unique<KeyMap>(this, previewView_, strip_, std::move(actions));
    // Installed on the application, so keys are seen whichever widget has the focus. Qt drops the
    // filter by itself when the KeyMap is destroyed.
    qApp->installEventFilter(workflow_->keys.get());
    // The view keeps showing the original after a mouse release while Space is held.
    QPointer<KeyMap> keys = workflow_->keys.get();
    // spaceHeld is static and can outlive this window. The QPointer turns null with the key map,
    // and the callback then answers false instead of reading a deleted object.
    PreviewView::spaceHeld = [keys] { return keys && keys->SpaceHeld(); };

    auto* undo = new QShortcut(QKeySequence(tr("Ctrl+Z")), this);
    connect(undo, &QShortcut::activated, this, &FilterWindow::Undo);
    auto* redo = new QShortcut(QKeySequence(tr("Ctrl+Y")), this);
    connect(redo, &QShortcut::activated, this, &FilterWindow::Redo);
    auto* last = new QShortcut(QKeySequence(tr("Ctrl+L")), this);
    // LoadLastSettings has two overloads; qOverload<> selects the one without arguments, which
    // uses this window's filter name.
    connect(last, &QShortcut::activated, this, qOverload<>(&FilterWindow::LoadLastSettings));
    auto* neutral = new QShortcut(QKeySequence(tr("F5")), this);
    connect(neutral, &QShortcut::activated, this, &FilterWindow::LoadNeutralSettings);
    auto* save = new QShortcut(QKeySequence(tr("Ctrl+S")), this);
    connect(save, &QShortcut::activated, this, &FilterWindow::Save);

    const WindowServices& services = GetWindowServices();
    // If the feed calls back while it is still being created, workflow_->feed is not yet set and
    // RSSStateChanged does nothing. The explicit call below then brings the button up to date.
    if (services.createNewsFeed)
        workflow_->feed = services.createNewsFeed(this, [this] { RSSStateChanged(); });
    if (newsButton_) {
        connect(newsButton_, &QToolButton::clicked, this, &FilterWindow::OnRSSFeedClicked);
        RSSStateChanged();
    }

    if (strip_) {
        IGeneralFilter* facade = Facade();
        std::shared_ptr<Filter> filter = facade ? facade->GetFilter() : nullptr;
        // The thumbnails get a filter created from the current filter's id rather than the
        // facade's instance, or null when there is none. They also keep the address of
        // lowPriorityAbort_, which is a member of this window.
        workflow_->thumbnails = std::make_unique<StripThumbnails>(
            Host(), ThumbnailStrip::For(strip_), filter ? CreateFilter(filter->GetFilterId()) : nullptr,
            &lowPriorityAbort_);
        // Thumbnails wait while the preview has work (and while a colour dialog is open).
        workflow_->thumbnails->paused = [this] { return ColorDialogOpen || !previewIdle_; };
    }
}

// ---------------------------------------------------------------------------
// Strip thumbnails

void FilterWindow::RefreshNextThumbnail()
{
    // A window not shown (or closing) starts none.
    if (!workflow_ || !workflow_->thumbnails || !isVisible() || workflow_->thumbnailQueued)
        return;
    // Started apart from the redraw tick: while a file is read the GUI thread waits in
    // a nested event loop, and the tick's timer does not fire again inside its own
    // handler, so the preview's steps after an edit would wait for the read.
    workflow_->thumbnailQueued = true;
    // With this window as context, Qt drops the call if the window is destroyed first. Visibility
    // and idleness are tested again because they may have changed since queuing. The flag is
    // cleared before the work starts, so a request made during a file read can queue the next
    // thumbnail.
    QTimer::singleShot(0, this, [this] {
        workflow_->thumbnailQueued = false;
        if (workflow_->thumbnails && isVisible() && previewIdle_)
            workflow_->thumbnails->RefreshNextThumbnail();
    });
}

// ---------------------------------------------------------------------------
// Window state

void FilterWindow::SaveWindowState(bool saveAll)
{
    if (!workflow_)
        return;
    QString lastUsed;
    if (saveAll)
        SettingWriter::WriteToString(lastUsed, Current(), FilterName());
    WindowState::Save(workflow_->StateParts(), saveAll, lastUsed);
}

// Layout comes first, then one of two starts: the last used setting, or the parameters the host
// recorded for the current image.
void FilterWindow::RestoreWindowState()
{
    if (!workflow_)
        return;
    const WindowState::Parts parts = workflow_->StateParts();
    WindowState::RestoreGeometryIfScreensMatch(parts);
    // The split handler runs only when the restore returns true, so the preview is not rearranged
    // without need.
    if (WindowState::RestoreTabAndSplitMode(parts))
        HandleSplitModeChange();
    if (ShouldLoadLastSettings()) {
        LoadLastSettings(parts.filterName);
        return;
    }
    IHostAdapter* host = Host();
    // The host's parameters must reach the facade first, because everything below reads them back
    // through Current().
    if (host)
        ApplyToFacade(host->GetParameters(host->GetCurrentImageID()));
    ParameterMap& current = Current();
    // The mark is read before the controls are filled and written back afterwards, so the title,
    // the undo step and the tree see the recorded value whatever those steps do to it. A missing
    // or non-boolean value counts as unmodified.
    const QVariant mark = current.value(Key::SEmo);
    const bool modified = mark.typeId() == QMetaType::Bool && mark.toBool();
    CopyCurrentParametersToControls();
    TriggerRedraw(RedrawStart);
    Current()[Key::SEmo] = modified;
    UpdateWindowTitle();
    // Recorded after the mark is back in place, so the first undo entry carries the right state.
    AddStepToUndoStack();
    const ParameterMap& now = Current();
    const QVariant user = now.value(Key::SEus);
    const bool isUser = user.typeId() == QMetaType::Bool && user.toBool();
    const QVariant category = now.value(Key::SEca), name = now.value(Key::SEna);
    SettingsTreeWidget* tree = isUser ? workflow_->pane.UserTree() : workflow_->pane.FactoryTree();
    if (tree) {
        // An unmodified setting is selected with load true and clear false. A modified one gets
        // load false and clear true, because loading it would replace the recorded edits with the
        // stored setting.
        tree->SelectSetting(category.typeId() == QMetaType::QString ? category.toString() : QString(),
                            name.typeId() == QMetaType::QString ? name.toString() : QString(), !modified, modified,
                            false);
        tree->setFocus();
    }
}

// ---------------------------------------------------------------------------
// Launchers

void FilterWindow::RSSStateChanged()
{
    if (workflow_ && workflow_->feed && newsButton_)
        Launchers::RefreshNewsButton(newsButton_, *workflow_->feed);
}

void FilterWindow::OnRSSFeedClicked(bool checked)
{
    (void)checked;
    if (!workflow_ || !workflow_->feed)
        return;
    const WindowServices& services = GetWindowServices();
    Launchers::OpenNewsPage(this, services.productName, *workflow_->feed, services.newsPageUrl, newsButton_);
}

void FilterWindow::Help()
{
    const WindowServices& services = GetWindowServices();
    if (!services.helpUrl.isEmpty())
        Launchers::OpenHelp(this, services.productName, services.helpUrl);
}

void FilterWindow::OnToFlickrClicked(bool checked)
{
    (void)checked;
    const WindowServices& services = GetWindowServices();
    IHostAdapter* host = Host();
    if (!services.runUpload || !host)
        return;
    // Without a strip an empty selection is passed, and UploadImageIds decides what that means.
    const QList<int> ids = Launchers::UploadImageIds(*host, strip_ ? strip_->SelectedIndexes() : QList<int>());
    // The host's images as they stand now, with the edits of the current one.
    host->SetParameters(host->GetCurrentImageID(), Current());
    // No window is active while another application has the focus; this window is then the parent.
    QWidget* parent = QApplication::activeWindow();
    services.runUpload(parent ? parent : this, ids);
}

void FilterWindow::OnHelpMenuAbout()
{
    const WindowServices& services = GetWindowServices();
    if (!services.createAboutBox)
        return;
    // The unique_ptr deletes the dialog on return rather than leaving it to live as long as its
    // parent window.
    std::unique_ptr<QDialog> about(services.createAboutBox(this));
    if (about)
        Prompt().RunDialog(*about);
}

void FilterWindow::ShowPreferences()
{
    const WindowServices& services = GetWindowServices();
    if (!services.createPreferences)
        return;
    std::unique_ptr<QDialog> dialog(services.createPreferences(this));
    if (!dialog)
        return;
    if (SettingsTreeWidget* user = Settings() ? Settings()->UserTree() : nullptr)
        connect(dialog.get(), SIGNAL(newUserSettingsAdded()), user, SLOT(PopulateList()));
    Prompt().RunDialog(*dialog);
    // Runs whatever the dialog returned, so the preview is rebuilt after a cancel too.
    if (previewScene_)
        previewScene_->ResetForImage();
    TriggerRedraw(RedrawStart);
}

void FilterWindow::runUserSettingsImport()
{
    const WindowServices& services = GetWindowServices();
    if (!services.createPreferences)
        return;
    std::unique_ptr<QDialog> dialog(services.createPreferences(nullptr));
    if (!dialog)
        return;
    if (SettingsTreeWidget* user = Settings() ? Settings()->UserTree() : nullptr)
        connect(dialog.get(), SIGNAL(newUserSettingsAdded()), user, SLOT(PopulateList()));
    // The dialog is never shown; only its doUpdate slot is run. The direct connection makes that
    // happen before this function returns and deletes the dialog, and the user tree can refill
    // during the call.
    QMetaObject::invokeMethod(dialog.get(), "doUpdate", Qt::DirectConnection);
}
