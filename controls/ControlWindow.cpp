/*
 * Moves parameter values between bound controls and one parameter map, in both directions. A
 * control's report goes through OnUIParameterChanged into the map, and a broadcast goes from the
 * map to every bound control. The copying_ flag separates the two, so that controls answering a
 * broadcast neither store values nor add undo steps.
 */
#include "controls/ControlWindow.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>

#include "controls/ParameterControl.h"
#include "controls/PresetGroupbox.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"

// The scene is declared before the view, so the view is destroyed first and never outlives the
// scene it shows.
struct StandInControlWindow::Preview
{
    QGraphicsScene scene;
    QGraphicsView view;
};

StandInControlWindow::StandInControlWindow(QSize imageSize, QObject* parent)
    : QObject(parent), preview_(std::make_unique<Preview>())
{
    preview_->scene.setSceneRect(0, 0, imageSize.width(), imageSize.height());
    preview_->view.setScene(&preview_->scene);
    preview_->view.resize(imageSize.width() + 40, imageSize.height() + 40);
}

// Defined here because the unique_ptr needs the complete Preview type, which the header only
// declares.
StandInControlWindow::~StandInControlWindow() = default;

// Looks the facade up on each call, so the map returned can change once a facade appears. Fetch it
// again rather than keeping the reference.
ParameterMap& StandInControlWindow::Parameters()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetParameters() : ownParameters_;
}

void StandInControlWindow::ConnectControl(ParameterControl* control)
{
    // These connections are matched by signature text at run time, so a renamed signal or slot
    // still compiles and merely fails to connect. Binding a control twice delivers its reports
    // twice.
    connect(control, SIGNAL(ValueChanged(int,QVariant)), this, SLOT(OnUIParameterChanged(int,QVariant)));
    connect(this, SIGNAL(CurrentParametersChanged(int,QVariant)), control, SLOT(SetValueWithKey(int,QVariant)));
    connect(control, SIGNAL(AddUndoStep()), this, SLOT(AddStepToUndoStack()));
    for (int key : control->GetKeys())
        controls_.insert(key, control);
}

void StandInControlWindow::ConnectPresetGroupbox(PresetGroupbox* group)
{
    connect(this, SIGNAL(CurrentParametersChanged(int,QVariant)), group, SLOT(SetValueWithKey(int,QVariant)));
    connect(group, SIGNAL(ValueChanged(int,QVariant)), this, SLOT(OnUIParameterChanged(int,QVariant)));
    connect(group, SIGNAL(AddUndoStep()), this, SLOT(AddStepToUndoStack()));
    // The filter interface is cast across to QObject; without a facade, or with one that is no
    // QObject, the result is null and this connection is left out.
    if (auto* facade = dynamic_cast<QObject*>(GetGeneralFilterInstance()))
        connect(facade, SIGNAL(newSettingLoaded()), group, SLOT(VerifyPreset()));
}

ParameterControl* StandInControlWindow::ControlForKey(int key) const
{
    return controls_.value(key, nullptr);
}

void StandInControlWindow::CopyCurrentParametersToControls()
{
    copying_ = true;
    // Loops over a copy, because a receiver or the dependency hook may write to the live map
    // during the broadcast.
    const ParameterMap map = Parameters();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        emit CurrentParametersChanged(it.key(), it.value());
        if (dependencyHook)
            dependencyHook(it.key(), it.value());
    }
    copying_ = false;
}

void StandInControlWindow::OnUIParameterChanged(int key, QVariant val)
{
    if (!copying_) {
        ParameterMap& map = Parameters();
        map.insert(key, val);
        // Set after the value itself, so even a report that carries 'SEmo' as false leaves it
        // true.
        map.insert(Key::SEmo, true);
        ++storedReports;
    }
    if (dependencyHook)
        dependencyHook(key, val);
}

void StandInControlWindow::OnNewSettingLoaded()
{
    CopyCurrentParametersToControls();
    // Cleared after the broadcast and before the title update, since the title depends on this
    // mark.
    Parameters().insert(Key::SEmo, false);
    UpdateWindowTitle();
}

void StandInControlWindow::AddStepToUndoStack()
{
    if (copying_)
        return;
    const ParameterMap& map = Parameters();
    // Only the newest step is compared: states A, B, A give three steps, while A, A gives one.
    if (!undoSteps.empty() && undoSteps.back() == map)
        return;
    undoSteps.push_back(map);
}

QGraphicsScene* StandInControlWindow::GetPreviewScene() const
{
    return &preview_->scene;
}

QGraphicsView* StandInControlWindow::GetPreviewView() const
{
    return &preview_->view;
}
