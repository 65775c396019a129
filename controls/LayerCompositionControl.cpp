/*
 * Edits a list of texture layers one layer at a time, through combo boxes, check boxes and an
 * opacity slider. A text pushed into SetValueWithKey is parsed into composition_, and
 * RebuildFromValue copies the selected layer into the widgets with their signals blocked, except
 * for a file name the list does not hold. Edits go the other way: a slot writes into the selected
 * layer, then Report sends the whole text. composition_.currentLayer decides which layer all of
 * this works on, and without a selected layer the edit slots return and report nothing. Warnings
 * about absent files are collected and shown later from the event loop.
 */
#include "controls/LayerCompositionControl.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "controls/ChoiceControls.h"
#include "controls/ControlWindow.h"
#include "controls/Sliders.h"
#include "filter/TextureFiles.h"
#include "platform/prompt/Prompt.h"

namespace {

// Inner keys of the layer's own controls; they never reach the window.
enum InnerKey
{
    kVisible = 0,
    kOpacity = 1,
    kTileable = 2,
    kBeforeGrain = 3,
};

// Both widgets get the owner as parent, so Qt deletes them with it. The stretch factors 1 and 3
// share the row's width between label and list.
QComboBox* AddRow(QWidget* owner, QVBoxLayout* layout, const QString& label, const QString& toolTip)
{
    auto* row = new QHBoxLayout;
    auto* text = new QLabel(label, owner);
    text->setToolTip(toolTip);
    auto* list = new QComboBox(owner);
    list->setToolTip(toolTip);
    row->addWidget(text, 1);
    row->addWidget(list, 3);
    layout->addLayout(row);
    return list;
}

} // namespace

LayerCompositionControl::LayerCompositionControl(int key, IControlWindow* window) : window_(window), key_(key)
{
    composition_.Reset();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layerList_ = AddRow(this, layout, tr("Layer Index"), tr("Choose the layer"));
    layerList_->addItem(tr("New Layer"), -1);
    // The activated signal comes from a user's choice only, and also when the entry was already
    // the current one. With no layers "New Layer" is the only entry and already current, yet
    // picking it must still add a layer.
    connect(layerList_, &QComboBox::activated, this, &LayerCompositionControl::LayerIndexSelectionChanged);
    visible_ = new CheckboxControl(kVisible, tr("Visible"), tr("Show or hide texture."));
    tileable_ = new CheckboxControl(kTileable, tr("Tileable"), tr("Do or do not tile texture."));
    beforeGrain_ = new CheckboxControl(kBeforeGrain, tr("Before Grain"), tr("Apply Texture Before grain."));
    for (CheckboxControl* box : {visible_, tileable_, beforeGrain_}) {
        layout->addWidget(box);
        connect(box, &ParameterControl::ValueChanged, this, &LayerCompositionControl::InternalControlChanged);
        connect(box, &CheckboxControl::AddUndoStep, this, &LayerCompositionControl::SendUndoStep);
    }
    fileList_ = AddRow(this, layout, tr("Frame"), tr("Choose an edge effect"));
    blendList_ = AddRow(this, layout, tr("Blend Mode"), tr("Choose a blend mode"));
    for (int mode = 0; mode < kTextureBlendModeCount; ++mode)
        blendList_->addItem(tr(kTextureBlendModeLabels[mode]), mode);
    resizeList_ = AddRow(this, layout, tr("Resize Mode"), tr("Choose how the edge effect will be resized"));
    for (int mode = 0; mode < 2; ++mode)
        resizeList_->addItem(tr(kTextureResizeModeLabels[mode]), mode);
    opacity_ = new IntSliderControl(kOpacity, tr("Opacity"), tr("Make the layer more or less transparent"), 0, 100, 0);
    layout->addWidget(opacity_);
    connect(opacity_, &ParameterControl::ValueChanged, this, &LayerCompositionControl::InternalControlChanged);
    connect(opacity_, &SliderControl::AddUndoStep, this, &LayerCompositionControl::SendUndoStep);
    // These three lists are connected after the blend and resize lists were filled, because the
    // first item added to an empty combo box becomes current and would signal. The file list is
    // still empty here and needs a blocker when it is filled below.
    connect(fileList_, &QComboBox::currentIndexChanged, this, &LayerCompositionControl::FilenameSelectionChanged);
    connect(blendList_, &QComboBox::currentIndexChanged, this, &LayerCompositionControl::BlendModeSelectionChanged);
    connect(resizeList_, &QComboBox::currentIndexChanged, this, &LayerCompositionControl::ResizeModeSelectionChanged);

    // The texture files of the factory and user folders, by name ignoring case.
    QStringList names;
    // A name found in two folders is listed once. The comparison is exact, so "Dust.png" and
    // "dust.png" both stay.
    for (const QString& folder : TextureFolders()) {
        const QStringList entries =
            QDir(folder).entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")},
                                   QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QString& entry : entries) {
            if (!names.contains(entry))
                names << entry;
        }
    }
    // Each folder arrives sorted, but the joined list is not, so it is sorted once more as a
    // whole.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    {
        const QSignalBlocker blocker(fileList_);
        // The label stops at the first dot while the item data keeps the full name:
        // "paper.old.png" shows as "paper". The full name is what a layer stores and what findData
        // looks up.
        for (const QString& name : names)
            fileList_->addItem(name.section(QLatin1Char('.'), 0, 0), name);
    }
    composition_.AddLayer();
    // No layer is selected at the start, so the edit slots have nothing to write to until a push
    // or the layer list selects one.
    composition_.currentLayer = -1;
}

