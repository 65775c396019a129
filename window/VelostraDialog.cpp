/*
 * Builds the tabbed controls of a film simulation filter and keeps their enabled and visible state
 * in step with the parameter values. BuildControlPanels creates the pages; each control is tied to
 * a parameter key and placed on a page, in a preset group, or in a group box that is paired with a
 * preset group. When a value changes, UpdateControlDependencies turns it into rules for other
 * controls, and ShowPanelsForFilmType swaps whole panels. Grain has a second switch outside the
 * parameters, a stored preference per filter name, which the rules and the look of the grain tab
 * both consult.
 */
#include "window/VelostraDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTabBar>

#include "controls/ChoiceControls.h"
#include "controls/ColorControls.h"
#include "controls/LayerCompositionControl.h"
#include "controls/PresetGroupbox.h"
#include "controls/PresetWidgets.h"
#include "controls/Sliders.h"
#include "controls/SplitToning.h"
#include "controls/ToneCurveControl.h"
#include "controls/VignetteCenterControl.h"
#include "effects/LayerComposition.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/Preferences.h"
#include "effects/VelostraFilter.h"
#include "window/ControlContainers.h"

namespace {

// Both sheets use the same margins and borders, so swapping them changes the caption to italic
// dark grey without changing the space around it.
const char kGrainButtonNormal[] = "QPushButton{ font: normal; border:none; border-width: 0px; margin-top: 0px; "
                                  "margin-left: 0px; margin-right: 2px; margin-bottom: 2px;}";
const char kGrainButtonDisabled[] = "QPushButton{ font: italic; color: darkGray; border:none; border-width: 0px; "
                                    "margin-top: 0px; margin-left: 0px; margin-right: 2px; margin-bottom: 2px;}";

// Lets a rule look at a second parameter besides the one that changed. Without a facade the result
// is an invalid QVariant, which converts to 0 or false, so a rule then treats the other parameter
// as off.
QVariant CurrentValue(int key)
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetParameters().value(key) : QVariant();
}

// Labels are translated before they are measured, because the widest one can differ from language
// to language.
QStringList Translated(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* text : texts)
        out << VelostraDialog::trHelper(text);
    return out;
}

} // namespace

// Shorthand for the member functions below; Translated is a free function and has to qualify the
// call instead.
#define T(text) trHelper(text)

VelostraDialog::VelostraDialog(QWidget* parent) : FilterWindow(parent) {}

VelostraDialog::~VelostraDialog() = default;

// The name is part of the QSettings paths and selects the grain preference, so another name means
// another set of stored options. The literal keeps those lookups working while there is no facade
// or no filter.
QString VelostraDialog::FilterNameForSettings() const
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    std::shared_ptr<Filter> filter = facade ? facade->GetFilter() : nullptr;
    return filter ? filter->GetName() : QStringLiteral("Velostra");
}

void VelostraDialog::BuildControlPanels()
{
    BuildColorTab();
    BuildToneTab();
    // Off unless the setting is present and true. Since this page may or may not exist, the index
    // of a later page is not fixed, and BuildGrainTab looks its own up.
    if (QSettings().value(QStringLiteral("FilterDialog/%1/Show Strip Tab").arg(FilterNameForSettings()), false).toBool())
        BuildStripsTab();
    BuildFocusTab();
    BuildGrainTab();
    BuildIRTab();
    BuildAgeTab();
}

