#include "app/FactoryLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>
#include <functional>

#include "filter/FourCharCode.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingWriter.h"
#include "render/Filter.h"
#include "render/ToneCurve.h"

namespace {

const QString kLocale = QStringLiteral("en_US");

struct Preset
{
    QString name; // as shown; the file name is its file-safe form
    ParameterMap values;
};

struct Group
{
    QString folder;
    FourCharCode presetKey;
    QList<FourCharCode> keys;
    QList<Preset> presets;
};

// Curve texts of the four channels, built through the tone-curve model.
using CurveEdit = std::function<void(ToneCurveSet&)>;
ParameterMap Curves(const CurveEdit& edit)
{
    ToneCurveSet curves;
    edit(curves);
    ToneCurveData data;
    curves.GetData(data);
    const FourCharCode keys[kToneCurveChannels] = {Key::CErg, Key::CEre, Key::CEgr, Key::CEbl};
    ParameterMap map;
    for (int c = 0; c < kToneCurveChannels; ++c)
        map.insert(keys[c], data.ToText(c));
    return map;
}

ParameterMap With(ParameterMap base, const ParameterMap& more)
{
    for (auto it = more.constBegin(); it != more.constEnd(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

const ParameterMap& Defaults()
{
    static const ParameterMap defaults = [] {
        ParameterMap map = MakeDefaultParameterMap();
        CreateFilter(0)->FillDefaultParameters(map);
        return map;
    }();
    return defaults;
}

// Each group's first preset holds the group's defaults: it is the one the
// parameter defaults refer to.
const QList<Group>& Groups()
{
    static const QList<Group> groups = [] {
        QList<Group> list = {
            {QStringLiteral("Focus"), Key::PRfo,
             {Key::CFbo, Key::CFbr, Key::CFlb, Key::CFsa, Key::CFsr, Key::CFst, Key::CFsl},
             {{QStringLiteral("*Off"), {}},
              {QStringLiteral("Soft Focus"), {{Key::CFbo, 35}, {Key::CFbr, 20.0}, {Key::CFlb, 40}}},
              {QStringLiteral("Crisp"), {{Key::CFsa, 35.0}, {Key::CFsr, 20.0}, {Key::CFst, 4.0}}}}},
            {QStringLiteral("Grain"), Key::PRgr,
             {Key::CGst, Key::CGsh, Key::CGmi, Key::CGhi, Key::CGgo, Key::CGau, Key::CGff, Key::CGsr, Key::CGsa,
              Key::CGgc},
             {{QStringLiteral("*Off"), {}},
              {QStringLiteral("Fine"), {{Key::CGst, 25.0}, {Key::CGgo, 35}, {Key::CGsr, 0.8}}},
              {QStringLiteral("Medium"), {{Key::CGst, 50.0}, {Key::CGgo, 50}, {Key::CGsr, 1.0}}},
              {QStringLiteral("Coarse"),
               {{Key::CGst, 90.0}, {Key::CGgo, 70}, {Key::CGsr, 1.6}, {Key::CGmi, 45.0}, {Key::CGgc, 30}}}}},
            {QStringLiteral("Tone"), Key::PRto,
             {Key::BWpu, Key::CErg, Key::CEre, Key::CEgr, Key::CEbl},
             {{QStringLiteral("*Neutral"), {}},
              {QStringLiteral("Soft Contrast"), Curves([](ToneCurveSet& c) { c.SetContrast(0, 0.15f); })},
              {QStringLiteral("Strong Contrast"), Curves([](ToneCurveSet& c) {
                   c.SetContrast(0, 0.4f);
                   c.SetShadows(0, -0.1f);
               })},
              {QStringLiteral("Faded"), Curves([](ToneCurveSet& c) {
                   c.SetPoint(0, 0.0f, 0.08f);
                   c.SetPoint(0, 1.0f, 0.94f);
                   c.SetContrast(0, 0.1f);
               })},
              {QStringLiteral("Pushed"), With({{Key::BWpu, 1.0}}, Curves([](ToneCurveSet& c) { c.SetContrast(0, 0.2f); }))},
              {QStringLiteral("Cross Curves"), Curves([](ToneCurveSet& c) {
                   c.SetContrast(0, 0.1f);
                   c.SetPoint(1, 0.25f, 0.18f);
                   c.SetPoint(1, 0.75f, 0.85f);
                   c.SetPoint(2, 0.5f, 0.56f);
                   c.SetPoint(3, 0.0f, 0.12f);
                   c.SetPoint(3, 1.0f, 0.86f);
               })}}},
            {QStringLiteral("Vignette"), Key::PRvi,
             {Key::VGva, Key::VGvs, Key::VGrn, Key::VGvf, Key::VGda, Key::VGds, Key::VGce},
             {{QStringLiteral("*Off"), {}},
              {QStringLiteral("Dark Edges"), {{Key::VGva, -35}, {Key::VGvs, 30}}},
              {QStringLiteral("Light Edges"), {{Key::VGva, 25}, {Key::VGvs, 30}}}}},
            {QStringLiteral("ColorFilter"), Key::PRcf,
             {Key::CFwc, Key::CFco, Key::CFfc, Key::CFfd, Key::CFwa, Key::CFpb},
             {{QStringLiteral("*Off"), {}},
              {QStringLiteral("Warm"), {{Key::CFwa, 35}}},
              {QStringLiteral("Cool"), {{Key::CFwa, -30}}},
              {QStringLiteral("Amber"), {{Key::CFfc, QStringLiteral("RGB: 255 170 60 ")}, {Key::CFfd, 25}}}}},
            {QStringLiteral("ColorSaturation"), Key::PRsa,
             {Key::CFsb, Key::CSbr, Key::CSby, Key::CSbg, Key::CSbc, Key::CSbb, Key::CSbm, Key::CSsh, Key::CSmi,
              Key::CShi},
             {{QStringLiteral("*Neutral"), {}},
              {QStringLiteral("Muted"), {{Key::CFsb, -25}, {Key::CShi, -10}}},
              {QStringLiteral("Vivid"), {{Key::CFsb, 25}, {Key::CSbb, 10}, {Key::CSsh, -10}}}}},
            {QStringLiteral("IR"), Key::PRir,
             {Key::IRco, Key::IRho, Key::IRhg},
             {{QStringLiteral("*Off"), {}},
              {QStringLiteral("Glow"), {{Key::IRho, 25}, {Key::IRhg, 30.0}}},
              {QStringLiteral("Strong Halation"), {{Key::IRho, 50}, {Key::IRhg, 45.0}}}}},
            {QStringLiteral("SplitToning"), Key::PRcz,
             {Key::BW1c, Key::BW1s, Key::BW1p, Key::BW2c, Key::BW2s, Key::BW2p},
             {{QStringLiteral("*Off"), {}},
              {QStringLiteral("Sepia"),
               {{Key::BW1c, QStringLiteral("RGB: 160 100 45 ")}, {Key::BW1s, 90}, {Key::BW1p, 55}}},
              {QStringLiteral("Selenium"),
               {{Key::BW2c, QStringLiteral("RGB: 70 40 90 ")}, {Key::BW2s, 40}, {Key::BW2p, 30}}},
              {QStringLiteral("Warm Lights Cool Shadows"),
               {{Key::BW1s, 30}, {Key::BW2c, QStringLiteral("RGB: 20 50 110 ")}, {Key::BW2s, 35}}}}},
            {QStringLiteral("ColorConversion"), Key::PRcc,
             {Key::BWcc},
             {{QStringLiteral("Default"), {}},
              {QStringLiteral("Red Filter"), {{Key::BWcc, QStringLiteral("70 50 -20 -40 -60 10")}}},
              {QStringLiteral("Green Filter"), {{Key::BWcc, QStringLiteral("-30 20 50 20 -20 -30")}}},
              {QStringLiteral("Blue Filter"), {{Key::BWcc, QStringLiteral("-40 -30 -10 30 60 20")}}}}},
            {QStringLiteral("Texture"), Key::PRtx,
             {Key::TLop, Key::TLpr, Key::LLly},
             {{QStringLiteral("*Off"), {}}}},
        };
        // Complete every preset with the defaults of the group's other keys, so a
        // preset sets all of its group's controls.
        for (Group& group : list) {
            for (Preset& preset : group.presets) {
                ParameterMap values;
                for (FourCharCode key : group.keys)
                    values.insert(key, preset.values.value(key, Defaults().value(key)));
                preset.values = values;
            }
        }
        return list;
    }();
    return groups;
}

const Group& GroupOf(FourCharCode presetKey)
{
    for (const Group& group : Groups()) {
        if (group.presetKey == presetKey)
            return group;
    }
    static const Group none{};
    return none;
}

void SetTexts(ParameterMap& map, const QString& name, const QString& category, const QString& description)
{
    map.insert(Key::SEls, QVariantMap{{kLocale, name}});
    map.insert(Key::SElc, QVariantMap{{kLocale, category}});
    map.insert(Key::SEld, QVariantMap{{kLocale, description}});
    map.insert(Key::SEna, name);
    map.insert(Key::SEca, category);
    map.insert(Key::SEde, description);
}

struct Look
{
    QString category;
    QString name;
    QString description;
    bool blackAndWhite;
    QList<QPair<FourCharCode, QString>> presets; // group preset key, preset name
};

const QList<Look>& Looks()
{
    static const QList<Look> looks = {
        {QString(), QStringLiteral("Neutral"), QStringLiteral("Colour film without any effect."), false, {}},
        {QString(), QStringLiteral("Neutral (B&W)"), QStringLiteral("Black-and-white film without any effect."), true, {}},
        {QStringLiteral("Color"), QStringLiteral("Warm Print"),
         QStringLiteral("A warm, gently contrasted print with fine grain and a soft glow."), false,
         {{Key::PRto, QStringLiteral("Soft Contrast")}, {Key::PRcf, QStringLiteral("Warm")},
          {Key::PRgr, QStringLiteral("Fine")}, {Key::PRir, QStringLiteral("Glow")}}},
        {QStringLiteral("Color"), QStringLiteral("Faded Summer"),
         QStringLiteral("Lifted blacks, muted colours and warmth, like an old holiday print."), false,
         {{Key::PRto, QStringLiteral("Faded")}, {Key::PRsa, QStringLiteral("Muted")},
          {Key::PRcf, QStringLiteral("Warm")}, {Key::PRgr, QStringLiteral("Fine")}}},
        {QStringLiteral("Color"), QStringLiteral("Cool Slide"),
         QStringLiteral("Crisp, saturated and cool, like a projected slide."), false,
         {{Key::PRto, QStringLiteral("Strong Contrast")}, {Key::PRcf, QStringLiteral("Cool")},
          {Key::PRsa, QStringLiteral("Vivid")}, {Key::PRfo, QStringLiteral("Crisp")}}},
        {QStringLiteral("Color"), QStringLiteral("Cross Process"),
         QStringLiteral("Shifted channel curves with vivid colour and dark edges."), false,
         {{Key::PRto, QStringLiteral("Cross Curves")}, {Key::PRsa, QStringLiteral("Vivid")},
          {Key::PRvi, QStringLiteral("Dark Edges")}, {Key::PRgr, QStringLiteral("Medium")}}},
        {QStringLiteral("Color"), QStringLiteral("Dreamy Glow"),
         QStringLiteral("Soft focus and strong halation around the highlights."), false,
         {{Key::PRfo, QStringLiteral("Soft Focus")}, {Key::PRir, QStringLiteral("Strong Halation")},
          {Key::PRto, QStringLiteral("Soft Contrast")}, {Key::PRgr, QStringLiteral("Fine")}}},
        {QStringLiteral("B&W"), QStringLiteral("Classic Grain"),
         QStringLiteral("A pushed black-and-white film with visible grain."), true,
         {{Key::PRto, QStringLiteral("Pushed")}, {Key::PRgr, QStringLiteral("Medium")}}},
        {QStringLiteral("B&W"), QStringLiteral("Red Filter Drama"),
         QStringLiteral("Dark skies and bright skin through a red filter, with strong contrast."), true,
         {{Key::PRcc, QStringLiteral("Red Filter")}, {Key::PRto, QStringLiteral("Strong Contrast")},
          {Key::PRvi, QStringLiteral("Dark Edges")}, {Key::PRgr, QStringLiteral("Fine")}}},
        {QStringLiteral("B&W"), QStringLiteral("Sepia Print"),
         QStringLiteral("A sepia-toned print with soft contrast and darkened edges."), true,
         {{Key::PRcz, QStringLiteral("Sepia")}, {Key::PRto, QStringLiteral("Soft Contrast")},
          {Key::PRgr, QStringLiteral("Medium")}, {Key::PRvi, QStringLiteral("Dark Edges")}}},
        {QStringLiteral("B&W"), QStringLiteral("Selenium Night"),
         QStringLiteral("Cold selenium shadows, strong contrast and coarse grain."), true,
         {{Key::PRcz, QStringLiteral("Selenium")}, {Key::PRto, QStringLiteral("Strong Contrast")},
          {Key::PRgr, QStringLiteral("Coarse")}, {Key::PRcc, QStringLiteral("Blue Filter")}}},
    };
    return looks;
}

ParameterMap LookParameters(const Look& look)
{
    ParameterMap map = Defaults();
    map.insert(Key::FiMO, look.blackAndWhite ? Code::v4bw : Code::v4cf);
    for (const auto& [presetKey, presetName] : look.presets) {
        const Group& group = GroupOf(presetKey);
        for (const Preset& preset : group.presets) {
            if (preset.name != presetName)
                continue;
            map = With(map, preset.values);
            map.insert(presetKey, QStringLiteral("Factory: ") + EncodeSettingName(presetName));
        }
    }
    SetTexts(map, look.name, look.category, look.description);
    return map;
}

} // namespace

QList<FactoryFile> FactoryLibraryFiles()
{
    const QString filterName = CreateFilter(0)->GetName();
    QList<FactoryFile> files;
    for (const Look& look : Looks())
        files.append({filterName + QLatin1Char('/') + SettingFileName(look.category, look.name), filterName,
                      LookParameters(look)});
    for (const Group& group : Groups()) {
        for (const Preset& preset : group.presets) {
            ParameterMap map = MakeDefaultParameterMap();
            map = With(map, preset.values);
            SetTexts(map, preset.name, QString(), QString());
            files.append({group.folder + QLatin1Char('/') + SettingFileName(QString(), preset.name), group.folder, map});
        }
    }
    return files;
}

bool WriteFactoryLibrary(const QString& folder, QString& error)
{
    for (const FactoryFile& file : FactoryLibraryFiles()) {
        const QString path = folder + QLatin1Char('/') + file.relativePath;
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) ||
            !SettingWriter::WriteFile(path, file.parameters, file.filterName)) {
            error = path;
            return false;
        }
    }
    return true;
}

QStringList FactoryLookNames()
{
    QStringList names;
    for (const Look& look : Looks())
        names.append(QStringLiteral("factory|") + look.category + QLatin1Char('|') + look.name);
    return names;
}
