#pragma once
// The editor's main window, for the plug-in host and the stand-alone host alike: the
// preview, the control panels, the settings pane, the image strip and the OK and
// Cancel bar. It reaches the host only through IHostAdapter and the parameters only
// through the filter facade.
//
// Parameter flow: a control's ValueChanged lands in OnUIParameterChanged, which
// stores the value in the facade's current map (not while the window itself copies
// values into the controls), marks the setting modified ('SEmo'), hands the map to
// the host for the current image and for every selected strip image, runs the
// dependency rules and re-arms the preview. A loaded setting flows the other way
// through CopyCurrentParametersToControls.
//
// Redraw: a 10 ms timer runs the preview's first step 10 ms and its second step
// 500 ms after the last restart of the step clock; once the preview reports that it
// is done, each tick may refresh one strip thumbnail.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>

#include "controls/ControlWindow.h"
#include "window/DialogKeyGuard.h"
#include "preview/PreviewView.h"
#include "filter/ParameterMap.h"
#include "render/ProgressAbortDelegate.h"

class QBoxLayout;
class QGraphicsScene;
class QGraphicsView;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSplitter;
class QToolBar;
class QToolButton;
class CustomButton;
class NotifierButton;
class ButtonTabWidget;
class ControlLayoutWidget;
class Filter;
class IHostAdapter;
class MultipleThumbnailsWidget;
class Preview;
class QComboBox;
class ThumbnailWidget;
class ParameterControl;
class KeyMap;
class PresetGroupbox;
class SettingsPane;
class StripThumbnails;
class UndoHistory;
class WorkflowGlue;
class TabWidget;
class RadioGroupControl;
class SettingsTreeWidget;

// The abort flag handed to strip-thumbnail renders; set on the GUI thread, read by
// the render's tasks.
class LowPriorityAbort : public ProgressAbortDelegate
{
public:
    ~LowPriorityAbort() override = default;
    bool TestAbort() override { return abort.load(); }
    void SetProgress(double) override {}
    void SetBatchProgress(double) override {}
    std::atomic<bool> abort{false};
};

// What the window keeps per strip image for its thumbnail.
struct ImageStateRecord
{
    double scale = 0.0;
    std::shared_ptr<QImage> scaledSource;
};

// The strip of the host's images under the work area.
using ImageStrip = MultipleThumbnailsWidget;

class FilterWindow : public QMainWindow, public IControlWindow
{
    Q_OBJECT

public:
    explicit FilterWindow(QWidget* parent = nullptr);
    ~FilterWindow() override;

    // Builds the widgets, restores the state, sets the title and fetches the host's
    // images on the next turn of the event loop.
    virtual void InitializeUI();

    // 1 after construction and after a rejecting close, 0 after OK.
    int cancelled = 1;

    // Milliseconds of a monotonic clock; tests put in their own.
    std::function<qint64()> clock;

    // Widgets of the build, for the window's own classes and the tools that drive it.
    ControlLayoutWidget* ControlArea() const { return controlArea_; }
    QPushButton* OkButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QWidget* OkCancelBar() const { return okCancelBar_; }
    ImageStrip* Strip() const { return strip_; }
    QToolButton* RightToggle() const { return rightToggle_; }
    QTimer& RedrawTimer() { return redrawTimer_; }
    bool Step1Done() const { return step1Done_; }
    bool Step2Done() const { return step2Done_; }
    bool PreviewIdle() const { return previewIdle_; }
    // The control registered last for a key, or null; and every key with a control.
    ParameterControl* ControlForKey(int key) const { return controlsByKey_.value(key, nullptr); }
    QList<int> ControlKeys() const { return controlsByKey_.keys(); }
    // Reports a finished gesture of the control of key as the user would make it:
    // the control shows the value, then ValueChanged and AddUndoStep. False when no
    // control shows the key.
    bool SetControlValue(int key, const QVariant& value);

    // Building blocks of the panels.
    ParameterControl* AddControlToTab(ParameterControl* control, TabWidget* page);
    QGroupBox* AddGroupBox(const QString& title, TabWidget* page);
    void ConnectControl(ParameterControl* control);
    // A preset group of the panels, bound to the window and appended to the page.
    PresetGroupbox* AddPresetGroup(int presetKey, const QString& title, const QString& toolTip, const QString& folder,
                                   TabWidget* page);
    void ConnectPresetGroupbox(PresetGroupbox* group, TabWidget* page);
    ParameterControl* AddControlToPreset(ParameterControl* control, PresetGroupbox* group);
    // A control placed in a box of its own that still belongs to the preset group.
    ParameterControl* AddControlToGroup(ParameterControl* control, QGroupBox* box, PresetGroupbox* group);
    static int WidestLabelWidth(const QWidget* widget, const QStringList& labels);

