#include "app/FactoryTextures.h"

#include <QDir>
#include <QFont>
#include <QImageWriter>
#include <QMutex>
#include <QPainter>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "imaging/PixelPool.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// A small, fully specified generator (splitmix64): the same seed gives the same
// textures with every compiler and library.
class Rng
{
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 <= value < 1
    float Uniform() { return float(Next() >> 40) * (1.0f / 16777216.0f); }
    float Range(float lo, float hi) { return lo + (hi - lo) * Uniform(); }
    int Below(int n) { return int(Next() % uint64_t(std::max(1, n))); }

private:
    uint64_t state_;
};

uint64_t NameHash(const QString& name)
{
    uint64_t h = 1469598103934665603ull;
    for (QChar c : name) {
        h ^= c.unicode();
        h *= 1099511628211ull;
    }
    return h;
}

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

float Smooth(float t)
{
    t = Clamp01(t);
    return t * t * (3.0f - 2.0f * t);
}

// A plane of floats, 0 black .. 1 white (or alpha).
struct Plane
{
    Plane(int w, int h, float value = 0.0f) : w(w), h(h), v(size_t(w) * size_t(h), value) {}
    float& At(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
    float At(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
    int w, h;
    std::vector<float> v;
};

// Value noise on a periodic lattice of cellsX x cellsY cells spread over the plane,
// octaves doubling the lattice; the sum lies in about -1 .. 1 and wraps at the edges,
// so a tiled texture has no seam.
Plane Noise(int w, int h, int cellsX, int cellsY, int octaves, float gain, Rng& rng)
{
    Plane out(w, h);
    float amplitude = 1.0f, total = 0.0f;
    std::vector<float> xs(size_t(w) * 3);
    for (int o = 0; o < octaves; ++o, cellsX *= 2, cellsY *= 2, amplitude *= gain) {
        cellsX = std::max(1, cellsX);
        cellsY = std::max(1, cellsY);
        std::vector<float> lattice(size_t(cellsX) * size_t(cellsY));
        for (float& value : lattice)
            value = rng.Range(-1.0f, 1.0f);
        total += amplitude;
        // Per column: the two lattice columns and the smoothed weight.
        for (int x = 0; x < w; ++x) {
            const float fx = float(x) * float(cellsX) / float(w);
            const int ix = int(fx);
            xs[size_t(x) * 3] = float(ix % cellsX);
            xs[size_t(x) * 3 + 1] = float((ix + 1) % cellsX);
            xs[size_t(x) * 3 + 2] = Smooth(fx - float(ix));
        }
        for (int y = 0; y < h; ++y) {
            const float fy = float(y) * float(cellsY) / float(h);
            const int iy = int(fy);
            const float sy = Smooth(fy - float(iy));
            const float* row0 = &lattice[size_t(iy % cellsY) * size_t(cellsX)];
            const float* row1 = &lattice[size_t((iy + 1) % cellsY) * size_t(cellsX)];
            float* dst = &out.v[size_t(y) * size_t(w)];
            for (int x = 0; x < w; ++x) {
                const int x0 = int(xs[size_t(x) * 3]), x1 = int(xs[size_t(x) * 3 + 1]);
                const float sx = xs[size_t(x) * 3 + 2];
                const float top = row0[x0] + (row0[x1] - row0[x0]) * sx;
                const float bottom = row1[x0] + (row1[x1] - row1[x0]) * sx;
                dst[x] += amplitude * (top + (bottom - top) * sy);
            }
        }
    }
    for (float& value : out.v)
        value /= total;
    return out;
}

// Combining a shape into a plane: the lighter or the darker of both, or laid over.
enum class Mix
{
    Lighter,
    Darker,
};

void Put(Plane& p, int x, int y, float value, float coverage, Mix mix)
{
    float& d = p.At(x, y);
    const float c = d + (value - d) * Clamp01(coverage);
    d = mix == Mix::Lighter ? std::max(d, c) : std::min(d, c);
}

// A soft disc: full value inside radius, fading over soft pixels.
void Disc(Plane& p, float cx, float cy, float radius, float soft, float value, Mix mix)
{
    const float reach = radius + soft + 1.0f;
    const int x0 = std::max(0, int(cx - reach)), x1 = std::min(p.w - 1, int(cx + reach));
    const int y0 = std::max(0, int(cy - reach)), y1 = std::min(p.h - 1, int(cy + reach));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
            Put(p, x, y, value, (radius + soft - d) / std::max(1.0f, soft), mix);
        }
    }
}

struct Point
{
    float x, y;
};

