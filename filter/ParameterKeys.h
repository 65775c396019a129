#pragma once
// Keys of every parameter the film filter declares, and the four-character values
// and tags they use. Code that reads a parameter names it as Key::CFbr ("Blur
// Radius"); the declarations with types and defaults are in FilmParameterTable.cpp.
#include "filter/FourCharCode.h"

namespace Key {
inline constexpr FourCharCode FiMO = FourCC("FiMO"); // "Filter Mode"
inline constexpr FourCharCode BWpu = FourCC("BWpu"); // "Push Processing"
inline constexpr FourCharCode PRfo = FourCC("PRfo"); // "Focus Preset"
inline constexpr FourCharCode CFbo = FourCC("CFbo"); // "Blur Opacity"
inline constexpr FourCharCode CFbr = FourCC("CFbr"); // "Blur Radius"
inline constexpr FourCharCode CFlb = FourCC("CFlb"); // "Blur Lens"
inline constexpr FourCharCode CFsa = FourCC("CFsa"); // "Sharpen Amount"
inline constexpr FourCharCode CFsr = FourCC("CFsr"); // "Sharpen Radius"
inline constexpr FourCharCode CFst = FourCC("CFst"); // "Sharpen Threshold"
inline constexpr FourCharCode CFsl = FourCC("CFsl"); // "Sharpen Brightness Only"
inline constexpr FourCharCode PRgr = FourCC("PRgr"); // "Grain Preset"
inline constexpr FourCharCode CGst = FourCC("CGst"); // "Grain Strength"
inline constexpr FourCharCode CGsh = FourCC("CGsh"); // "Shadow"
inline constexpr FourCharCode CGmi = FourCC("CGmi"); // "Midtone"
inline constexpr FourCharCode CGhi = FourCC("CGhi"); // "Highlight"
inline constexpr FourCharCode CGgo = FourCC("CGgo"); // "Roughness"
inline constexpr FourCharCode CGau = FourCC("CGau"); // "Automatic Grain Size"
inline constexpr FourCharCode CGff = FourCC("CGff"); // "Film Format"
inline constexpr FourCharCode CGsr = FourCC("CGsr"); // "Relative Grain Size"
inline constexpr FourCharCode CGsa = FourCC("CGsa"); // "Absolute Grain Size"
inline constexpr FourCharCode PRto = FourCC("PRto"); // "Tone Preset"
inline constexpr FourCharCode CErg = FourCC("CErg"); // "RGB"
inline constexpr FourCharCode CEre = FourCC("CEre"); // "Red"
inline constexpr FourCharCode CEgr = FourCC("CEgr"); // "Green"
inline constexpr FourCharCode CEbl = FourCC("CEbl"); // "Blue"
inline constexpr FourCharCode PRvi = FourCC("PRvi"); // "Vignette Preset"
inline constexpr FourCharCode VGva = FourCC("VGva"); // "Vignette Amount"
inline constexpr FourCharCode VGvs = FourCC("VGvs"); // "Vignette Size"
inline constexpr FourCharCode VGrn = FourCC("VGrn"); // "Vignette Squareness"
inline constexpr FourCharCode VGvf = FourCC("VGvf"); // "Vignette Feather"
inline constexpr FourCharCode VGda = FourCC("VGda"); // "Vignette Distortion Amount"
inline constexpr FourCharCode VGds = FourCC("VGds"); // "Vignette Distortion Size"
inline constexpr FourCharCode VGce = FourCC("VGce"); // "Vignette Center"
inline constexpr FourCharCode RndS = FourCC("RndS"); // "Random Seed"
inline constexpr FourCharCode CFwc = FourCC("CFwc"); // "Warming Color"
inline constexpr FourCharCode CFco = FourCC("CFco"); // "Cooling Color"
inline constexpr FourCharCode PRcf = FourCC("PRcf"); // "Color Filter Preset"
inline constexpr FourCharCode CFfc = FourCC("CFfc"); // "Filter Color"
inline constexpr FourCharCode CFfd = FourCC("CFfd"); // "Filter Density"
inline constexpr FourCharCode CFwa = FourCC("CFwa"); // "Cooling/Warming"
inline constexpr FourCharCode CFpb = FourCC("CFpb"); // "Preserve Brightness"
inline constexpr FourCharCode PRsa = FourCC("PRsa"); // "Color Saturation Preset"
inline constexpr FourCharCode CFsb = FourCC("CFsb"); // "Master Saturation"
inline constexpr FourCharCode CSbr = FourCC("CSbr"); // "Red Saturation"
inline constexpr FourCharCode CSby = FourCC("CSby"); // "Yellow Saturation"
inline constexpr FourCharCode CSbg = FourCC("CSbg"); // "Green Saturation"
inline constexpr FourCharCode CSbc = FourCC("CSbc"); // "Cyan Saturation"
inline constexpr FourCharCode CSbb = FourCC("CSbb"); // "Blue Saturation"
inline constexpr FourCharCode CSbm = FourCC("CSbm"); // "Magenta Saturation"
inline constexpr FourCharCode CSsh = FourCC("CSsh"); // "Shadow Saturation"
inline constexpr FourCharCode CSmi = FourCC("CSmi"); // "Midtone Saturation"
inline constexpr FourCharCode CShi = FourCC("CShi"); // "Highlight Saturation"
inline constexpr FourCharCode CGgc = FourCC("CGgc"); // "Color Variation"
inline constexpr FourCharCode CGcs = FourCC("CGcs"); // "Color System"
inline constexpr FourCharCode CFs1 = FourCC("CFs1"); // "Enable Strip 1"
inline constexpr FourCharCode CFs2 = FourCC("CFs2"); // "Enable Strip 2"
inline constexpr FourCharCode CFs3 = FourCC("CFs3"); // "Enable Strip 3"
inline constexpr FourCharCode CFd1 = FourCC("CFd1"); // "Dye Color 1"
inline constexpr FourCharCode CFd2 = FourCC("CFd2"); // "Dye Color 2"
inline constexpr FourCharCode CFd3 = FourCC("CFd3"); // "Dye Color 3"
inline constexpr FourCharCode CFr1 = FourCC("CFr1"); // "Red Filter 1"
inline constexpr FourCharCode CFr2 = FourCC("CFr2"); // "Red Filter 2"
inline constexpr FourCharCode CFr3 = FourCC("CFr3"); // "Red Filter 3"
inline constexpr FourCharCode CFy1 = FourCC("CFy1"); // "Yellow Filter 1"
inline constexpr FourCharCode CFy2 = FourCC("CFy2"); // "Yellow Filter 2"
inline constexpr FourCharCode CFy3 = FourCC("CFy3"); // "Yellow Filter 3"
inline constexpr FourCharCode CFg1 = FourCC("CFg1"); // "Green Filter 1"
inline constexpr FourCharCode CFg2 = FourCC("CFg2"); // "Green Filter 2"
inline constexpr FourCharCode CFg3 = FourCC("CFg3"); // "Green Filter 3"
inline constexpr FourCharCode CFc1 = FourCC("CFc1"); // "Cyan Filter 1"
inline constexpr FourCharCode CFc2 = FourCC("CFc2"); // "Cyan Filter 2"
inline constexpr FourCharCode CFc3 = FourCC("CFc3"); // "Cyan Filter 3"
inline constexpr FourCharCode CFb1 = FourCC("CFb1"); // "Blue Filter 1"
inline constexpr FourCharCode CFb2 = FourCC("CFb2"); // "Blue Filter 2"
inline constexpr FourCharCode CFb3 = FourCC("CFb3"); // "Blue Filter 3"
inline constexpr FourCharCode CFm1 = FourCC("CFm1"); // "Magenta Filter 1"
inline constexpr FourCharCode CFm2 = FourCC("CFm2"); // "Magenta Filter 2"
inline constexpr FourCharCode CFm3 = FourCC("CFm3"); // "Magenta Filter 3"
inline constexpr FourCharCode PRir = FourCC("PRir"); // "IR Preset"
inline constexpr FourCharCode IRco = FourCC("IRco"); // "Color Contrast"
inline constexpr FourCharCode IRho = FourCC("IRho"); // "Halation Opacity"
inline constexpr FourCharCode IRhg = FourCC("IRhg"); // "Halation Spread"
inline constexpr FourCharCode PRcz = FourCC("PRcz"); // "Split Toning"
inline constexpr FourCharCode BW1c = FourCC("BW1c"); // "Ink 1 Color"
inline constexpr FourCharCode BW1s = FourCC("BW1s"); // "Ink 1 Strength"
inline constexpr FourCharCode BW1p = FourCC("BW1p"); // "Ink 1 Position"
inline constexpr FourCharCode BW2c = FourCC("BW2c"); // "Ink 2 Color"
inline constexpr FourCharCode BW2s = FourCC("BW2s"); // "Ink 2 Strength"
inline constexpr FourCharCode BW2p = FourCC("BW2p"); // "Ink 2 Position"
inline constexpr FourCharCode PRcc = FourCC("PRcc"); // "Color Conversion Preset"
inline constexpr FourCharCode BWcc = FourCC("BWcc"); // "Color Converter"
inline constexpr FourCharCode PRtx = FourCC("PRtx"); // "Texture Preset"
inline constexpr FourCharCode TLop = FourCC("TLop"); // "Texture Opacity"
inline constexpr FourCharCode TLpr = FourCC("TLpr"); // "Proect Center"
inline constexpr FourCharCode LLly = FourCC("LLly"); // "Texture Layer"
inline constexpr FourCharCode NLnl = FourCC("NLnl"); // "Create New Layer"
inline constexpr FourCharCode Intn = FourCC("Intn"); // "Output Intensity"
inline constexpr FourCharCode KLsf = FourCC("KLsf"); // "Suppress final rendering"
inline constexpr FourCharCode SEna = FourCC("SEna"); // "Setting Name"
inline constexpr FourCharCode SEca = FourCC("SEca"); // "Setting Category"
inline constexpr FourCharCode SEde = FourCC("SEde"); // "Setting Description"
inline constexpr FourCharCode SEus = FourCC("SEus"); // "Is a User Setting"
inline constexpr FourCharCode SEmo = FourCC("SEmo"); // "Setting has been modified"
inline constexpr FourCharCode SEls = FourCC("SEls"); // "Multi-language Setting Name"
inline constexpr FourCharCode SElc = FourCC("SElc"); // "Multi-language Category Name"
inline constexpr FourCharCode SEld = FourCC("SEld"); // "Multi-language Description"
// Not declared by the current filter: the previous version's channel mixer, present in
// a map only while an old setting is upgraded.
inline constexpr FourCharCode BWcm = FourCC("BWcm");
// Read by the filter's display name; not declared by the film filter.
inline constexpr FourCharCode NLfn = FourCC("NLfn");
} // namespace Key

namespace Code {
// Filter Mode values ('FiMO'); also tags: "not saved in this mode".
inline constexpr FourCharCode v4cf = FourCC("v4cf"); // colour film
inline constexpr FourCharCode v4bw = FourCC("v4bw"); // black and white
// Tag: never written to a setting file.
inline constexpr FourCharCode DNSe = FourCC("DNSe");
// Film Format values ('CGff').
inline constexpr FourCharCode fiF1 = FourCC("fiF1"); // 135 (24x36mm)
inline constexpr FourCharCode fiF2 = FourCC("fiF2"); // 120 (56mm tall)
inline constexpr FourCharCode fiF3 = FourCC("fiF3"); // 4x5 inches
// Color System values ('CGcs').
inline constexpr FourCharCode CGad = FourCC("CGad"); // Additive
inline constexpr FourCharCode CGsu = FourCC("CGsu"); // Subtractive
} // namespace Code

static_assert(Key::FiMO == 1181306191);