void VelostraDialog::BuildColorTab()
{
    auto* page = new TabWidget(this, T("Color"));
    // Measured once per group of sliders and passed to each of them, so that their label columns
    // line up. It is measured anew where a group has other labels.
    int w = WidestLabelWidth(this, Translated({"Overall Intensity"}));
    // The range starts at 20, so this slider can weaken the effect but not take it down to zero.
    AddControlToTab(new IntSliderControl(Key::Intn, T("Overall Intensity"), T("Amount the filter will affect the image."),
                                         20, 100, w),
                    page);

    RadioGroupControl* film = CreateFilmTypeControl();
    film->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Keeps the control from asking for more width than the panel has, however long its translated
    // captions are.
    film->setMaximumWidth(ControlPanelWidth() - 1);
    AddControlToTab(film, page);

    PresetGroupbox* filter = AddPresetGroup(Key::PRcf, T("Color Filter"), T("Select the preset for the color filter"),
                                       QStringLiteral("ColorFilter"), page);
    w = WidestLabelWidth(this, Translated({"Density", "Cool/Warm"}));
    // At density 0 the CFfd rule greys out the colour control that follows. The warm/cool slider
    // after it does not depend on the density and stays usable.
    AddControlToPreset(new IntSliderControl(Key::CFfd, T("Density"),
                                            T("Higher values make the filter color the light more intensely"), 0, 100, w),
                       filter);
    AddControlToPreset(new DynamicColorControl(Key::CFfc, T("Color"), T("Color of a simulated filter in front of the lens"),
                                               w),
                       filter);
    AddControlToPreset(new IntSliderControl(Key::CFwa, T("Cool/Warm"),
                                            T("Positive values warm the image, negative values cool it (independent of "
                                              "color filtering above)"),
                                            -100, 100, w),
                       filter);
    AddControlToPreset(new CheckboxControl(Key::CFpb, T("Preserve Luminosity"),
                                           T("Prevents luminosity changes due to color filtering or cooling/warming")),
                       filter);

    // This group and the saturation group are kept in members because ShowPanelsForFilmType shows
    // one of them and hides the other.
    colorSensitivity_ = AddPresetGroup(Key::PRcc, T("Color Sensitivity"), T("Select the preset for color conversion"),
                                       QStringLiteral("ColorConversion"), page);
    AddControlToPreset(new ColorConverterControl(Key::BWcc), colorSensitivity_);

    colorSaturation_ = AddPresetGroup(Key::PRsa, T("Color Saturation"), T("Select the preset for color saturation"),
                                      QStringLiteral("ColorSaturation"), page);
    w = WidestLabelWidth(this, Translated({"Shadows", "Midtones", "Highlights"}));
    struct Row
    {
        int key;
        const char* label;
        const char* tip;
    };
    // The table holds the untranslated texts; they are translated in the loop as each slider is
    // made. The rows are added in table order.
    const Row tones[] = {
        {Key::CFsb, "Master", "Amount to increase/decrease overall saturation"},
        {Key::CSsh, "Shadows", "Amount to increase/decrease overall saturation in shadows (dark areas)"},
        {Key::CSmi, "Midtones", "Amount to increase/decrease overall saturation in midtones"},
        {Key::CShi, "Highlights", "Amount to increase/decrease overall saturation in highlights (bright areas)"},
    };
    for (const Row& row : tones)
        AddControlToPreset(new IntSliderControl(row.key, T(row.label), T(row.tip), -100, 100, w), colorSaturation_);
    auto* separator = new QFrame;
    separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    separator->setFixedHeight(12);
    separator->setMinimumWidth(240);
    // The line has no parameter key, so it goes straight into the group's disclosure and not
    // through AddControlToPreset.
    colorSaturation_->Disclosure()->AddWidget(separator, true);
    // Master and Highlights belong to the sliders above the line, but they are measured here as
    // well, so the hue labels get at least the room those two need.
    w = WidestLabelWidth(this, Translated({"Master", "Reds", "Greens", "Blues", "Yellows", "Cyans", "Magentas",
                                           "Highlights"}));
    // Read row by row, the order runs round the hue circle: red, yellow, green, cyan, blue,
    // magenta. The dye sliders in BuildStripsTab use the same order.
    const Row hues[] = {
        {Key::CSbr, "Reds", "Amount to saturate red areas"},     {Key::CSby, "Yellows", "Amount to saturate yellow areas"},
        {Key::CSbg, "Greens", "Amount to saturate green areas"}, {Key::CSbc, "Cyans", "Amount to saturate cyan areas"},
        {Key::CSbb, "Blues", "Amount to saturate blue areas"},   {Key::CSbm, "Magentas", "Amount to saturate magenta areas"},
    };
    for (const Row& row : hues)
        AddControlToPreset(new IntSliderControl(row.key, T(row.label), T(row.tip), -100, 100, w), colorSaturation_);
    // The stretch takes up the spare height, so the groups stay together at the top of the page
    // when some are hidden or folded.
    TabWidget::InnerLayout(page)->addStretch(1);
}