// A polyline of the given width, anti-aliased; the value fades along it by fade(t)
// (t 0 .. 1 from its start).
void Stroke(Plane& p, const std::vector<Point>& points, float width, float value, Mix mix,
            const std::function<float(float)>& fade = {})
{
    if (points.size() < 2)
        return;
    const float half = width * 0.5f;
    const size_t n = points.size() - 1;
    for (size_t i = 0; i < n; ++i) {
        const Point a = points[i], b = points[i + 1];
        const float value0 = fade ? value * fade(float(i) / float(n)) : value;
        const int x0 = std::max(0, int(std::min(a.x, b.x) - half - 1)), x1 = std::min(p.w - 1, int(std::max(a.x, b.x) + half + 1));
        const int y0 = std::max(0, int(std::min(a.y, b.y) - half - 1)), y1 = std::min(p.h - 1, int(std::max(a.y, b.y) + half + 1));
        const float dx = b.x - a.x, dy = b.y - a.y;
        const float len2 = std::max(1e-6f, dx * dx + dy * dy);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const float px = float(x) + 0.5f - a.x, py = float(y) + 0.5f - a.y;
                const float t = std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f);
                const float d = std::hypot(px - t * dx, py - t * dy);
                Put(p, x, y, value0, half + 0.5f - d, mix);
            }
        }
    }
}

// A wandering line: steps of the given length whose direction drifts by up to
// curl radians a step.
std::vector<Point> Wander(Rng& rng, Point start, float angle, int steps, float step, float curl)
{
    std::vector<Point> points{start};
    float turn = 0.0f;
    for (int i = 0; i < steps; ++i) {
        turn = turn * 0.85f + rng.Range(-curl, curl);
        angle += turn;
        start.x += std::cos(angle) * step;
        start.y += std::sin(angle) * step;
        points.push_back(start);
    }
    return points;
}

// Signed distance to a rounded rectangle (negative inside).
float RoundedRectDistance(float x, float y, float left, float top, float right, float bottom, float radius)
{
    const float cx = (left + right) * 0.5f, cy = (top + bottom) * 0.5f;
    const float hx = (right - left) * 0.5f - radius, hy = (bottom - top) * 0.5f - radius;
    const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

QImage GreyImage(const Plane& p)
{
    QImage image(p.w, p.h, QImage::Format_Grayscale8);
    for (int y = 0; y < p.h; ++y) {
        uchar* d = image.scanLine(y);
        for (int x = 0; x < p.w; ++x)
            d[x] = uchar(std::lround(Clamp01(p.At(x, y)) * 255.0f));
    }
    return image;
}

// Colour planes; alpha may be null for an opaque image.
QImage ColourImage(const Plane& r, const Plane& g, const Plane& b, const Plane* alpha)
{
    QImage image(r.w, r.h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < r.h; ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < r.w; ++x) {
            auto q = [](float v) { return int(std::lround(Clamp01(v) * 255.0f)); };
            d[x] = qRgba(q(r.At(x, y)), q(g.At(x, y)), q(b.At(x, y)), alpha ? q(alpha->At(x, y)) : 255);
        }
    }
    return image;
}

// One colour with a per-pixel alpha.
QImage TintedAlphaImage(const Plane& alpha, QColor colour, const Plane* shade = nullptr)
{
    QImage image(alpha.w, alpha.h, QImage::Format_ARGB32);
    for (int y = 0; y < alpha.h; ++y) {
        QRgb* d = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < alpha.w; ++x) {
            const float s = shade ? shade->At(x, y) : 1.0f;
            auto q = [](float v) { return int(std::lround(Clamp01(v) * 255.0f)); };
            d[x] = qRgba(q(colour.redF() * s), q(colour.greenF() * s), q(colour.blueF() * s), q(alpha.At(x, y)));
        }
    }
    return image;
}

// Edge printing on the rebate of a film: frame numbers and a stock name.
void EdgePrint(QImage& image, const QRect& band, int frame, QColor colour, int px)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(std::max(6, px));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(colour);
    const int w = band.width();
    painter.drawText(QRect(band.left() + w / 12, band.top(), w / 3, band.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("VELOSTRA 400"));
    painter.drawText(QRect(band.left() + w / 2, band.top(), w / 6, band.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("%1").arg(frame));
    painter.drawText(QRect(band.left() + w * 3 / 4, band.top(), w / 5, band.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("\u25B8%1A").arg(frame));
}

// ---- frames ----

// A whole 35 mm frame as a scanner sees it: black rebates with sprocket holes above
// and below the picture, the gaps to the neighbouring frames at the sides. On a
// contact print the film lay on the paper: its base printed an opaque dark grey, the
// holes black and the edge printing light. Either way the film hides the picture
// beneath it (alpha 1) and the picture shows only through the frame's window.
QImage Frame35mm(int w, int h, Rng& rng, bool contact)
{
    Plane alpha(w, h, 0.0f), shade(w, h, 0.06f);
    const float u = float(h) / 1000.0f;
    const float rebate = 150.0f * u, gap = 60.0f * u, radius = 14.0f * u;
    const Plane mottle = Noise(w, h, 24, 16, 3, 0.5f, rng);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float d = RoundedRectDistance(float(x) + 0.5f, float(y) + 0.5f, gap, rebate, float(w) - gap,
                                                float(h) - rebate, radius);
            const float film = Clamp01(d + 0.5f); // 0 in the picture, 1 on the film
            alpha.At(x, y) = film;
            shade.At(x, y) = contact ? 0.2f + 0.03f * mottle.At(x, y) : 0.05f + 0.02f * mottle.At(x, y);
        }
    }
    // Sprocket holes: 8 per frame in each rebate.
    const float holeW = float(w) / 8.0f * 0.5f, holeH = rebate * 0.42f;
    for (int row = 0; row < 2; ++row) {
        const float cy = row == 0 ? rebate * 0.45f : float(h) - rebate * 0.45f;
        for (int i = 0; i < 8; ++i) {
            const float cx = (float(i) + 0.5f) * float(w) / 8.0f;
            for (int y = int(cy - holeH); y <= int(cy + holeH); ++y) {
                for (int x = int(cx - holeW); x <= int(cx + holeW); ++x) {
                    if (x < 0 || y < 0 || x >= w || y >= h)
                        continue;
                    const float d = RoundedRectDistance(float(x) + 0.5f, float(y) + 0.5f, cx - holeW * 0.5f,
                                                        cy - holeH * 0.5f, cx + holeW * 0.5f, cy + holeH * 0.5f,
                                                        holeH * 0.22f);
                    const float hole = Clamp01(0.5f - d);
                    // the light table through the hole, or black on a contact print
                    shade.At(x, y) = shade.At(x, y) + ((contact ? 0.0f : 0.93f) - shade.At(x, y)) * hole;
                }
            }
        }
    }
    QImage image = TintedAlphaImage(alpha, QColor(255, 255, 255), &shade);
    const int px = int(rebate * 0.13f);
    if (contact) {
        EdgePrint(image, QRect(0, int(rebate * 0.78f), w, int(rebate * 0.2f)), 17, QColor(200, 200, 200), px);
    } else {
        // the edge printing shines amber through the rebate
        EdgePrint(image, QRect(0, int(float(h) - rebate * 0.98f), w, int(rebate * 0.2f)), 17,
                  QColor(255, 170, 70), px);
    }
    return image;
}

