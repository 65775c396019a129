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
        // The plain ink formula the engine falls back on without a host; a host's
        // RGB result is opaque.
        ConvertColorWithoutHost(sourceSpace, in, targetSpace, out);
        out[3] = 255;
    }
}
