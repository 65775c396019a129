// The presets of every control group. Each group opens with its "*Off" or
// "*Neutral" preset (the one the parameter defaults name); the others follow in the
// order a photographer reaches for them.
#include "app/FactoryTables.h"

#include "effects/LayerComposition.h"
#include "filter/ParameterKeys.h"
#include "render/ToneCurve.h"

// Runs edit once, before it returns, on a fresh set of curves and hands back their text under the
// four curve keys. All four are always there: a preset that touches just the master still writes
// straight lines for red, green and blue. An empty std::function would throw
// std::bad_function_call at the call.
ParameterMap FactoryCurves(const std::function<void(ToneCurveSet&)>& edit)
{
    // Every channel starts as the straight line through both ends, so that the points
    // a preset adds bend it in between and never leave an end open.
    ToneCurveSet curves;
    for (int c = 0; c < kToneCurveChannels; ++c) {
        // The presets count on these end points. One that says nothing about white, such as "Matte
        // Blacks", keeps white at 1.0, while "Faded" sets x 0 and x 1 again with outputs of its
        // own to move the ends.
        curves.SetPoint(c, 0.0f, 0.0f);
        curves.SetPoint(c, 1.0f, 1.0f);
    }
    // The edit has to come after the straight lines are in place and before GetData; otherwise the
    // lines would overwrite a lifted black, or the text would miss the change.
    edit(curves);
    ToneCurveData data;
    curves.GetData(data);
    // The order is the channel order used all over this file: 0 master, 1 red, 2 green, 3 blue. A
    // key out of place would put one channel's curve under another's name. If the channel count
    // grew, the array would be padded with zero keys without a compile error, so it must be
    // extended by hand.
    const FourCharCode keys[kToneCurveChannels] = {Key::CErg, Key::CEre, Key::CEgr, Key::CEbl};
    ParameterMap map;
    for (int c = 0; c < kToneCurveChannels; ++c)
        map.insert(keys[c], data.ToText(c));
    return map;
}

// Writes the layers in list order into a LayerComposition and returns its text, so the format is
// left to that class. An empty list gives the text of a composition without layers.
QString FactoryLayerText(const QList<FactoryLayer>& layers)
{
    LayerComposition composition;
    for (const FactoryLayer& spec : layers) {
        composition.AddLayer();
        // AddLayer has just put the new layer at the back, so this must follow it directly. The
        // reference is for this round alone; the next round fetches its own.
        SingleLayer& layer = *composition.layers.back();
        layer.SetFileName(spec.texture);
        layer.blendMode = spec.blendMode;
        layer.opacity = spec.opacity;
        // Set by hand because FactoryLayer has no say in it here: a factory layer is always
        // written as visible, and a preset turns one down through its opacity.
        layer.visible = true;
        layer.tileable = spec.tileable;
        layer.resizeMode = spec.resizeMode;
        layer.beforeGrain = spec.beforeGrain;
    }
    return composition.ToText();
}