// A medium- or large-format negative printed full frame: a black border round the
// picture, a few notches cut into its edge, the sheet's notch code in a corner. The
// film hides the picture beneath it (alpha 1), so that its edge numbers, notch code
// and the light table beyond it show as themselves and not as the photo.
QImage FrameBorder(int w, int h, Rng& rng, float border, int notches, bool sheetCode, bool numbers)
{
    Plane p(w, h), alpha(w, h);
    const float u = float(std::min(w, h)) / 1000.0f;
    const float b = border * u;
    const Plane wobble = Noise(w, h, 40, 40, 3, 0.5f, rng);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float d = RoundedRectDistance(float(x) + 0.5f, float(y) + 0.5f, b, b, float(w) - b, float(h) - b,
                                                6.0f * u) +
                            wobble.At(x, y) * 1.5f * u;
            alpha.At(x, y) = Clamp01(d + 0.5f);
            p.At(x, y) = 0.04f - 0.03f * wobble.At(x, y);
        }
    }
    // Notches: small black teeth into the picture along the top edge.
    for (int i = 0; i < notches; ++i) {
        const float cx = float(w) * (0.2f + 0.6f * float(i) / float(std::max(1, notches - 1)));
        const float size = 10.0f * u;
        for (int y = int(b - 1); y < int(b + size * 1.4f) && y < h; ++y) {
            for (int x = int(cx - size); x <= int(cx + size); ++x) {
                const float depth = (float(y) - b) / (size * 1.4f);
                if (std::fabs(float(x) - cx) < size * (1.0f - depth)) {
                    p.At(x, y) = 0.02f;
                    alpha.At(x, y) = 1.0f;
                }
            }
        }
    }
    if (sheetCode) {
        // The film's edge beyond the border shows the light table, and the notch
        // code cut into the film's edge near the top right corner shows as light.
        const float edge = b * 0.35f;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float d = std::min({float(x), float(y), float(w - 1 - x), float(h - 1 - y)});
                if (d < edge)
                    p.At(x, y) = std::max(p.At(x, y), Clamp01((edge - d) / 2.0f) * 0.97f);
            }
        }
        const float s = b * 0.45f;
        const float x0 = float(w) - b * 2.2f;
        // a V, a square and a half-round, from the right
        for (int y = 0; y < int(edge + s); ++y) {
            for (int x = 0; x < w; ++x) {
                const float dy = float(y) - edge;
                bool inside = false;
                if (std::fabs(float(x) - x0) < s * 0.5f * (1.0f - dy / s) && dy < s)
                    inside = true;
                if (float(x) > x0 - 2.0f * s && float(x) < x0 - 1.3f * s && dy < s * 0.7f)
                    inside = true;
                if (std::hypot(float(x) - (x0 - 3.0f * s), dy) < s * 0.45f)
                    inside = true;
                if (inside)
                    p.At(x, y) = 0.97f;
            }
        }
    }
    QImage image = TintedAlphaImage(alpha, QColor(255, 255, 255), &p);
    if (numbers) {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(std::max(6, int(b * 0.35f)));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(175, 175, 175));
        painter.drawText(QRect(0, int(float(h) - b), w, int(b)), Qt::AlignCenter,
                         QStringLiteral("VELOSTRA PAN 120      8      \u25B8 9"));
    }
    return image;
}

