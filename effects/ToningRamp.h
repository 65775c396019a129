#pragma once
// The gradient bar of the split-toning control: one row of 8-bit RGB showing how the
// two toning inks colour the tones from black (left) to white (right).
#include <QString>

// Black and white: a grey ramp toned with the black-and-white inks. Positions and
// strengths in percent; out receives 3 x n bytes (R, G, B per pixel). n of at least 2;
// a narrower strip gets a single black pixel (n = 1) or nothing.
void RenderToningRampStrip(int position1, int position2, int strength1, int strength2, const QString& colour1,
                           const QString& colour2, int n, unsigned char* out);

// Colour film: a neutral RGB ramp through the colour split toning.
void RenderSplitToningRampStrip(int position1, int position2, int strength1, int strength2, const QString& colour1,
                                const QString& colour2, int n, unsigned char* out);