// The edit slots write through this pointer and Report then turns composition_ into text, so it
// has to point at the composition's own layer. Callers check it for null before use.
std::shared_ptr<SingleLayer> LayerCompositionControl::SelectedLayer() const
{
    return composition_.GetLayer(composition_.currentLayer);
}

// QWidget and QGraphicsItem both bring a setVisible. Naming the base picks the graphics item and
// leaves the widget's own visibility alone.
void LayerCompositionControl::SetVisible(bool p_Visible)
{
    QGraphicsItem::setVisible(p_Visible);
}

// The second part of the text is the selected index. It is taken out and replaced by 0 before
// parsing, then checked against the real layer count: with three layers "2" selects the last one,
// while "3", "-1" or "x" select nothing.
void LayerCompositionControl::SetValueWithKey(int key, QVariant val)
{
    if (key != key_)
        return;
    // A selected index outside the list selects nothing and keeps the layers (the
    // composition itself would drop a list whose index it cannot use).
    QStringList parts = val.toString().split(kLayerSeparator, Qt::KeepEmptyParts);
    int selected = -1;
    if (parts.size() >= 2) {
        bool ok = false;
        selected = parts[1].toInt(&ok);
        if (!ok)
            selected = -1;
        parts[1] = QStringLiteral("0");
    }
    composition_.FromText(parts.join(kLayerSeparator));
    // The range check has to follow FromText, because only then does the layer count belong to the
    // new text.
    composition_.currentLayer =
        selected >= 0 && selected < composition_.GetLayerCount() ? selected : -1;
    RebuildFromValue();
}

void LayerCompositionControl::RebuildFromValue()
{
    {
        const QSignalBlocker blocker(layerList_);
        layerList_->clear();
        for (int i = 0; i < composition_.GetLayerCount(); ++i)
            layerList_->addItem(tr("Layer %1").arg(i), i);
        layerList_->addItem(tr("New Layer"), -1);
        // Layers but none selected: the list shows no layer rather than a wrong one.
        if (composition_.GetLayerCount() > 0)
            layerList_->setCurrentIndex(-1);
    }
    // With nothing selected the other widgets keep what they last showed; only the layer list has
    // been refreshed.
    const std::shared_ptr<SingleLayer> layer = SelectedLayer();
    if (!layer)
        return;
    {
        const QSignalBlocker blocker(layerList_);
        layerList_->setCurrentIndex(composition_.currentLayer);
    }
    opacity_->blockSignals(true);
    // Rounds to the nearest percent instead of cutting off: 0.296 gives 29.6, plus 0.5 is 30.1, so
    // the slider shows 30 and not 29. Signals are blocked, or the push would come back as an edit.
    opacity_->SetValueWithKey(kOpacity, int(std::floor(layer->opacity * 100.0f + 0.5f)));
    opacity_->blockSignals(false);
    const std::pair<CheckboxControl*, bool> flags[] = {
        {visible_, layer->visible}, {tileable_, layer->tileable}, {beforeGrain_, layer->beforeGrain}};
    for (const auto& [box, on] : flags) {
        box->blockSignals(true);
        box->SetValueWithKey(box->GetKeys().first(), on);
        box->blockSignals(false);
    }
    {
        const QSignalBlocker blockBlend(blendList_);
        const QSignalBlocker blockResize(resizeList_);
        blendList_->setCurrentIndex(blendList_->findData(layer->blendMode));
        resizeList_->setCurrentIndex(resizeList_->findData(layer->resizeMode));
    }
    const int file = fileList_->findData(layer->fileName);
    // A listed name is only shown. An unlisted one is added and selected with signals live, so
    // that FilenameSelectionChanged looks for the file and can switch the layer off.
    if (file >= 0) {
        const QSignalBlocker blocker(fileList_);
        fileList_->setCurrentIndex(file);
    }
    else {
        fileList_->addItem(layer->fileName, layer->fileName);
        fileList_->setCurrentIndex(fileList_->count() - 1); // checks the name and reports
    }
}

