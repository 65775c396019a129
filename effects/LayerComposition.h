#pragma once
// Texture layers: image files (textures, frames, edge effects) laid over the rendered
// picture with a blend mode and an opacity. The whole list is the text parameter
// 'LLly', items joined with "*^*":
//
//   count * current layer * per layer: kind 0, file name, blend mode, resize mode,
//   opacity, visible, tileable, before grain, reserved A, reserved B
//
// An empty list is "0". Parsing updates existing layer objects in place, so a layer
// whose file name did not change keeps its decoded image between renders.
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "imaging/Image.h"

// The separator of the items of the text form.
extern const QString kLayerSeparator;

enum TextureBlendMode : int
{
    TextureBlendNormal = 0,
    TextureBlendMultiply = 1,
    TextureBlendScreen = 2,
    TextureBlendOverlay = 3,
    TextureBlendLighten = 4,
    TextureBlendSoftLight = 5,
    TextureBlendInverseScreen = 6,
    TextureBlendInverseMultiply = 7,
};
constexpr int kTextureBlendModeCount = 8;
// The layer editor's list entries, in value order.
extern const char* const kTextureBlendModeLabels[kTextureBlendModeCount];

enum TextureResizeMode : int
{
    // stretched over the image, turned by 90 degrees when its orientation differs
    TextureResizeUnconstrained = 0,
    // stretched, never turned
    TextureResizeNoRotate = 1,
};
extern const char* const kTextureResizeModeLabels[2];

class SingleLayer
{
public:
    int blendMode = TextureBlendNormal;
    int resizeMode = TextureResizeUnconstrained;
    float opacity = 1.0f;
    bool visible = false;
    bool tileable = false;
    bool beforeGrain = false;
    // carried through the text unchanged
    float reservedA = 0.0f;
    float reservedB = 0.0f;
    // relative to the composition's texture folder, or absolute
    QString fileName;
    bool imageLoaded = false;
    std::shared_ptr<Image<unsigned char>> image;

    // A different name forgets that the image was loaded; the same name changes nothing.
    void SetFileName(const QString& name);
    // Appends the layer's items after its kind: file name .. reserved B.
    void ToText(QStringList& list) const;
    // Takes those nine items from the front of list. With fewer than nine left, the
    // layer and the list stay as they are and the answer is false.
    bool FromText(QStringList& list);
};

class LayerComposition
{
public:
    LayerComposition() = default;

    QString ToText() const;
    // Replaces the list by the one the text describes. Never fails: what cannot be
    // read gives defaults (switched-off layers, or an empty list).
    void FromText(const QString& text);
    // Empties the list, no current layer, and asks the facade for the texture folder.
    void Reset();
    // An out-of-range current layer drops the whole list.
    void ValidateCurrentLayer();
    // The layer at 0 <= index < GetLayerCount(); empty for any other index.
    std::shared_ptr<SingleLayer> GetLayer(int index) const
    {
        return index >= 0 && index < GetLayerCount() ? layers[size_t(index)] : nullptr;
    }
    int GetLayerCount() const { return int(layers.size()); }
    // Appends a default layer and makes it current.
    void AddLayer();
    // The first layer's "Before Grain" decides where the whole list is composited.
    bool IsBeforeGrain() const;

    int currentLayer = -1;
    // bottom first: layer 0 is composited first
    std::vector<std::shared_ptr<SingleLayer>> layers;
    // "<factory settings folder>/Textures/"; empty when there is no factory folder
    QString textureFolder;
};
