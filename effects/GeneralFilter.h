#pragma once
// The process-wide filter facade: owns the interactive filter and the current
// parameters, knows the host adapter, makes parameter maps current (merging them,
// resolving references to stored settings, decoding map values that arrive as
// text), loads setting files by category and name, and names the settings folders.
// Created once by the application after its host adapter, destroyed before it.
#include <QObject>
#include <memory>

#include "filter/IGeneralFilter.h"

class GeneralFilter : public QObject, public IGeneralFilter
{
    Q_OBJECT

public:
    // Makes the facade, stores the singleton and the host, installs the colour hook,
    // creates the filter (which declares every parameter) and fills the current
    // parameters with its defaults.
    static IGeneralFilter* Create(IHostAdapter* host, int filterId);
    // Deletes the facade behind the interface; nothing for null or another class.
    static void Destroy(IGeneralFilter* facade);

    ~GeneralFilter() override;

    // Makes a copy of the map current (see the .cpp); -1 when the map refers to a
    // setting file that cannot be read, the current parameters then unchanged.
    virtual void ApplyParameters(KLResult& result, const ParameterMap& map);
    // The filter's output size for the host image's size.
    virtual QSize GetOutputSize(QSize& size);

    // IGeneralFilter
    void ApplySetting(KLResult& result, const ParameterMap& map) override;
    void LoadSettingFile(KLResult& result, bool factory, const QString& category, const QString& name) override;
    void GetParametersToSave(KLResult& result, ParameterMap& out) override;
    void ReadSettingString(KLResult& result, ParameterMap& out, const QString& xml) override;
    QString GetFilterTitle() override;
    QString GetFilterIdentifier() override;
    QString GetFilterDisplayName() override;
    QString GetFactorySettingsFolder() override;
    QString GetUserSettingsFolder() override;
    int GetNewLayerSupport() override;
    std::shared_ptr<Filter> GetFilter() const override { return filter_; }
    ParameterMap& GetParameters() override { return parameters_; }
    IHostAdapter* GetHostAdapter() const override { return host_; }

signals:
    void newSettingLoaded();

private:
    GeneralFilter();

    std::shared_ptr<Filter> filter_;
    ParameterMap parameters_;
    IHostAdapter* host_ = nullptr;
};

// A map that names a stored setting instead of carrying values: 'SEca', 'SEus',
// 'SEna' and one more key (which may be anything). The three multi-language entries
// every map starts with do not count while they are empty.
bool IsSettingReference(const ParameterMap& map);
