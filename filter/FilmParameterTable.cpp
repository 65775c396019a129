/*
 * Keeps the film filter's parameters as one table of key, type, default and display name, and
 * copies it row by row into the shared ParameterDefinitions store. Filter::FillDefaultParameters
 * later walks that store to fill a map with defaults, so a row added here reaches the maps without
 * further code. The parameters common to all filters are declared by a separate call that depends
 * on what the filter can do. Tags are attached only after their key has been declared. No current
 * values are held here, only the defaults.
 */
#include "filter/FilmParameterTable.h"

#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "imaging/KLColor.h"

namespace {

// One row of the table. The rows are brace-initialised by position, so the order of these fields
// must match the order of the values in every row.
struct Declaration
{
    FourCharCode key;
    // A QMetaType id, handed to the store separately from the default. Nothing here compares the
    // two, so changing the kind of a default means changing this id by hand. Int serves both for
    // amounts and for four-character choices such as 'v4cf'.
    int typeId;
    // Colours, curves, points and preset references are held as text, in the same form as a
    // parameter value. FillDefaultParameters puts this value into the map unchanged.
    QVariant defaultValue;
    QString displayName;
};

// A reference to a factory preset, as the preset groups write it: "Factory: " and
// the preset's file-safe name, so "*Off" is referenced as "Factory: -8-Off".
QString FactoryPresetText(const QString& presetName)
{
    // Only the name is encoded and the prefix is added afterwards, so callers pass the plain
    // preset name, as the table does with "*Off" and "*Neutral".
    return QStringLiteral("Factory: ") + EncodeSettingName(presetName);
}

// The list is built on the first call and then shared, so the reference stays valid for later
// callers. Building it inside the function also avoids depending on the order in which static
// objects of different source files are initialised.
const QList<Declaration>& FilmDeclarations()
{
    // A preset reference and the values belonging to it are separate rows, and nothing here
    // derives one from the other: a new default preset needs its values changed as well. Blanks at
    // the end of a text, as in "RGB: 255 132 0 ", are part of the default. The converter text runs
    // red, yellow, green, cyan, blue, magenta, so "0 40 -10 0 -40 10" sets yellow to 40 and blue
    // to -40. The list does not look for duplicates, and a key entered twice would be counted
    // twice by FilmParameterCount.
    static const QList<Declaration> declarations = {
        {Key::FiMO, QMetaType::Int, QVariant(FourCC("v4cf")), QStringLiteral("Filter Mode")},
        {Key::BWpu, QMetaType::Double, QVariant(0.0), QStringLiteral("Push Processing")},
        {Key::PRfo, QMetaType::QString, QVariant(FactoryPresetText(QStringLiteral("*Off"))), QStringLiteral("Focus Preset")},
        {Key::CFbo, QMetaType::Int, QVariant(0), QStringLiteral("Blur Opacity")},
        {Key::CFbr, QMetaType::Double, QVariant(5.0), QStringLiteral("Blur Radius")},
        {Key::CFlb, QMetaType::Int, QVariant(0), QStringLiteral("Blur Lens")},
        {Key::CFsa, QMetaType::Double, QVariant(0.0), QStringLiteral("Sharpen Amount")},
        {Key::CFsr, QMetaType::Double, QVariant(25.0), QStringLiteral("Sharpen Radius")},
        {Key::CFst, QMetaType::Double, QVariant(0.0), QStringLiteral("Sharpen Threshold")},
        {Key::CFsl, QMetaType::Bool, QVariant(true), QStringLiteral("Sharpen Brightness Only")},
        {Key::PRgr, QMetaType::QString, QVariant(FactoryPresetText(QStringLiteral("*Off"))), QStringLiteral("Grain Preset")},
        {Key::CGst, QMetaType::Double, QVariant(0.0), QStringLiteral("Grain Strength")},
        {Key::CGsh, QMetaType::Double, QVariant(25.0), QStringLiteral("Shadow")},
        {Key::CGmi, QMetaType::Double, QVariant(35.0), QStringLiteral("Midtone")},
        {Key::CGhi, QMetaType::Double, QVariant(10.0), QStringLiteral("Highlight")},
        {Key::CGgo, QMetaType::Int, QVariant(50), QStringLiteral("Roughness")},
        {Key::CGau, QMetaType::Bool, QVariant(true), QStringLiteral("Automatic Grain Size")},
        {Key::CGff, QMetaType::Int, QVariant(FourCC("fiF1")), QStringLiteral("Film Format")},
        {Key::CGsr, QMetaType::Double, QVariant(1.0), QStringLiteral("Relative Grain Size")},
        {Key::CGsa, QMetaType::Double, QVariant(1.5), QStringLiteral("Absolute Grain Size")},
        {Key::PRto, QMetaType::QString, QVariant(FactoryPresetText(QStringLiteral("*Neutral"))), QStringLiteral("Tone Preset")},
        {Key::CErg, QMetaType::QString, QVariant(QStringLiteral("RGBCurve: 2 0 0 0 0 0 0 1 1")), QStringLiteral("RGB")},
        {Key::CEre, QMetaType::QString, QVariant(QStringLiteral("RedCurve: 2 0 0 0 0 0 0 1 1")), QStringLiteral("Red")},
        {Key::CEgr, QMetaType::QString, QVariant(QStringLiteral("GreenCurve: 2 0 0 0 0 0 0 1 1")), QStringLiteral("Green")},
        {Key::CEbl, QMetaType::QString, QVariant(QStringLiteral("BlueCurve: 2 0 0 0 0 0 0 1 1")), QStringLiteral("Blue")},
        {Key::PRvi, QMetaType::QString, QVariant(FactoryPresetText(QStringLiteral("*Off"))), QStringLiteral("Vignette Preset")},
        {Key::VGva, QMetaType::Int, QVariant(0), QStringLiteral("Vignette Amount")},
        {Key::VGvs, QMetaType::Int, QVariant(20), QStringLiteral("Vignette Size")},
        {Key::VGrn, QMetaType::Int, QVariant(60), QStringLiteral("Vignette Squareness")},
        {Key::VGvf, QMetaType::Int, QVariant(90), QStringLiteral("Vignette Feather")},
        {Key::VGda, QMetaType::Int, QVariant(20), QStringLiteral("Vignette Distortion Amount")},
        {Key::VGds, QMetaType::Int, QVariant(40), QStringLiteral("Vignette Distortion Size")},
        {Key::VGce, QMetaType::QString, QVariant(QStringLiteral("0.5 0.5")), QStringLiteral("Vignette Center")},
        {Key::RndS, QMetaType::Int, QVariant(0), QStringLiteral("Random Seed")},
        {Key::CFwc, QMetaType::QString, QVariant(QStringLiteral("RGB: 255 228 191")), QStringLiteral("Warming Color")},
        {Key::CFco, QMetaType::QString, QVariant(QStringLiteral("RGB: 191 243 255")), QStringLiteral("Cooling Color")},
        {Key::PRcf, QMetaType::QString, QVariant(FactoryPresetText(QStringLiteral("*Off"))), QStringLiteral("Color Filter Preset")},
        {Key::CFfc, QMetaType::QString, QVariant(QStringLiteral("RGB: 255 132 0 ")), QStringLiteral("Filter Color")},
        {Key::CFfd, QMetaType::Int, QVariant(0), QStringLiteral("Filter Density")},
        {Key::CFwa, QMetaType::Int, QVariant(0), QStringLiteral("Cooling/Warming")},
        {Key::CFpb, QMetaType::Bool, QVariant(true), QStringLiteral("Preserve Brightness")},
        {Key::PRsa, QMetaType::QString, QVariant(FactoryPresetText(QStringLiteral("*Neutral"))), QStringLiteral("Color Saturation Preset")},
        {Key::CFsb, QMetaType::Int, QVariant(0), QStringLiteral("Master Saturation")},
        {Key::CSbr, QMetaType::Int, QVariant(0), QStringLiteral("Red Saturation")},
        {Key::CSby, QMetaType::Int, QVariant(0), QStringLiteral("Yellow Saturation")},
        {Key::CSbg, QMetaType::Int, QVariant(0), QStringLiteral("Green Saturation")},
        {Key::CSbc, QMetaType::Int, QVariant(0), QStringLiteral("Cyan Saturation")},
        {Key::CSbb, QMetaType::Int, QVariant(0), QStringLiteral("Blue Saturation")},
        {Key::CSbm, QMetaType::Int, QVariant(0), QStringLiteral("Magenta Saturation")},
        {Key::CSsh, QMetaType::Int, QVariant(0), QStringLiteral("Shadow Saturation")},
        {Key::CSmi, QMetaType::Int, QVariant(0), QStringLiteral("Midtone Saturation")},
        {Key::CShi, QMetaType::Int, QVariant(0), QStringLiteral("Highlight Saturation")},
        {Key::CGgc, QMetaType::Int, QVariant(20), QStringLiteral("Color Variation")},
        {Key::CGcs, QMetaType::Int, QVariant(FourCC("CGad")), QStringLiteral("Color System")},
        {Key::CFs1, QMetaType::Bool, QVariant(false), QStringLiteral("Enable Strip 1")},
        {Key::CFs2, QMetaType::Bool, QVariant(false), QStringLiteral("Enable Strip 2")},
        {Key::CFs3, QMetaType::Bool, QVariant(false), QStringLiteral("Enable Strip 3")},
        {Key::CFd1, QMetaType::QString, QVariant(KLColor(255, 0, 0).ToString()), QStringLiteral("Dye Color 1")},
        {Key::CFd2, QMetaType::QString, QVariant(KLColor(0, 255, 0).ToString()), QStringLiteral("Dye Color 2")},
        {Key::CFd3, QMetaType::QString, QVariant(KLColor(0, 0, 255).ToString()), QStringLiteral("Dye Color 3")},
        {Key::CFr1, QMetaType::Int, QVariant(100), QStringLiteral("Red Filter 1")},
        {Key::CFr2, QMetaType::Int, QVariant(0), QStringLiteral("Red Filter 2")},
        {Key::CFr3, QMetaType::Int, QVariant(0), QStringLiteral("Red Filter 3")},
        {Key::CFy1, QMetaType::Int, QVariant(100), QStringLiteral("Yellow Filter 1")},
        {Key::CFy2, QMetaType::Int, QVariant(100), QStringLiteral("Yellow Filter 2")},
        {Key::CFy3, QMetaType::Int, QVariant(0), QStringLiteral("Yellow Filter 3")},
        {Key::CFg1, QMetaType::Int, QVariant(0), QStringLiteral("Green Filter 1")},
        {Key::CFg2, QMetaType::Int, QVariant(100), QStringLiteral("Green Filter 2")},
        {Key::CFg3, QMetaType::Int, QVariant(0), QStringLiteral("Green Filter 3")},
        {Key::CFc1, QMetaType::Int, QVariant(0), QStringLiteral("Cyan Filter 1")},
        {Key::CFc2, QMetaType::Int, QVariant(100), QStringLiteral("Cyan Filter 2")},
        {Key::CFc3, QMetaType::Int, QVariant(100), QStringLiteral("Cyan Filter 3")},
        {Key::CFb1, QMetaType::Int, QVariant(0), QStringLiteral("Blue Filter 1")},
        {Key::CFb2, QMetaType::Int, QVariant(0), QStringLiteral("Blue Filter 2")},
        {Key::CFb3, QMetaType::Int, QVariant(100), QStringLiteral("Blue Filter 3")},
        {Key::CFm1, QMetaType::Int, QVariant(100), QStringLiteral("Magenta Filter 1")},
        {Key::CFm2, QMetaType::Int, QVariant(0), QStringLiteral("Magenta Filter 2")},
        {Key::CFm3, QMetaType::Int, QVariant(100), QStringLiteral("Magenta Filter 3")},
        {Key::PRir, QMetaType::QString, QVariant(FactoryPresetText(QStringLiteral("*Off"))), QStringLiteral("IR Preset")},
        {Key::IRco, QMetaType::Int, QVariant(0), QStringLiteral("Color Contrast")},
        {Key::IRho, QMetaType::Int, QVariant(0), QStringLiteral("Halation Opacity")},
        {Key::IRhg, QMetaType::Double, QVariant(20.0), QStringLiteral("Halation Spread")},
        {Key::PRcz, QMetaType::QString, QVariant(FactoryPresetText(QStringLiteral("*Off"))), QStringLiteral("Split Toning")},
        {Key::BW1c, QMetaType::QString, QVariant(QStringLiteral("RGB: 252 202 0 ")), QStringLiteral("Ink 1 Color")},
        {Key::BW1s, QMetaType::Int, QVariant(0), QStringLiteral("Ink 1 Strength")},
        {Key::BW1p, QMetaType::Int, QVariant(100), QStringLiteral("Ink 1 Position")},
        {Key::BW2c, QMetaType::QString, QVariant(KLColor(0, 0, 60).ToString()), QStringLiteral("Ink 2 Color")},
        {Key::BW2s, QMetaType::Int, QVariant(0), QStringLiteral("Ink 2 Strength")},
        {Key::BW2p, QMetaType::Int, QVariant(15), QStringLiteral("Ink 2 Position")},
        {Key::PRcc, QMetaType::QString, QVariant(FactoryPresetText(QStringLiteral("Default"))), QStringLiteral("Color Conversion Preset")},
        {Key::BWcc, QMetaType::QString, QVariant(QStringLiteral("0 40 -10 0 -40 10")), QStringLiteral("Color Converter")},
        {Key::PRtx, QMetaType::QString, QVariant(FactoryPresetText(QStringLiteral("*Off"))), QStringLiteral("Texture Preset")},
        {Key::TLop, QMetaType::Int, QVariant(0), QStringLiteral("Texture Opacity")},
        {Key::TLpr, QMetaType::Int, QVariant(50), QStringLiteral("Proect Center")},
        {Key::LLly, QMetaType::QString, QVariant(QStringLiteral("0")), QStringLiteral("Texture Layer")},
    };
    return declarations;
}

} // namespace

