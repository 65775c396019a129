#pragma once
// The filter description: declares the filter's parameters, names it, lists its
// filter modes, reads and upgrades setting files, answers fixed capability queries
// and hands out one render pipeline per pixel depth. VelostraFilter is the film
// filter with its colour-film and black-and-white modes; CreateFilter makes one
// (both in effects/VelostraFilter.h).
// The parameter values themselves travel separately as a ParameterMap.
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

#include "filter/ParameterMap.h"
#include "imaging/KLRect.h"

template <typename T>
class RenderPipeline;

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