    // Switches to the strip's image of fileIndex and adds it to the selection (the
    // other images stay selected as they were).
    void MakeImageCurrent(int fileIndex);

    // Per-image state.
    virtual void SetImageState(int fileIndex, const ImageStateRecord& record) { imageStates_[fileIndex] = record; }
    virtual ImageStateRecord FindImageState(int fileIndex) const { return imageStates_.value(fileIndex); }
    virtual void CopyParameterMap(const ParameterMap& source, ParameterMap& destination, int fileIndex);
    virtual void CopyCurrentParameters(ParameterMap& out);
    virtual void ApplyParametersToSelection(const ParameterMap& map);
    void CopyToSelectedImages(const ParameterMap& map);

    virtual bool IsRenderingParameter(int key) const
    {
        (void)key;
        return true;
    }
    virtual void UpdateControlDependencies(int key, const QVariant& value)
    {
        (void)key;
        (void)value;
    }
    virtual bool ShowsUploadButton() const { return true; }
    // The settings lists' film-type filter; none in a plain window.
    virtual RadioGroupControl* CreateSettingsTypeControl() { return nullptr; }
    SettingsTreeWidget* FactoryTree() const { return factoryTree_; }
    SettingsTreeWidget* UserTree() const { return userTree_; }
    virtual int SettingsPaneWidth() const { return 255; }
    virtual int ControlLabelGap() const { return 30; }
    virtual int ControlPanelWidth() const { return 300; }
    virtual int ControlMinimumWidth() const { return ControlPanelWidth() * 8 / 10; }
    virtual int ControlAreaKind() const { return 0; }

    // The window's workflow pieces: the undo history, the settings pane, the keys and
    // the strip thumbnails (null before the layout is built).
    UndoHistory* History() const;
    SettingsPane* Settings() const;
    KeyMap* Keys() const;
    StripThumbnails* Thumbnails() const;
    int ToolMode() const { return toolMode_; }
    // True when the host passed no recorded parameters: the window starts from the
    // setting used last.
    virtual bool ShouldLoadLastSettings();
    // Writes the window state; saveAll after OK ("Last Mode" and "last used" too).
    virtual void SaveWindowState(bool saveAll);

    // IControlWindow
    bool IsUndoInProgress() const override;
    bool IsCopyingParameters() const override { return copying_; }
    void UpdateWindowTitle() override;
    QGraphicsScene* GetPreviewScene() const override;
    QGraphicsView* GetPreviewView() const override;
    Preview* PreviewScene() const { return previewScene_; }
    ThumbnailWidget* Navigator() const { return navigator_; }
    ZoomLineEdit* ZoomField() const { return zoomEdit_; }

signals:
    void CurrentParametersChanged(int key, QVariant val);
    void SaveCurrentSettings();
    void FilterStep1();
    void FilterStep2();
    void rerunFilterComingSoon();
    void InPreviewToolSelected();
    void mainWindowClosed();
    void UndoOccured();
    void RedoOccured();

public slots:
    void OnOk();
    void OnCancel();
    void OnNewSettingLoaded();
    void onSaveCurrentSettings();
    void UpdatePreview();
    void TriggerRedraw(RedrawReason reason);
    void OnUIParameterChanged(int key, QVariant val);
    void UpdateView() { TriggerRedraw(RedrawStart); }
    void PreviewProcessingDone() { previewIdle_ = true; }
    void ForceReloadOfImages();
    void AddStepToUndoStack();
    void Undo();
    void Redo();
    void UpdateSelectedSettingInTree();
    void LoadLastSettings();
    void LoadLastSettings(const QString& nameOfLastUsed);
    void LoadNeutralSettings();
    void ActivateFactorySettingTab();
    void ActivateUserSettingTab();
    void Save();
    void setHandDrag();
    void setZoomTool();
    void setInPreviewTool();
    virtual void ManageinPreviewControlVisibility();
    virtual void reject();
    void filesAdded(QList<int> ids);
    void updateImagesFromHost();
    virtual void CopyCurrentParametersToControls();
    virtual bool UpdateForNewImageSelected(int oldFileIndex, int newFileIndex);
    virtual void UpdateForNewImageLoaded(int oldFileIndex, int newFileIndex);
    void ShowHideBatchWidget();
    void ShowHideLeftPane();
    void ShowHideRightPane();
    void RedrawTimerTimeout() { TriggerRedraw(RedrawTick); }
    void MoveNext();
    void MovePrevious();
    void SelectAllNone();
    void MaximumItemSizeChanged(int size);
    void HandleSplitModeChange();
    void originalPressed();
    void originalReleased();
    virtual void Help();
    virtual void ShowPreferences();
    virtual void OnHelpMenuAbout();
    void RSSStateChanged();
    void OnRSSFeedClicked(bool checked);
    void OnToFlickrClicked(bool checked);
    void runUserSettingsImport();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    virtual void BuildWindowLayout();
    virtual void BuildControlPanels() {}
    virtual void BuildSettingsPane();
    virtual void RestoreWindowState();
    virtual void BeforeAccept() {}
    virtual void RefreshNextThumbnail();
    virtual void AfterLastSettingsLoaded() {}
    virtual void AfterNeutralSettingsLoaded() {}
    virtual bool UserTreeDialogOption() const { return false; }
    // The widgets the keys and the state store work with, once the layout exists.
    void BuildWorkflow();
    // Stops the preview's renders and waits for them to end.
    virtual void StopPreviewRendering();

