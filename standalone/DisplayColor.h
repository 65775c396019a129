#pragma once
// Colour management of the preview: converts 8-bit preview pixels from the colour
// space of the image's file to the monitor's, so the preview looks as it does in a
// colour-managed viewer.
#include <QByteArray>

#include "imaging/Image.h"

namespace DisplayColor {

// Settings store key (top level) naming the monitor's ICC profile file. There is no
// system-wide monitor profile to ask for here; without the key the monitor counts as sRGB.
inline constexpr char MonitorProfileKey[] = "Monitor Color Profile";

// The monitor's profile as ICC bytes, empty for sRGB: sRGB when "Force sRGB Default
// Color Space" is set, else the file named by MonitorProfileKey when it can be read.
// Read anew on every call, so a changed preference shows at the next refresh.
QByteArray MonitorProfile();

// Converts the colour channels of an RGB image from sourceProfile (the file's
// embedded profile; empty means sRGB) to monitorProfile (empty means sRGB). With a
// destination of width x height pixels of 4 bytes (rows without padding), each pixel
// is written there as blue, green, red, 255 and the image stays as it was; without
// one, the image's colour channels are replaced and alpha is left alone. Answers
// false and touches nothing when the profiles or the transform cannot be had.
bool CorrectForDisplay(Image<unsigned char>& image, const QByteArray& sourceProfile, const QByteArray& monitorProfile,
                       unsigned char* destination);

// The same towards MonitorProfile().
bool CorrectForDisplay(Image<unsigned char>& image, const QByteArray& sourceProfile, unsigned char* destination);

}  // namespace DisplayColor
