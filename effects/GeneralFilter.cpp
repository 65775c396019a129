/*
 * Turns parameter maps into the current parameters and answers queries about the filter, mostly by
 * forwarding to it. Create registers the facade, then gives it its host and filter; colour
 * conversions find the host again through that registration on each call. ApplySetting and
 * LoadSettingFile both end in ApplyParameters, which merges into the shared parameter map: a key
 * missing from the incoming map keeps its current value. Many queries fall back to an empty or
 * fixed answer when there is no filter.
 */
#include "effects/GeneralFilter.h"

#include <QSize>

#include "filter/ApplicationInfo.h"
#include "filter/MapTripleText.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/KLColor.h"
#include "imaging/KLRect.h"
#include "imaging/KLResult.h"
#include "effects/VelostraFilter.h"

namespace {

bool ColorHook(int sourceSpace, const short source[4], int targetSpace, short target[4])
{
    return ConvertColorThroughHost(sourceSpace, source, targetSpace, target);
}

// A missing key gives false, so IsSettingReference subtracts only entries that were counted in the
// map's size.
bool IsEmptyMapEntry(const ParameterMap& map, int key)
{
    const auto it = map.constFind(key);
    return it != map.constEnd() && it->typeId() == QMetaType::QVariantMap && it->toMap().isEmpty();
}

} // namespace

bool ConvertColorThroughHost(int sourceSpace, const short sourceComponents[4], int targetSpace,
                             short targetComponents[4])
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    IHostAdapter* host = facade ? facade->GetHostAdapter() : nullptr;
    if (!host)
        return false;
    host->ConvertColor(sourceSpace, sourceComponents, targetSpace, targetComponents);
    return true;
}

bool IsSettingReference(const ParameterMap& map)
{
    if (!map.contains(Key::SEca) || !map.contains(Key::SEus) || !map.contains(Key::SEna))
        return false;
    // Four entries in all, whatever the fourth is; or four once the empty language
    // maps every new map starts with are left aside.
    if (map.size() == 4)
        return true;
    // With the three naming keys, one further key and three empty language maps, the size is 7 and
    // the count drops to 4. A language map with content stays counted, giving 5 and a plain
    // parameter map.
    qsizetype count = map.size();
    for (int key : {Key::SEls, Key::SElc, Key::SEld}) {
        if (IsEmptyMapEntry(map, key))
            --count;
    }
    return count == 4;
}

GeneralFilter::GeneralFilter() : parameters_(MakeDefaultParameterMap()) {}

IGeneralFilter* GeneralFilter::Create(IHostAdapter* host, int filterId)
{
    auto* facade = new GeneralFilter();
    SetGeneralFilterInstance(facade);
    facade->host_ = host;
    // Installed after the host is stored, so a conversion made while the filter is being created
    // already reaches the host.
    SetColorConversionHook(&ColorHook);
    facade->filter_ = CreateFilter(filterId);
    if (facade->filter_)
        facade->filter_->FillDefaultParameters(facade->parameters_);
    return facade;
}

void GeneralFilter::Destroy(IGeneralFilter* facade)
{
    // The cast yields null for null or a foreign class, and deleting null does nothing.
    delete dynamic_cast<GeneralFilter*>(facade);
}

GeneralFilter::~GeneralFilter()
{
    // The hook is process-wide, so it goes only when the clearing call answers true for this
    // facade.
    if (ClearGeneralFilterInstance(this))
        SetColorConversionHook(nullptr);
}