namespace {

QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// One grain preset: strength, the three tone bands, roughness, film format, relative
// size and colour variation; automatic size.
FactoryPreset Grain(const char* name, double strength, double shadow, double midtone, double highlight, int roughness,
                    int32_t format, double size, int colour)
{
    // Eight of the ten keys of the group are written. CGau and CGsa are left out, since these rows
    // use the automatic size. Strength, the tone bands and size are double parameters, so 48 in
    // the "35mm ISO 400" row is stored as 48.0; the rows written out by hand use 25.0 and the like
    // to keep the same type. Roughness, format and colour are whole numbers.
    return {S(name),
            {{Key::CGst, strength}, {Key::CGsh, shadow}, {Key::CGmi, midtone}, {Key::CGhi, highlight},
             {Key::CGgo, roughness}, {Key::CGff, int(format)}, {Key::CGsr, size}, {Key::CGgc, colour}}};
}

FactoryPreset Vignette(const char* name, int amount, int size, int squareness, int feather, int distortion,
                       int distortionSize, const char* centre = "0.5 0.5")
{
    // All seven keys of the group are written, so a vignette preset leaves nothing open. The
    // centre is one text with two numbers; "0.5 0.5" is the middle, and "Off Centre" with "0.42
    // 0.45" is the one row that moves it.
    return {S(name),
            {{Key::VGva, amount}, {Key::VGvs, size}, {Key::VGrn, squareness}, {Key::VGvf, feather},
             {Key::VGda, distortion}, {Key::VGds, distortionSize}, {Key::VGce, S(centre)}}};
}

// A filter by its own colour and density. It leaves CFwa out, just as Warming leaves out the
// colour and the density, so each preset of the group sets one way of tinting and says nothing
// about the other.
FactoryPreset Filter(const char* name, const char* colour, int density)
{
    return {S(name), {{Key::CFfc, S(colour)}, {Key::CFfd, density}}};
}

// One signed number carries both directions: "Warm" has 35 and "Cool" has -30, so the cooling
// presets need no key of their own.
FactoryPreset Warming(const char* name, int amount)
{
    return {S(name), {{Key::CFwa, amount}}};
}

// Ink 1 toned the highlights, ink 2 the shadows; a strength of 0 leaves an ink out.
FactoryPreset Inks(const char* name, const char* ink1, int strength1, int position1, const char* ink2, int strength2,
                   int position2)
{
    // Both strengths are written even when they are 0, so the preset says plainly which ink is
    // out. "Sepia" gives BW1s 90 and BW2s 0.
    ParameterMap values{{Key::BW1s, strength1}, {Key::BW2s, strength2}};
    // Colour and position go in just for an ink that is used. For "Sepia" the map gets BW1c and
    // BW1p 55 but no BW2c or BW2p, and the "" and 0 in its row merely fill the parameter list.
    // Without this test, and the one for the second ink, those fillers would be stored as real
    // values, an empty colour among them.
    if (strength1 > 0) {
        values.insert(Key::BW1c, S(ink1));
        values.insert(Key::BW1p, position1);
    }
    if (strength2 > 0) {
        values.insert(Key::BW2c, S(ink2));
        values.insert(Key::BW2p, position2);
    }
    return {S(name), values};
}

// The six signed weights stay together as one text under one key, so nothing here checks their
// number or range. A row with a number too few would go through unnoticed at this point.
FactoryPreset Converter(const char* name, const char* weights)
{
    return {S(name), {{Key::BWcc, S(weights)}}};
}

// All three keys of the group are always written. A zero is thus a decision: "Glow" switches the
// colour contrast off with 0, and "Color Contrast Light" does the same with the opacity.
FactoryPreset Halation(const char* name, int colourContrast, int opacity, double spread)
{
    return {S(name), {{Key::IRco, colourContrast}, {Key::IRho, opacity}, {Key::IRhg, spread}}};
}

// Passes the map through as it is, so the preset holds just the keys its row names. "Pastel" says
// nothing about single colours, for instance, and "Cool Blues" nothing about CFsb.
FactoryPreset Saturation(const char* name, ParameterMap values)
{
    return {S(name), values};
}

// Builds a tone preset from a push in stops and an edit of the curves. The curves are always part
// of it, even for a slight edit, which sets these presets apart from "*Neutral" with its empty
// map.
FactoryPreset Tone(const char* name, double push, const std::function<void(ToneCurveSet&)>& edit)
{
    ParameterMap values = FactoryCurves(edit);
    // The push key appears just in presets that push. The exact comparison is sound because
    // callers pass the literal 0.0, never a computed value. "Pull 1 Stop" passes 0.0 as well: it
    // does its work with the curves and has no push key.
    if (push != 0.0)
        values.insert(Key::BWpu, push);
    return {S(name), values};
}

// Opacity and protect count for the whole stack of layers and get keys of their own, while the
// opacity of a single layer travels inside the layer text. "Dust Light" has 100 for the stack and
// 0.8 for its layer.
FactoryPreset Texture(const char* name, int opacity, int protect, const QList<FactoryLayer>& layers)
{
    return {S(name), {{Key::TLop, opacity}, {Key::TLpr, protect}, {Key::LLly, FactoryLayerText(layers)}}};
}

// A point of a curve; x below 0 leaves it out.
struct CurvePoint
{
    // The negative default works as "no point", because a curve runs from 0 to 1. A point at x 0
    // is a real one. The default values let a caller leave the argument out altogether or give
    // both numbers in braces.
    float x = -1.0f, y = 0.0f;
};

// A cross-processed set of curves: the master contrast, red at 0.25 and 0.75 (bent
// down below the middle and up above it), one or two points of green, blue at black
// (lifted) and at white (held down).
FactoryPreset CrossCurves(const char* name, float contrast, float redLow, float redHigh, float greenAt, float green,
                          float blueBlack, float blueWhite, CurvePoint greenHigh = {})
{
    // The lambda copies the numbers, so it depends on nothing of the caller. Tone runs it before
    // it returns. For "Cross Curves" the red goes from 0.25 to 0.18 and from 0.75 to 0.85, which
    // steepens it through the middle, while the green rises from 0.5 to 0.56.
    return Tone(name, 0.0, [=](ToneCurveSet& c) {
        c.SetContrast(0, contrast);
        c.SetPoint(1, 0.25f, redLow);
        c.SetPoint(1, 0.75f, redHigh);
        c.SetPoint(2, greenAt, green);
        // Leaves green with one point unless the caller gave a second. "Cross Curves Blue Shadows"
        // gives 0.75 and 0.83 to go with its low point of 0.26 at 0.3.
        if (greenHigh.x >= 0.0f)
            c.SetPoint(2, greenHigh.x, greenHigh.y);
        // These two reuse the x of the straight line's ends, so the blue no longer runs from 0 to
        // 1. In "Cross Curves" it runs from 0.12 to 0.86: shadows gain blue, and highlights lose
        // it and turn yellow.
        c.SetPoint(3, 0.0f, blueBlack);
        c.SetPoint(3, 1.0f, blueWhite);
    });
}

// The softening rows use CFbo and CFbr, the sharpening rows CFsa, CFsr and CFst, and "Glow and
// Detail" has some of both. Amounts such as CFbo and CFlb are whole numbers, the others are
// written with a decimal point; new rows should keep to that. CFsl belongs to the group, but no
// row sets it.
QList<FactoryPreset> FocusPresets()
{
    return {
        {S("*Off"), {}},
        {S("Soft Focus"), {{Key::CFbo, 35}, {Key::CFbr, 20.0}, {Key::CFlb, 40}}},
        {S("Crisp"), {{Key::CFsa, 35.0}, {Key::CFsr, 20.0}, {Key::CFst, 4.0}}},
        {S("Portrait Diffusion"), {{Key::CFbo, 25}, {Key::CFbr, 12.0}}},
        {S("Dreamy Diffusion"), {{Key::CFbo, 55}, {Key::CFbr, 30.0}, {Key::CFlb, 20}}},
        {S("Soft Edges"), {{Key::CFbo, 60}, {Key::CFbr, 15.0}, {Key::CFlb, 90}}},
        {S("Toy Lens"), {{Key::CFbo, 80}, {Key::CFbr, 25.0}, {Key::CFlb, 100}}},
        {S("Sharpen Light"), {{Key::CFsa, 20.0}, {Key::CFsr, 15.0}, {Key::CFst, 2.0}}},
        {S("Sharpen Strong"), {{Key::CFsa, 60.0}, {Key::CFsr, 25.0}, {Key::CFst, 4.0}}},
        {S("Fine Detail"), {{Key::CFsa, 45.0}, {Key::CFsr, 5.0}, {Key::CFst, 1.0}}},
        {S("Large Format Crisp"), {{Key::CFsa, 30.0}, {Key::CFsr, 40.0}, {Key::CFst, 0.0}}},
        {S("Glow and Detail"), {{Key::CFbo, 20}, {Key::CFbr, 25.0}, {Key::CFsa, 30.0}, {Key::CFsr, 8.0}}},
    };
}

QList<FactoryPreset> GrainPresets()
{
    // Short names for the three film formats, so that the table below keeps its columns. The names
    // of the rows follow them: 35mm uses f135, 120 uses f120 and 4x5 uses f45.
    const int32_t f135 = Code::fiF1, f120 = Code::fiF2, f45 = Code::fiF3;
    QList<FactoryPreset> list = {
        {S("*Off"), {}},
        {S("Fine"), {{Key::CGst, 25.0}, {Key::CGgo, 35}, {Key::CGsr, 0.8}}},
        {S("Medium"), {{Key::CGst, 50.0}, {Key::CGgo, 50}, {Key::CGsr, 1.0}}},
        {S("Coarse"), {{Key::CGst, 90.0}, {Key::CGgo, 70}, {Key::CGsr, 1.6}, {Key::CGmi, 45.0}, {Key::CGgc, 30}}},
        //     name                    strength sh  mid hi  rough format size colour
        Grain("Very Coarse",            150,    60, 55, 20, 90, f135, 2.6, 40),
        Grain("35mm ISO 50",             15,    15, 25,  5, 30, f135, 0.6, 15),
        Grain("35mm ISO 100",            22,    20, 30,  8, 35, f135, 0.8, 15),
        Grain("35mm ISO 200",            32,    25, 35, 10, 45, f135, 0.9, 20),
        Grain("35mm ISO 400",            48,    30, 40, 12, 50, f135, 1.1, 20),
        Grain("35mm ISO 800",            65,    40, 45, 14, 60, f135, 1.3, 25),
        Grain("35mm ISO 1600",           85,    50, 48, 15, 70, f135, 1.6, 30),
        Grain("35mm ISO 3200",          120,    65, 50, 15, 82, f135, 2.0, 35),
        Grain("120 ISO 100",             20,    20, 30,  8, 35, f120, 0.8, 15),
        Grain("120 ISO 400",             45,    30, 40, 12, 50, f120, 1.1, 20),
        Grain("120 ISO 1600",            80,    50, 48, 15, 70, f120, 1.6, 30),
        Grain("4x5 ISO 100",             18,    15, 30,  8, 30, f45,  0.8, 15),
        Grain("4x5 ISO 400",             40,    30, 40, 12, 45, f45,  1.1, 20),
        Grain("Shadow Grain",            75,    85, 35,  5, 70, f135, 1.3, 25),
        Grain("Even Grain",              60,    50, 50, 50, 55, f135, 1.2, 20),
    };
    // The one preset with a fixed grain size: it turns CGau off and gives the size in CGsa, where
    // other rows use the relative size CGsr. It needs both keys, as the fixed size goes with
    // automatic sizing being off. It sets too little in common with the others to go through
    // Grain.
    list.append({S("Sand (Fixed Size)"),
                 {{Key::CGst, 70.0}, {Key::CGau, false}, {Key::CGsa, 2.5}, {Key::CGgo, 75}, {Key::CGmi, 45.0}}});
    return list;
}

// Apart from "*Neutral", each row goes through Tone or CrossCurves and so carries all four curves.
// The first argument of the setters is the channel, 0 for the master and 1 to 3 for red, green and
// blue. The outputs in SetPoint are on the same 0 to 1 scale as the inputs, so 0.5 to 0.53 is a
// slight lift.
QList<FactoryPreset> TonePresets()
{
    return {
        {S("*Neutral"), {}},
        Tone("Soft Contrast", 0.0, [](ToneCurveSet& c) { c.SetContrast(0, 0.15f); }),
        Tone("Strong Contrast", 0.0, [](ToneCurveSet& c) {
            c.SetContrast(0, 0.4f);
            c.SetShadows(0, -0.1f);
        }),
        Tone("Faded", 0.0, [](ToneCurveSet& c) {
            // Black comes out at 0.08 and white at 0.94, which leaves a span of 0.86. The small
            // contrast below gives some bite back to the middle of that shortened range.
            c.SetPoint(0, 0.0f, 0.08f);
            c.SetPoint(0, 1.0f, 0.94f);
            c.SetContrast(0, 0.1f);
        }),
        Tone("Pushed", 1.0, [](ToneCurveSet& c) { c.SetContrast(0, 0.05f); }),
        CrossCurves("Cross Curves", 0.1f, 0.18f, 0.85f, 0.5f, 0.56f, 0.12f, 0.86f),
        Tone("Low Contrast", 0.0, [](ToneCurveSet& c) { c.SetContrast(0, -0.25f); }),
        Tone("Slide Contrast", 0.0, [](ToneCurveSet& c) {
            c.SetContrast(0, 0.3f);
            c.SetShadows(0, -0.15f);
            c.SetHighlights(0, 0.05f);
        }),
        Tone("Negative Shoulder", 0.0, [](ToneCurveSet& c) {
            c.SetHighlights(0, -0.3f);
            c.SetShadows(0, 0.15f);
        }),
        Tone("Matte Blacks", 0.0, [](ToneCurveSet& c) {
            // Just the black end is moved. White keeps the 1.0 of the starting line, which is the
            // difference from "Faded".
            c.SetPoint(0, 0.0f, 0.13f);
            c.SetContrast(0, 0.12f);
        }),
        Tone("High Key", 0.0, [](ToneCurveSet& c) {
            c.SetMidtones(0, 0.35f);
            c.SetPoint(0, 0.0f, 0.06f);
            c.SetContrast(0, -0.1f);
        }),
        Tone("Low Key", 0.0, [](ToneCurveSet& c) {
            c.SetMidtones(0, -0.3f);
            c.SetContrast(0, 0.2f);
        }),
        // Push adds a third of its stops to the master contrast on its own; these
        // curves only temper it and keep the midtones up.
        Tone("Push 1 Stop", 1.0, [](ToneCurveSet& c) { c.SetShadows(0, -0.05f); }),
        Tone("Push 2 Stops", 2.0, [](ToneCurveSet& c) {
            // By the rule above, two stops bring about 0.67 of contrast, so this leaves roughly
            // 0.52. Raising the push without lowering this value would make the preset harder than
            // its number of stops suggests.
            c.SetContrast(0, -0.15f);
            c.SetMidtones(0, 0.1f);
        }),
        Tone("Push 3 Stops", 3.0, [](ToneCurveSet& c) {
            // Three stops bring 1.0, and this takes it down to about 0.65. It is still the hardest
            // of the push presets, ahead of 0.52 for two stops and 0.33 for one.
            c.SetContrast(0, -0.35f);
            c.SetMidtones(0, 0.15f);
            c.SetHighlights(0, 0.1f);
        }),
        Tone("Pull 1 Stop", 0.0, [](ToneCurveSet& c) {
            c.SetContrast(0, -0.3f);
            c.SetMidtones(0, 0.08f);
        }),
        Tone("Lith Contrast", 0.0, [](ToneCurveSet& c) {
            // The largest contrast set by any curve in this table. The shadows and highlights
            // below push the two ends further apart in the same sense.
            c.SetContrast(0, 0.6f);
            c.SetShadows(0, -0.35f);
            c.SetHighlights(0, 0.25f);
        }),
        Tone("Bleach Contrast", 0.0, [](ToneCurveSet& c) {
            c.SetContrast(0, 0.45f);
            c.SetShadows(0, -0.2f);
            c.SetHighlights(0, 0.1f);
        }),
        Tone("Expired Film", 0.0, [](ToneCurveSet& c) {
            // The master ends narrow all channels, and the points of single channels come on top:
            // black gets extra red and still more blue, and white loses blue down to 0.82. That
            // uneven loss is the colour cast of the preset; the master alone would fade it evenly.
            c.SetPoint(0, 0.0f, 0.07f);
            c.SetPoint(0, 1.0f, 0.9f);
            c.SetContrast(0, -0.05f);
            c.SetPoint(1, 0.0f, 0.05f);
            c.SetPoint(2, 0.5f, 0.53f);
            c.SetPoint(3, 0.0f, 0.1f);
            c.SetPoint(3, 1.0f, 0.82f);
        }),
        Tone("Warm Highlights Cool Shadows", 0.0, [](ToneCurveSet& c) {
            c.SetContrast(0, 0.1f);
            // Red and blue are bent in opposite directions. At 0.25 red falls by 0.04 and blue
            // rises by 0.05, which cools the shadows; at 0.75 red rises by 0.05 and blue falls by
            // 0.06, which warms the highlights. Changing one channel alone would shift the balance
            // towards green or magenta.
            c.SetPoint(1, 0.25f, 0.21f);
            c.SetPoint(1, 0.75f, 0.8f);
            c.SetPoint(3, 0.25f, 0.3f);
            c.SetPoint(3, 0.75f, 0.69f);
        }),
        Tone("Green Shadows", 0.0, [](ToneCurveSet& c) {
            c.SetPoint(0, 0.0f, 0.05f);
            c.SetPoint(2, 0.0f, 0.07f);
            // Green goes up by 0.04 at 0.3 and red down by the same amount on the next line, so
            // the tint grows without the shadows getting much lighter.
            c.SetPoint(2, 0.3f, 0.34f);
            c.SetPoint(1, 0.3f, 0.26f);
        }),
        Tone("Magenta Fade", 0.0, [](ToneCurveSet& c) {
            c.SetPoint(0, 0.0f, 0.06f);
            c.SetPoint(0, 1.0f, 0.93f);
            // Magenta comes from red and blue being raised equally at black while green is held
            // down at white and in the middle. Unequal values here and on the next line would tip
            // the shadows to red or blue.
            c.SetPoint(1, 0.0f, 0.08f);
            c.SetPoint(3, 0.0f, 0.08f);
            c.SetPoint(2, 1.0f, 0.88f);
            c.SetPoint(2, 0.5f, 0.46f);
        }),
        CrossCurves("Cross Curves Strong", 0.2f, 0.14f, 0.9f, 0.5f, 0.6f, 0.2f, 0.72f),
        // Green kept low in the shadows and raised above the middle: deep blue shadows
        // under yellow highlights (the blue held down alone turns them orange).
        CrossCurves("Cross Curves Blue Shadows", 0.1f, 0.18f, 0.85f, 0.3f, 0.26f, 0.14f, 0.8f, {0.75f, 0.83f}),
    };
}

QList<FactoryPreset> VignettePresets()
{
    // A positive amount darkens the edges, a negative one lightens them; a positive
    // size pushes the shape out past the corners, a negative one draws it in; a
    // positive squareness rounds it toward a circle.
    return {
        {S("*Off"), {}},
        //       name              amount size square feather distortion size
        Vignette("Dark Edges",       40,  -10,  60,    90,     20,       40),
        Vignette("Light Edges",     -25,    0,  60,    90,     20,       40),
        Vignette("Subtle",           25,    0,  60,    95,     20,       40),
        Vignette("Strong",           60,  -15,  60,    80,     20,       40),
        Vignette("Round Lens",       45,  -10, 100,    70,      0,       40),
        Vignette("Square Corners",   50,  -10, -60,    60,     10,       40),
        Vignette("Wide and Soft",    30,  -30,  40,   100,     10,       40),
        Vignette("Toy Camera",       50,   -5,  80,   100,     30,       50),
        Vignette("Uneven Edges",     45,  -15,  60,    75,     80,       20),
        Vignette("White Edges",     -50,  -10,  60,    85,     20,       40),
        Vignette("Off Centre",       45,  -10,  60,    80,     20,       40, "0.42 0.45"),
    };
}

QList<FactoryPreset> ColorFilterPresets()
{
    // The rows fall into two kinds. Warming rows set one signed number; Filter rows set a colour
    // and how dense it is, from 20 for "Magenta" to 85 for "Red". CFwc, CFco and CFpb are keys of
    // the group that no preset sets.
    return {
        {S("*Off"), {}},
        Warming("Warm", 35),
        Warming("Cool", -30),
        Filter("Amber", "RGB: 255 170 60 ", 25),
        Warming("Warming Light", 25),
        Warming("Warming Strong", 90),
        Warming("Cooling Light", -25),
        Warming("Cooling Strong", -90),
        Filter("Yellow", "RGB: 255 215 0 ", 55),
        Filter("Orange", "RGB: 255 135 0 ", 70),
        Filter("Red", "RGB: 255 25 15 ", 85),
        Filter("Green", "RGB: 80 210 60 ", 60),
        Filter("Blue", "RGB: 50 100 255 ", 60),
        Filter("Magenta", "RGB: 230 90 200 ", 20),
        Filter("Tungsten Blue", "RGB: 110 165 255 ", 35),
        Filter("Straw", "RGB: 235 205 120 ", 30),
    };
}

QList<FactoryPreset> ColorSaturationPresets()
{
    // CFsb acts as the base in most rows, and the other keys shift single colours or tone ranges
    // against it. "Vivid Greens" is "Vivid" plus 50 on CSbg: the other three values are the same,
    // so the two should be changed together.
    return {
        {S("*Neutral"), {}},
        Saturation("Muted", {{Key::CFsb, -25}, {Key::CShi, -10}}),
        Saturation("Vivid", {{Key::CFsb, 40}, {Key::CSbb, 10}, {Key::CSsh, -10}}),
        Saturation("Slide Vivid", {{Key::CFsb, 65}, {Key::CSbr, 10}, {Key::CSbb, 25}, {Key::CSbg, 15}, {Key::CSsh, 10}}),
        Saturation("Punchy Reds", {{Key::CFsb, 15}, {Key::CSbr, 50}, {Key::CSby, 15}}),
        Saturation("Cool Blues", {{Key::CSbb, 30}, {Key::CSbc, 25}, {Key::CSbr, -10}}),
        Saturation("Pastel", {{Key::CFsb, -35}, {Key::CShi, -30}}),
        Saturation("Desaturated", {{Key::CFsb, -60}}),
        Saturation("Bleached", {{Key::CFsb, -50}, {Key::CSsh, -25}}),
        Saturation("Warm Skin", {{Key::CFsb, -10}, {Key::CSbr, 5}, {Key::CSby, 15}, {Key::CSbb, -20}, {Key::CSbg, -25}}),
        Saturation("Muted Greens", {{Key::CSbg, -45}, {Key::CSbc, -20}, {Key::CSby, -10}}),
        Saturation("Rich Shadows", {{Key::CFsb, 10}, {Key::CSsh, 25}, {Key::CSmi, 10}}),
        Saturation("Vintage", {{Key::CFsb, -20}, {Key::CSbb, -30}, {Key::CSbg, -20}, {Key::CSby, 10}}),
        Saturation("Vivid Greens", {{Key::CFsb, 40}, {Key::CSbg, 50}, {Key::CSbb, 10}, {Key::CSsh, -10}}),
    };
}

QList<FactoryPreset> IrPresets()
{
    // The rows with colour contrast alone have opacity 0, the glow rows have contrast 0, and the
    // two infrared rows combine both.
    return {
        {S("*Off"), {}},
        Halation("Glow", 0, 25, 30.0),
        Halation("Strong Halation", 0, 50, 45.0),
        Halation("Halation Light", 0, 12, 15.0),
        Halation("Halation Medium", 0, 32, 25.0),
        Halation("Halation Heavy", 0, 70, 60.0),
        Halation("Bloom", 0, 45, 80.0),
        Halation("Color Contrast Light", 25, 0, 20.0),
        Halation("Color Contrast Strong", 60, 0, 20.0),
        Halation("Infrared", 100, 40, 35.0),
        Halation("Infrared Soft", 75, 60, 60.0),
    };
}

QList<FactoryPreset> SplitToningPresets()
{
    // "Warm Lights Cool Shadows" is written out by hand because Inks can't express it: it gives
    // the first ink a strength but no colour or position, and the second no position, while Inks
    // always adds both for a strength above 0.
    return {
        {S("*Off"), {}},
        Inks("Sepia", "RGB: 160 100 45 ", 90, 55, "", 0, 0),
        Inks("Selenium", "", 0, 0, "RGB: 70 40 90 ", 40, 30),
        {S("Warm Lights Cool Shadows"), {{Key::BW1s, 30}, {Key::BW2c, S("RGB: 20 50 110 ")}, {Key::BW2s, 35}}},
        Inks("Deep Sepia", "RGB: 140 80 30 ", 100, 45, "", 0, 0),
        Inks("Selenium Strong", "", 0, 0, "RGB: 85 35 90 ", 75, 35),
        Inks("Gold", "RGB: 220 175 80 ", 50, 85, "", 0, 0),
        Inks("Gold and Blue", "RGB: 225 180 90 ", 45, 85, "RGB: 20 45 100 ", 45, 20),
        Inks("Cyanotype", "RGB: 70 125 195 ", 100, 55, "RGB: 0 25 70 ", 60, 20),
        Inks("Platinum", "RGB: 205 180 145 ", 45, 70, "RGB: 60 45 30 ", 45, 20),
        Inks("Copper", "RGB: 195 105 60 ", 75, 55, "", 0, 0),
        Inks("Blue Tone", "RGB: 120 150 205 ", 65, 60, "", 0, 0),
        Inks("Lith Peach", "RGB: 235 175 140 ", 65, 85, "RGB: 75 40 25 ", 70, 25),
        Inks("Sepia and Selenium", "RGB: 165 110 55 ", 70, 70, "RGB: 70 40 90 ", 50, 25),
        Inks("Tea Stain", "RGB: 190 160 100 ", 55, 90, "RGB: 90 70 40 ", 30, 30),
        Inks("Teal and Orange", "RGB: 255 170 90 ", 35, 85, "RGB: 0 75 95 ", 45, 20),
    };
}

QList<FactoryPreset> ColorConversionPresets()
{
    // "Default" writes no weights at all, while "Panchromatic" writes six zeros explicitly. They
    // are different presets for that reason, and a look that names the second one states its
    // weights.
    return {
        {S("Default"), {}},
        Converter("Red Filter", "70 50 -20 -40 -60 10"),
        Converter("Green Filter", "-30 20 50 20 -20 -30"),
        Converter("Blue Filter", "-40 -30 -10 30 60 20"),
        Converter("Yellow Filter", "20 40 10 -10 -35 0"),
        Converter("Orange Filter", "50 50 -10 -30 -50 0"),
        Converter("Panchromatic", "0 0 0 0 0 0"),
        Converter("Orthochromatic", "-60 -30 10 30 50 20"),
        Converter("Infrared", "40 30 90 -30 -80 20"),
        Converter("Bright Skin", "45 30 -10 -10 -20 20"),
        Converter("Dark Skies", "30 30 0 -45 -85 0"),
    };
}

// Each layer is filled by position: texture, blend mode, opacity, tileable, resize mode. What a
// row leaves out takes the default of FactoryLayer, so a row that needs a late field has to spell
// out the earlier ones, as "Instant Print" does with 1.0f and false before its resize mode 1. The
// blend mode decides much of the result: "dust-heavy.png" serves "Dust Heavy" with screen and
// "Dark Dust" with inverse multiply.
QList<FactoryPreset> TexturePresets()
{
    const int normal = TextureBlendNormal, multiply = TextureBlendMultiply, screen = TextureBlendScreen,
              overlay = TextureBlendOverlay, soft = TextureBlendSoftLight, lighten = TextureBlendLighten,
              inverseMultiply = TextureBlendInverseMultiply;
    return {
        {S("*Off"), {}},
        Texture("35mm Frame", 100, 0, {{S("frame-35mm.png"), normal}}),
        Texture("35mm Contact Strip", 100, 0, {{S("frame-35mm-contact.png"), normal}}),
        Texture("6x6 Frame", 100, 0, {{S("frame-6x6.png"), normal}}),
        Texture("6x7 Frame", 100, 0, {{S("frame-6x7.png"), normal}}),
        Texture("4x5 Sheet Film", 100, 0, {{S("frame-4x5.png"), normal}}),
        // The even frame turns with the photo; the wide strip never does.
        Texture("Instant Print", 100, 0,
                {{S("frame-instant.png"), normal}, {S("frame-instant-strip.png"), normal, 1.0f, false, 1}}),
        Texture("Instant Print Square", 100, 0, {{S("frame-instant-square.png"), normal, 1.0f, false, 1}}),
        Texture("Filed Carrier", 100, 0, {{S("frame-darkroom-filed.png"), multiply}}),
        Texture("Rough Darkroom Edge", 100, 0, {{S("frame-darkroom-rough.png"), multiply}}),
        Texture("Brushed Emulsion", 100, 0, {{S("frame-brushed-emulsion.png"), normal}}),
        Texture("White Print Border", 100, 0, {{S("frame-print-border.png"), normal}}),
        Texture("Dust Light", 100, 0, {{S("dust-light.png"), screen, 0.8f}}),
        Texture("Dust Heavy", 100, 0, {{S("dust-heavy.png"), screen}}),
        Texture("Dark Dust", 100, 0, {{S("dust-heavy.png"), inverseMultiply, 0.7f}}),
        Texture("Fine Scratches", 100, 0, {{S("scratches-fine.png"), screen, 0.8f}}),
        Texture("Heavy Scratches", 100, 0, {{S("scratches-heavy.png"), lighten}}),
        Texture("Hair and Fibres", 100, 0, {{S("hair-and-fibres.png"), inverseMultiply, 0.8f}}),
        Texture("Paper Fine", 100, 0, {{S("paper-fine.png"), soft, 1.0f, true}}),
        Texture("Watercolour Paper", 100, 0, {{S("paper-watercolour.png"), overlay, 0.45f}}),
        Texture("Fibre Paper", 100, 0, {{S("paper-fibre.png"), soft}}),
        Texture("Canvas", 100, 0, {{S("canvas.png"), overlay, 0.6f, true}}),
        Texture("Aged Print", 100, 0,
                {{S("paper-aged-stains.png"), multiply}, {S("fibres-fine.png"), inverseMultiply, 0.4f}}),
        Texture("Light Leak Edge", 100, 0, {{S("light-leak-edge.png"), screen}}),
        Texture("Light Leak Corner", 100, 0, {{S("light-leak-corner.png"), screen}}),
        Texture("Light Streaks", 100, 0, {{S("light-leak-streaks.png"), screen, 0.8f}}),
        Texture("Film Burn", 100, 0, {{S("film-burn.png"), screen}}),
        Texture("Worn Negative", 100, 0,
                {{S("scratches-fine.png"), screen, 0.6f}, {S("dust-light.png"), screen, 0.8f},
                 {S("hair-and-fibres.png"), inverseMultiply, 0.5f}}),
        Texture("Leak and Dust", 100, 0, {{S("light-leak-corner.png"), screen, 0.8f}, {S("dust-light.png"), screen}}),
        Texture("Protected Centre Dust", 100, 50, {{S("dust-heavy.png"), screen}}),
    };
}

} // namespace