void VelostraDialog::BuildToneTab()
{
    auto* page = new TabWidget(this, T("Tone"));
    PresetGroupbox* tone = AddPresetGroup(Key::PRto, T("Tone"), T("Select the preset for the tone"), QStringLiteral("Tone"),
                                     page);
    // Both curve controls are built once and stay in the group. A change of film type only
    // switches which one is visible, so neither has to be created again.
    bwCurve_ = new ToneCurveControl(this, true);
    AddControlToPreset(bwCurve_, tone);
    colorCurve_ = new ToneCurveControl(this, false);
    AddControlToPreset(colorCurve_, tone);
    // The slots are named as strings because they are picked from a table. A slot that is renamed
    // in the curve control is therefore noticed only when connect runs, not when this is compiled.
    const std::pair<const char*, const char*> channels[] = {
        {"Ctrl+2", SLOT(setRGBChannel())},
        {"Ctrl+3", SLOT(setRedChannel())},
        {"Ctrl+4", SLOT(setGreenChannel())},
        {"Ctrl+5", SLOT(setBlueChannel())},
    };
    for (const auto& [keys, slot] : channels) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        // The shortcut works wherever the focus is within the active window, so the curve does not
        // need to have it. All four act on colorCurve_, not on bwCurve_.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, SIGNAL(activated()), colorCurve_, slot);
    }
    PresetGroupbox* toning = AddPresetGroup(Key::PRcz, T("Split Toning"), T("Select the preset for split toning"),
                                       QStringLiteral("SplitToning"), page);
    // Kept in a member because ShowPanelsForFilmType asks it to update its gradient.
    splitToning_ = new SplitToning;
    AddControlToPreset(splitToning_, toning);
    TabWidget::InnerLayout(page)->addStretch(1);
}

void VelostraDialog::BuildStripsTab()
{
    auto* page = new TabWidget(this, T("Strips"));
    auto* system = new ListBoxControl(Key::CGcs, T("Color System:"), QStringLiteral("Color System Help"));
    system->AddItem(Code::CGad, T("Additive"));
    system->AddItem(Code::CGsu, T("Subtractive"));
    AddControlToTab(system, page);
    // One row for each dye: the keys of its check box and colour, their captions, and six slider
    // keys. The slider keys are matched with the names array by position, so both must be
    // reordered together. For the second dye, i = 2 gives CFg2 with the label Greens.
    struct Dye
    {
        int enable, colour;
        const char *enableText, *colourText;
        int sliders[6];
    };
    const Dye dyes[] = {
        {Key::CFs1, Key::CFd1, "Enable Dye 1", "Dye Color 1:", {Key::CFr1, Key::CFy1, Key::CFg1, Key::CFc1, Key::CFb1, Key::CFm1}},
        {Key::CFs2, Key::CFd2, "Enable Dye 2", "Dye Color 2:", {Key::CFr2, Key::CFy2, Key::CFg2, Key::CFc2, Key::CFb2, Key::CFm2}},
        {Key::CFs3, Key::CFd3, "Enable Dye 3", "Dye Color 3:", {Key::CFr3, Key::CFy3, Key::CFg3, Key::CFc3, Key::CFb3, Key::CFm3}},
    };
    const char* names[] = {"Reds", "Yellows", "Greens", "Cyans", "Blues", "Magentas"};
    // A negative width means not measured yet: the first dye measures, and the other two reuse the
    // result.
    int w = -1;
    for (const Dye& dye : dyes) {
        auto* row = new QHBoxLayout;
        auto* enable = new CheckboxControl(dye.enable, T(dye.enableText), QStringLiteral("Dye Color Help Help"));
        auto* colour = new ColorControl(dye.colour, T(dye.colourText), QStringLiteral("Dye Color Help"), true);
        // The check box and the colour share one row, so they are laid out by hand and connected
        // here instead of going through AddControlToTab.
        ConnectControl(enable);
        ConnectControl(colour);
        row->addWidget(enable);
        row->addWidget(colour);
        TabWidget::InnerLayout(page)->addLayout(row);
        if (w < 0)
            w = WidestLabelWidth(this, {QStringLiteral("Magentas"), QStringLiteral("Yellows")});
        for (int i = 0; i < 6; ++i)
            AddControlToTab(new IntSliderControl(dye.sliders[i], T(names[i]),
                                                 QString::fromLatin1(i == 0 ? "Reds Help" : "Colors Help"), -200, 200, w),
                            page);
    }
}

