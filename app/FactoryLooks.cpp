// The film looks of the factory library ("Velostra" folder). Each look is a set of
// group presets (so every group box shows the preset the look was made from) plus,
// for a few, values of keys that belong to no group.
#include "app/FactoryTables.h"

#include "filter/ParameterKeys.h"

namespace {

// Turns the UTF-8 literals of this table into QString, so that a text outside ASCII would survive
// whatever the machine's locale is. The preset names inside the braces of a look don't pass
// through here: QString's own constructor from const char* converts them. The unnamed namespace
// keeps this helper private to the file, which is why the presets file can have an S of its own
// without a clash at link time.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

using Presets = QList<QPair<FourCharCode, QString>>;

// The group preset keys, short.
constexpr FourCharCode Focus = Key::PRfo, Grain = Key::PRgr, Tone = Key::PRto, Vignette = Key::PRvi,
                       Filter = Key::PRcf, Saturation = Key::PRsa, Ir = Key::PRir, Toning = Key::PRcz,
                       Conversion = Key::PRcc, Texture = Key::PRtx;

// Builds one row for a colour look. The presets are pairs of a group's preset key and a preset
// name, and the name must match a row of that group in FactoryGroupTable letter for letter, since
// it is plain text that no compiler checks. The extra map is for keys that belong to no group: a
// key from a group's own list must come in through that group's preset, or FactoryLibraryProblems
// reports the look. The dye strip keys qualify, as none of them stands in a group's key list.
FactoryLook Colour(const char* category, const char* name, const char* description, Presets presets,
                   ParameterMap extra = {})
{
    // The values fill FactoryLook by position, so their order has to follow its fields. The false
    // marks colour film, as in the "Neutral" row, where Mono puts true. Both containers come in by
    // value and are moved on, which spares a second copy; neither may be read after this line.
    return {S(category), S(name), S(description), false, std::move(presets), std::move(extra)};
}

// Builds one row for a black-and-white look. It takes no extra map, so such a look can be made of
// group presets alone; one that needed ungrouped keys would call for another parameter here, as
// Colour has. The rule on preset names is the same, and both kinds of film draw on the same
// groups: "Soft Contrast" serves "Warm Print" as well as "Classic 100".
FactoryLook Mono(const char* category, const char* name, const char* description, Presets presets)
{
    // The closing empty braces stand for the extra values, so the row says outright that it sets
    // nothing beyond its presets. The true is what tells the row from a colour one; the category
    // text, though it begins with "B&W", plays no part in that choice here.
    return {S(category), S(name), S(description), true, std::move(presets), {}};
}

// One dye strip: switched on or not, how much of the six hue bands it sees (red,
// yellow, green, cyan, blue, magenta; percent) and its dye.
struct DyeStrip
{
    // Being off doesn't make the rest of the strip meaningless. The values are stored all the
    // same, and CandyInfraredRecords relies on it: all three of its strips are off while their
    // band values still shape the colour contrast.
    bool on;
    // The values aren't held to 0 to 100. TealAndOrangeStrips goes down to -30, where a band takes
    // away from a strip, and CandyInfraredRecords up to 200, where it counts double. Nothing here
    // clamps them. To see what becomes of one hue, read down a column over the three strips: in
    // FalseColourStrips green has 150, 0 and 30, so foliage goes mostly to the strip with the red
    // dye, while red has 90, 100 and 0, which makes yellow.
    int red, yellow, green, cyan, blue, magenta;
    // The text has the form "RGB: 255 0 0 ", three numbers from 0 to 255 with a blank after the
    // last, like every colour in these tables. The pointer isn't owned. String literals live as
    // long as the program, so they suit; a pointer into a temporary string would have to last
    // until DyeStrips has made its QString from it.
    const char* dye;
};

// Flattens three strips into one map of 24 entries, eight keys for each strip. The position of an
// argument decides the keys it gets: the first goes to the keys ending in 1, the second to those
// ending in 2, the third to those ending in 3. All entries are written whatever their values,
// zeros and switched-off strips included, so a look that uses this map states the whole strip
// setup and leaves none of it to a default. The result is meant for the extra argument of Colour.
ParameterMap DyeStrips(const DyeStrip& one, const DyeStrip& two, const DyeStrip& three)
{
    // A local mirror of DyeStrip that holds the key for each of its fields in place of the value.
    // A field added to DyeStrip needs a partner here, an entry in each row of the table below and
    // an insert in the loop; if the insert is forgotten, the value is dropped without a word.
    struct Keys
    {
        FourCharCode on, red, yellow, green, cyan, blue, magenta, dye;
    };
    // Each row is filled by position in the order of the fields of Keys: switch, the six bands
    // from red to magenta, dye. All entries have the same type, so two keys swapped within a row
    // would still compile and would quietly send, say, the cyan share to the blue band. Rows are
    // strips one to three and must stay in that order, because the loop pairs row i with strip i.
    const Keys keys[3] = {
        {Key::CFs1, Key::CFr1, Key::CFy1, Key::CFg1, Key::CFc1, Key::CFb1, Key::CFm1, Key::CFd1},
        {Key::CFs2, Key::CFr2, Key::CFy2, Key::CFg2, Key::CFc2, Key::CFb2, Key::CFm2, Key::CFd2},
        {Key::CFs3, Key::CFr3, Key::CFy3, Key::CFg3, Key::CFc3, Key::CFb3, Key::CFm3, Key::CFd3}};
    // Pointers let the loop reach the three arguments by index without copying them. The callers
    // pass temporaries, which live until the call is over, so the pointers hold for the whole
    // loop; they must not be kept any longer than that.
    const DyeStrip* strips[3] = {&one, &two, &three};
    ParameterMap map;
    // The bound has to agree with the size of both arrays above. A fourth strip would mean a new
    // row of keys, a new pointer and a new parameter together.
    for (int i = 0; i < 3; ++i) {
        const DyeStrip& strip = *strips[i];
        // The switch is stored for an off strip too, as an explicit false. With the third strip of
        // TwoStripDyes this is what says that the look works with two strips. Leaving the entry
        // out would hand the decision to whatever value the key has otherwise.
        map.insert(keys[i].on, strip.on);
        // From here to the magenta line the band shares go in unchanged as whole numbers, with no
        // test of the switch. Skipping an off strip at this point would look harmless for the
        // two-strip look, but it would strip "Candy Infrared" of all its records.
        map.insert(keys[i].red, strip.red);
        map.insert(keys[i].yellow, strip.yellow);
        map.insert(keys[i].green, strip.green);
        map.insert(keys[i].cyan, strip.cyan);
        map.insert(keys[i].blue, strip.blue);
        map.insert(keys[i].magenta, strip.magenta);
        // The dye becomes a QString here, so the map holds its own copy of the text and no longer
        // depends on the strip's pointer. A null pointer would give a null QString rather than a
        // crash.
        map.insert(keys[i].dye, S(strip.dye));
    }
    return map;
}

// The three strips as the layers of infrared colour film: what green leaves reflect
// (and the reds) prints red, the reds print green, greens and blues print blue.
// Foliage turns red, reds yellow, skies stay a deep blue, and the dyes add up to
// white, so that greys stay grey.
ParameterMap FalseColourStrips()
{
    //                red yellow green cyan blue magenta
    return DyeStrips({true, 90, 80, 150, 0, 0, 0, "RGB: 255 0 0 "}, {true, 100, 60, 0, 0, 0, 60, "RGB: 0 255 0 "},
                     {true, 0, 40, 30, 70, 100, 40, "RGB: 0 0 255 "});
}

// Two strips, orange-red and blue-green, as the early colour processes printed them.
ParameterMap TwoStripDyes()
{
    // Every hue band has to reach at least one strip that is on, or it would print in no dye at
    // all: red gives 100 and 0, green 0 and 100, magenta 80 and 30. Full amounts of both dyes add
    // up to 295, 300 and 260, past 255 in each channel, so white isn't tinted by a channel that
    // falls short. The third strip is off; its values are still stored.
    return DyeStrips({true, 100, 70, 0, 0, 0, 80, "RGB: 255 110 60 "},
                     {true, 0, 40, 100, 100, 100, 30, "RGB: 40 190 200 "},
                     {false, 0, 0, 0, 100, 100, 100, "RGB: 0 0 255 "});
}

// The three strips of a teal-and-orange grade: blues and greens take green and blue
// towards teal and lose red; reds and yellows lose blue towards orange.
ParameterMap TealAndOrangeStrips()
{
    // Read by columns, the blue band gives -20 to red, 55 to green and 100 to blue, and the green
    // band 0, 100 and 45, so both lean to teal. Red gives 100, 0 and -20 and yellow 100, 85 and
    // -30, which takes blue out of skin and leaves orange. The dyes are the pure primaries, so the
    // whole shift lies in the band values. The look adds the toning preset "Teal and Orange" on
    // top, so a change here is seen together with that one.
    return DyeStrips({true, 100, 100, 0, -30, -20, 100, "RGB: 255 0 0 "},
                     {true, 0, 85, 100, 100, 55, 0, "RGB: 0 255 0 "},
                     {true, -20, -30, 45, 100, 100, 100, "RGB: 0 0 255 "});
}

// The green and blue records the colour contrast takes (the strips themselves stay
// off): greens counted twice in the green record, so that foliage stays green and
// brighter against the infrared in red; cyans a little and blues half left out of the
// green and blue records, so that skies go darker and stay blue.
ParameterMap CandyInfraredRecords()
{
    //                 red yellow green cyan blue magenta
    return DyeStrips({false, 100, 100, 0, 0, 0, 100, "RGB: 255 0 0 "}, {false, 0, 100, 200, 90, 0, 0, "RGB: 0 255 0 "},
                     {false, 0, 0, 0, 100, 50, 100, "RGB: 0 0 255 "});
}

} // namespace