// Joins the pieces of this file: each row has the folder name, the key under which a look names a
// preset of the group, the keys the group owns, and its presets. A look's pair is resolved by
// finding the row with that key and then the preset with that name. The key list may hold more
// than the presets use, as with CFsl or CSbm, but every key a preset writes has to be in it, and
// it is also what a look's extra values must stay clear of. A group needs at least eight presets,
// or FactoryLibraryProblems reports it.
QList<FactoryGroup> FactoryGroupTable()
{
    return {
        {S("Focus"), Key::PRfo, {Key::CFbo, Key::CFbr, Key::CFlb, Key::CFsa, Key::CFsr, Key::CFst, Key::CFsl},
         FocusPresets()},
        {S("Grain"), Key::PRgr,
         {Key::CGst, Key::CGsh, Key::CGmi, Key::CGhi, Key::CGgo, Key::CGau, Key::CGff, Key::CGsr, Key::CGsa, Key::CGgc},
         GrainPresets()},
        {S("Tone"), Key::PRto, {Key::BWpu, Key::CErg, Key::CEre, Key::CEgr, Key::CEbl}, TonePresets()},
        {S("Vignette"), Key::PRvi, {Key::VGva, Key::VGvs, Key::VGrn, Key::VGvf, Key::VGda, Key::VGds, Key::VGce},
         VignettePresets()},
        {S("ColorFilter"), Key::PRcf, {Key::CFwc, Key::CFco, Key::CFfc, Key::CFfd, Key::CFwa, Key::CFpb},
         ColorFilterPresets()},
        {S("ColorSaturation"), Key::PRsa,
         {Key::CFsb, Key::CSbr, Key::CSby, Key::CSbg, Key::CSbc, Key::CSbb, Key::CSbm, Key::CSsh, Key::CSmi, Key::CShi},
         ColorSaturationPresets()},
        {S("IR"), Key::PRir, {Key::IRco, Key::IRho, Key::IRhg}, IrPresets()},
        {S("SplitToning"), Key::PRcz, {Key::BW1c, Key::BW1s, Key::BW1p, Key::BW2c, Key::BW2s, Key::BW2p},
         SplitToningPresets()},
        {S("ColorConversion"), Key::PRcc, {Key::BWcc}, ColorConversionPresets()},
        {S("Texture"), Key::PRtx, {Key::TLop, Key::TLpr, Key::LLly}, TexturePresets()},
    };
}