// An instant print's cream frame, side, top and bottom wide, round a window with soft
// corners and a faint shadow where the picture meets the frame.
QImage FrameInstant(int w, int h, Rng& rng, float side, float top, float bottom)
{
    Plane alpha(w, h), shade(w, h);
    const float u = float(std::min(w, h)) / 1000.0f;
    const Plane grain = Noise(w, h, 200, 200, 2, 0.6f, rng);
    const float l = side * u, t = top * u, r = float(w) - side * u, bt = float(h) - bottom * u;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float d = RoundedRectDistance(float(x) + 0.5f, float(y) + 0.5f, l, t, r, bt, 5.0f * u);
            const float frame = Clamp01(d + 0.5f);
            // inside the window, a shadow of the frame's edge fades in
            const float shadow = d < 0.0f ? 0.35f * (1.0f - Smooth(-d / (9.0f * u))) : 0.0f;
            alpha.At(x, y) = std::max(frame, shadow);
            shade.At(x, y) = frame > 0.0f ? 0.95f + 0.02f * grain.At(x, y) : 0.05f;
        }
    }
    return TintedAlphaImage(alpha, QColor(246, 243, 234), &shade);
}

// The wide strip at the bottom of an instant print, share of the height, with the
// same cream and shadow as FrameInstant. Laid over an even FrameInstant and never
// turned, it stays at the bottom of a portrait photo as of a landscape one. Its
// shadow fades out before the frame's sides (4 % of a portrait photo's width, less
// of a landscape one's), so that it never lies on them.
QImage InstantStrip(int w, int h, Rng& rng, float share)
{
    Plane alpha(w, h), shade(w, h);
    const float u = float(h) / 1000.0f;
    const Plane grain = Noise(w, h, 200, 200, 2, 0.6f, rng);
    const float edge = float(h) * (1.0f - share);
    std::vector<float> shadowAcross(size_t(w), 0.0f);
    for (int x = 0; x < w; ++x) {
        const float side = std::min(float(x) + 0.5f, float(w) - 0.5f - float(x)) / float(w);
        shadowAcross[size_t(x)] = Smooth((side - 0.042f) / 0.03f);
    }
    for (int y = 0; y < h; ++y) {
        const float d = float(y) + 0.5f - edge;
        const float frame = Clamp01(d + 0.5f);
        const float shadow = d < 0.0f ? 0.35f * (1.0f - Smooth(-d / (9.0f * u))) : 0.0f;
        for (int x = 0; x < w; ++x) {
            const float across = shadowAcross[size_t(x)];
            const float cream = 0.95f + 0.02f * grain.At(x, y);
            alpha.At(x, y) = std::max(frame, shadow * across);
            // cream where no shadow falls, so that the stretched edge keeps no dark fringe
            shade.At(x, y) = frame > 0.0f ? cream : cream + (0.05f - cream) * across;
        }
    }
    return TintedAlphaImage(alpha, QColor(246, 243, 234), &shade);
}

// A frame whose inner edge is ragged: the filed-out negative carrier, a torn or
// rough darkroom edge, or liquid emulsion brushed on. ragged: how far the edge
// wanders; streaks: brush marks along the edge.
Plane RaggedWindow(int w, int h, Rng& rng, float border, float ragged, int cells, float streaks)
{
    Plane inside(w, h);
    const float u = float(std::min(w, h)) / 1000.0f;
    const Plane coarse = Noise(w, h, cells, std::max(2, cells * h / std::max(1, w)), 4, 0.55f, rng);
    const Plane fine = Noise(w, h, cells * 8, std::max(2, cells * 8 * h / std::max(1, w)), 2, 0.5f, rng);
    const Plane bristles = Noise(w, h, 3, 400, 2, 0.5f, rng); // streaks along the top and bottom edges
    const Plane bristlesV = Noise(w, h, 400, 3, 2, 0.5f, rng); // along the sides
    const float b = border * u;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float dx = std::min(float(x), float(w - 1 - x)), dy = std::min(float(y), float(h - 1 - y));
            float d = std::min(dx, dy) - b; // positive inside
            d += (coarse.At(x, y) * ragged + fine.At(x, y) * ragged * 0.25f) * u;
            if (streaks > 0.0f)
                d += (dx < dy ? bristlesV.At(x, y) : bristles.At(x, y)) * streaks * u;
            inside.At(x, y) = Clamp01(d / (1.5f * u) + 0.5f);
        }
    }
    return inside;
}

QImage FrameFiled(int w, int h, Rng& rng)
{
    Plane window = RaggedWindow(w, h, rng, 30.0f, 7.0f, 30, 0.0f);
    // The carrier's filed edge: a sharp black surround with small teeth.
    for (float& v : window.v)
        v = 0.03f + 0.97f * v;
    return GreyImage(window);
}

QImage FrameRough(int w, int h, Rng& rng)
{
    Plane window = RaggedWindow(w, h, rng, 45.0f, 22.0f, 12, 6.0f);
    // A grey fringe of light spill just inside the black.
    Plane out(w, h);
    const float u = float(std::min(w, h)) / 1000.0f;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float v = window.At(x, y);
            const float d = std::min({float(x), float(y), float(w - 1 - x), float(h - 1 - y)});
            const float spill = 1.0f - 0.25f * (1.0f - Smooth((d - 45.0f * u) / (60.0f * u)));
            out.At(x, y) = 0.02f + 0.98f * v * spill;
        }
    }
    return GreyImage(out);
}

