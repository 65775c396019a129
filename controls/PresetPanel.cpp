/*
 * Builds a panel from one preset group and its controls and binds them to the window. The
 * constructor first creates and connects the group, then sends each control through the local
 * function place, which connects it to the window and hands it to the group. For the Focus key the
 * controls are listed by hand and sit in two boxes below the group; for other groups
 * FactoryPresetKeys reads the factory presets and ControlFor picks a control by parameter type.
 * Without a factory folder, such a group comes up with no controls.
 */
#include "controls/PresetPanel.h"

#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "controls/ChoiceControls.h"
#include "controls/ControlWindow.h"
#include "controls/PresetGroupbox.h"
#include "controls/PresetId.h"
#include "controls/PresetWidgets.h"
#include "controls/Sliders.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"

namespace {

// The setting's own texts and flags, which no control edits.
bool IsSettingTextKey(int key)
{
    return key == Key::SEna || key == Key::SEca || key == Key::SEde || key == Key::SEus || key == Key::SEmo ||
           key == Key::SEls || key == Key::SElc || key == Key::SEld;
}

QString Tr(const char* text)
{
    return QCoreApplication::translate("PresetPanel", text);
}

// The parameter keys the group's factory presets hold, ascending.
QList<int> FactoryPresetKeys(const QString& folder)
{
    // A set, because many presets of a group hold the same keys and each key may yield one control
    // only.
    QSet<int> keys;
    IGeneralFilter* facade = GetGeneralFilterInstance();
    const QString base = facade ? facade->GetFactorySettingsFolder() : QString();
    // Without this check the path would become "/" plus the folder name, at the root of the file
    // system.
    if (base.isEmpty())
        return {};
    const QDir dir(base + QLatin1Char('/') + folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.f1s")}, QDir::Files, QDir::Name)) {
        ParameterMap values;
        // An unreadable preset is passed over and the others still contribute their keys.
        if (!ReadPresetValues(dir.filePath(name), folder, values))
            continue;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            if (ParameterDefinitions::Instance().IsSaved(it.key()) && !IsSettingTextKey(it.key()))
                keys.insert(it.key());
        }
    }
    // The set has no fixed order; sorting gives the controls the same order in each run.
    QList<int> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Returns a control without a parent, which the caller must place in a layout, or null when the
// type is neither switch nor number or a number has no control range. A switch needs no range.
ParameterControl* ControlFor(int key)
{
    const ParameterDefinitions& definitions = ParameterDefinitions::Instance();
    const QString label = definitions.DisplayNameOf(key);
    const int type = definitions.TypeOf(key);
    ControlRange range{};
    if (type == QMetaType::Bool)
        return new CheckboxControl(key, label, QString());
    if (type == QMetaType::Int && GetControlRange(key, range))
        return new IntSliderControl(key, label, QString(), int(range.minimum), int(range.maximum), 130);
    if (type == QMetaType::Double && GetControlRange(key, range))
        return new DoubleSliderControl(key, label, QString(), range.minimum, range.maximum, 130);
    return nullptr;
}

} // namespace

PresetPanel::PresetPanel(const PresetGroupDefinition& definition, StandInControlWindow& window)
{
    auto* layout = new QVBoxLayout(this);
    group = new PresetGroupbox(definition.presetKey, kPresetDisclosureKey, &window, Tr(definition.title),
                               QCoreApplication::translate("PresetGroupbox", definition.toolTip),
                               QString::fromLatin1(definition.folder), true);
    // With the button hidden the user cannot open or close the area here, so its controls must not
    // depend on the stored open state.
    group->Disclosure()->disclosureButton->hide();
    window.ConnectPresetGroupbox(group);
    layout->addWidget(group);

    // Takes a new control and a box, or null for the group's own area. It uses the group and the
    // outer layout, so both must be set up before the first call.
    const auto place = [&](ParameterControl* control, QGroupBox* box) {
        control->setMinimumWidth(240);
        window.ConnectControl(control);
        if (box) {
            // The box's layout gives the control its place and parent; the group gets false for
            // the layout flag and merely wires it, otherwise two layouts would claim the same
            // widget.
            box->layout()->addWidget(control);
            group->AddParameterControl(control, false, false);
        }
        else {
            // The first true keeps the control visible even when the stored state of the area is
            // closed.
            group->AddParameterControl(control, true, true);
        }
        controls.append(control);
    };
    if (definition.presetKey == Key::PRfo) {
        const auto box = [&](const char* title) {
            auto* groupBox = new QGroupBox(Tr(title));
            // The layout must be set before the box is returned, since place adds to box->layout()
            // without a null check.
            groupBox->setLayout(new QVBoxLayout);
            layout->addWidget(groupBox);
            return groupBox;
        };
        const int width = 70;
        QGroupBox* sharpen = box("Sharpen");
        place(new DoubleSliderControl(Key::CFsa, Tr("Amount"), Tr("Amount to apply unsharp masking"), 0, 100, width),
              sharpen);
        place(new DoubleSliderControl(Key::CFsr, Tr("Radius"),
                                      Tr("Radius for unsharp masking (relative to image size, rather than in pixels)"),
                                      1, 100, width),
              sharpen);
        place(new DoubleSliderControl(Key::CFst, Tr("Threshold"), Tr("Threshold for unsharp masking"), 0, 100, width),
              sharpen);
        place(new CheckboxControl(Key::CFsl, Tr("Sharpen Brightness Only"),
                                  Tr("Preserve color by sharpening only the brightness channel")),
              sharpen);
        QGroupBox* blur = box("Blur");
        place(new IntSliderControl(Key::CFbo, Tr("Opacity"), Tr("Visibility of the blurring effect"), 0, 100, width),
              blur);
        place(new DoubleSliderControl(
                  Key::CFbr, Tr("Radius"),
                  Tr("Distance that features are smeared (relative to image size, rather than in pixels)"), 1, 100,
                  width),
              blur);
        place(new IntSliderControl(Key::CFlb, Tr("Lens Warp"),
                                   Tr("Amount the lens blurs the edges of the image relative to the center"), 0, 100,
                                   width),
              blur);
    }
    else {
        for (int key : FactoryPresetKeys(QString::fromLatin1(definition.folder))) {
            // Keys with no fitting control are skipped, so the panel may show fewer controls than
            // the presets have keys.
            if (ParameterControl* control = ControlFor(key))
                place(control, nullptr);
        }
    }
    // Takes up spare height, so the group and boxes stay together at the top.
    layout->addStretch();
}
