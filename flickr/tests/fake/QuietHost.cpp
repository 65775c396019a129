/*
 * Adds files to the host and stores the filter's default parameters for each image that this
 * brought in.
 */
#include "flickr/tests/fake/QuietHost.h"

#include "filter/IGeneralFilter.h"
#include "effects/VelostraFilter.h"

QList<int> QuietHost::AddWithDefaults(IGeneralFilter* facade, const QStringList& files)
{
    const qsizetype before = GetImageIDs().size();
    AddFiles(files);
    ParameterMap defaults;
    facade->GetFilter()->FillDefaultParameters(defaults);
    // New ids are those past the old count.
    const QList<int> ids = GetImageIDs().mid(before);
    for (int id : ids)
        SetParameters(id, defaults);
    return ids;
}
