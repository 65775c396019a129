#pragma once
// A preset group with its controls, placed and bound the way the filter window does
// it, for the developer tool, the tests and the benchmark. The Focus group gets its
// seven controls in the boxes "Sharpen" and "Blur" below the group (wired to the
// group without entering its collapsible area); any other group gets one control
// per parameter its factory presets hold (a check box for a switch, a slider for a
// number with a control range), inside the group's own area.
#include <QList>
#include <QWidget>

class ParameterControl;
class PresetGroupbox;
class StandInControlWindow;
struct PresetGroupDefinition;

class PresetPanel : public QWidget
{
public:
    PresetPanel(const PresetGroupDefinition& definition, StandInControlWindow& window);

    PresetGroupbox* group = nullptr;
    QList<ParameterControl*> controls;
};
