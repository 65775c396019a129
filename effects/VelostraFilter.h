#pragma once
// The film filter: VelostraFilter with its colour-film and black-and-white modes and
// its two film pipelines; CreateFilter makes one.
#include <QString>
#include <QStringList>
#include <memory>

#include "effects/RenderPipeline.h"
#include "filter/Filter.h"
#include "filter/ParameterMap.h"

class VelostraFilter : public Filter
{
public:
    VelostraFilter();
    ~VelostraFilter() override;

    int GetNewLayerSupport() override { return 3; }
    bool SupportsOutputIntensity() override { return true; }
    // Empties the map (the multi-language entries too), then fills every default.
    void FillDefaultParameters(ParameterMap& map) override;
    const char* GetIdentifier() override { return "Korvelline Velostra 4"; }
    QString GetDisplayName() override;
    void DeclareParameters() override;
    QString GetName() override { return QStringLiteral("Velostra"); }
    RenderPipeline<unsigned char>* GetRenderPipeline8() override { return &pipeline8_; }
    RenderPipeline<unsigned short>* GetRenderPipeline16() override { return &pipeline16_; }
    // The lenient reader, then the previous version's channel mixer ('BWcm') becomes
    // the colour converter ('BWcc').
    bool ReadSetting(const QString& xmlText, ParameterMap& map, QString& messages) override;
    // Renames the category ("B&W (upgraded): ...", "Color (upgraded): ...") and sets
    // the filter mode of the mode the setting came from.
    void UpgradeLegacySetting(ParameterMap& map, const QString& filterModeName) override;
    QString GetPreviousVersionSettingsFolder(const QString& filterModeName) override;
    // "BlackAndWhite", "ColorFilm".
    QStringList GetFilterModeNames() override;
    int GetFilterCount() override { return 1; }

    VelostraRenderPipeline<unsigned char>& Pipeline8() { return pipeline8_; }
    VelostraRenderPipeline<unsigned short>& Pipeline16() { return pipeline16_; }

private:
    // Constructed with this filter as owner, after the Filter part; destroyed 16-bit
    // first (reverse order of the members).
    VelostraRenderPipeline<unsigned char> pipeline8_;
    VelostraRenderPipeline<unsigned short> pipeline16_;
};

// A new filter with its parameters declared: id 0 is the film filter, the only one
// the program uses; any other id gives an empty pointer.
std::shared_ptr<Filter> CreateFilter(int filterId);

// A complete setting of the film filter's defaults in the given mode ('v4cf' or
// 'v4bw'), named in one locale: what a new user setting starts from.
ParameterMap MakeDefaultFilmSetting(int filterMode, const QString& locale, const QString& name,
                                    const QString& category, const QString& description = QString());
