#pragma once
// The RGB of the colour parameters of the colour film (dye colours, split-toning
// inks). A colour text may hold any space the settings store: "RGB: ", "CMYK: ",
// "Gray: ", "HSB: " or "Lab: ". The host converts first; a pair the host does not
// convert (the stand-alone host knows only RGB to Gray and CMYK to RGB), or a run
// without a host, is converted here, so every colour renders as a defined RGB
// instead of black or whatever the output held.
#include <QString>

class KLColor;

// Red, green and blue as 0..255. Host first, then the local formulas:
// Gray g -> (g, g, g); HSB as hue 0..359 degrees, saturation and brightness 0..255;
// Lab as L 0..255 (for 0..100) with a and b -128..127, D65 white, sRGB transfer;
// CMYK with the ink formula of the stand-alone host. Components are held to 0..255.
void FilmColorToRgb(const KLColor& colour, int rgb[3]);

// The colour of a KLColor text as R, G, B channel values 0..1 (byte / 255); a text that
// does not parse gives the KLColor default, RGB 192 192 192.
void FilmColorTextToRgb(const QString& text, float rgb[3]);