void VelostraDialog::BuildFocusTab()
{
    auto* page = new TabWidget(this, T("Focus"));
    PresetGroupbox* focus = AddPresetGroup(Key::PRfo, QString(), T("Select the preset for the focus tab"),
                                      QStringLiteral("Focus"), page);
    // The Sharpen and Blur boxes only divide the page. Every control in them is also handed the
    // one focus preset group, so a single preset covers both boxes.
    QGroupBox* sharpen = AddGroupBox(T("Sharpen"), page);
    int w = WidestLabelWidth(this, Translated({"Amount", "Radius", "Threshold"}));
    // An amount of 0 stands for no sharpening: the CFsa rule then disables the radius, the
    // threshold and the brightness option.
    AddControlToGroup(new DoubleSliderControl(Key::CFsa, T("Amount"), T("Amount to apply unsharp masking"), 0, 100, w),
                      sharpen, focus);
    AddControlToGroup(new DoubleSliderControl(Key::CFsr, T("Radius"),
                                              T("Radius for unsharp masking (relative to image size, rather than in "
                                                "pixels)"),
                                              1, 100, w),
                      sharpen, focus);
    AddControlToGroup(new DoubleSliderControl(Key::CFst, T("Threshold"), T("Threshold for unsharp masking"), 0, 100, w),
                      sharpen, focus);
    // Kept in a member because it is hidden for the film type that has no colour panels.
    sharpenBrightness_ = new CheckboxControl(Key::CFsl, T("Sharpen Brightness Only"),
                                             T("Preserve color by sharpening only the brightness channel"));
    AddControlToGroup(sharpenBrightness_, sharpen, focus);
    QGroupBox* blur = AddGroupBox(T("Blur"), page);
    w = WidestLabelWidth(this, Translated({"Opacity", "Radius", "Lens Warp"}));
    // Works like the sharpening amount: at opacity 0 the CFbo rule disables the radius and the
    // lens warp.
    AddControlToGroup(new IntSliderControl(Key::CFbo, T("Opacity"), T("Visibility of the blurring effect"), 0, 100, w),
                      blur, focus);
    AddControlToGroup(new DoubleSliderControl(Key::CFbr, T("Radius"),
                                              T("Distance that features are smeared (relative to image size, rather "
                                                "than in pixels)"),
                                              1, 100, w),
                      blur, focus);
    AddControlToGroup(new IntSliderControl(Key::CFlb, T("Lens Warp"),
                                           T("Amount the lens blurs the edges of the image relative to the center"), 0,
                                           100, w),
                      blur, focus);
    TabWidget::InnerLayout(page)->addStretch(1);
}

