/*
 * Holds the helpers the parameter controls share: colour conversion in both directions, one-time
 * loading of the icon resource, and the name used as message title.
 */
#include "controls/ParameterControl.h"

#include "filter/IGeneralFilter.h"
#include "effects/VelostraFilter.h"

ParameterControl::~ParameterControl() = default;

QColor ToQColor(const KLColor& color)
{
    unsigned char rgb[3];
    color.ToRgbBytes(rgb);
    return QColor(rgb[0], rgb[1], rgb[2], 255);
}

KLColor FromQColor(const QColor& color)
{
    return KLColor(static_cast<unsigned char>(color.red()), static_cast<unsigned char>(color.green()),
                   static_cast<unsigned char>(color.blue()));
}

static void InitControlIconsOnce()
{
    Q_INIT_RESOURCE(controls);
}

void InitControlIcons()
{
    // The initialiser of a function-local static runs once, so repeated calls from many controls
    // register the resource a single time.
    static const bool done = (InitControlIconsOnce(), true);
    (void)done;
}

// Falls back to a fixed name while there is no facade or it has no filter yet.
QString FilterName()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    if (facade && facade->GetFilter())
        return facade->GetFilter()->GetName();
    return QStringLiteral("Velostra");
}
