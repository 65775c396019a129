/*
 * Creates one control per parameter with fixed keys, ranges and translated texts, records them in
 * controls_, then places them in three columns of titled boxes. Recording and layout are separate
 * steps because their orders differ: the film type control is twelfth in controls_ but heads the
 * first column. Ownership follows from the layouts, which hand every control and box to this
 * widget once the columns join its own layout.
 */
#include "controls/ControlGallery.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "controls/ChoiceControls.h"
#include "controls/ColorControls.h"
#include "controls/ControlWindow.h"
#include "controls/LayerCompositionControl.h"
#include "controls/Sliders.h"
#include "controls/SplitToning.h"
#include "controls/ToneCurveControl.h"
#include "controls/VignetteCenterControl.h"
#include "filter/ParameterKeys.h"

namespace {

// Stacks the widgets from top to bottom in the order given. The layout is installed on the box
// first, so addWidget makes the box the parent and owner of each widget. The box itself gets a
// parent only when the caller's layout belongs to a widget.
QGroupBox* Group(const QString& title, std::initializer_list<QWidget*> widgets)
{
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(4);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    return box;
}

} // namespace

ControlGallery::ControlGallery(IControlWindow* window, QWidget* parent) : QWidget(parent)
{
    // One width, taken from the longest of the three translated labels, is passed to all three
    // rows so that their labels take equal space in any language. A new row with a longer label
    // must be added to this list.
    const int labelWidth = WidestText(this, {tr("Intensity"), tr("Blur Radius"), tr("Filter Color")});
    auto* intensity = new IntSliderControl(Key::Intn, tr("Intensity"), tr("Strength of the whole film look"), 20, 100,
                                           labelWidth);
    auto* blur = new DoubleSliderControl(Key::CFbr, tr("Blur Radius"), tr("Radius of the blur in pixels"), 1.0, 100.0,
                                         labelWidth);
    auto* filterColor = new DynamicColorControl(Key::CFfc, tr("Filter Color"), tr("The colour of the filter"),
                                                labelWidth);
    auto* strip = new CheckboxControl(Key::CFs1, tr("Enable Dye 1"), tr("Colours the image with the first dye"));
    auto* system = new ListBoxControl(Key::CGcs, tr("Color System:"), tr("How the dyes mix"));
    system->AddItem(Code::CGad, tr("Additive"));
    system->AddItem(Code::CGsu, tr("Subtractive"));
    auto* converter = new ColorConverterControl(Key::BWcc);
    auto* grayCurves = new ToneCurveControl(nullptr, true);
    colorCurves_ = new ToneCurveControl(nullptr, false);
    auto* dye = new ColorControl(Key::CFd1, tr("Dye Color 1:"), tr("Dye Color Help"), true);
    auto* toning = new SplitToning;
    auto* centre = new VignetteCenterControl(
        Key::VGce, window, tr("Place Center:"),
        tr("Position the vignette by clicking thus button and then select the center point in the display area"), 0);
    auto* film = CreateFilmTypeControl();
    auto* seed = new RandomSeedControl(Key::RndS);
    auto* layers = new LayerCompositionControl(Key::LLly, window);
    // Callers may rely on this order, which the header documents, so it must not be rearranged to
    // match the layout below.
    controls_ = {intensity, blur, filterColor, strip, system, converter, grayCurves, colorCurves_, dye,
                 toning,    centre, film,      seed,  layers};

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(10, 10, 10, 10);
    columns->setSpacing(10);
    auto* first = new QVBoxLayout;
    first->addWidget(film);
    first->addWidget(Group(tr("Output"), {intensity, seed}));
    first->addWidget(Group(tr("Focus"), {blur}));
    first->addWidget(Group(tr("Color Filter"), {filterColor}));
    first->addWidget(Group(tr("Dye Strips"), {strip, dye, system}));
    first->addWidget(Group(tr("Vignette"), {centre}));
    first->addStretch();
    auto* second = new QVBoxLayout;
    second->addWidget(Group(tr("Tone (Color)"), {colorCurves_}));
    // A single ampersand in a group box title marks a shortcut letter; doubling it shows one plain
    // ampersand.
    second->addWidget(Group(tr("Tone (Black && White)"), {grayCurves}));
    second->addStretch();
    auto* third = new QVBoxLayout;
    third->addWidget(Group(tr("Color Sensitivity"), {converter}));
    third->addWidget(Group(tr("Split Toning"), {toning}));
    third->addWidget(Group(tr("Texture"), {layers}));
    third->addStretch();
    // Equal stretch factors share spare width evenly between the columns, while the stretch at the
    // end of each column keeps its boxes at the top.
    for (QVBoxLayout* column : {first, second, third})
        columns->addLayout(column, 1);
    for (ParameterControl* control : controls_)
        control->setMinimumWidth(260);
}
