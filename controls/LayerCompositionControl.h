#pragma once
// The texture layers 'LLly': the layer list text of a LayerComposition. One layer
// at a time (the selected one) shows in a column of widgets; every edit reports the
// whole text again with an undo step. A layer whose file the texture folders do not
// hold is switched off, and the user is told once per name, after the push that
// brought it (never while the window copies values or a preset is on trial).
#include <QSet>
#include <QStringList>

#include "controls/ParameterControl.h"
#include "effects/LayerComposition.h"

class QComboBox;
class CheckboxControl;
class IControlWindow;
class IntSliderControl;

class LayerCompositionControl : public InPreviewParameterControl
{
    Q_OBJECT

public:
    LayerCompositionControl(int key, IControlWindow* window);

    QVector<int> GetKeys() const override { return {key_}; }
    const LayerComposition& Composition() const { return composition_; }
    void RebuildFromValue();

    QComboBox* LayerList() const { return layerList_; }
    QComboBox* FileList() const { return fileList_; }
    QComboBox* BlendList() const { return blendList_; }
    QComboBox* ResizeList() const { return resizeList_; }
    CheckboxControl* Visible() const { return visible_; }
    CheckboxControl* Tileable() const { return tileable_; }
    CheckboxControl* BeforeGrain() const { return beforeGrain_; }
    IntSliderControl* Opacity() const { return opacity_; }

signals:
    void AddUndoStep();
    void ActionExecuted();

public slots:
    void SetVisible(bool p_Visible);
    void SetValueWithKey(int key, QVariant val) override;
    void FilenameSelectionChanged(int p_NewIndex);
    void BlendModeSelectionChanged(int p_NewIndex);
    void ResizeModeSelectionChanged(int p_NewIndex);
    void LayerIndexSelectionChanged(int p_NewIndex);
    void SendUndoStep();
    void InternalControlChanged(int key, QVariant val);

private slots:
    void TellMissingFiles();

private:
    std::shared_ptr<SingleLayer> SelectedLayer() const;
    void Report();

    IControlWindow* window_;
    int key_;
    LayerComposition composition_;
    QComboBox* fileList_;
    QComboBox* blendList_;
    QComboBox* resizeList_;
    QComboBox* layerList_;
    CheckboxControl* visible_;
    CheckboxControl* tileable_;
    CheckboxControl* beforeGrain_;
    IntSliderControl* opacity_;
    QStringList missing_;  // names waiting to be told
    QSet<QString> told_;
};
