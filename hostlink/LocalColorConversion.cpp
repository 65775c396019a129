#include "hostlink/LocalColorConversion.h"

#include "imaging/KLColor.h"

void ConvertColorLocally(int sourceSpace, const short in[4], int targetSpace, short out[4])
{
    if (sourceSpace == targetSpace) {
        for (int i = 0; i < 4; ++i)
            out[i] = in[i];
        return;
    }
    if (sourceSpace == KLColorSpaceRGB && targetSpace == KLColorSpaceGray) {
        const short gray = short((int(in[0]) + in[1] + in[2] + 1) / 3);
        for (int i = 0; i < 4; ++i)
            out[i] = gray;
        return;
    }
    if (sourceSpace == KLColorSpaceCMYK && targetSpace == KLColorSpaceRGB) {
        // Components are ink coverage stored inverted: 255 is no ink.
        double ink[4];
        for (int i = 0; i < 4; ++i)
            ink[i] = (255 - in[i]) / 255.0;
        double rgb[3];
        CmykToRgb(ink[0], ink[1], ink[2], ink[3], rgb[0], rgb[1], rgb[2]);
        for (int i = 0; i < 3; ++i)
            out[i] = short(rgb[i] * 255.0);
        out[3] = 255;
    }
}
