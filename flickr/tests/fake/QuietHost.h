#pragma once
// The stand-alone host the tests and the benchmark run the dialog on: warnings and
// the end of the image list go nowhere, and added files get the filter's defaults.
#include <QList>
#include <QStringList>

#include "standalone/StandaloneHostAdapter.h"

class IGeneralFilter;

class QuietHost : public StandaloneHostAdapter
{
public:
    // Adds the files, each with the facade filter's default parameters; their ids.
    QList<int> AddWithDefaults(IGeneralFilter* facade, const QStringList& files);

protected:
    void ShowWarning(const QString&) override {}
    void QuitApplication() override {}
};