void VelostraDialog::BuildGrainTab()
{
    // The page gets no title because a push button placed on the tab further down carries the
    // caption, and that button can be given its own style.
    auto* page = new TabWidget(this, QString());
    const bool enabled = IsGrainEnabled();
    disableGrain_ = new QCheckBox(T("Disable grain from all settings"));
    disableGrain_->setToolTip(T("Completely disable the grain feature from all settings (can be re-enabled later)"));
    // Set before the signal is connected, so that showing the stored state neither writes the
    // preference again nor starts a redraw. The box says disable, hence the negation.
    disableGrain_->setChecked(!enabled);
    TabWidget::InnerLayout(page)->addWidget(disableGrain_);
    connect(disableGrain_, &QCheckBox::stateChanged, this, &VelostraDialog::ClickedDisableGrain);

    grainPreset_ = AddPresetGroup(Key::PRgr, QString(), T("Select the preset for the grain tab"), QStringLiteral("Grain"),
                                  page);
    // This slider stands alone above the boxes, so it gets a label width of 0 instead of a
    // measured one. Its value governs most of the controls below through the CGst rule.
    AddControlToPreset(new DoubleSliderControl(Key::CGst, T("Overall Grain Strength"),
                                               T("Affects grain visibility in all areas"), 0, 200, 0),
                       grainPreset_);

    grainAmount_ = AddGroupBox(T("Amount"), page);
    int w = WidestLabelWidth(this, Translated({"Shadow", "Midtone", "Highlight"}));
    AddControlToGroup(new DoubleSliderControl(Key::CGsh, T("Shadow"), T("Visibility of density variations in shadows"), 0,
                                              100, w),
                      grainAmount_, grainPreset_);
    AddControlToGroup(new DoubleSliderControl(Key::CGmi, T("Midtone"), T("Visibility of density variations in midtones"),
                                              0, 100, w),
                      grainAmount_, grainPreset_);
    AddControlToGroup(new DoubleSliderControl(Key::CGhi, T("Highlight"),
                                              T("Visibility of density variations in highlights"), 0, 100, w),
                      grainAmount_, grainPreset_);

    grainType_ = AddGroupBox(T("Type"), page);
    w = WidestLabelWidth(this, Translated({"Roughness", "Color Variation", "Push Processing"}));
    AddControlToGroup(new IntSliderControl(Key::CGgo, T("Roughness"), T("Controls the sharpness of grain edges"), 0, 100, w),
                      grainType_, grainPreset_);
    // Kept in a member because ShowPanelsForFilmType hides it together with the colour panels.
    colorVariation_ = new IntSliderControl(Key::CGgc, T("Color Variation"), T("Controls how much hue and saturation change"),
                                           0, 100, w);
    AddControlToGroup(colorVariation_, grainType_, grainPreset_);
    AddControlToGroup(new DoubleSliderControl(Key::BWpu, T("Push Processing"),
                                              T("Increases contrast and grain.  Slightly loses detail."), 0, 3, w),
                      grainType_, grainPreset_);

    grainSize_ = AddGroupBox(T("Size"), page);
    AddControlToGroup(new CheckboxControl(Key::CGau, T("Automatic"),
                                          T("When on, grain size is determined from the film format and image size")),
                      grainSize_, grainPreset_);
    // The two size sliders take turns in the same place, so they are measured together and the
    // label column does not move when one replaces the other.
    w = WidestLabelWidth(this, Translated({"Relative Size", "Pixel Size"}));
    auto* format = new ListBoxControl(Key::CGff, T("Film Format:"),
                                      T("Size of the film being simulated (larger format results in smaller grain)"));
    format->AddItem(Code::fiF1, T("135 (24x36mm)"));
    format->AddItem(Code::fiF2, T("120 (56mm tall)"));
    format->AddItem(Code::fiF3, T("4x5 inches"));
    AddControlToGroup(format, grainSize_, grainPreset_);
    // Relative size adjusts the automatic result around 1, from a fifth to five times, while pixel
    // size is an absolute diameter. The CGau rule shows the one that fits the Automatic box and
    // hides the other.
    relativeSize_ = new DoubleSliderControl(Key::CGsr, T("Relative Size"),
                                            T("Nudges the grain size that is determined from film format and image size"),
                                            0.2, 5.0, w);
    pixelSize_ = new DoubleSliderControl(Key::CGsa, T("Pixel Size"),
                                         T("Diameter of the density variations (in pixels), independent of film format "
                                           "or image size"),
                                         1, 15, w);
    AddControlToGroup(relativeSize_, grainSize_, grainPreset_);
    AddControlToGroup(pixelSize_, grainSize_, grainPreset_);
    TabWidget::InnerLayout(page)->addStretch(1);

    ButtonTabWidget* tabs = ControlArea()->Tabs();
    // Looked up once the page exists and kept for SelectGrainTab; -1 means that there is no such
    // tab, and the button is then not placed on a tab bar.
    grainTabIndex_ = tabs ? tabs->indexOf(page) : -1;
    grainTabButton_ = new QPushButton(T("Grain"));
    grainTabButton_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    grainTabButton_->setStyleSheet(QString::fromLatin1(kGrainButtonNormal));
    if (tabs && grainTabIndex_ >= 0)
        tabs->tabBar()->setTabButton(grainTabIndex_, QTabBar::RightSide, grainTabButton_);
    // The button covers the tab and takes its mouse clicks, so it has to switch to the page
    // itself.
    connect(grainTabButton_, &QPushButton::clicked, this, &VelostraDialog::SelectGrainTab);
    // Comes last because it styles the button and enables the boxes created above; those that do
    // not exist yet would be skipped.
    ShowGrainState(enabled);
}

