// "curve": reads one tone-curve text (as stored under 'CErg', 'CEre', 'CEgr' or
// 'CEbl') and shows what the render makes of it: values, fitted segments, a plot.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include "devtool/DevCommand.h"
#include "render/ToneCurve.h"

namespace {

// The whole text must be a number: "0.5x" stops strtod at the x and is refused. The empty text
// needs its own test, because there the end pointer already stands on the terminating zero. ERANGE
// refuses values a double cannot hold, such as 1e999; errno is cleared first because strtod does
// not reset it.
double ParseNumber(const std::string& text, const char* what)
{
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE)
        throw DevUsageError{std::string("bad ") + what + ": '" + text + "'"};
    return v;
}

// The channel named by the text's tag, read into a set the way the render reads it.
int ReadCurve(const std::string& text, ToneCurveSet& set)
{
    const QString curve = QString::fromStdString(text);
    // Leading spaces are skipped. An empty text gives an empty tag, which matches no channel and
    // ends in the throw below.
    const QString tag = curve.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
    for (int c = 0; c < kToneCurveChannels; ++c) {
        if (tag == QLatin1String(kToneCurveTags[c])) {
            ToneCurveData data;
            data.FromText(c, curve);
            // Only the matching channel is replaced; the others keep what the caller's reset gave
            // them.
            set.SetData(data, c);
            return c;
        }
    }
    throw DevUsageError{"the curve text must start with RGBCurve:, RedCurve:, GreenCurve: or BlueCurve:"};
}

// args[0] is the subcommand and args[1] the curve text, so the x values start at index 2. They
// reach Evaluate without being clamped to 0..1 here.
int RunEval(const DevCommandArgs& args, ToneCurveSet& set, int channel)
{
    if (args.size() > 2) {
        for (size_t i = 2; i < args.size(); ++i) {
            const float x = float(ParseNumber(args[i], "x"));
            std::printf("%.6g %.6g\n", double(x), double(set.Evaluate(channel, x)));
        }
        return 0;
    }
    // Each x is computed from the integer counter, so no rounding error adds up: 21 values, with i
    // = 7 giving 0.35 and i = 20 giving exactly 1.
    for (int i = 0; i <= 20; ++i) {
        const float x = float(i) / 20.0f;
        std::printf("%.6g %.6g\n", double(x), double(set.Evaluate(channel, x)));
    }
    return 0;
}

int RunFit(ToneCurveSet& set, int channel)
{
    ToneCurveData data;
    // Reads the data back out of the set instead of reusing the argument, so the printed text
    // shows what the set made of it.
    set.GetData(data);
    std::printf("%s\n", qPrintable(data.ToText(channel)));
    // The solver works on a copy, which leaves the set's own points untouched.
    std::vector<CurvePoint> points(set.GetPoints(channel).begin(), set.GetPoints(channel).end());
    std::vector<CurveSegment> segments;
    SolveCurveSegments(points, segments);
    std::printf("# x0 x1 c0 c1 c2 c3 (y = c0 + c1 x + c2 x^2 + c3 x^3)\n");
    for (const CurveSegment& s : segments)
        std::printf("%.6g %.6g %.6g %.6g %.6g %.6g\n", double(s.x0), double(s.x1), double(s.c0), double(s.c1),
                    double(s.c2), double(s.c3));
    return 0;
}

int RunPlot(const DevCommandArgs& args, ToneCurveSet& set, int channel)
{
    if (args.size() < 3 || args.size() > 4)
        throw DevUsageError{"expected the curve text, the PNG file and optionally the size"};
    // A fraction is cut off, so "512.9" draws 512 pixels.
    const int size = args.size() == 4 ? int(ParseNumber(args[3], "size")) : 512;
    if (size < 16 || size > 4096)
        throw DevUsageError{"size must lie in 16..4096"};

    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Index of the last pixel, which makes both ends exact: at size 512, m is 511, column 0 stands
    // for x = 0 and column 511 for x = 1.
    const double m = size - 1;
    painter.setPen(QColor(220, 220, 220));
    for (int i = 1; i < 4; ++i) {
        painter.drawLine(QPointF(m * i / 4, 0), QPointF(m * i / 4, m));
        painter.drawLine(QPointF(0, m * i / 4), QPointF(m, m * i / 4));
    }
    painter.setPen(QColor(170, 170, 170));
    // The identity line, where output equals input; it rises to the right because image rows count
    // downwards.
    painter.drawLine(QPointF(0, m), QPointF(m, 0));

    const QColor colours[kToneCurveChannels] = {Qt::black, QColor(200, 0, 0), QColor(0, 150, 0), QColor(0, 0, 220)};
    // the fitted curve alone, thin; the full curve with its sliders on top
    for (int pass = 0; pass < 2; ++pass) {
        QPainterPath path;
        for (int px = 0; px < size; ++px) {
            const float x = float(px / m);
            const float y = pass == 0 ? set.EvaluateCurve(channel, x) : set.Evaluate(channel, x);
            // Flipped for the same reason: with m = 511, y = 0 lands on row 511, y = 1 on row 0
            // and y = 0.25 on 383.25. Values outside 0..1 fall outside the image and are clipped
            // by the painter.
            const QPointF p(px, m - double(y) * m);
            if (px == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
        }
        painter.setPen(QPen(pass == 0 ? QColor(150, 150, 150) : colours[channel], pass == 0 ? 1.0 : 2.0));
        painter.drawPath(path);
    }
    painter.setBrush(colours[channel]);
    for (const auto& [x, y] : set.GetPoints(channel))
        painter.drawEllipse(QPointF(double(x) * m, m - double(y) * m), 4.0, 4.0);
    // Painting is finished before the image is saved, so nothing is left pending in the painter.
    painter.end();
    if (!image.save(QString::fromStdString(args[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", args[2].c_str());
        return 1;
    }
    return 0;
}

int RunCurve(const DevCommandArgs& args)
{
    if (args.size() < 2)
        throw DevUsageError{"expected a subcommand and a curve text"};
    ToneCurveSet set;
    // The set is reset before the text is read, as ReadCurve fills a single channel.
    set.Reset(-1);
    // The curve is read before the subcommand is looked at, so a bad curve text is reported first
    // even when the subcommand is unknown too.
    const int channel = ReadCurve(args[1], set);
    if (args[0] == "eval")
        return RunEval(args, set, channel);
    if (args[0] == "fit") {
        if (args.size() != 2)
            throw DevUsageError{"fit takes only the curve text"};
        return RunFit(set, channel);
    }
    if (args[0] == "plot")
        return RunPlot(args, set, channel);
    throw DevUsageError{"unknown subcommand '" + args[0] + "'"};
}

DevCommandRegistrar reg("curve",
                        "curve eval|fit|plot \"<curve text>\" ...\n"
                        "      eval TEXT [x ...]        the curve's values (default x = 0, 0.05, .. 1)\n"
                        "      fit TEXT                 the text as the render normalises it, and the spline segments\n"
                        "      plot TEXT FILE.png [N]   draw the curve (grey: without sliders) on N x N pixels",
                        &RunCurve);

}  // namespace
