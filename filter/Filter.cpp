/*
 * Supplies the default behaviour a concrete filter inherits: output geometry passes through
 * unchanged, defaults come from the shared ParameterDefinitions store, and setting texts go to the
 * reader. Parameters must be declared before FillDefaultParameters can find them.
 */
#include "filter/Filter.h"

#include "filter/FilmParameterTable.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"

Filter::Filter() : parameters_(MakeDefaultParameterMap()) {}

Filter::~Filter() = default;

void Filter::FillDefaultParameters(ParameterMap& map)
{
    const auto& definitions = ParameterDefinitions::Instance().Definitions();
    for (auto it = definitions.constBegin(); it != definitions.constEnd(); ++it)
        map.insert(it.key(), it->defaultValue);
}

KLRect Filter::GetOutputRect(const KLRect& rect, const ParameterMap& parameters)
{
    (void)parameters;
    return rect;
}

QSize Filter::GetOutputSize(int mode, const ParameterMap& parameters, QSize size)
{
    (void)mode;
    (void)parameters;
    return size;
}

QString Filter::GetDisplayName()
{
    QString newLayerName;
    QString settingName;
    if (IGeneralFilter* facade = GetGeneralFilterInstance()) {
        const ParameterMap& current = facade->GetParameters();
        newLayerName = current.value(Key::NLfn).toString();
        settingName = current.value(Key::SEna).toString();
    }
    // Both texts are substituted in one pass, so a "%2" inside the layer name is left alone.
    // Without a facade the result is just " - ".
    return QStringLiteral("%1 - %2").arg(newLayerName, settingName);
}

bool Filter::ReadSetting(const QString& xmlText, ParameterMap& map, QString& messages)
{
    return ReadPreviousVersionSetting(xmlText, map, messages);
}

void Filter::UpgradeLegacySetting(ParameterMap& map, const QString& filterModeName)
{
    (void)map;
    (void)filterModeName;
}

QStringList Filter::GetFilterModeNames()
{
    return QStringList{GetName()};
}

void Filter::DeclareCommonParameters()
{
    // These queries are virtual: called from the base constructor, they would give the base
    // answers, and neither 'NLnl' nor 'Intn' would be declared.
    const int newLayerSupport = GetNewLayerSupport();
    ::DeclareCommonParameters(newLayerSupport, newLayerSupport != 0 && SupportsOutputIntensity());
}