void DeclareFilmParameters()
{
    // The store is a single shared object, so the declarations stay in force after this function
    // returns and for every filter that reads them.
    auto& store = ParameterDefinitions::Instance();
    // All rows go in before the first AddTags call below, so the tags always name a key that is
    // already declared.
    for (const Declaration& d : FilmDeclarations())
        store.Add(d.key, d.typeId, d.defaultValue, d.displayName);
    // Colour saturation means nothing to a black-and-white setting, the colour
    // converter nothing to a colour-film one.
    for (FourCharCode key : {Key::PRsa, Key::CFsb, Key::CSbr, Key::CSby, Key::CSbg, Key::CSbc, Key::CSbb, Key::CSbm,
                             Key::CSsh, Key::CSmi, Key::CShi})
        store.AddTags(key, {Code::v4bw});
    // A tag names the mode in which the key has no meaning, not the one it belongs to: the
    // black-and-white converter carries the colour-film code 'v4cf'. Keys in neither loop get no
    // mode tag here. A new saturation or converter key has to be added to the matching loop as
    // well as to the table.
    for (FourCharCode key : {Key::PRcc, Key::BWcc})
        store.AddTags(key, {Code::v4cf});
}

// Nine keys are declared whatever the arguments. With (0, true) it stays at nine, (3, false) makes
// ten and (3, true) eleven.
void DeclareCommonParameters(int newLayerSupport, bool supportsOutputIntensity)
{
    auto& store = ParameterDefinitions::Instance();
    // Only zero or non-zero matters here; the two new-layer kinds 3 and 4 lead to the same
    // declarations.
    if (newLayerSupport != 0) {
        store.Add(Key::NLnl, QMetaType::Bool, QVariant(true), QStringLiteral("Create New Layer"));
        // Only the new-layer switch and KLsf carry this tag; the output intensity and the
        // setting-identity keys go without it.
        store.AddTags(Key::NLnl, {DoNotSaveTag});
        // Nested on purpose: output intensity is not declared without new-layer support, even if
        // the caller passes true.
        if (supportsOutputIntensity)
            store.Add(Key::Intn, QMetaType::Int, QVariant(100), QStringLiteral("Output Intensity"));
    }
    store.Add(Key::KLsf, QMetaType::Bool, QVariant(false), QStringLiteral("Suppress final rendering"));
    store.AddTags(Key::KLsf, {DoNotSaveTag});
    // Filter::GetDisplayName reads this key for the second half of the title, so with the default
    // in place that half is blank.
    store.Add(Key::SEna, QMetaType::QString, QVariant(QString()), QStringLiteral("Setting Name"));
    store.Add(Key::SEca, QMetaType::QString, QVariant(QString()), QStringLiteral("Setting Category"));
    store.Add(Key::SEde, QMetaType::QString, QVariant(QString()), QStringLiteral("Setting Description"));
    // This flag and the next start as false, so a map of plain defaults describes neither a user
    // setting nor a modified one.
    store.Add(Key::SEus, QMetaType::Bool, QVariant(false), QStringLiteral("Is a User Setting"));
    store.Add(Key::SEmo, QMetaType::Bool, QVariant(false), QStringLiteral("Setting has been modified"));
    // The three maps stand beside the plain texts for name, category and description and do not
    // replace them. They start empty, so until one is filled only the plain text has a place for a
    // value.
    store.Add(Key::SEls, QMetaType::QVariantMap, QVariant(QVariantMap()), QStringLiteral("Multi-language Setting Name"));
    store.Add(Key::SElc, QMetaType::QVariantMap, QVariant(QVariantMap()), QStringLiteral("Multi-language Category Name"));
    store.Add(Key::SEld, QMetaType::QVariantMap, QVariant(QVariantMap()), QStringLiteral("Multi-language Description"));
}

// Counts the table itself, so it follows any row added or removed. It does not need
// DeclareFilmParameters to have run, and it leaves out the common parameters.
int FilmParameterCount()
{
    // Qt 6 containers report a size wider than int, hence the explicit cast; the table is far too
    // short to overflow.
    return static_cast<int>(FilmDeclarations().size());
}
