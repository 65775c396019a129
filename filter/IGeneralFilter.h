#pragma once
// The interface of the process-wide filter facade, and the singleton through which
// code without a facade pointer (render tasks, effects, texture layers, the colour
// hook) reaches the facade's filter, current parameters and host adapter.
#include <QString>
#include <memory>

#include "filter/ParameterMap.h"

class Filter;
class IHostAdapter;
class KLResult;

class IGeneralFilter
{
public:
    virtual ~IGeneralFilter() = default;

    // Makes the map current (GeneralFilter::ApplyParameters); on success emits
    // newSettingLoaded.
    virtual void ApplySetting(KLResult& result, const ParameterMap& map) = 0;
    // Reads the setting file of that category and name from the factory or user
    // folder and makes it current; -1 when the file cannot be read.
    virtual void LoadSettingFile(KLResult& result, bool factory, const QString& category, const QString& name) = 0;
    // The current parameters without the keys a saved setting leaves out.
    virtual void GetParametersToSave(KLResult& result, ParameterMap& out) = 0;
    // Reads setting text into the map; -1 when the text could not be read (the map
    // then is as the reader left it: emptied for a malformed text).
    virtual void ReadSettingString(KLResult& result, ParameterMap& out, const QString& xml) = 0;
    // "Velostra" for filter id 0, "Unknown" for any other (translated).
    virtual QString GetFilterTitle() = 0;
    virtual QString GetFilterIdentifier() = 0;
    virtual QString GetFilterDisplayName() = 0;
    // "<common app data>/Korvelline/Velostra 4" when it exists, else empty.
    virtual QString GetFactorySettingsFolder() = 0;
    // "<user app data>/Korvelline/Velostra 4", created when missing; empty on failure.
    virtual QString GetUserSettingsFolder() = 0;
    virtual int GetNewLayerSupport() = 0;

    // The facade's three fields.
    virtual std::shared_ptr<Filter> GetFilter() const = 0;
    // The current parameters; the filter window writes single values into them.
    virtual ParameterMap& GetParameters() = 0;
    virtual IHostAdapter* GetHostAdapter() const = 0;
};

// The one facade of the process, or null before GeneralFilter::Create and after
// GeneralFilter::Destroy.
IGeneralFilter* GetGeneralFilterInstance();
// Made current by GeneralFilter::Create. Written at creation and destruction only (no
// render runs then); read from pool threads by the colour hook.
void SetGeneralFilterInstance(IGeneralFilter* facade);
// Forgets the facade when it is the current one; whether it was.
bool ClearGeneralFilterInstance(IGeneralFilter* facade);

// The colour hook the facade installs: forwards to the singleton's host adapter.
// Without a facade (or host) the output components are left as the caller set them
// and the answer is false. Called from pool threads and the GUI thread alike.
bool ConvertColorThroughHost(int sourceSpace, const short sourceComponents[4], int targetSpace,
                             short targetComponents[4]);
