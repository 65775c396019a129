#pragma once
// The colour conversions a host without its own colour engine does itself (the
// stand-alone application, the test host): equal spaces copy, RGB to Gray averages,
// CMYK to RGB uses the engine's own ink formula (components held to 0..255, the
// result opaque). Any other pair leaves out untouched.
// Keeps no state, so any thread may call it.
void ConvertColorLocally(int sourceSpace, const short in[4], int targetSpace, short out[4]);
