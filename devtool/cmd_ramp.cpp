// "ramp": writes the gradient bar of the split-toning control as an image: one row of
// the toning ramp strip (colour film, or black and white with --bw) repeated --height
// times, so the inks' colours over the tones can be judged.
#include <QImage>
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

#include "devtool/DevArgs.h"
#include "devtool/DevCommand.h"
#include "effects/ToningRamp.h"

namespace {

// Strengths and positions as the split-toning control holds them.
int ParsePercent(const std::string& text, const char* what)
{
    return int(ParseDevInteger(text, 0, 100, what));
}

int RunRamp(const DevCommandArgs& args)
{
    // The film filter's defaults for the inks.
    QString ink1 = QStringLiteral("RGB: 252 202 0 "), ink2 = QStringLiteral("RGB: 0 0 60 ");
    int s1 = 50, s2 = 50, p1 = 100, p2 = 15, width = 512, height = 48;
    bool blackAndWhite = false;
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--bw")
            blackAndWhite = true;
        else if (a == "--ink1")
            ink1 = QString::fromStdString(DevOptionValue(args, i));
        else if (a == "--ink2")
            ink2 = QString::fromStdString(DevOptionValue(args, i));
        else if (a == "--s1")
            s1 = ParsePercent(DevOptionValue(args, i), "strength");
        else if (a == "--s2")
            s2 = ParsePercent(DevOptionValue(args, i), "strength");
        else if (a == "--p1")
            p1 = ParsePercent(DevOptionValue(args, i), "position");
        else if (a == "--p2")
            p2 = ParsePercent(DevOptionValue(args, i), "position");
        else if (a == "--width")
            width = int(ParseDevInteger(DevOptionValue(args, i), 2, 65536, "width"));
        else if (a == "--height")
            height = int(ParseDevInteger(DevOptionValue(args, i), 1, 65536, "height"));
        else if (!a.empty() && a[0] == '-')
            throw DevUsageError{"unknown option " + a};
        else if (out.empty())
            out = a;
        else
            throw DevUsageError{"wants one output file"};
    }
    if (out.empty())
        throw DevUsageError{"wants an output file"};

    std::vector<unsigned char> row(size_t(width) * 3);
    if (blackAndWhite)
        RenderToningRampStrip(p1, p2, s1, s2, ink1, ink2, width, row.data());
    else
        RenderSplitToningRampStrip(p1, p2, s1, s2, ink1, ink2, width, row.data());
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        std::copy(row.begin(), row.end(), image.scanLine(y));
    if (!image.save(QString::fromStdString(out))) {
        std::fprintf(stderr, "velostra-dev ramp: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

DevCommandRegistrar rampCommand("ramp",
                                "ramp [--bw] [--ink1 TEXT] [--ink2 TEXT] [--s1 N] [--s2 N] [--p1 N] [--p2 N] "
                                "[--width N] [--height N] out.png   write the toning ramp strip",
                                &RunRamp);

} // namespace
