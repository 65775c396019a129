// The texts settings carry inside their values: tone curves, texture layer lists,
// colour converter bands and map triples. Each reader is fed the same input.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "effects/LayerComposition.h"
#include "filter/ColorConverterText.h"
#include "filter/MapTripleText.h"
#include "render/ToneCurve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    ToneCurveData curves;
    for (int channel = 0; channel < kToneCurveChannels; ++channel) {
        curves.FromText(channel, text);
        (void)curves.ToText(channel);
    }

    LayerComposition layers;
    layers.FromText(text);
    (void)layers.ToText();
    layers.ValidateCurrentLayer();

    double bands[6] = {};
    ParseColorConverterText(text, bands);

    (void)EncodeMapTripleText(DecodeMapTripleText(text));
    return 0;
}