QImage FrameBrushed(int w, int h, Rng& rng)
{
    // White paper where the brush did not reach: the picture shows only inside.
    Plane window = RaggedWindow(w, h, rng, 60.0f, 30.0f, 10, 18.0f);
    for (float& v : window.v)
        v = 1.0f - v;
    const Plane fibres = Noise(w, h, 300, 300, 2, 0.5f, rng);
    Plane shade(w, h);
    for (size_t i = 0; i < shade.v.size(); ++i)
        shade.v[i] = 0.97f + 0.02f * fibres.v[i];
    return TintedAlphaImage(window, QColor(250, 248, 242), &shade);
}

// A print on white paper with a thin black keyline round the picture.
QImage FramePrintBorder(int w, int h, Rng&)
{
    Plane alpha(w, h), shade(w, h);
    const float u = float(std::min(w, h)) / 1000.0f;
    const float b = 45.0f * u, line = 3.0f * u;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float d = RoundedRectDistance(float(x) + 0.5f, float(y) + 0.5f, b, b, float(w) - b, float(h) - b, 0.0f);
            const float outside = Clamp01(d + 0.5f);
            const float keyline = Clamp01(line * 0.5f + 0.5f - std::fabs(d + line * 0.5f));
            alpha.At(x, y) = std::max(outside, keyline);
            shade.At(x, y) = keyline > 0.0f && d < 0.0f ? 0.06f : 0.98f;
        }
    }
    return TintedAlphaImage(alpha, QColor(252, 251, 248), &shade);
}

// ---- dust, scratches, hair ----

// Light specks on black: count specks of radius up to maxRadius, clumps of them.
QImage Dust(int w, int h, Rng& rng, int count, float maxRadius, int fibres)
{
    Plane p(w, h);
    const float u = float(std::min(w, h)) / 1000.0f;
    for (int i = 0; i < count; ++i) {
        float x = rng.Range(0.0f, float(w)), y = rng.Range(0.0f, float(h));
        // most specks are tiny; a few are large
        const float r = (0.4f + maxRadius * std::pow(rng.Uniform(), 4.0f)) * u;
        const float value = rng.Range(0.45f, 1.0f);
        const int parts = r > 2.0f * u ? 3 : 1; // larger specks are irregular
        for (int k = 0; k < parts; ++k) {
            Disc(p, x, y, r * rng.Range(0.6f, 1.0f), std::max(0.8f, r * 0.3f), value, Mix::Lighter);
            x += rng.Range(-r, r);
            y += rng.Range(-r, r);
        }
    }
    for (int i = 0; i < fibres; ++i) {
        const Point start{rng.Range(0.0f, float(w)), rng.Range(0.0f, float(h))};
        const auto line = Wander(rng, start, rng.Range(0.0f, 2.0f * kPi), 12, rng.Range(2.0f, 6.0f) * u, 0.25f);
        Stroke(p, line, rng.Range(0.6f, 1.4f) * u, rng.Range(0.5f, 0.9f), Mix::Lighter);
    }
    return GreyImage(p);
}

// Scratches along the film: long, nearly vertical lines, some broken.
QImage Scratches(int w, int h, Rng& rng, int count, float maxWidth, bool anyDirection)
{
    Plane p(w, h);
    const float u = float(std::min(w, h)) / 1000.0f;
    for (int i = 0; i < count; ++i) {
        const float angle = anyDirection ? rng.Range(0.0f, 2.0f * kPi) : kPi / 2 + rng.Range(-0.03f, 0.03f);
        const float length = anyDirection ? rng.Range(80.0f, 600.0f) * u : rng.Range(0.3f, 1.1f) * float(h);
        const Point start{rng.Range(0.0f, float(w)), anyDirection ? rng.Range(0.0f, float(h)) : rng.Range(-0.2f, 0.6f) * float(h)};
        const int steps = 40;
        const auto line = Wander(rng, start, angle, steps, length / steps, anyDirection ? 0.02f : 0.002f);
        const float width = rng.Range(0.5f, maxWidth) * u;
        const float value = rng.Range(0.35f, 0.95f);
        // broken in places, fading at both ends
        const float breaks = rng.Range(3.0f, 9.0f), phase = rng.Range(0.0f, 6.0f);
        Stroke(p, line, width, value, Mix::Lighter, [breaks, phase](float t) {
            const float ends = Smooth(t * 6.0f) * Smooth((1.0f - t) * 6.0f);
            return ends * (std::sin(t * breaks * 2.0f * kPi + phase) > -0.6f ? 1.0f : 0.0f);
        });
    }
    return GreyImage(p);
}

