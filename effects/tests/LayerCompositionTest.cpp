// Texture layer list: the "*^*" text form, in-place re-parsing and the defaults that
// malformed texts give.
#include <gtest/gtest.h>

#include <QStringList>

#include "effects/LayerComposition.h"
#include "filter/IGeneralFilter.h"

namespace {

QString Join(const QStringList& items)
{
    return items.join("*^*");
}

// The one-layer example: a visible, tiled Multiply layer at 60 % on paper.jpg.
const QStringList kPaperItems = {"1", "0", "0", "paper.jpg", "1", "0", "0.6", "1", "1", "0", "0", "0"};

// One layer as ten items: kind, file name, blend mode, resize mode, opacity, visible, tileable,
// before grain and the two reserved numbers.
QStringList Block(const QString& name, bool visible)
{
    return {"0", name, "2", "1", "0.35", visible ? "1" : "0", "0", "1", "0.5", "-2"};
}

// The count is passed separately from the blocks, so that tests can write lists whose count does
// not match what follows.
QString ListText(int count, int current, const QList<QStringList>& blocks)
{
    QStringList items = {QString::number(count), QString::number(current)};
    for (const QStringList& b : blocks)
        items += b;
    return Join(items);
}

// What a layer holds when nothing was read for it. Opacity is full, but the layer is not visible
// and so has no effect until it is switched on.
void ExpectDefaultLayer(const SingleLayer& layer)
{
    EXPECT_EQ(layer.blendMode, 0);
    EXPECT_EQ(layer.resizeMode, 0);
    EXPECT_EQ(layer.opacity, 1.0f);
    EXPECT_FALSE(layer.visible);
    EXPECT_FALSE(layer.tileable);
    EXPECT_FALSE(layer.beforeGrain);
    EXPECT_EQ(layer.reservedA, 0.0f);
    EXPECT_EQ(layer.reservedB, 0.0f);
    EXPECT_TRUE(layer.fileName.isEmpty());
    EXPECT_FALSE(layer.imageLoaded);
}

}  // namespace

// Texts without a usable positive count all lead to the same empty state, with -1 as the current
// layer.
TEST(LayerCompositionText, EmptyListIsZeroAndMalformedCountsReset)
{
    LayerComposition composition;
    composition.Reset();
    EXPECT_EQ(composition.ToText(), "0");
    EXPECT_EQ(composition.currentLayer, -1);

    // The fourth text has a complete block after a count of 0, which must be ignored; 2.5 is not
    // taken as 2.
    for (const char* text : {"0", "", "layers", "-3*^*0", "0*^*0*^*0*^*a.png*^*1*^*0*^*1*^*1*^*0*^*0*^*0*^*0",
                             "2.5*^*0", "*^*"}) {
        LayerComposition c;
        // Filled first, so that the next call has a layer to clear; an empty composition would
        // pass even if nothing happened.
        c.FromText(Join(kPaperItems));
        c.FromText(text);
        EXPECT_EQ(c.GetLayerCount(), 0) << text;
        EXPECT_EQ(c.currentLayer, -1) << text;
        EXPECT_EQ(c.ToText(), "0") << text;
    }
}

// Reads the twelve items, count and current index followed by one block, and expects the same text
// back.
TEST(LayerCompositionText, OneLayerExampleRoundTrips)
{
    LayerComposition composition;
    composition.Reset();
    composition.FromText(Join(kPaperItems));
    ASSERT_EQ(composition.GetLayerCount(), 1);
    EXPECT_EQ(composition.currentLayer, 0);
    const SingleLayer& layer = *composition.GetLayer(0);
    EXPECT_EQ(layer.fileName, "paper.jpg");
    EXPECT_EQ(layer.blendMode, TextureBlendMultiply);
    EXPECT_EQ(layer.resizeMode, TextureResizeUnconstrained);
    EXPECT_FLOAT_EQ(layer.opacity, 0.6f);
    EXPECT_TRUE(layer.visible);
    EXPECT_TRUE(layer.tileable);
    EXPECT_FALSE(layer.beforeGrain);
    EXPECT_FALSE(composition.IsBeforeGrain());
    // Opacity is a float, yet it must come back as 0.6 and not with the digits of its nearest
    // binary value.
    EXPECT_EQ(composition.ToText(), Join(kPaperItems));
}

// Gives the second layer a distinct value in nearly every field, so that a swapped or forgotten
// item would show in the text.
TEST(LayerCompositionText, WriterFormatsEveryField)
{
    LayerComposition composition;
    composition.Reset();
    composition.AddLayer();
    composition.AddLayer();
    SingleLayer& top = *composition.GetLayer(1);
    top.SetFileName("frames/edge one.png");
    top.blendMode = TextureBlendInverseMultiply;
    top.resizeMode = TextureResizeNoRotate;
    top.opacity = 0.35f;
    top.beforeGrain = true;
    top.reservedA = 0.000012f;
    top.reservedB = -1.0f;
    // The first ten items after the count and the index are the untouched first layer. The very
    // small number is written with an exponent, and an empty file name still takes up its item.
    EXPECT_EQ(composition.ToText(), Join({"2", "1", "0", "", "0", "0", "1", "0", "0", "0", "0", "0", "0",
                                          "frames/edge one.png", "7", "1", "0.35", "0", "0", "1", "1.2e-05", "-1"}));
    composition.GetLayer(0)->beforeGrain = true;
    EXPECT_TRUE(composition.IsBeforeGrain());
}