    QTimer redrawTimer_;

private:
    qint64 Now() const;
    qint64 SinceLastRestart() const;
    void Rearm();
    void RestartSteps();
    void ApplyToFacade(const ParameterMap& map);
    QWidget* BuildOkCancelBar();
    QToolButton* MakeEdgeToggleButton(const QString& toolTip, QSizePolicy policy);
    void ApplyLeftPaneVisibility(bool shown);
    void ApplyRightPaneVisibility(bool shown);
    void ApplyBatchAreaVisibility(bool shown);
    void ShowBatchControls(bool several);
    QToolBar* BuildPreviewToolBar();
    void AddToolBarSeparator(QToolBar* toolbar);
    QToolButton* BuildHelpButton();
    void UpdateOkButton();
    void ScheduleTestClose();
    static bool ReadPaneVisibility(const QString& key);

    QMap<int, ImageStateRecord> imageStates_;
    QMap<int, ParameterControl*> controlsByKey_;
    QElapsedTimer monotonic_;
    // Whether a Return, Enter or Escape is the window's, or belongs to a dialog that
    // has just closed.
    DialogKeyGuard keyGuard_;
    qint64 lastRestart_ = -1; // never restarted: long past
    bool step1Done_ = true;
    bool step2Done_ = true;
    bool previewIdle_ = false;
    bool copying_ = false;
    qint64 lastAutomaticSwitch_ = -1; // never: long past
    LowPriorityAbort lowPriorityAbort_;

    ControlLayoutWidget* controlArea_ = nullptr;
    ButtonTabWidget* settingsTabs_ = nullptr;
    SettingsTreeWidget* factoryTree_ = nullptr;
    SettingsTreeWidget* userTree_ = nullptr;
    QWidget* settingsPane_ = nullptr;
    QWidget* leftPane_ = nullptr;
    QWidget* rightPane_ = nullptr;
    QWidget* previewContainer_ = nullptr;
    Preview* previewScene_ = nullptr;
    PreviewView* previewView_ = nullptr;
    ThumbnailWidget* navigator_ = nullptr;
    QComboBox* zoomBox_ = nullptr;
    ZoomLineEdit* zoomEdit_ = nullptr;
    QComboBox* splitBox_ = nullptr;
    CustomButton* handButton_ = nullptr;
    CustomButton* zoomButton_ = nullptr;
    NotifierButton* newsButton_ = nullptr;
    ImageStrip* strip_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QHBoxLayout* toolbarRow_ = nullptr;
    QWidget* okCancelBar_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QToolButton* nextButton_ = nullptr;
    QToolButton* previousButton_ = nullptr;
    QToolButton* selectAllButton_ = nullptr;
    QToolButton* leftToggle_ = nullptr;
    QToolButton* rightToggle_ = nullptr;
    QToolButton* batchToggle_ = nullptr;
    QIcon leftArrow_, rightArrow_, upArrow_, downArrow_;

    friend class WorkflowGlue;
    struct WorkflowGlueDeleter
    {
        void operator()(WorkflowGlue* glue) const;
    };
    std::unique_ptr<WorkflowGlue, WorkflowGlueDeleter> workflow_;
    int toolMode_ = 0;
};