// Hairs and fibres on black: long curling lines and short straight bits.
QImage Hair(int w, int h, Rng& rng, int hairs, int fibres)
{
    Plane p(w, h);
    const float u = float(std::min(w, h)) / 1000.0f;
    for (int i = 0; i < hairs; ++i) {
        const Point start{rng.Range(0.0f, float(w)), rng.Range(0.0f, float(h))};
        const auto line = Wander(rng, start, rng.Range(0.0f, 2.0f * kPi), 120, rng.Range(2.0f, 4.0f) * u, 0.05f);
        Stroke(p, line, rng.Range(1.2f, 2.4f) * u, rng.Range(0.7f, 1.0f), Mix::Lighter,
               [](float t) { return 0.6f + 0.4f * Smooth(t * 4.0f); });
    }
    for (int i = 0; i < fibres; ++i) {
        const Point start{rng.Range(0.0f, float(w)), rng.Range(0.0f, float(h))};
        const auto line = Wander(rng, start, rng.Range(0.0f, 2.0f * kPi), 10, rng.Range(2.0f, 5.0f) * u, 0.2f);
        Stroke(p, line, rng.Range(0.5f, 1.1f) * u, rng.Range(0.4f, 0.8f), Mix::Lighter);
    }
    return GreyImage(p);
}

// ---- papers ----

// Mid-grey paper surfaces for Overlay and Soft Light: grey 0.5 is no change.
QImage PaperFine(int w, int h, Rng& rng)
{
    const Plane fine = Noise(w, h, w / 3, h / 3, 2, 0.5f, rng);
    const Plane mottle = Noise(w, h, 12, 12, 3, 0.5f, rng);
    Plane p(w, h);
    for (size_t i = 0; i < p.v.size(); ++i)
        p.v[i] = 0.5f + 0.12f * fine.v[i] + 0.05f * mottle.v[i];
    return GreyImage(p);
}

QImage PaperWatercolour(int w, int h, Rng& rng)
{
    const Plane bumps = Noise(w, h, std::max(4, w / 40), std::max(4, h / 40), 3, 0.5f, rng);
    const Plane fine = Noise(w, h, w / 3, h / 3, 1, 0.5f, rng);
    Plane p(w, h);
    // Light from the top left: the slope of the bumps shades them.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float here = bumps.At(x, y);
            const float left = bumps.At(x > 0 ? x - 1 : w - 1, y), up = bumps.At(x, y > 0 ? y - 1 : h - 1);
            const float slope = (here - left) + (here - up);
            p.At(x, y) = 0.5f + std::clamp(slope * 2.5f, -0.25f, 0.25f) + 0.04f * fine.At(x, y) + 0.06f * here;
        }
    }
    return GreyImage(p);
}

QImage PaperFibre(int w, int h, Rng& rng)
{
    const Plane mottle = Noise(w, h, 16, 16, 4, 0.5f, rng);
    const Plane fine = Noise(w, h, w / 4, h / 4, 1, 0.5f, rng);
    Plane p(w, h);
    for (size_t i = 0; i < p.v.size(); ++i)
        p.v[i] = 0.5f + 0.1f * mottle.v[i] + 0.05f * fine.v[i];
    const float u = float(std::min(w, h)) / 1000.0f;
    const int fibres = int(float(w) * float(h) / (u * u) / 1500.0f);
    for (int i = 0; i < fibres; ++i) {
        const Point start{rng.Range(0.0f, float(w)), rng.Range(0.0f, float(h))};
        const auto line = Wander(rng, start, rng.Range(0.0f, 2.0f * kPi), 8, rng.Range(2.0f, 5.0f) * u, 0.15f);
        const bool light = rng.Uniform() < 0.5f;
        Stroke(p, line, rng.Range(0.5f, 1.0f) * u, light ? 0.62f : 0.4f, light ? Mix::Lighter : Mix::Darker);
    }
    return GreyImage(p);
}

// Woven canvas: over-and-under threads with uneven thickness; tiles seamlessly.
QImage Canvas(int w, int h, Rng& rng)
{
    const int threads = std::max(8, int(float(w) / 9.0f)) & ~1; // even, so the weave wraps
    const Plane slub = Noise(w, h, threads / 8, threads / 8, 2, 0.5f, rng);
    const Plane fuzz = Noise(w, h, w / 2, h / 2, 1, 0.5f, rng);
    Plane p(w, h);
    const int rows = std::max(8, int(float(threads) * float(h) / float(w))) & ~1;
    const float periodX = float(w) / float(threads), periodY = float(h) / float(rows);
    for (int y = 0; y < h; ++y) {
        const float ty = float(y) / periodY;
        const int row = int(ty);
        const float fy = ty - float(row);
        for (int x = 0; x < w; ++x) {
            const float tx = float(x) / periodX;
            const int column = int(tx);
            const float fx = tx - float(column);
            // a thread running across (warp) or down (weft) is on top in alternate cells
            const bool warpOnTop = ((row + column) & 1) == 0;
            const float across = std::sin(fy * kPi), down = std::sin(fx * kPi);
            const float top = warpOnTop ? across * (0.7f + 0.3f * down) : down * (0.7f + 0.3f * across);
            p.At(x, y) = 0.5f + 0.22f * (top - 0.55f) + 0.06f * slub.At(x, y) + 0.04f * fuzz.At(x, y);
        }
    }
    return GreyImage(p);
}