// With two layers only 0 and 1 are valid. Any other index drops the whole list; it is not moved to
// the nearest layer.
TEST(LayerCompositionText, CurrentLayerOutsideTheListDropsIt)
{
    for (int current : {2, 5, -1, -7}) {
        LayerComposition composition;
        composition.FromText(ListText(2, current, {Block("a.png", true), Block("b.png", true)}));
        EXPECT_EQ(composition.GetLayerCount(), 0) << current;
        EXPECT_EQ(composition.currentLayer, -1) << current;
    }
    LayerComposition kept;
    kept.FromText(ListText(2, 1, {Block("a.png", true), Block("b.png", true)}));
    EXPECT_EQ(kept.GetLayerCount(), 2);
    EXPECT_EQ(kept.currentLayer, 1);
}

// Parsing reuses the layer objects by position, so an image already loaded survives a text that
// names the same file.
TEST(LayerCompositionText, ReparsingKeepsLayerObjectsAndLoadedImages)
{
    const QString text = ListText(2, 0, {Block("a.png", true), Block("b.png", true)});
    LayerComposition composition;
    composition.FromText(text);
    const auto first = composition.GetLayer(0);
    const auto second = composition.GetLayer(1);
    // Set by hand to stand for loaded images; nothing is read from disk here.
    first->imageLoaded = second->imageLoaded = true;

    composition.FromText(text);
    EXPECT_EQ(composition.GetLayer(0), first);
    EXPECT_EQ(composition.GetLayer(1), second);
    EXPECT_TRUE(first->imageLoaded);
    EXPECT_TRUE(second->imageLoaded);

    // Only the second name differs, so only that layer forgets its image while both objects stay.
    composition.FromText(ListText(2, 0, {Block("a.png", true), Block("c.png", true)}));
    EXPECT_TRUE(first->imageLoaded);
    EXPECT_FALSE(second->imageLoaded);
    EXPECT_EQ(second->fileName, "c.png");

    // a shorter list releases the layers above it
    composition.FromText(ListText(1, 0, {Block("a.png", true)}));
    EXPECT_EQ(composition.GetLayerCount(), 1);
    // The layer that remains is still the same object, not a new one with equal values.
    EXPECT_EQ(composition.GetLayer(0), first);
}

// The rule behind the reuse above: setting an equal name is no change, so the image need not be
// loaded again.
TEST(LayerCompositionText, SetFileNameForgetsTheImageOnlyOnChange)
{
    SingleLayer layer;
    layer.SetFileName("a.png");
    layer.imageLoaded = true;
    layer.SetFileName("a.png");
    EXPECT_TRUE(layer.imageLoaded);
    // Names are compared with their case, so "A.png" is another file.
    layer.SetFileName("A.png");
    EXPECT_FALSE(layer.imageLoaded);
}

// Adding to an empty list moves the current index from -1 to the new layer.
TEST(LayerCompositionText, AddLayerGivesADefaultCurrentLayer)
{
    LayerComposition composition;
    composition.Reset();
    composition.AddLayer();
    EXPECT_EQ(composition.currentLayer, 0);
    ASSERT_EQ(composition.GetLayerCount(), 1);
    ExpectDefaultLayer(*composition.GetLayer(0));
    // An index outside the list gives null, so callers have to test what they get.
    EXPECT_EQ(composition.GetLayer(1), nullptr);
    EXPECT_EQ(composition.GetLayer(-1), nullptr);
}

