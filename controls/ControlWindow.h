#pragma once
// What the controls ask of the filter window, and a stand-in window for tests, the
// developer tool and the preset group boxes' tests.
//
// The filter window implements IControlWindow; controls that need it (vignette
// centre, layer composition, preset groups) take a pointer at construction. The
// controls library never links the window itself.
#include <QObject>
#include <QSize>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "filter/ParameterMap.h"

class QGraphicsScene;
class QGraphicsView;
class ParameterControl;
class PresetGroupbox;

class IControlWindow
{
public:
    virtual ~IControlWindow() = default;

    // True while Undo or Redo reloads the parameters of an undo step.
    virtual bool IsUndoInProgress() const = 0;
    // True while the window copies the current parameters into the controls.
    virtual bool IsCopyingParameters() const = 0;
    // True while a preset group shows a preset on trial (its menu's hover preview).
    virtual bool IsPresetPreviewInProgress() const { return false; }
    // A preset group tells the window while it pushes a preset on trial.
    virtual void SetPresetPreviewInProgress(bool) {}
    // Rewrites the title from the current setting (" (modified)" when 'SEmo' is set).
    virtual void UpdateWindowTitle() = 0;
    // The preview scene (scene rectangle (0, 0, image width, image height)) and its
    // first view; null while the window has no preview.
    virtual QGraphicsScene* GetPreviewScene() const = 0;
    virtual QGraphicsView* GetPreviewView() const = 0;
};

// The window's side of the control protocol without the window:
//  - ConnectControl binds a control (ValueChanged -> OnUIParameterChanged, the
//    broadcast -> SetValueWithKey, AddUndoStep -> AddStepToUndoStack, by name) and
//    maps its keys to it, the last control of a key winning;
//  - CopyCurrentParametersToControls pushes every key of the current parameters in
//    ascending order with the copying flag set;
//  - OnUIParameterChanged stores a report (not while copying) and marks 'SEmo';
//  - AddStepToUndoStack keeps a copy of the parameters unless copying or equal to
//    the newest step.
// The current parameters are the filter facade's when one exists, else the
// stand-in's own map. The preview is a scene of the image size with one view.
class StandInControlWindow : public QObject, public IControlWindow
{
    Q_OBJECT

public:
    explicit StandInControlWindow(QSize imageSize = QSize(300, 200), QObject* parent = nullptr);
    ~StandInControlWindow() override;

    void ConnectControl(ParameterControl* control);
    // Binds a preset group as the window does: the broadcast -> SetValueWithKey,
    // ValueChanged -> OnUIParameterChanged, AddUndoStep -> AddStepToUndoStack, and the
    // facade's newSettingLoaded -> VerifyPreset (when a facade exists). The group's
    // controls are bound with ConnectControl and added to the group by the caller.
    void ConnectPresetGroupbox(PresetGroupbox* group);
    void CopyCurrentParametersToControls();
    ParameterMap& Parameters();
    // The control registered last for the key, or null.
    ParameterControl* ControlForKey(int key) const;

    // Called after every broadcast pair and every report, as the window's
    // dependency hook is.
    std::function<void(int, const QVariant&)> dependencyHook;

    std::vector<ParameterMap> undoSteps;
    int titleUpdates = 0;
    int storedReports = 0;
    bool undoInProgress = false;
    bool presetPreview = false;

    // IControlWindow
    bool IsUndoInProgress() const override { return undoInProgress; }
    bool IsCopyingParameters() const override { return copying_; }
    bool IsPresetPreviewInProgress() const override { return presetPreview; }
    void SetPresetPreviewInProgress(bool on) override { presetPreview = on; }
    void UpdateWindowTitle() override { ++titleUpdates; }
    QGraphicsScene* GetPreviewScene() const override;
    QGraphicsView* GetPreviewView() const override;

signals:
    void CurrentParametersChanged(int key, QVariant val);

public slots:
    void OnUIParameterChanged(int key, QVariant val);
    // As the window follows the facade's newSettingLoaded: copies the parameters into
    // the controls and clears 'SEmo'. Not connected by the stand-in itself.
    void OnNewSettingLoaded();
    void AddStepToUndoStack();

private:
    struct Preview;
    std::unique_ptr<Preview> preview_;
    ParameterMap ownParameters_;
    QMap<int, ParameterControl*> controls_;
    bool copying_ = false;
};