// An old print's paper in colour, for Multiply: a yellowed ground, darker edges,
// brown foxing spots and a water stain.
QImage PaperAged(int w, int h, Rng& rng)
{
    Plane r(w, h), g(w, h), b(w, h);
    const Plane mottle = Noise(w, h, 8, 6, 4, 0.55f, rng);
    const float u = float(std::min(w, h)) / 1000.0f;
    Plane stain(w, h);
    for (int i = 0; i < 140; ++i) { // foxing
        const float radius = (1.0f + 9.0f * std::pow(rng.Uniform(), 3.0f)) * u;
        Disc(stain, rng.Range(0.0f, float(w)), rng.Range(0.0f, float(h)), radius, radius * 1.5f, rng.Range(0.3f, 0.8f),
             Mix::Lighter);
    }
    // a tide line: a ring of a stain that dried
    const float cx = rng.Range(0.6f, 0.85f) * float(w), cy = rng.Range(0.15f, 0.4f) * float(h);
    const float ring = rng.Range(120.0f, 200.0f) * u;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float d = std::hypot(float(x) - cx, float(y) - cy) + mottle.At(x, y) * 40.0f * u;
            const float tide = d < ring ? 0.12f + 0.35f * Smooth(1.0f - (ring - d) / (6.0f * u)) : 0.0f;
            const float edge = std::min({float(x), float(y), float(w - 1 - x), float(h - 1 - y)}) / (140.0f * u);
            const float age = 0.08f + 0.05f * mottle.At(x, y) + 0.2f * (1.0f - Smooth(edge));
            const float s = std::max(stain.At(x, y), tide);
            r.At(x, y) = 1.0f - age * 0.35f - s * 0.25f;
            g.At(x, y) = 1.0f - age * 0.6f - s * 0.45f;
            b.At(x, y) = 1.0f - age * 1.1f - s * 0.75f;
        }
    }
    return ColourImage(r, g, b, nullptr);
}

// ---- light ----

// Light on black for Screen: glows of warm colour from where the camera leaked.
struct Glow
{
    float x, y, rx, ry, strength;
};

QImage Light(int w, int h, Rng& rng, const std::vector<Glow>& glows, QColor hot, QColor warm, float streaks)
{
    Plane r(w, h), g(w, h), b(w, h);
    const Plane wobble = Noise(w, h, 6, 4, 3, 0.5f, rng);
    const Plane bands = Noise(w, h, 30, 2, 2, 0.5f, rng); // vertical streaks
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float e = 0.0f;
            for (const Glow& glow : glows) {
                const float dx = (float(x) / float(w) - glow.x) / glow.rx, dy = (float(y) / float(h) - glow.y) / glow.ry;
                e += glow.strength * std::exp(-(dx * dx + dy * dy) * 2.0f);
            }
            e *= 1.0f + 0.45f * wobble.At(x, y);
            if (streaks > 0.0f)
                e *= 1.0f + streaks * bands.At(x, y);
            e = std::max(0.0f, e);
            // warm at the fringe, hot where it is strong
            const float heat = Smooth((e - 0.6f) / 0.8f);
            const float level = 1.0f - std::exp(-e * 1.6f);
            r.At(x, y) = level * (warm.redF() + (hot.redF() - warm.redF()) * heat);
            g.At(x, y) = level * (warm.greenF() + (hot.greenF() - warm.greenF()) * heat);
            b.At(x, y) = level * (warm.blueF() + (hot.blueF() - warm.blueF()) * heat);
        }
    }
    return ColourImage(r, g, b, nullptr);
}

// A film burn along one side: black, then red, orange and yellow to a white core
// with a ragged front.
QImage Burn(int w, int h, Rng& rng)
{
    Plane r(w, h), g(w, h), b(w, h);
    const Plane front = Noise(w, h, 3, 10, 5, 0.6f, rng);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float t = float(x) / float(w);
            const float e = Clamp01((t - 0.62f + 0.12f * front.At(x, y)) / 0.38f); // 0 .. 1 toward the burnt edge
            const float red = Smooth(e / 0.35f), orange = Smooth((e - 0.25f) / 0.35f), yellow = Smooth((e - 0.5f) / 0.3f),
                        white = Smooth((e - 0.78f) / 0.2f);
            r.At(x, y) = 0.85f * red + 0.15f * orange;
            g.At(x, y) = 0.1f * red + 0.35f * orange + 0.45f * yellow + 0.1f * white;
            b.At(x, y) = 0.02f * red + 0.15f * yellow + 0.8f * white;
        }
    }
    return ColourImage(r, g, b, nullptr);
}

struct TextureSpec
{
    const char* name;
    int width, height; // at scale 1
    QImage (*make)(int w, int h, Rng& rng);
};

