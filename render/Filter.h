#pragma once
// The filter description: declares the filter's parameters, names it, lists its
// filter modes, reads and upgrades setting files, answers fixed capability queries
// and hands out one render pipeline per pixel depth. VelostraFilter is the film
// filter with its colour-film and black-and-white modes; CreateFilter makes one.
// The parameter values themselves travel separately as a ParameterMap.
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

#include "filter/ParameterMap.h"
#include "imaging/KLRect.h"
#include "render/RenderPipeline.h"

class Filter
{
public:
    Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    virtual ~Filter();

    virtual int GetInitialZoomMode() { return 3; }
    // 0: no new-layer output; 3 and 4 are the plug-in's two new-layer kinds.
    virtual int GetNewLayerSupport() { return 0; }
    virtual bool SupportsOutputIntensity() { return false; }
    // Puts every declared default into the map (replacing present values); keys that
    // are not declared stay.
    virtual void FillDefaultParameters(ParameterMap& map);
    virtual KLRect GetOutputRect(const KLRect& rect, const ParameterMap& parameters);
    virtual QSize GetOutputSize(int mode, const ParameterMap& parameters, QSize size);
    virtual const char* GetIdentifier() = 0;
    // "%1 - %2" with the facade's current 'NLfn' and 'SEna'.
    virtual QString GetDisplayName();
    virtual void DeclareParameters() = 0;
    virtual QString GetName() = 0;
    virtual RenderPipeline<unsigned char>* GetRenderPipeline8() = 0;
    virtual RenderPipeline<unsigned short>* GetRenderPipeline16() = 0;
    // Reads a setting of the previous or the current version into a map that already
    // holds every current key; each problem appends a line to messages.
    virtual bool ReadSetting(const QString& xmlText, ParameterMap& map, QString& messages);
    virtual void UpgradeLegacySetting(ParameterMap& map, const QString& filterModeName);
    // The previous version's user settings folder of a filter mode, ending in "/".
    virtual QString GetPreviousVersionSettingsFolder(const QString& filterModeName) = 0;
    virtual QStringList GetFilterModeNames();
    virtual bool HasInPreviewTool() { return false; }
    virtual int GetFilterCount() = 0;

    // Declares the parameters every filter has ('NLnl' and 'Intn' by the two
    // capability answers, 'KLsf' and the setting-identity keys).
    void DeclareCommonParameters();

    // The parameters of the last completed render.
    void SetParameters(const ParameterMap& parameters) { parameters_ = parameters; }
    const ParameterMap& GetParameters() const { return parameters_; }

    int GetFilterId() const { return filterId_; }
    void SetFilterId(int id) { filterId_ = id; }

private:
    ParameterMap parameters_;
    int filterId_ = 0;
};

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
