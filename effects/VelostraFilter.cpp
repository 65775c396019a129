/*
 * Creates the film filter, composes its display name and builds default settings. CreateFilter
 * finishes a new filter by setting its id and declaring its parameters; MakeDefaultFilmSetting
 * goes through it, takes the defaults and writes the mode and names over them.
 */
#include "effects/VelostraFilter.h"

#include <QCoreApplication>

#include "filter/FilmParameterTable.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "hostlink/IHostAdapter.h"

// The pipelines receive this while the filter is still being built: pipeline16_ does not exist yet
// when pipeline8_ is constructed.
VelostraFilter::VelostraFilter() : pipeline8_(this), pipeline16_(this) {}

VelostraFilter::~VelostraFilter() = default;

void VelostraFilter::FillDefaultParameters(ParameterMap& map)
{
    map.clear();
    Filter::FillDefaultParameters(map);
}

void VelostraFilter::DeclareParameters()
{
    DeclareFilmParameters();
    DeclareCommonParameters();
}

// The setting name comes from the current image's parameters, but the modified mark from the
// facade's own, so either can appear without the other. With both, a setting called Sepia reads
// "Velostra 4 - Sepia (modified)".
QString VelostraFilter::GetDisplayName()
{
    QString s = QCoreApplication::translate("QObject", "Velostra 4");
    IGeneralFilter* facade = GetGeneralFilterInstance();
    if (!facade)
        return s;
    if (IHostAdapter* host = facade->GetHostAdapter()) {
        const ParameterMap imageParameters = host->GetParameters(host->GetCurrentImageID());
        if (imageParameters.contains(Key::FiMO)) {
            const QString name = imageParameters.value(Key::SEna).toString();
            if (!name.isEmpty())
                s += QLatin1String(" - ") + name;
        }
    }
    if (facade->GetParameters().value(Key::SEmo).toBool())
        s += QCoreApplication::translate("QObject", " (modified)");
    if (s.isEmpty())
        s = QCoreApplication::translate("QObject", "Velostra 4");
    return s;
}

QStringList VelostraFilter::GetFilterModeNames()
{
    return QStringList{QStringLiteral("BlackAndWhite"), QStringLiteral("ColorFilm")};
}

std::shared_ptr<Filter> CreateFilter(int filterId)
{
    std::shared_ptr<Filter> filter;
    if (filterId == 0)
        filter = std::make_shared<VelostraFilter>();
    if (!filter)
        return filter;
    // The constructor does not declare the parameters itself, so a VelostraFilter made without
    // this function needs the call from its maker.
    filter->SetFilterId(filterId);
    filter->DeclareParameters();
    return filter;
}

ParameterMap MakeDefaultFilmSetting(int filterMode, const QString& locale, const QString& name,
                                    const QString& category, const QString& description)
{
    ParameterMap map;
    if (auto filter = CreateFilter(0))
        filter->FillDefaultParameters(map);
    // These entries must follow FillDefaultParameters, which clears the map and would drop them.
    map.insert(Key::FiMO, filterMode);
    // Each text is stored twice, under its locale here and as a plain string below; GetDisplayName
    // reads the plain name.
    map.insert(Key::SEls, QVariantMap{{locale, name}});
    map.insert(Key::SElc, QVariantMap{{locale, category}});
    map.insert(Key::SEld, QVariantMap{{locale, description}});
    map.insert(Key::SEna, name);
    map.insert(Key::SEca, category);
    map.insert(Key::SEde, description);
    return map;
}
