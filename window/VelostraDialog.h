/*
 * Declares the dialog that fills in the FilterWindow hooks through one private builder for each
 * tab and keeps pointers to some of the controls. These pointers start null and the inline
 * accessors hand them out unchecked, so callers must expect null until the panels are built. The
 * grain check box, tab button, boxes and tab index have public accessors, so code outside the
 * class can reach them.
 */
#pragma once
// The product's filter window: the frame with the film-emulation panels (Color, Tone,
// optionally Strips, Focus, Grain, IR, Age), their dependency rules, the film-type
// switch and the grain switch.
#include "controls/PresetGroupbox.h"
#include "window/FilterWindow.h"

class QCheckBox;
class CheckboxControl;
class DoubleSliderControl;
class IntSliderControl;

class RadioGroupControl;
class SplitToning;
class ToneCurveControl;

class VelostraDialog : public FilterWindow
{
    Q_OBJECT

public:
    explicit VelostraDialog(QWidget* parent = nullptr);
    ~VelostraDialog() override;

    // The settings lists' film-type filter: not bound to the parameters.
    RadioGroupControl* CreateSettingsTypeControl() override;
    void UpdateControlDependencies(int key, const QVariant& value) override;
    int SettingsPaneWidth() const override { return 290; }
    bool ShowsUploadButton() const override { return false; }

    void ShowPanelsForFilmType(int mode);
    bool IsGrainEnabled() const;
    // The translation of a panel text.
    static QString trHelper(const char* text) { return tr(text); }

    QCheckBox* DisableGrainBox() const { return disableGrain_; }
    QPushButton* GrainTabButton() const { return grainTabButton_; }
    // Converting PresetGroupbox* to QGroupBox* needs the complete type, which is why its header is
    // included while the slider classes are only forward declared. The list has four entries even
    // before the boxes are built, all of them null then.
    QList<QGroupBox*> GrainBoxes() const { return {grainPreset_, grainAmount_, grainType_, grainSize_}; }
    int GrainTabIndex() const { return grainTabIndex_; }

public slots:
    void SelectGrainTab(bool value);
    void ClickedDisableGrain(int value);

protected:
    void BuildControlPanels() override;

private:
    void BuildColorTab();
    void BuildToneTab();
    void BuildStripsTab();
    void BuildFocusTab();
    void BuildGrainTab();
    void BuildIRTab();
    void BuildAgeTab();
    void ShowGrainState(bool enabled);
    // Takes integer keys; QWidget::setEnabled, which differs only in its first letter, switches
    // the widget itself.
    void SetEnabled(std::initializer_list<int> keys, bool enabled);
    QString FilterNameForSettings() const;

    PresetGroupbox* colorSensitivity_ = nullptr;
    PresetGroupbox* colorSaturation_ = nullptr;
    SplitToning* splitToning_ = nullptr;
    ToneCurveControl* bwCurve_ = nullptr;
    ToneCurveControl* colorCurve_ = nullptr;
    CheckboxControl* sharpenBrightness_ = nullptr;
    IntSliderControl* colorVariation_ = nullptr;
    DoubleSliderControl* relativeSize_ = nullptr;
    DoubleSliderControl* pixelSize_ = nullptr;
    QPushButton* grainTabButton_ = nullptr;
    PresetGroupbox* grainPreset_ = nullptr;
    QGroupBox* grainAmount_ = nullptr;
    QGroupBox* grainType_ = nullptr;
    QGroupBox* grainSize_ = nullptr;
    QCheckBox* disableGrain_ = nullptr;
    // -1 is no valid tab index, whereas 0 would name the first tab.
    int grainTabIndex_ = -1;
};