// Item data -1 marks "New Layer". The count is read before adding, so with two layers the new one
// gets index 2 and becomes the selected one. This slot does not call Report itself; a report
// follows only when RebuildFromValue meets an unlisted file name.
void LayerCompositionControl::LayerIndexSelectionChanged(int p_NewIndex)
{
    const int data = layerList_->itemData(p_NewIndex).toInt();
    if (data == -1) {
        const int index = composition_.GetLayerCount();
        composition_.AddLayer();
        composition_.currentLayer = index;
    }
    else {
        composition_.currentLayer = data;
    }
    RebuildFromValue();
}

// Takes the full name from the item data. An empty name, which an index of -1 also gives, hides
// the layer without a warning; a name that resolves to no file hides it and queues one. The name
// is stored in each case, so the text still carries it.
void LayerCompositionControl::FilenameSelectionChanged(int p_NewIndex)
{
    const std::shared_ptr<SingleLayer> layer = SelectedLayer();
    if (!layer)
        return;
    const QString name = fileList_->itemData(p_NewIndex).toString();
    if (name.isEmpty()) {
        layer->visible = false;
    }
    else if (ResolveTextureFile(name).isEmpty()) {
        layer->visible = false;
        visible_->SetValueWithKey(kVisible, false);
        if (!told_.contains(name) && !missing_.contains(name)) {
            missing_ << name;
            // The queued call runs from the event loop, after the push in progress has returned,
            // so no message box opens in the middle of it. Several names may gather first: the
            // first call tells them all and later calls find the list empty.
            QMetaObject::invokeMethod(this, &LayerCompositionControl::TellMissingFiles, Qt::QueuedConnection);
        }
    }
    layer->SetFileName(name);
    Report();
}

void LayerCompositionControl::TellMissingFiles()
{
    if (missing_.isEmpty())
        return;
    if (window_ && (window_->IsCopyingParameters() || window_->IsPresetPreviewInProgress())) {
        // A preset on trial: its files are not the user's choice yet.
        missing_.clear();
        return;
    }
    // The list is copied and emptied before any message is shown, since slots that run while a box
    // is open may add new names to it.
    const QStringList names = missing_;
    missing_.clear();
    for (const QString& name : names) {
        // Checked again here because another call may have told this name while an earlier box was
        // open.
        if (told_.contains(name))
            continue;
        told_.insert(name);
        PromptMessage message;
        message.icon = PromptIcon::Warning;
        message.title = FilterName();
        message.text = tr("Layer file [%1] does not exist. Disabling this layer.").arg(name);
        message.buttons = QMessageBox::Close;
        message.defaultButton = QMessageBox::Close;
        message.parent = this;
        Prompt().Message(message);
    }
}

void LayerCompositionControl::BlendModeSelectionChanged(int p_NewIndex)
{
    if (const std::shared_ptr<SingleLayer> layer = SelectedLayer()) {
        // The mode is read from the item's data, where the constructor put it, and not taken from
        // the row number.
        layer->blendMode = blendList_->itemData(p_NewIndex).toInt();
        Report();
    }
}

void LayerCompositionControl::ResizeModeSelectionChanged(int p_NewIndex)
{
    if (const std::shared_ptr<SingleLayer> layer = SelectedLayer()) {
        layer->resizeMode = resizeList_->itemData(p_NewIndex).toInt();
        Report();
    }
}

// Receives the edits of the check boxes and the slider under their inner keys. An unknown key
// returns before Report, so nothing is sent for it.
void LayerCompositionControl::InternalControlChanged(int key, QVariant val)
{
    const std::shared_ptr<SingleLayer> layer = SelectedLayer();
    if (!layer)
        return;
    switch (key) {
    case kVisible:
        layer->visible = val.toBool();
        break;
    case kTileable:
        layer->tileable = val.toBool();
        break;
    case kBeforeGrain:
        layer->beforeGrain = val.toBool();
        break;
    case kOpacity:
        // The slider counts in percent and the layer stores a fraction: 45 becomes 0.45.
        // RebuildFromValue does the reverse.
        layer->opacity = float(val.toInt()) * 0.01f;
        break;
    default:
        return;
    }
    Report();
}

void LayerCompositionControl::SendUndoStep()
{
    emit AddUndoStep();
}

// Sends the text under the control's outer key, never an inner one. The value goes out ahead of
// the undo step, so the receiver already has the new text when asked to record it.
void LayerCompositionControl::Report()
{
    emit ValueChanged(key_, QVariant(composition_.ToText()));
    emit AddUndoStep();
}