void VelostraDialog::BuildIRTab()
{
    auto* page = new TabWidget(this, T("IR"));
    PresetGroupbox* ir = AddPresetGroup(Key::PRir, QString(), T("Select the preset for infrared conversion"),
                                   QStringLiteral("IR"), page);
    // The page has no group boxes, so all three sliders go straight into the preset group and
    // share one label width. Opacity 0 disables the spread through the IRho rule.
    const int w = WidestLabelWidth(this, Translated({"Color Contrast", "Halation Opacity", "Halation Spread"}));
    AddControlToPreset(new IntSliderControl(Key::IRco, T("Color Contrast"),
                                            T("Darken blues (like skies) and brighten greens (like plants)"), 0, 100, w),
                       ir);
    AddControlToPreset(new IntSliderControl(Key::IRho, T("Halation Opacity"), T("Visibility of the glow around bright areas"),
                                            0, 100, w),
                       ir);
    AddControlToPreset(new DoubleSliderControl(Key::IRhg, T("Halation Spread"), T("Size of the glow around bright areas"), 1,
                                               100, w),
                       ir);
    TabWidget::InnerLayout(page)->addStretch(1);
}

void VelostraDialog::BuildAgeTab()
{
    auto* page = new TabWidget(this, T("Age"));
    PresetGroupbox* vignette = AddPresetGroup(Key::PRvi, T("Vignette"), T("Select the preset for vignette"),
                                         QStringLiteral("Vignette"), page);
    int w = WidestLabelWidth(this, Translated({"Amount", "Size", "Roundness", "Softness", "Distortion", "Lump Size"}));
    // Unlike the saturation rows, these carry their own limits: -100 to 100 where the sign has a
    // meaning, 0 to 100 for plain strengths, and 1 to 100 for the lump size, which cannot be zero.
    struct Row
    {
        int key;
        const char* label;
        const char* tip;
        int minimum, maximum;
    };
    const Row rows[] = {
        {Key::VGva, "Amount",
         "Intensity of vignette. If you set the value to 0, the vignette will disappear. Negative values create a white "
         "vignette, positive values create a black vignette.",
         -100, 100},
        {Key::VGvs, "Size", "The radius of the vignette. Negative values shrink the vignette, positive values enlarge it.",
         -100, 100},
        {Key::VGrn, "Roundness",
         "Controls the shape of the vignette. Negative values make it square, positive values make it circular.", -100, 100},
        {Key::VGvf, "Softness", "Controls how abruptly the image fades out.", 0, 100},
        {Key::VGda, "Distortion", "Amount to randomly displace the edge of the vignette for a more handmade look.", 0, 100},
        {Key::VGds, "Lump Size", "Size of the lumps in the distorted vignette", 1, 100},
    };
    for (const Row& row : rows)
        AddControlToPreset(new IntSliderControl(row.key, T(row.label), T(row.tip), row.minimum, row.maximum, w), vignette);
    // Gets the window as well as its key, because the centre is picked by a click in the display
    // area.
    AddControlToPreset(new VignetteCenterControl(Key::VGce, this, T("Place Center:"),
                                                 T("Position the vignette by clicking thus button and then select the "
                                                   "center point in the display area"),
                                                 0),
                       vignette);

    PresetGroupbox* texture = AddPresetGroup(Key::PRtx, T("Texture"), T("Select the preset for the texture"),
                                        QStringLiteral("Texture"), page);
    w = WidestLabelWidth(this, Translated({"Opacity", "Protect Center"}));
    AddControlToPreset(new IntSliderControl(Key::TLop, T("Opacity"), T("Strength of the texture layer"), 0, 100, w), texture);
    AddControlToPreset(new IntSliderControl(Key::TLpr, T("Protect Center"), T("Limit strength of texture to edges"), 0, 100,
                                            w),
                       texture);
    // The seed belongs to neither the vignette nor the texture preset, so it is added to the page
    // itself.
    AddControlToTab(new RandomSeedControl(Key::RndS), page);
    QGroupBox* layers = AddGroupBox(T("Texture"), page);
    AddControlToGroup(new LayerCompositionControl(Key::LLly, this), layers, texture);
    // The box is hidden, not left out: its control is created and added to the texture group
    // either way. The strips page, in contrast, is not built at all while its option is off.
    if (!QSettings().value(QStringLiteral("FilterDialog/%1/Show Texture Controls").arg(FilterNameForSettings()), false)
             .toBool())
        layers->hide();
    TabWidget::InnerLayout(page)->addStretch(1);
}