// Malformed texts: whatever is read, every layer that exists is defined, and layers
// the text does not describe in full are switched off.
TEST(LayerCompositionText, CountAboveTheBlocksGivesSwitchedOffDefaults)
{
    LayerComposition fresh;
    fresh.FromText(ListText(3, 0, {Block("a.png", true)}));
    // The text ends after one block, so nothing is made up for the other two counted layers.
    ASSERT_EQ(fresh.GetLayerCount(), 1);
    EXPECT_TRUE(fresh.GetLayer(0)->visible);

    // Leftover items after a full block are read as kind and block: each becomes a
    // default layer, switched off.
    LayerComposition leftover;
    // Three items are left after the first block, too few for a layer of ten. The second and third
    // layers are still created, since items remained to be read for them.
    leftover.FromText(ListText(3, 0, {Block("a.png", true), {"0", "b.png", "1"}}));
    ASSERT_EQ(leftover.GetLayerCount(), 3);
    for (int i = 1; i < 3; ++i)
        ExpectDefaultLayer(*leftover.GetLayer(i));

    // An earlier composition of three keeps the layers the text did not reach.
    LayerComposition earlier;
    earlier.FromText(ListText(3, 0, {Block("a.png", true), Block("b.png", true), Block("c.png", false)}));
    const auto b = earlier.GetLayer(1);
    // The same short text as for the fresh list, but here layers 1 and 2 already exist and stay,
    // with the count at three.
    earlier.FromText(ListText(3, 0, {Block("z.png", true)}));
    ASSERT_EQ(earlier.GetLayerCount(), 3);
    EXPECT_EQ(earlier.GetLayer(0)->fileName, "z.png");
    // The same object as before and with its old name: a layer the text does not reach is not
    // reset.
    EXPECT_EQ(earlier.GetLayer(1), b);
    EXPECT_EQ(b->fileName, "b.png");
}

// A count alone says nothing about the current layer or the blocks, so what exists is left as it
// is.
TEST(LayerCompositionText, TextEndingAfterTheCountKeepsTheCurrentLayer)
{
    LayerComposition composition;
    composition.FromText(ListText(2, 1, {Block("a.png", true), Block("b.png", true)}));
    composition.FromText("2");
    EXPECT_EQ(composition.GetLayerCount(), 2);
    // The text "2" has no index to read, so the 1 from the text before it stays.
    EXPECT_EQ(composition.currentLayer, 1);

    LayerComposition empty;
    empty.Reset();
    // A count of four creates no layers without blocks, so the index has to remain -1.
    empty.FromText("4");  // no layers to point at
    EXPECT_EQ(empty.GetLayerCount(), 0);
    EXPECT_EQ(empty.currentLayer, -1);
}

// A field that cannot be read becomes 0, not the default of a new layer.
TEST(LayerCompositionText, BadNumbersReadAsZero)
{
    LayerComposition composition;
    // In block order: "x" is the blend mode, 2.5 the resize mode, "nan" the opacity and "yes" the
    // visible flag. Not-a-number and infinite values are refused as well, although they can be
    // parsed as floats.
    composition.FromText(Join({"1", "zero", "0", "a.png", "x", "2.5", "nan", "yes", "1", "", "inf", "-nan"}));
    // the current index "zero" reads as 0
    ASSERT_EQ(composition.GetLayerCount(), 1);
    const SingleLayer& layer = *composition.GetLayer(0);
    EXPECT_EQ(layer.blendMode, 0);
    EXPECT_EQ(layer.resizeMode, 0);
    // 0 and not the default 1: the item was there but could not be read.
    EXPECT_EQ(layer.opacity, 0.0f);
    EXPECT_FALSE(layer.visible);
    // The one valid flag among bad neighbours shows that a bad item does not shift those after it.
    EXPECT_TRUE(layer.tileable);
    EXPECT_FALSE(layer.beforeGrain);
    EXPECT_EQ(layer.reservedA, 0.0f);
    EXPECT_EQ(layer.reservedB, 0.0f);
}

// A layer of unknown kind is not skipped, because that would move later layers down and make the
// current index point at the wrong one.
TEST(LayerCompositionText, UnknownKindHoldsItsPlaceSwitchedOff)
{
    LayerComposition composition;
    QStringList unknown = Block("strange.dat", true);
    // Only the kind changes; the block keeps its ten items, so the next block is still found at
    // the right place.
    unknown[0] = "5";
    composition.FromText(ListText(2, 1, {unknown, Block("b.png", true)}));
    ASSERT_EQ(composition.GetLayerCount(), 2);
    // Nothing from the block is taken over, neither the name nor the visible flag.
    ExpectDefaultLayer(*composition.GetLayer(0));
    EXPECT_EQ(composition.GetLayer(1)->fileName, "b.png");
    EXPECT_TRUE(composition.GetLayer(1)->visible);
    EXPECT_EQ(composition.currentLayer, 1);
}

TEST(LayerCompositionText, ResetAsksForTheTextureFolder)
{
    // Without a factory folder (or without a facade) there is no texture folder, and
    // certainly no "/Textures/" at the file system's root.
    IGeneralFilter* facade = GetGeneralFilterInstance();
    // No facade is created in this test, so it has to hold both with and without one.
    const QString factory = facade ? facade->GetFactorySettingsFolder() : QString();
    LayerComposition composition;
    // An old value shows that Reset really assigns the folder, even when the result is empty.
    composition.textureFolder = "stale";
    composition.Reset();
    if (factory.isEmpty())
        EXPECT_TRUE(composition.textureFolder.isEmpty());
    else
        EXPECT_EQ(composition.textureFolder, factory + "/Textures/");
    // This is what joining an empty factory folder with the subfolder would give.
    EXPECT_NE(composition.textureFolder, "/Textures/");
}
