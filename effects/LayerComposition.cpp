#include "effects/LayerComposition.h"

#include <algorithm>

#include "filter/IGeneralFilter.h"
#include "render/TextNumbers.h"

const QString kLayerSeparator = QStringLiteral("*^*");

const char* const kTextureBlendModeLabels[kTextureBlendModeCount] = {
    "Normal", "Multiply", "Screen", "Overlay", "Lighten", "Soft Light", "Inverse Screen", "Inverse Multiply",
};

const char* const kTextureResizeModeLabels[2] = {"Unconstrained", "No Rotate"};

namespace {

// The one layer kind the text knows: a texture file.
constexpr int kTextureLayerKind = 0;
// Items of a layer block after its kind.
constexpr int kLayerItems = 9;

int ItemAsInt(const QString& item)
{
    return item.toInt(nullptr, 10);
}

QString FlagText(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

// ---------------------------------------------------------------------------
// SingleLayer

void SingleLayer::SetFileName(const QString& name)
{
    if (name == fileName)
        return;
    fileName = name;
    imageLoaded = false;
}

void SingleLayer::ToText(QStringList& list) const
{
    list << fileName << QString::number(blendMode) << QString::number(resizeMode) << FormatShortFloat(opacity)
         << FlagText(visible) << FlagText(tileable) << FlagText(beforeGrain) << FormatShortFloat(reservedA)
         << FormatShortFloat(reservedB);
}

bool SingleLayer::FromText(QStringList& list)
{
    if (list.size() < kLayerItems)
        return false;
    // The decoded image stays either way; the loader reloads when the flag is clear.
    imageLoaded = imageLoaded && list[0] == fileName;
    fileName = list[0];
    blendMode = ItemAsInt(list[1]);
    resizeMode = ItemAsInt(list[2]);
    opacity = ParseFiniteFloat(list[3]);
    visible = ItemAsInt(list[4]) != 0;
    tileable = ItemAsInt(list[5]) != 0;
    beforeGrain = ItemAsInt(list[6]) != 0;
    reservedA = ParseFiniteFloat(list[7]);
    reservedB = ParseFiniteFloat(list[8]);
    list.erase(list.begin(), list.begin() + kLayerItems);
    return true;
}

// ---------------------------------------------------------------------------
// LayerComposition

QString LayerComposition::ToText() const
{
    if (layers.empty())
        return QStringLiteral("0");
    QStringList list;
    list << QString::number(layers.size()) << QString::number(currentLayer);
    for (const auto& layer : layers) {
        list << QString::number(kTextureLayerKind);
        layer->ToText(list);
    }
    return list.join(kLayerSeparator);
}

void LayerComposition::FromText(const QString& text)
{
    QStringList list = text.split(kLayerSeparator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    int n = 0;
    if (!list.isEmpty())
        n = ItemAsInt(list.takeFirst());
    if (n < int(layers.size()))
        layers.resize(size_t(std::max(0, n)));
    if (n < 1) {
        Reset();
        return;
    }
    if (!list.isEmpty())
        currentLayer = ItemAsInt(list.takeFirst());

    for (int i = 0; i < n && !list.isEmpty(); ++i) {
        const int kind = ItemAsInt(list.takeFirst());
        const bool existing = i < int(layers.size());
        if (kind != kTextureLayerKind) {
            // A kind this system does not know: its block is skipped and its place in
            // the list holds a switched-off default layer, so the layers after it and
            // the current index stay where the text put them.
            list.erase(list.begin(), list.begin() + std::min<qsizetype>(kLayerItems, list.size()));
            if (existing)
                layers[size_t(i)] = std::make_shared<SingleLayer>();
            else
                layers.push_back(std::make_shared<SingleLayer>());
            continue;
        }
        if (!existing)
            layers.push_back(std::make_shared<SingleLayer>());
        // A block cut short leaves the layer as it was (a new one keeps its defaults,
        // switched off); the remaining items are read as the next kind and block.
        layers[size_t(i)]->FromText(list);
    }
    ValidateCurrentLayer();
}

void LayerComposition::Reset()
{
    currentLayer = -1;
    layers.clear();
    // Without a factory folder there is no texture folder either: relative texture
    // names must not turn into names below the file system's root.
    QString factory;
    if (IGeneralFilter* facade = GetGeneralFilterInstance())
        factory = facade->GetFactorySettingsFolder();
    textureFolder = factory.isEmpty() ? QString() : factory + QStringLiteral("/Textures/");
}

void LayerComposition::ValidateCurrentLayer()
{
    const int count = int(layers.size());
    if ((currentLayer < 0 && count > 0) || currentLayer >= count)
        Reset();
}

void LayerComposition::AddLayer()
{
    layers.push_back(std::make_shared<SingleLayer>());
    currentLayer = int(layers.size()) - 1;
}

bool LayerComposition::IsBeforeGrain() const
{
    return !layers.empty() && layers.front()->beforeGrain;
}