// Returns the complete list of looks, built anew at each call. A row stores names, not values: the
// pair of Toning and "Selenium" in "Selenium Night" points to the row of that name in the
// SplitToning group, which sets the first ink to 0 and the second to strength 40 at position 30. A
// change to a preset in the other table therefore reaches every look that names it, and a renamed
// preset has to be renamed here as well. Four colour looks also bring a full set of dye strip
// values.
QList<FactoryLook> FactoryLookTable()
{
    // The two neutral rows come first and have a null category, so they stand apart from the looks
    // proper; they carry no presets and no extra values. For the rest, category and name together
    // identify a look. The name alone isn't enough: "Soft Portrait", "Street 400", "Pushed 1600
    // Night" and "Pushed 3200 Grit" each occur once in colour and once in black and white. A new
    // look must be unique within its category, since its "-s:" name is made from the two. The list
    // keeps the order written here.
    return {
        {QString(), S("Neutral"), S("Colour film without any effect."), false, {}},
        {QString(), S("Neutral (B&W)"), S("Black-and-white film without any effect."), true, {}},

        // Colour: the first prints of the library.
        Colour("Color", "Warm Print", "A warm, gently contrasted print with fine grain and a soft glow.",
               {{Tone, "Soft Contrast"}, {Filter, "Warm"}, {Grain, "Fine"}, {Ir, "Glow"}}),
        Colour("Color", "Faded Summer", "Lifted blacks, muted colours and warmth, like an old holiday print.",
               {{Tone, "Faded"}, {Saturation, "Muted"}, {Filter, "Warm"}, {Grain, "Fine"}}),
        Colour("Color", "Cool Slide", "Crisp, saturated and cool, like a projected slide.",
               {{Tone, "Strong Contrast"}, {Filter, "Cool"}, {Saturation, "Vivid"}, {Focus, "Crisp"}}),
        Colour("Color", "Cross Process", "Shifted channel curves with vivid colour and dark edges.",
               {{Tone, "Cross Curves"}, {Saturation, "Vivid"}, {Vignette, "Dark Edges"}, {Grain, "Medium"}}),
        Colour("Color", "Dreamy Glow", "Soft focus and strong halation around the highlights.",
               {{Focus, "Dreamy Diffusion"}, {Ir, "Bloom"}, {Tone, "Soft Contrast"}, {Grain, "Fine"}}),

        // Colour negative films.
        Colour("Color Negative", "Portrait 160", "Soft shoulder and gentle skin tones of a portrait negative.",
               {{Tone, "Negative Shoulder"}, {Saturation, "Warm Skin"}, {Filter, "Warming Light"},
                {Grain, "35mm ISO 200"}}),
        Colour("Color Negative", "Everyday 200", "The rich shadows and slight warmth of an amateur print film.",
               {{Tone, "Warm Highlights Cool Shadows"}, {Saturation, "Rich Shadows"}, {Filter, "Warming Light"},
                {Grain, "35mm ISO 200"}, {Vignette, "Subtle"}}),
        Colour("Color Negative", "Consumer 400", "Punchy colour, greenish shadows and the grain of a fast film.",
               {{Tone, "Green Shadows"}, {Saturation, "Vivid"}, {Grain, "35mm ISO 400"},
                {Vignette, "Subtle"}}),
        Colour("Color Negative", "Fine Grain 100", "Clean, neutral colour with fine grain and a little bite.",
               {{Tone, "Soft Contrast"}, {Saturation, "Rich Shadows"}, {Filter, "Cooling Light"},
                {Focus, "Sharpen Light"}, {Grain, "35mm ISO 100"}}),
        Colour("Color Negative", "Creamy 120", "Pastel, creamy medium-format negative with a fine grain.",
               {{Tone, "Negative Shoulder"}, {Saturation, "Pastel"}, {Filter, "Warming Light"},
                {Grain, "120 ISO 400"}}),
        Colour("Color Negative", "Cinema 800T", "A tungsten cinema stock at night: cool, matte blacks, red halos.",
               {{Tone, "Matte Blacks"}, {Filter, "Cooling Light"}, {Ir, "Halation Medium"},
                {Grain, "35mm ISO 800"}}),
        Colour("Color Negative", "Large Format 100", "Sheet-film detail and quiet colour.",
               {{Tone, "Low Contrast"}, {Focus, "Large Format Crisp"}, {Saturation, "Muted"},
                {Grain, "4x5 ISO 100"}}),

        // Colour slide films.
        Colour("Color Slide", "Vivid Slide 50", "Saturated landscape slide with deep shadows and fine grain.",
               {{Tone, "Slide Contrast"}, {Saturation, "Slide Vivid"}, {Grain, "35mm ISO 50"},
                {Focus, "Sharpen Light"}, {Vignette, "Subtle"}}),
        Colour("Color Slide", "Daylight Slide 100", "A clean, slightly cool daylight slide.",
               {{Tone, "Slide Contrast"}, {Saturation, "Cool Blues"}, {Filter, "Cool"}, {Grain, "35mm ISO 100"}}),
        Colour("Color Slide", "Warm Slide 64", "The warm reds and dense shadows of a classic slide.",
               {{Tone, "Strong Contrast"}, {Saturation, "Punchy Reds"}, {Filter, "Warm"}, {Grain, "35mm ISO 50"},
                {Vignette, "Dark Edges"}}),
        Colour("Color Slide", "Tungsten Slide 160", "Tungsten film shot in daylight: a blue cast.",
               {{Tone, "Slide Contrast"}, {Saturation, "Cool Blues"}, {Filter, "Tungsten Blue"},
                {Grain, "35mm ISO 200"}}),
        Colour("Color Slide", "Medium Format Slide", "A 6x6 transparency on the light table: colour and detail.",
               {{Tone, "Slide Contrast"}, {Saturation, "Slide Vivid"}, {Grain, "120 ISO 100"},
                {Focus, "Fine Detail"}, {Texture, "6x6 Frame"}}),

        // Faded and expired colour.
        Colour("Color Faded", "Expired Film", "Years past its date: lifted blacks, shifted colours, uneven edges.",
               {{Tone, "Expired Film"}, {Saturation, "Vintage"}, {Filter, "Warm"}, {Grain, "35mm ISO 400"},
                {Vignette, "Uneven Edges"}}),
        Colour("Color Faded", "Seventies Print", "Straw highlights and tired colour of a print from the seventies.",
               {{Tone, "Faded"}, {Saturation, "Vintage"}, {Filter, "Straw"}, {Grain, "Medium"}}),
        Colour("Color Faded", "Magenta Shift", "The cyan dye has gone: a pink, faded print.",
               {{Tone, "Magenta Fade"}, {Saturation, "Pastel"}, {Filter, "Warming Light"}, {Grain, "Fine"}}),
        Colour("Color Faded", "Attic Find", "Green shadows, dust and grain of a forgotten roll.",
               {{Tone, "Green Shadows"}, {Saturation, "Muted"}, {Filter, "Cooling Light"},
                {Grain, "35mm ISO 800"}, {Texture, "Dust Light"}}),
        Colour("Color Faded", "Sun Bleached", "A print left in the window: pale, warm and bright.",
               {{Tone, "High Key"}, {Saturation, "Pastel"}, {Filter, "Straw"}, {Vignette, "Light Edges"}}),
        Colour("Color Faded", "Family Album", "An old album print with stains, soft colour and an amber cast.",
               {{Tone, "Faded"}, {Saturation, "Bleached"}, {Filter, "Amber"}, {Texture, "Aged Print"},
                {Vignette, "Subtle"}}),

        // Cross processing and dye tricks.
        Colour("Color Cross Process", "Slide as Negative",
               "Slide film in negative chemistry: hard contrast, yellow-green highlights.",
               {{Tone, "Cross Curves Strong"}, {Saturation, "Vivid"}, {Filter, "Straw"}, {Grain, "35mm ISO 400"}}),
        Colour("Color Cross Process", "Negative as Slide", "Negative film in slide chemistry: flat and cyan.",
               {{Tone, "Matte Blacks"}, {Filter, "Cooling Strong"}, {Saturation, "Cool Blues"},
                {Grain, "Medium"}}),
        Colour("Color Cross Process", "Yellow Cross", "Yellow highlights, deep blue shadows and loud reds.",
               {{Tone, "Cross Curves Blue Shadows"}, {Filter, "Straw"}, {Saturation, "Punchy Reds"},
                {Vignette, "Dark Edges"}}),
        Colour("Color Cross Process", "Two-Strip", "Orange-red and blue-green only, like the first colour films.",
               {{Tone, "Soft Contrast"}, {Grain, "Fine"}}, TwoStripDyes()),
        Colour("Color Cross Process", "Teal and Orange", "Warm skin against teal shadows.",
               {{Toning, "Teal and Orange"}, {Tone, "Soft Contrast"}, {Saturation, "Vivid"}}, TealAndOrangeStrips()),

        // Pushed colour.
        Colour("Color Pushed", "Pushed 800", "A 400 film pushed one stop: more contrast, more grain.",
               {{Tone, "Push 1 Stop"}, {Saturation, "Vivid"}, {Grain, "35mm ISO 800"}}),
        Colour("Color Pushed", "Pushed 1600 Night", "Two stops of push for the night: cool, contrasty, grainy.",
               {{Tone, "Push 2 Stops"}, {Saturation, "Rich Shadows"}, {Filter, "Cooling Light"},
                {Grain, "35mm ISO 1600"}, {Ir, "Halation Light"}}),
        Colour("Color Pushed", "Pushed 3200 Grit", "Three stops of push: crushed shadows and heavy grain.",
               {{Tone, "Push 3 Stops"}, {Saturation, "Muted"}, {Grain, "35mm ISO 3200"}, {Vignette, "Dark Edges"}}),
        Colour("Color Pushed", "Bleach Bypass", "Silver left in: desaturated, hard and metallic.",
               {{Tone, "Bleach Contrast"}, {Saturation, "Bleached"}, {Grain, "35mm ISO 400"},
                {Focus, "Sharpen Light"}}),

        // Colour infrared.
        Colour("Color Infrared", "False Color Infrared", "Foliage turns red and skies go deep, as on infrared colour film.",
               {{Tone, "Slide Contrast"}, {Ir, "Halation Light"}, {Grain, "35mm ISO 200"}}, FalseColourStrips()),
        Colour("Color Infrared", "Infrared Dream", "Glowing, pale infrared colour with soft highlights.",
               {{Ir, "Infrared Soft"}, {Saturation, "Desaturated"}, {Tone, "High Key"}, {Grain, "Fine"}}),
        Colour("Color Infrared", "Candy Infrared", "Bright greens, dark blues and candy colours.",
               {{Ir, "Color Contrast Light"}, {Saturation, "Vivid Greens"}, {Tone, "Soft Contrast"}, {Grain, "Medium"}},
               CandyInfraredRecords()),

        // Colour portraits.
        Colour("Color Portrait", "Soft Portrait", "Diffused skin, warm tones and a quiet vignette.",
               {{Focus, "Portrait Diffusion"}, {Saturation, "Warm Skin"}, {Tone, "Negative Shoulder"},
                {Grain, "120 ISO 100"}, {Vignette, "Subtle"}}),
        Colour("Color Portrait", "Window Light", "Bright, airy and soft, with fine detail kept.",
               {{Focus, "Glow and Detail"}, {Saturation, "Pastel"}, {Filter, "Warming Light"}, {Tone, "High Key"}}),
        Colour("Color Portrait", "Golden Hour", "Low sun: strong warmth, glowing highlights and dark edges.",
               {{Filter, "Warming Strong"}, {Ir, "Glow"}, {Tone, "Soft Contrast"}, {Saturation, "Rich Shadows"},
                {Vignette, "Dark Edges"}}),
        Colour("Color Portrait", "Studio Sheet Film", "A lit studio portrait on sheet film, framed by its notches.",
               {{Focus, "Sharpen Light"}, {Tone, "Slide Contrast"}, {Grain, "4x5 ISO 100"},
                {Texture, "4x5 Sheet Film"}}),

        // Colour street.
        Colour("Color Street", "Street 400", "Contrast, muted colour and grain for the street.",
               {{Tone, "Strong Contrast"}, {Saturation, "Muted"}, {Grain, "35mm ISO 400"},
                {Vignette, "Dark Edges"}}),
        Colour("Color Street", "Night Street", "Dark city night with halos around every lamp.",
               {{Tone, "Low Key"}, {Ir, "Halation Heavy"}, {Filter, "Tungsten Blue"}, {Grain, "35mm ISO 1600"}}),
        Colour("Color Street", "Toy Camera", "Plastic lens: blurred corners, dark vignette, a light leak.",
               {{Focus, "Toy Lens"}, {Vignette, "Toy Camera"}, {Tone, "Cross Curves"}, {Saturation, "Vivid"},
                {Texture, "Light Leak Corner"}}),
        Colour("Color Street", "Instant Color", "An instant print: soft, pale colour in its white frame.",
               {{Tone, "Faded"}, {Saturation, "Pastel"}, {Filter, "Warm"}, {Focus, "Portrait Diffusion"},
                {Texture, "Instant Print"}}),
        Colour("Color Street", "Summer Leak", "Warm light spilling in from the edge of the frame.",
               {{Tone, "Soft Contrast"}, {Texture, "Light Leak Edge"}, {Saturation, "Vivid"}, {Filter, "Warm"}}),
        Colour("Color Street", "35mm Frame", "The whole negative with its sprocket holes.",
               {{Tone, "Negative Shoulder"}, {Grain, "35mm ISO 400"}, {Texture, "35mm Frame"}}),

        // Black and white: the first looks of the library.
        Mono("B&W", "Classic Grain", "A pushed black-and-white film with visible grain.",
             {{Tone, "Pushed"}, {Grain, "Medium"}}),
        Mono("B&W", "Red Filter Drama", "Dark skies and bright skin through a red filter, with strong contrast.",
             {{Conversion, "Red Filter"}, {Tone, "Strong Contrast"}, {Vignette, "Dark Edges"}, {Grain, "Fine"}}),
        Mono("B&W", "Sepia Print", "A sepia-toned print with soft contrast and darkened edges.",
             {{Toning, "Sepia"}, {Tone, "Soft Contrast"}, {Grain, "Medium"}, {Vignette, "Dark Edges"}}),
        Mono("B&W", "Selenium Night", "Cold selenium shadows, strong contrast and coarse grain.",
             {{Toning, "Selenium"}, {Tone, "Strong Contrast"}, {Grain, "Coarse"}, {Conversion, "Blue Filter"}}),

        // Black-and-white film stocks.
        Mono("B&W Film", "Fine Grain 50", "A slow film: fine grain, long scale and crisp detail.",
             {{Conversion, "Panchromatic"}, {Tone, "Slide Contrast"}, {Grain, "35mm ISO 50"}, {Focus, "Fine Detail"}}),
        Mono("B&W Film", "Classic 100", "An all-round 100 film, neutral and fine.",
             {{Tone, "Soft Contrast"}, {Grain, "35mm ISO 100"}}),
        Mono("B&W Film", "Classic 400", "The 400 film of every photojournalist: contrast and grain.",
             {{Tone, "Strong Contrast"}, {Grain, "35mm ISO 400"}, {Conversion, "Yellow Filter"}}),
        Mono("B&W Film", "Fast 1600", "A fast film rated at 1600: open shadows and coarse grain.",
             {{Tone, "Push 1 Stop"}, {Grain, "35mm ISO 1600"}}),
        Mono("B&W Film", "Medium Format 100", "A 120 film with a smooth tonal scale.",
             {{Tone, "Negative Shoulder"}, {Grain, "120 ISO 100"}, {Focus, "Large Format Crisp"}}),
        Mono("B&W Film", "Medium Format 400", "A fast 120 film through a yellow filter.",
             {{Tone, "Soft Contrast"}, {Grain, "120 ISO 400"}, {Conversion, "Yellow Filter"},
              {Texture, "6x7 Frame"}}),
        Mono("B&W Film", "Large Format 100", "Sheet film: full scale, fine detail, its notched edge.",
             {{Conversion, "Yellow Filter"}, {Focus, "Large Format Crisp"}, {Grain, "4x5 ISO 100"},
              {Texture, "4x5 Sheet Film"}}),
        Mono("B&W Film", "Orthochromatic", "Blind to red: dark lips, bright skies, old-time faces.",
             {{Conversion, "Orthochromatic"}, {Tone, "Strong Contrast"}, {Grain, "Fine"}}),
        Mono("B&W Film", "Orange Filter Landscape", "Deep skies and clear distance through an orange filter.",
             {{Conversion, "Orange Filter"}, {Tone, "Slide Contrast"}, {Grain, "120 ISO 100"}}),
        Mono("B&W Film", "Green Filter Portrait", "Skin with more body and depth through a green filter.",
             {{Conversion, "Green Filter"}, {Tone, "Soft Contrast"}, {Grain, "35mm ISO 100"}}),
        Mono("B&W Film", "Dark Skies", "Near-black skies and bright clouds.",
             {{Conversion, "Dark Skies"}, {Tone, "Strong Contrast"}, {Vignette, "Subtle"}, {Grain, "35mm ISO 200"}}),
        Mono("B&W Film", "Pulled 200", "Pulled a stop and developed soft: grey, gentle and smooth.",
             {{Tone, "Pull 1 Stop"}, {Grain, "35mm ISO 200"}}),

        // Pushed black and white.
        Mono("B&W Pushed", "Pushed 1600 Night", "Two stops of push after dark, with halos around the lights.",
             {{Tone, "Push 2 Stops"}, {Grain, "35mm ISO 1600"}, {Vignette, "Dark Edges"}, {Ir, "Halation Light"}}),
        Mono("B&W Pushed", "Pushed 3200 Grit", "Three stops of push: soot blacks and heavy grain.",
             {{Tone, "Push 3 Stops"}, {Grain, "35mm ISO 3200"}}),
        Mono("B&W Pushed", "Sand Grain", "Big, even grain of a fixed size, as in a big enlargement.",
             {{Tone, "Strong Contrast"}, {Grain, "Sand (Fixed Size)"}, {Vignette, "Uneven Edges"}}),

        // Toned prints.
        Mono("B&W Toned", "Gold Tone", "A gold-toned print: warm, luminous highlights.",
             {{Toning, "Gold"}, {Tone, "Soft Contrast"}, {Grain, "120 ISO 100"}}),
        Mono("B&W Toned", "Deep Sepia", "A strongly sepia-toned, faded old print.",
             {{Toning, "Deep Sepia"}, {Tone, "Faded"}, {Vignette, "Dark Edges"}, {Grain, "Fine"}}),
        Mono("B&W Toned", "Selenium Print", "Rich selenium-toned blacks, cool and deep.",
             {{Toning, "Selenium Strong"}, {Tone, "Slide Contrast"}, {Grain, "35mm ISO 100"}}),
        Mono("B&W Toned", "Cyanotype", "Prussian blue on watercolour paper.",
             {{Toning, "Cyanotype"}, {Tone, "Low Contrast"}, {Texture, "Watercolour Paper"}}),
        Mono("B&W Toned", "Platinum Print", "Warm, long-scale platinum on fibre paper.",
             {{Toning, "Platinum"}, {Tone, "Negative Shoulder"}, {Grain, "4x5 ISO 100"}, {Texture, "Fibre Paper"}}),
        Mono("B&W Toned", "Copper Tone", "A red-brown copper-toned print.",
             {{Toning, "Copper"}, {Tone, "Strong Contrast"}, {Grain, "Fine"}}),
        Mono("B&W Toned", "Sepia and Selenium", "Split toned: warm highlights, cool purple shadows.",
             {{Toning, "Sepia and Selenium"}, {Tone, "Soft Contrast"}, {Grain, "35mm ISO 200"}}),
        Mono("B&W Toned", "Blue Tone", "A cold blue-toned print for winter and the night.",
             {{Toning, "Blue Tone"}, {Tone, "Low Key"}, {Grain, "35mm ISO 400"}}),
        Mono("B&W Toned", "Gold and Blue", "Gold highlights over blue shadows.",
             {{Toning, "Gold and Blue"}, {Tone, "Soft Contrast"}, {Grain, "Fine"}}),
        Mono("B&W Toned", "Tea Toned", "Tea-stained paper, soft and old.",
             {{Toning, "Tea Stain"}, {Tone, "Faded"}, {Texture, "Paper Fine"}}),

        // Lith prints.
        Mono("B&W Lith", "Lith Print", "Hard black shadows, peach highlights and a coarse grain.",
             {{Tone, "Lith Contrast"}, {Toning, "Lith Peach"}, {Grain, "Coarse"}}),
        Mono("B&W Lith", "Lith Copper", "Snatched early: copper midtones and biting grain.",
             {{Tone, "Lith Contrast"}, {Toning, "Copper"}, {Grain, "Very Coarse"}}),
        Mono("B&W Lith", "Lith Soft Peach", "A pale, soft lith print with pink highlights.",
             {{Tone, "High Key"}, {Toning, "Lith Peach"}, {Grain, "Medium"}}),

        // Infrared.
        Mono("B&W Infrared", "Infrared 35mm", "White foliage, black skies and glowing light.",
             {{Conversion, "Infrared"}, {Ir, "Infrared"}, {Grain, "35mm ISO 400"}, {Tone, "Strong Contrast"}}),
        Mono("B&W Infrared", "Infrared Glow", "Soft, dreamlike infrared with blooming highlights.",
             {{Conversion, "Infrared"}, {Ir, "Infrared Soft"}, {Focus, "Soft Focus"}, {Tone, "High Key"}}),

        // Portraits.
        Mono("B&W Portrait", "Soft Portrait", "Bright skin, diffused light, a gentle vignette.",
             {{Conversion, "Bright Skin"}, {Focus, "Portrait Diffusion"}, {Tone, "Soft Contrast"},
              {Grain, "120 ISO 100"}, {Vignette, "Subtle"}}),
        Mono("B&W Portrait", "High Key Portrait", "White and airy, with a glowing diffusion.",
             {{Tone, "High Key"}, {Conversion, "Bright Skin"}, {Vignette, "White Edges"},
              {Focus, "Dreamy Diffusion"}}),
        Mono("B&W Portrait", "Low Key Portrait", "A face out of the dark.",
             {{Tone, "Low Key"}, {Vignette, "Strong"}, {Grain, "Fine"}}),
        Mono("B&W Portrait", "Instant B&W", "A black-and-white instant print in its frame.",
             {{Tone, "Faded"}, {Grain, "Fine"}, {Texture, "Instant Print"}}),

        // Street.
        Mono("B&W Street", "Street 400", "Contrast and grain, framed by the film's own edge.",
             {{Tone, "Strong Contrast"}, {Grain, "35mm ISO 400"}, {Vignette, "Dark Edges"}, {Focus, "Sharpen Light"},
              {Texture, "35mm Frame"}}),
        Mono("B&W Street", "Gritty Street", "Pushed hard, red filtered and rough at the edges.",
             {{Tone, "Push 2 Stops"}, {Grain, "Very Coarse"}, {Conversion, "Red Filter"}, {Vignette, "Dark Edges"}}),
        Mono("B&W Street", "Rainy Night", "Dark wet streets and haloed lamps.",
             {{Tone, "Low Key"}, {Ir, "Halation Heavy"}, {Grain, "35mm ISO 3200"}}),
        Mono("B&W Street", "Contact Sheet", "A frame cut from the contact sheet, edge markings and all.",
             {{Tone, "Soft Contrast"}, {Grain, "35mm ISO 400"}, {Texture, "35mm Contact Strip"}}),
        Mono("B&W Street", "Darkroom Print", "A print with the rough black edge of a filed carrier.",
             {{Tone, "Strong Contrast"}, {Grain, "120 ISO 400"}, {Texture, "Rough Darkroom Edge"}}),
        Mono("B&W Street", "Worn Negative", "A negative carried in a pocket: scratches, dust and hair.",
             {{Tone, "Faded"}, {Grain, "35mm ISO 800"}, {Texture, "Worn Negative"}}),
    };
}