// ---------------------------------------------------------------------------
// Rules

void VelostraDialog::SetEnabled(std::initializer_list<int> keys, bool enabled)
{
    // Keys that have no control are passed over, so a rule may name controls of a page that was
    // not built.
    for (int key : keys)
        if (ParameterControl* control = ControlForKey(key))
            control->setEnabled(enabled);
}

// Applies the rules that hang on one parameter, given its new value; a second parameter that a
// rule needs is read through CurrentValue. Only the cases that end in break reach the focus check
// at the bottom.
void VelostraDialog::UpdateControlDependencies(int key, const QVariant& value)
{
    switch (key) {
    case Key::FiMO: ShowPanelsForFilmType(value.toInt()); return;
    case Key::CFfd: SetEnabled({Key::CFfc}, value.toInt() > 0); break;
    // Compared as a double because the slider has fractions: 0.4 still counts as on, while toInt
    // would make it 0.
    case Key::CFsa: SetEnabled({Key::CFsr, Key::CFst, Key::CFsl}, value.toDouble() > 0.0); break;
    case Key::CFbo: SetEnabled({Key::CFbr, Key::CFlb}, value.toInt() > 0); break;
    case Key::CGst: {
        // Both the strength and the stored preference have to allow grain, so moving the slider
        // while grain is disabled does not wake the controls.
        const bool on = value.toDouble() > 0.0 && IsGrainEnabled();
        SetEnabled({Key::CGsh, Key::CGmi, Key::CGhi, Key::CGgo, Key::CGgc, Key::CGau, Key::CGsr, Key::CGsa}, on);
        // The film format also needs the automatic size. With strength 50 and Automatic off, the
        // roughness and the sliders for size are enabled, but the format list stays grey.
        SetEnabled({Key::CGff}, on && CurrentValue(Key::CGau).toBool());
        break;
    }
    case Key::CGau: {
        const bool automatic = value.toBool();
        // The film format depends on the strength and on this box, and either may change last, so
        // this case sets it too.
        SetEnabled({Key::CGff}, CurrentValue(Key::CGst).toDouble() > 0.0 && automatic);
        if (relativeSize_)
            relativeSize_->setVisible(automatic);
        if (pixelSize_)
            pixelSize_->setVisible(!automatic);
        break;
    }
    case Key::IRho: SetEnabled({Key::IRhg}, value.toInt() != 0); break;
    case Key::VGva:
        // Tested for not zero instead of above zero, because negative amounts are valid and give a
        // white vignette: -30 keeps these controls enabled.
        SetEnabled({Key::VGvs, Key::VGrn, Key::VGvf, Key::VGda, Key::VGds, Key::VGce}, value.toInt() != 0);
        break;
    case Key::VGda: SetEnabled({Key::VGds}, value.toInt() != 0); break;
    case Key::LLly: {
        // The value is the layer list in text form, so it is read into a temporary object just to
        // count the layers. With none, there is nothing for opacity and centre protection to act
        // on.
        LayerComposition layers;
        layers.FromText(value.toString());
        SetEnabled({Key::TLop, Key::TLpr}, layers.GetLayerCount() > 0);
        break;
    }
    case Key::TLop: SetEnabled({Key::TLpr}, value.toInt() != 0); break;
    // A key without a rule has disabled nothing, so the focus needs no check.
    default: return;
    }
    // A rule that disabled the focused control leaves the keys to the window.
    if (!QApplication::focusWidget())
        setFocus(Qt::TabFocusReason);
}