const std::vector<TextureSpec>& Specs()
{
    static const std::vector<TextureSpec> specs = {
        {"frame-35mm.png", 3600, 2400, [](int w, int h, Rng& r) { return Frame35mm(w, h, r, false); }},
        {"frame-35mm-contact.png", 3600, 2400, [](int w, int h, Rng& r) { return Frame35mm(w, h, r, true); }},
        {"frame-6x6.png", 3000, 3000, [](int w, int h, Rng& r) { return FrameBorder(w, h, r, 40.0f, 3, false, true); }},
        {"frame-6x7.png", 3500, 3000, [](int w, int h, Rng& r) { return FrameBorder(w, h, r, 35.0f, 0, false, true); }},
        {"frame-4x5.png", 3750, 3000, [](int w, int h, Rng& r) { return FrameBorder(w, h, r, 30.0f, 0, true, false); }},
        {"frame-instant.png", 3600, 2400,
         [](int w, int h, Rng& r) { return FrameInstant(w, h, r, 40.0f, 40.0f, 40.0f); }},
        {"frame-instant-strip.png", 3000, 3000, [](int w, int h, Rng& r) { return InstantStrip(w, h, r, 0.12f); }},
        {"frame-instant-square.png", 3000, 3600,
         [](int w, int h, Rng& r) { return FrameInstant(w, h, r, 55.0f, 55.0f, 255.0f); }},
        {"frame-darkroom-filed.png", 3600, 2400, &FrameFiled},
        {"frame-darkroom-rough.png", 3600, 2400, &FrameRough},
        {"frame-brushed-emulsion.png", 3600, 2400, &FrameBrushed},
        {"frame-print-border.png", 3600, 2400, &FramePrintBorder},
        {"dust-light.png", 3600, 2400, [](int w, int h, Rng& r) { return Dust(w, h, r, 700, 4.0f, 12); }},
        {"dust-heavy.png", 3600, 2400, [](int w, int h, Rng& r) { return Dust(w, h, r, 2500, 4.5f, 60); }},
        {"scratches-fine.png", 3600, 2400, [](int w, int h, Rng& r) { return Scratches(w, h, r, 45, 1.2f, false); }},
        {"scratches-heavy.png", 3600, 2400, [](int w, int h, Rng& r) { return Scratches(w, h, r, 30, 3.0f, true); }},
        {"hair-and-fibres.png", 3600, 2400, [](int w, int h, Rng& r) { return Hair(w, h, r, 7, 40); }},
        {"fibres-fine.png", 3600, 2400, [](int w, int h, Rng& r) { return Hair(w, h, r, 0, 400); }},
        {"paper-fine.png", 3000, 3000, &PaperFine},
        {"paper-watercolour.png", 3600, 2400, &PaperWatercolour},
        {"paper-fibre.png", 3600, 2400, &PaperFibre},
        {"canvas.png", 3000, 3000, &Canvas},
        {"paper-aged-stains.png", 3600, 2400, &PaperAged},
        {"light-leak-edge.png", 3600, 2400,
         [](int w, int h, Rng& r) {
             return Light(w, h, r, {{1.0f, 0.5f, 0.28f, 0.9f, 1.7f}, {0.92f, 0.2f, 0.14f, 0.3f, 0.7f}},
                          QColor(255, 230, 160), QColor(255, 70, 20), 0.0f);
         }},
        {"light-leak-corner.png", 3600, 2400,
         [](int w, int h, Rng& r) {
             return Light(w, h, r, {{0.0f, 0.0f, 0.35f, 0.5f, 1.8f}, {0.15f, 0.05f, 0.12f, 0.2f, 0.5f}},
                          QColor(255, 240, 190), QColor(230, 40, 60), 0.0f);
         }},
        {"light-leak-streaks.png", 3600, 2400,
         [](int w, int h, Rng& r) {
             return Light(w, h, r, {{0.3f, -0.05f, 0.12f, 0.8f, 1.2f}, {0.7f, -0.05f, 0.08f, 0.6f, 0.9f}},
                          QColor(255, 210, 120), QColor(255, 60, 0), 1.2f);
         }},
        {"film-burn.png", 3600, 2400, &Burn},
    };
    return specs;
}

} // namespace

QStringList FactoryTextureNames()
{
    QStringList names;
    for (const TextureSpec& spec : Specs())
        names.append(QString::fromLatin1(spec.name));
    return names;
}

QImage GenerateFactoryTexture(const QString& name, uint32_t seed, double scale)
{
    for (const TextureSpec& spec : Specs()) {
        if (name != QLatin1String(spec.name))
            continue;
        const int w = std::max(16, int(std::lround(spec.width * scale)));
        const int h = std::max(16, int(std::lround(spec.height * scale)));
        Rng rng(NameHash(name) ^ (uint64_t(seed) * 0x9E3779B97F4A7C15ull));
        return spec.make(w, h, rng);
    }
    return QImage();
}

bool WriteFactoryTextures(const QString& folder, uint32_t seed, double scale, QString& error)
{
    if (!QDir().mkpath(folder)) {
        error = folder;
        return false;
    }
    QMutex mutex;
    QStringList failed;
    const QStringList names = FactoryTextureNames();
    QtConcurrent::blockingMap(PixelPool(), names, [&](const QString& name) {
        const QImage image = GenerateFactoryTexture(name, seed, scale);
        const QString path = folder + QLatin1Char('/') + name;
        QImageWriter writer(path, "png");
        if (image.isNull() || !writer.write(image)) {
            QMutexLocker lock(&mutex);
            failed.append(path);
        }
    });
    failed.sort();
    if (!failed.isEmpty()) {
        error = failed.first();
        return false;
    }
    return true;
}
