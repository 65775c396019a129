#pragma once
// One colour of a row of packed RGB pixels (three floats a pixel) moved to a row of its
// own and back, for the steps that work a colour at a time: on AVX-512 sixteen pixels
// a step through permutes and masked moves, else one value at a time. Only the order
// of the moves differs; the values are the same, and the other two colours are never
// read past the row's last pixel nor written.
#include <cstdint>

// row[x] = colour[3 x] for x < count; colour points at the colour's value of the
// row's first pixel.
void ReadColourOfRgb(const float* colour, float* row, int32_t count);

// colour[3 x] = row[x] for x < count.
void WriteColourOfRgb(const float* row, float* colour, int32_t count);