// Shows the panels that belong to the film type and hides their counterparts. Hidden controls are
// not removed and their parameters are not touched here, so switching back brings the same panels
// up again.
void VelostraDialog::ShowPanelsForFilmType(int mode)
{
    const bool bw = mode == Code::v4bw;
    // Only the first pair spells out its type; the others convert to it, which also turns the
    // different control pointers into QWidget pointers. A panel that is null is skipped.
    for (auto [widget, shown] : {std::pair<QWidget*, bool>{colorSensitivity_, bw}, {colorSaturation_, !bw},
                                 {colorCurve_, !bw}, {bwCurve_, bw}, {sharpenBrightness_, !bw}, {colorVariation_, !bw}})
        if (widget)
            widget->setVisible(shown);
    if (splitToning_)
        splitToning_->UpdateGradient();
    // Showing and hiding panels changes the size the window needs, so its layout is told to ask
    // for it again.
    updateGeometry();
}

RadioGroupControl* VelostraDialog::CreateSettingsTypeControl()
{
    return CreateSettingsTypeFilter();
}

// The stored preference says disabled, so it is turned round here. It is asked for on each call
// and not kept in a member, so callers need no notice when it changes.
bool VelostraDialog::IsGrainEnabled() const
{
    return !ReadDisableGrain(FilterNameForSettings());
}

// The parameter is there to match the clicked signal of the button; its checked state has no
// meaning here.
void VelostraDialog::SelectGrainTab(bool value)
{
    (void)value;
    if (ButtonTabWidget* tabs = ControlArea() ? ControlArea()->Tabs() : nullptr)
        tabs->setCurrentIndex(grainTabIndex_);
}

// Changes only the look of the tab button and the state of the boxes. The check box that turns
// grain back on lies directly on the page, outside the boxes, so it stays usable. In Qt, a control
// that a rule disabled by itself stays disabled when its box is enabled again.
void VelostraDialog::ShowGrainState(bool enabled)
{
    if (grainTabButton_)
        grainTabButton_->setStyleSheet(QString::fromLatin1(enabled ? kGrainButtonNormal : kGrainButtonDisabled));
    for (QGroupBox* box : GrainBoxes())
        if (box)
            box->setEnabled(enabled);
}

void VelostraDialog::ClickedDisableGrain(int value)
{
    // Written first, because the next line reads the preference back and the redraw should start
    // from the new state. The value is a Qt check state: ticked arrives as 2, which is not 0, so
    // true is stored and grain is off.
    WriteDisableGrain(FilterNameForSettings(), value != 0);
    ShowGrainState(IsGrainEnabled());
    TriggerRedraw(RedrawStart);
}