void GeneralFilter::ApplyParameters(KLResult& result, const ParameterMap& map)
{
    // Reading a setting file writes into this copy. It also keeps the loop below stable if the
    // caller passes the facade's own parameters, which that loop modifies.
    ParameterMap copy = map;
    if (IsSettingReference(copy)) {
        const QString folder = copy.value(Key::SEus).toBool() ? GetUserSettingsFolder() : GetFactorySettingsFolder();
        const QString filterName = filter_ ? filter_->GetName() : QString();
        const QString path = folder + QLatin1Char('/') + filterName + QLatin1Char('/') +
                             SettingFileName(copy.value(Key::SEca).toString(), copy.value(Key::SEna).toString());
        if (folder.isEmpty() || !SettingReader::Read(path, copy)) {
            result = KLResult(-1);
            return;
        }
        // The caller's choice of folder wins over whatever value the reading left under this key.
        copy.insert(Key::SEus, map.value(Key::SEus).toBool());
    }
    const auto& definitions = ParameterDefinitions::Instance();
    for (auto it = copy.constBegin(); it != copy.constEnd(); ++it) {
        // Text is decoded only where the definitions expect a map; other strings are stored as
        // they are.
        if (it->typeId() == QMetaType::QString && definitions.TypeOf(it.key()) == QMetaType::QVariantMap)
            parameters_.insert(it.key(), DecodeMapTripleText(it->toString()));
        else
            parameters_.insert(it.key(), it.value());
    }
    result = KLResult(0);
}

// The result goes both into size and back to the caller; without a host or filter, size keeps its
// incoming value.
QSize GeneralFilter::GetOutputSize(QSize& size)
{
    if (host_ && filter_) {
        const KLRect rect = host_->GetImageRect();
        size = filter_->GetOutputSize(2, parameters_, QSize(rect.right - rect.left, rect.bottom - rect.top));
    }
    return size;
}

void GeneralFilter::ApplySetting(KLResult& result, const ParameterMap& map)
{
    ApplyParameters(result, map);
    // Only this route announces a new setting: LoadSettingFile calls ApplyParameters directly and
    // emits nothing.
    if (result.Code() == 0)
        emit newSettingLoaded();
}

void GeneralFilter::LoadSettingFile(KLResult& result, bool factory, const QString& category, const QString& name)
{
    const QString folder = factory ? GetFactorySettingsFolder() : GetUserSettingsFolder();
    const QString filterName = filter_ ? filter_->GetName() : QString();
    const QString path = folder + QLatin1Char('/') + filterName + QLatin1Char('/') + SettingFileName(category, name);
    // Starting from the defaults lets the merge also reset default entries that the file does not
    // mention.
    ParameterMap map = MakeDefaultParameterMap();
    // Without the folder the path would point below the file-system root.
    if (folder.isEmpty() || !SettingReader::Read(path, map)) {
        result = KLResult(-1);
        return;
    }
    KLResult ignored;
    ApplyParameters(ignored, map);
    result = KLResult(0);
}

void GeneralFilter::GetParametersToSave(KLResult& result, ParameterMap& out)
{
    out = parameters_;
    for (auto it = out.begin(); it != out.end();) {
        // The test looks at the full current parameters, not the shrinking output, so earlier
        // removals cannot influence later decisions.
        if (IsSavedInSetting(parameters_, it.key()))
            ++it;
        else
            it = out.erase(it);
    }
    result = KLResult(0);
}

void GeneralFilter::ReadSettingString(KLResult& result, ParameterMap& out, const QString& xml)
{
    // Parses into the caller's map alone; the current parameters change only if that map is
    // applied afterwards.
    result = KLResult(SettingReader::ReadFromString(xml, out) ? 0 : -1);
}

QString GeneralFilter::GetFilterTitle()
{
    // The leading :: picks the free function, which the member of the same name would otherwise
    // hide; -1 stands for no filter.
    return ::GetFilterDisplayName(filter_ ? filter_->GetFilterId() : -1);
}

QString GeneralFilter::GetFilterIdentifier()
{
    return filter_ ? QString::fromLatin1(filter_->GetIdentifier()) : QString();
}

QString GeneralFilter::GetFilterDisplayName()
{
    return filter_ ? filter_->GetDisplayName() : QString();
}

QString GeneralFilter::GetFactorySettingsFolder()
{
    return FactorySettingsFolder();
}

QString GeneralFilter::GetUserSettingsFolder()
{
    return UserSettingsFolder();
}

int GeneralFilter::GetNewLayerSupport()
{
    return filter_ ? filter_->GetNewLayerSupport() : 0;
}
