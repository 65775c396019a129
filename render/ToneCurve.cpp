/*
 * Turns per-channel tone curves, given as control points plus four slider values, into output
 * levels. Edits go into a point map per channel and mark the shared fit as stale; the next
 * evaluation refits all channels with a natural cubic spline, whose coefficients come from a dense
 * linear system. Evaluation looks up the spline first, then applies contrast, shadows, midtones
 * and highlights in that order, each on the result of the one before. A fixed-size record carries
 * the same curves to and from a space-separated text, and the eyedropper methods rewrite points
 * from a picked colour.
 */
#include "render/ToneCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <QStringList>

#include "imaging/KLColor.h"
#include "render/TextNumbers.h"

// Indexed by channel. FromText compares the first field with these exactly, colon included, so
// changing one makes texts already written unreadable.
const char* const kToneCurveTags[kToneCurveChannels] = {"RGBCurve:", "RedCurve:", "GreenCurve:", "BlueCurve:"};

namespace {

// Below 0 gives 0, anything else is capped at 1.
float Clamp01(float v)
{
    if (v < 0.0f)
        return 0.0f;
    // The argument order matters: std::min returns its first argument when the comparison is
    // false, so NaN comes out as 1 and not as NaN.
    return std::min(1.0f, v);
}

// Unlike Clamp01 this lets NaN through, since both comparisons are false for it.
float ClampTo(float v, float lo, float hi)
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

// A field past the end of the list reads as 0, like one that is not a number.
float ParseCurveNumber(const QStringList& fields, qsizetype index)
{
    return index < fields.size() ? ParseFiniteFloat(fields[index]) : 0.0f;
}

// A component of the picked colour itself, as the signed 16-bit value it holds.
int PickedComponent(const KLColor& picked, int index)
{
    return picked.components[index];
}

// The picked colour's grey level from the host's colour conversion; a colour the host
// cannot convert reads as black rather than as whatever the buffer held.
int PickedGrayLevel(const KLColor& picked)
{
    short gray[4] = {0, 0, 0, 0};
    picked.ConvertTo(KLColorSpaceGray, gray);
    return gray[0];
}

}  // namespace

// ---------------------------------------------------------------------------
// Slider curves

SliderCurve MakeSliderCurve(float s, float k)
{
    // The curve is the hyperbola b + a / ((1 - b) - u) through (0, 0), (lo, hi) and (1, 1). With s
    // = 1 and k = 0.3, lo is 0.2 and hi is 0.8, giving b = 1.0667 and a = 0.0711, and u = 0.2 maps
    // to 0.8. A negative s swaps lo and hi and darkens instead. While |s * k| stays below 0.5 the
    // pole at 1 - b lies outside 0..1.
    const float shift = s * k;
    const float lo = 0.5f - shift;
    const float hi = 0.5f + shift;
    const float d = hi - lo;
    SliderCurve curve;
    // d is the divisor below. A shift this small leaves the curve a straight line, so the default
    // curve is returned with a and b not computed.
    if (std::fabs(d) < 1e-5f)
        return curve;
    curve.identity = false;
    curve.b = hi * (1.0f - lo) / d;
    curve.a = curve.b * (curve.b - 1.0f);
    return curve;
}

// For curves whose identity flag is off; callers test the flag first, because an identity curve
// has no computed a and b.
float ApplySliderCurve(const SliderCurve& curve, float u)
{
    return Clamp01(curve.b + curve.a / ((1.0f - curve.b) - u));
}

// The direction decides the strength: at s = 1 the curve takes 0.36 to 0.64, at s = -1 it takes
// 0.8 down to 0.2. Zero falls in the second case, where the shift is 0 anyway.
float ShadowsFactor(float s)
{
    return s > 0.0f ? 0.14f : 0.3f;
}

// The mirror of ShadowsFactor: here the positive direction is the strong one.
float HighlightsFactor(float s)
{
    return s > 0.0f ? 0.3f : 0.14f;
}

// ---------------------------------------------------------------------------
// Linear system and spline fit

DynamicEquationSystem::DynamicEquationSystem(int count) : m_count(count)
{
    // One equation per unknown, so the storage grows with the square of count. A negative count
    // gives an empty system.
    m_equations.reserve(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i)
        m_equations.push_back(std::make_shared<DynamicEquation<float>>(count));
}

// Gaussian elimination with partial pivoting, in place. On true, the constant of equation k is the
// value of unknown k; on false, the system is left half reduced and its constants mean nothing.
bool DynamicEquationSystem::Solve()
{
    const int n = m_count;
    for (int k = 0; k < n; ++k) {
        // Taking the row with the largest coefficient in column k keeps the factors f below at 1
        // or less in magnitude, which limits rounding error in single precision.
        int pivot = k;
        float largest = std::fabs(m_equations[k]->Coefficients()[k]);
        for (int i = k + 1; i < n; ++i) {
            const float magnitude = std::fabs(m_equations[i]->Coefficients()[k]);
            if (magnitude > largest) {
                largest = magnitude;
                pivot = i;
            }
        }
        // No usable pivot is left in this column: the equations are singular or too nearly so for
        // float.
        if (double(largest) < 1e-10)
            return false;
        if (pivot != k)
            std::swap(m_equations[pivot], m_equations[k]);  // same as swapping the rows' contents

        DynamicEquation<float>& row = *m_equations[k];
        float* a = row.Coefficients();
        // Scales the pivot row so that its diagonal becomes 1. Columns left of k are already 0 and
        // need no work.
        const float r = 1.0f / a[k];
        for (int j = k + 1; j < n; ++j)
            a[j] *= r;
        row.Constant() *= r;
        a[k] = 1.0f;

        // Clears column k below the diagonal, leaving an upper triangle with ones on the diagonal.
        for (int i = k + 1; i < n; ++i) {
            DynamicEquation<float>& other = *m_equations[i];
            float* b = other.Coefficients();
            const float f = b[k];
            for (int j = k + 1; j < n; ++j)
                b[j] -= f * a[j];
            other.Constant() -= f * row.Constant();
            b[k] = 0.0f;
        }
    }
    // Back substitution from the last unknown up. When k is reached, its constant is already
    // final, so its contribution can be subtracted from the rows above; no division is needed with
    // a unit diagonal.
    for (int k = n - 1; k >= 1; --k) {
        const float value = m_equations[k]->Constant();
        for (int i = k - 1; i >= 0; --i) {
            float* b = m_equations[i]->Coefficients();
            m_equations[i]->Constant() -= value * b[k];
            b[k] = 0.0f;
        }
    }
    return true;
}

// Fits one cubic c0 + c1 x + c2 x^2 + c3 x^3 per interval and appends the pieces to segments,
// without clearing what is there. The points must be in ascending x. Fewer than two points add
// nothing. With two points the natural end conditions leave a straight line: (0, 0) and (1, 1)
// give c1 = 1 and the rest 0.
void SolveCurveSegments(const std::vector<CurvePoint>& points, std::vector<CurveSegment>& segments)
{
    const int n = int(points.size());
    if (n < 2)
        return;
    const int m = n - 1;
    // Four unknowns per interval. The equations match: two end values per interval, two joins at
    // each inner point and one condition at each end. Three points give 4 + 2 + 2 = 8 equations
    // for 8 unknowns.
    DynamicEquationSystem system(4 * m);

    int row = 0;
    // Just the terms that take part in an equation are written, so this relies on the coefficients
    // starting at zero.
    auto put = [&](int r, int column, float value) { system.Equation(r).Coefficients()[column] = value; };
    for (int i = 0; i < m; ++i) {
        const float xl = points[i].first;
        const float xr = points[i + 1].first;
        // First column of this interval's c0..c3; the previous interval's four lie just before it,
        // at c - 4 to c - 1.
        const int c = 4 * i;
        // value at both ends of the interval
        put(row, c, 1.0f);
        put(row, c + 1, xl);
        put(row, c + 2, xl * xl);
        put(row, c + 3, xl * xl * xl);
        system.Equation(row++).Constant() = points[i].second;
        put(row, c, 1.0f);
        put(row, c + 1, xr);
        put(row, c + 2, xr * xr);
        put(row, c + 3, xr * xr * xr);
        system.Equation(row++).Constant() = points[i + 1].second;
        if (i == 0) {
            // natural start: no curvature at the first point
            put(row, 2, 2.0f);
            put(row, 3, 6.0f * xl);
            ++row;
        } else {
            // equal slopes at x_i
            put(row, c - 3, -1.0f);
            put(row, c - 2, -2.0f * xl);
            put(row, c - 1, -3.0f * xl * xl);
            put(row, c + 1, 1.0f);
            put(row, c + 2, 2.0f * xl);
            put(row, c + 3, 3.0f * xl * xl);
            ++row;
            // equal second derivatives at x_i
            put(row, c - 2, -2.0f);
            put(row, c - 1, -6.0f * xl);
            put(row, c + 2, 2.0f);
            put(row, c + 3, 6.0f * xl);
            ++row;
        }
    }
    // natural end
    const float xe = points[n - 1].first;
    put(row, 4 * (m - 1) + 2, 2.0f);
    put(row, 4 * (m - 1) + 3, 6.0f * xe);

    const bool solved = system.Solve();
    segments.reserve(segments.size() + size_t(m));
    for (int i = 0; i < m; ++i) {
        CurveSegment s;
        s.x0 = points[i].first;
        s.x1 = points[i + 1].first;
        if (solved) {
            // Pivoting reorders equations but not unknowns, so the constants can be read in column
            // order.
            s.c0 = system.Equation(4 * i).Constant();
            s.c1 = system.Equation(4 * i + 1).Constant();
            s.c2 = system.Equation(4 * i + 2).Constant();
            s.c3 = system.Equation(4 * i + 3).Constant();
        } else {
            // Points too close for the spline: the straight line between them.
            const float slope = (points[i + 1].second - points[i].second) / (s.x1 - s.x0);
            // A slope that overflows or is NaN becomes flat, holding the left point's value across
            // the interval.
            s.c1 = std::isfinite(slope) ? slope : 0.0f;
            s.c0 = points[i].second - s.c1 * s.x0;
        }
        segments.push_back(s);
    }
}

// ---------------------------------------------------------------------------
// ToneCurveData

ToneCurveData::ToneCurveData()
{
    std::memset(points, 0, sizeof(points));
    for (int c = 0; c < kToneCurveChannels; ++c)
        SetIdentity(c);
}

// The channel is not range-checked here; callers must pass a valid one. Point 0 is the (0, 0) left
// by the memset.
void ToneCurveData::SetIdentity(int channel)
{
    std::memset(points[channel], 0, sizeof(points[channel]));
    points[channel][1][0] = 1.0f;
    points[channel][1][1] = 1.0f;
    count[channel] = 2;
    midtones[channel] = 0.0f;
    contrast[channel] = 0.0f;
    shadows[channel] = 0.0f;
    highlights[channel] = 0.0f;
}

QString ToneCurveData::ToText(int channel) const
{
    if (channel < 0 || channel >= kToneCurveChannels)
        return QString();
    // Only the points the record can hold are listed, and the count says so, so the
    // text always reads back as it was written.
    const int n = std::clamp<int32_t>(count[channel], 0, kToneCurveMaxPoints);
    // Tag, point count, the four sliders, then x y pairs. The identity of channel 0 is "RGBCurve:
    // 2 0 0 0 0 0 0 1 1".
    QString text = QStringLiteral("%1 %2 %3 %4 %5 %6")
                       .arg(QLatin1String(kToneCurveTags[channel]))
                       .arg(n)
                       .arg(FormatShortFloat(midtones[channel]), FormatShortFloat(contrast[channel]),
                            FormatShortFloat(shadows[channel]), FormatShortFloat(highlights[channel]));
    for (int i = 0; i < n; ++i)
        text += QStringLiteral(" %1 %2").arg(FormatShortFloat(points[channel][i][0]), FormatShortFloat(points[channel][i][1]));
    return text;
}

// Text with another channel's tag, or none, leaves the record as it was, while text with the right
// tag but damaged contents resets the channel.
void ToneCurveData::FromText(int channel, const QString& text)
{
    if (channel < 0 || channel >= kToneCurveChannels)
        return;
    const QStringList fields = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.isEmpty() || fields[0] != QLatin1String(kToneCurveTags[channel]))
        return;

    // A count that is not a number reads as 0 and so ends in the identity below. The cap comes
    // before the length check, so a larger announced count needs just the fields of the points
    // that fit: 2 points need 10 fields. Extra fields are ignored.
    int n = fields.size() > 1 ? fields[1].toInt(nullptr, 10) : 0;
    n = std::min(n, kToneCurveMaxPoints);
    // A channel without points, or with fewer points than its count announces, is
    // truncated or damaged text: it reads as the identity rather than half a curve.
    if (n <= 0 || fields.size() < 6 + 2 * qsizetype(n)) {
        SetIdentity(channel);
        return;
    }
    // Entries past n keep their earlier contents; count is what says how many are valid.
    count[channel] = n;
    midtones[channel] = ParseCurveNumber(fields, 2);
    contrast[channel] = ParseCurveNumber(fields, 3);
    shadows[channel] = ParseCurveNumber(fields, 4);
    highlights[channel] = ParseCurveNumber(fields, 5);
    for (int i = 0; i < n; ++i) {
        points[channel][i][0] = ParseCurveNumber(fields, 6 + 2 * i);
        points[channel][i][1] = ParseCurveNumber(fields, 7 + 2 * i);
    }
}

// ---------------------------------------------------------------------------
// ToneCurveSet

ToneCurveSet::ToneCurveSet()
{
    for (int c = 0; c < kToneCurveChannels; ++c) {
        // -1 means that no point is selected. The point maps start empty, which evaluates as the
        // identity.
        m_selected[c] = -1.0f;
        m_midtones[c] = m_contrast[c] = m_shadows[c] = m_highlights[c] = 0.0f;
    }
}

// Channel -1 resets them all; any other value outside the range does nothing. The two end points
// are stored explicitly, so IsChannelModified then answers false, which it does not for an empty
// map.
void ToneCurveSet::Reset(int channel)
{
    for (int c = 0; c < kToneCurveChannels; ++c) {
        if (channel != -1 && channel != c)
            continue;
        m_points[c].clear();
        m_points[c][0.0f] = 0.0f;
        m_points[c][1.0f] = 1.0f;
        m_selected[c] = -1.0f;
        m_midtones[c] = m_contrast[c] = m_shadows[c] = m_highlights[c] = 0.0f;
        m_midtonesCurve[c] = m_highlightsCurve[c] = m_shadowsCurve[c] = SliderCurve();
        m_segments[c].clear();
        m_fitted = false;
    }
}

void ToneCurveSet::SetPoint(int channel, float x, float y)
{
    // A NaN key would break the ordering of the point map.
    if (!ValidChannel(channel) || std::isnan(x))
        return;
    // An existing point at exactly this x gets the new y. The flag covers all channels, so one
    // edit causes a refit of the whole set.
    m_points[channel][x] = y;
    m_fitted = false;
}

// Returns the y of the point at exactly x, also when keepTwo prevents its removal. The 0 for a
// missing point cannot be told from a real y of 0.
float ToneCurveSet::RemovePoint(int channel, float x, bool keepTwo)
{
    if (!ValidChannel(channel))
        return 0.0f;
    auto& points = m_points[channel];
    const auto it = points.find(x);
    if (it == points.end())
        return 0.0f;
    const float y = it->second;
    if (keepTwo && points.size() <= 2)
        return y;
    m_fitted = false;
    points.erase(it);
    if (m_selected[channel] == x)
        m_selected[channel] = -1.0f;
    return y;
}

// -1 clears the selection; otherwise x must equal a stored key exactly. On failure the earlier
// selection stays.
KLResult ToneCurveSet::SelectPoint(int channel, float x)
{
    if (!ValidChannel(channel))
        return KLResult(-1);
    if (x == -1.0f || m_points[channel].count(x) != 0) {
        m_selected[channel] = x;
        return KLResult(0);
    }
    return KLResult(-1);
}

const std::map<float, float>& ToneCurveSet::GetPoints(int channel) const
{
    // Lets the method return a reference for an invalid channel too.
    static const std::map<float, float> none;
    return ValidChannel(channel) ? m_points[channel] : none;
}

float ToneCurveSet::GetSelectedPoint(int channel) const
{
    return ValidChannel(channel) ? m_selected[channel] : -1.0f;
}

// Points go out in ascending x; beyond the record's capacity the ones with the highest x are
// dropped.
void ToneCurveSet::GetData(ToneCurveData& data) const
{
    std::memset(static_cast<void*>(&data), 0, sizeof(data));
    for (int c = 0; c < kToneCurveChannels; ++c) {
        int n = 0;
        for (const auto& [x, y] : m_points[c]) {
            if (n >= kToneCurveMaxPoints)
                break;
            // Clamping can give two points the same x, such as 1.0 and 1.2. SetData then keeps the
            // later one, since a repeated x overwrites.
            data.points[c][n][0] = ClampTo(x, 0.0f, 1.0f);
            data.points[c][n][1] = ClampTo(y, 0.0f, 1.0f);
            ++n;
        }
        data.count[c] = n;
        data.midtones[c] = m_midtones[c];
        data.contrast[c] = m_contrast[c];
        data.shadows[c] = m_shadows[c];
        data.highlights[c] = m_highlights[c];
        // One point or none is written as the identity, while the sliders keep their values.
        if (n < 2) {
            data.count[c] = 2;
            data.points[c][0][0] = data.points[c][0][1] = 0.0f;
            data.points[c][1][0] = data.points[c][1][1] = 1.0f;
        }
    }
}

// Channel -1 loads them all. If memory runs out, the current channel is left without points and
// with its old sliders, later channels are untouched, and the exception goes on to the caller.
void ToneCurveSet::SetData(const ToneCurveData& data, int channel)
{
    for (int c = 0; c < kToneCurveChannels; ++c) {
        if (channel != -1 && channel != c)
            continue;
        m_points[c].clear();
        m_segments[c].clear();
        m_fitted = false;
        try {
            const int n = std::min<int32_t>(data.count[c], kToneCurveMaxPoints);
            if (n <= 0) {
                // A record without points acts as the identity.
                m_points[c][0.0f] = 0.0f;
                m_points[c][1.0f] = 1.0f;
            }
            for (int i = 0; i < n; ++i)
                SetPoint(c, data.points[c][i][0], data.points[c][i][1]);
        } catch (const std::bad_alloc&) {
            m_points[c].clear();
            throw;
        } catch (...) {
            m_points[c].clear();
        }
        m_midtones[c] = data.midtones[c];
        m_contrast[c] = data.contrast[c];
        m_shadows[c] = data.shadows[c];
        m_highlights[c] = data.highlights[c];
        DeriveSliderCurves(c);
    }
}

// Contrast is missing here because Evaluate works from its value directly. Must follow any change
// of these three sliders. The spline does not depend on them, so the fit stays valid.
void ToneCurveSet::DeriveSliderCurves(int channel)
{
    m_midtonesCurve[channel] = MakeSliderCurve(m_midtones[channel], kMidtonesFactor);
    m_shadowsCurve[channel] = MakeSliderCurve(m_shadows[channel], ShadowsFactor(m_shadows[channel]));
    m_highlightsCurve[channel] = MakeSliderCurve(m_highlights[channel], HighlightsFactor(m_highlights[channel]));
}

void ToneCurveSet::SetMidtones(int channel, float value)
{
    if (!ValidChannel(channel))
        return;
    m_midtones[channel] = value;
    DeriveSliderCurves(channel);
}

void ToneCurveSet::SetContrast(int channel, float value)
{
    if (ValidChannel(channel))
        m_contrast[channel] = value;
}

void ToneCurveSet::SetShadows(int channel, float value)
{
    if (!ValidChannel(channel))
        return;
    m_shadows[channel] = value;
    DeriveSliderCurves(channel);
}

void ToneCurveSet::SetHighlights(int channel, float value)
{
    if (!ValidChannel(channel))
        return;
    m_highlights[channel] = value;
    DeriveSliderCurves(channel);
}

bool ToneCurveSet::IsChannelModified(int channel) const
{
    if (!ValidChannel(channel))
        return false;
    const auto& points = m_points[channel];
    // The identity is recognised as exactly two end points, so an extra point counts as a change
    // even if it lies on the straight line.
    if (points.size() != 2)
        return true;
    const auto first = points.begin();
    const auto second = std::next(first);
    // Exact comparisons; a NaN anywhere fails them and so counts as modified.
    const bool identity = first->first == 0.0f && first->second == 0.0f && second->first == 1.0f &&
                          second->second == 1.0f && m_midtones[channel] == 0.0f && m_contrast[channel] == 0.0f &&
                          m_shadows[channel] == 0.0f && m_highlights[channel] == 0.0f;
    return !identity;
}

bool ToneCurveSet::IsModified() const
{
    for (int c = 0; c < kToneCurveChannels; ++c)
        if (IsChannelModified(c))
            return true;
    return false;
}

bool ToneCurveSet::HasSliderAdjustments(int channel) const
{
    if (!ValidChannel(channel))
        return false;
    return m_midtones[channel] != 0.0f || m_contrast[channel] != 0.0f || m_shadows[channel] != 0.0f ||
           m_highlights[channel] != 0.0f;
}

// ---------------------------------------------------------------------------
// Eyedroppers

void ToneCurveSet::EnsurePoints(int channel)
{
    // The droppers work from the channel's existing points; an empty channel is the
    // identity it evaluates as.
    if (m_points[channel].empty()) {
        m_points[channel][0.0f] = 0.0f;
        m_points[channel][1.0f] = 1.0f;
    }
}

// fromX must be an existing key, or the new point gets y = 0. A point already at toX is replaced.
void ToneCurveSet::MovePoint(int channel, float fromX, float toX)
{
    const float y = RemovePoint(channel, fromX, false);
    SetPoint(channel, toX, y);
}

// Sets the channels to change and their levels: channel 0 from the grey level, or 1 to 3 from
// components 0 to 2. The low eight bits are scaled by 255, so 128 gives 0.502. Entries of levels
// outside first..last are not written.
void ToneCurveSet::DropperLevels(const KLColor& picked, bool grayOnly, int& first, int& last,
                                 float levels[kToneCurveChannels]) const
{
    if (grayOnly) {
        first = last = 0;
        levels[0] = float(PickedGrayLevel(picked) & 0xff) / 255.0f;
        return;
    }
    first = 1;
    last = 3;
    for (int c = 1; c <= 3; ++c)
        levels[c] = float(PickedComponent(picked, c - 1) & 0xff) / 255.0f;
}

void ToneCurveSet::SetEndPointFromColor(const KLColor& picked, bool grayOnly, bool white)
{
    int first = 0, last = -1;
    float levels[kToneCurveChannels] = {};
    DropperLevels(picked, grayOnly, first, last, levels);
    for (int c = first; c <= last; ++c) {
        m_selected[c] = -1.0f;
        EnsurePoints(c);
        // Only the point at the other end survives; the picked level becomes the new
        // end, and the survivor steps aside when it would lie beyond it.
        auto& points = m_points[c];
        // For white the lowest point survives, for black the highest.
        while (points.size() > 1)
            points.erase(white ? std::prev(points.end()) : points.begin());
        // Copied because MovePoint erases the element it comes from.
        const float remainingX = points.begin()->first;
        if (white) {
            // The floor of 0.05 leaves room for the survivor below the new end. With level 0.8, a
            // survivor at 0 stays and one at 0.9 moves to 0.75 with its y kept. The move must come
            // before SetPoint, which would overwrite a survivor lying exactly at level.
            const float level = std::max(0.05f, levels[c]);
            if (remainingX >= level)
                MovePoint(c, remainingX, std::max(0.0f, level - 0.05f));
            SetPoint(c, level, 1.0f);
        } else {
            // The mirror case: the cap of 0.95 leaves room above, and a survivor at or below the
            // level moves to 0.05 above it.
            const float level = std::min(0.95f, levels[c]);
            if (level >= remainingX)
                MovePoint(c, remainingX, std::min(1.0f, level + 0.05f));
            SetPoint(c, level, 0.0f);
        }
    }
    m_fitted = false;
}

void ToneCurveSet::SetWhitePointFromColor(const KLColor& picked, bool grayOnly)
{
    SetEndPointFromColor(picked, grayOnly, true);
}

void ToneCurveSet::SetBlackPointFromColor(const KLColor& picked, bool grayOnly)
{
    SetEndPointFromColor(picked, grayOnly, false);
}

void ToneCurveSet::SetGrayPointFromColor(const KLColor& picked)
{
    // The common target of the three channels: the mean of the picked components. With untouched
    // ends and a pick of (100, 128, 150), q is 126 / 255 = 0.494, and channel 1 gets the point
    // (0.392, 0.494) while channel 3 gets (0.588, 0.494), so the picked colour becomes neutral.
    const float q = float(PickedComponent(picked, 0) + PickedComponent(picked, 1) + PickedComponent(picked, 2)) / 3.0f / 255.0f;
    for (int c = 1; c <= 3; ++c) {
        m_selected[c] = -1.0f;
        EnsurePoints(c);
        auto& points = m_points[c];
        // Erases from the second point on, so the first and last survive.
        while (points.size() > 2)
            points.erase(std::next(points.begin()));
        const float level = float(PickedComponent(picked, c - 1) & 0xff) / 255.0f;
        const auto [x0, y0] = *points.begin();
        const auto [x1, y1] = *points.rbegin();
        // A single point leaves no span to place the grey in: t = 0 keeps that point.
        const float t = x1 != x0 ? ClampTo((level - x0) / (x1 - x0), 0.0f, 1.0f) : 0.0f;
        // Staying 0.05 away from both ends keeps the new point from replacing one of them.
        const float u = ClampTo(y0 + (y1 - y0) * t, 0.05f, 0.95f);
        SetPoint(c, x0 + u * (x1 - x0), y0 + q * (y1 - y0));
    }
    m_fitted = false;
}

// ---------------------------------------------------------------------------
// Fitting and evaluation

void ToneCurveSet::FitChannel(int channel)
{
    if (!ValidChannel(channel))
        return;
    m_segments[channel].clear();
    if (m_points[channel].size() >= 2) {
        // The map supplies the points in ascending x without duplicates, as SolveCurveSegments
        // needs.
        const std::vector<CurvePoint> points(m_points[channel].begin(), m_points[channel].end());
        SolveCurveSegments(points, m_segments[channel]);
    }
    m_fitted = true;
}

// Writes the segments on the first call after an edit, so concurrent evaluation needs a call made
// beforehand and no edits meanwhile.
void ToneCurveSet::EnsureFitted()
{
    if (m_fitted)
        return;
    for (int c = 0; c < kToneCurveChannels; ++c)
        FitChannel(c);
    m_fitted = true;
}

// Reads the segments as they are, so the caller must have called EnsureFitted. Outside the points
// the end values continue flat and unclamped; between them the spline is clamped, since it can
// overshoot. A single point gives a constant.
float ToneCurveSet::BaseValue(int channel, float x) const
{
    const auto& points = m_points[channel];
    if (points.empty()) {
        // No points: the identity (0, 0)-(1, 1).
        if (!(x > 0.0f))
            return 0.0f;
        return std::min(1.0f, x);
    }
    const auto& first = *points.begin();
    if (x <= first.first)
        return first.second;
    const auto& last = *points.rbegin();
    if (x >= last.first)
        return last.second;
    for (const CurveSegment& s : m_segments[channel]) {
        if (s.x0 <= x && x <= s.x1)
            return Clamp01(((s.c3 * x + s.c2) * x + s.c1) * x + s.c0);
    }
    // Reached when no segment holds x, as with NaN.
    return 0.0f;
}

// The spline alone, without the sliders. An invalid channel returns x unchanged.
float ToneCurveSet::EvaluateCurve(int channel, float x)
{
    if (!ValidChannel(channel))
        return x;
    EnsureFitted();
    return BaseValue(channel, x);
}

float ToneCurveSet::Evaluate(int channel, float x)
{
    if (!ValidChannel(channel))
        return x;
    EnsureFitted();
    float y = BaseValue(channel, x);

    // Contrast keeps 0, 0.5 and 1 in place and blends towards an S-curve by |c|. At c = 1, 0.25
    // becomes 2 * 0.25^2 = 0.125 and 0.75 becomes 0.875. At c = -1 the inverse applies: 0.125 goes
    // to 0.25.
    const float c = m_contrast[channel];
    if (c != 0.0f) {
        // The square roots see only 0 and above: an unclamped end value outside 0..1
        // must not turn into NaN.
        if (c > 0.0f) {
            if (y < 0.5f) {
                y = y + c * (2.0f * y * y - y);
            } else {
                const float t = 1.0f - y;
                y = y + c * (t - 2.0f * t * t);
            }
        } else {
            if (y < 0.5f)
                y = y + (-c) * (std::sqrt(std::max(0.0f, 0.5f * y)) - y);
            else
                y = y + (-c) * (1.0f - std::sqrt(std::max(0.0f, 0.5f * (1.0f - y))) - y);
        }
        y = Clamp01(y);
    }

    const float s = m_shadows[channel];
    if (s != 0.0f && y < 0.5f) {
        // The lower half is stretched to 0..1 for the slider curve and halved again into m.
        float u = 2.0f * y;
        if (!m_shadowsCurve[channel].identity)
            u = ApplySliderCurve(m_shadowsCurve[channel], u);
        const float m = 0.5f * u;
        float w = 0.0f;
        if (!(y < 0.0f)) {
            const float z = 2.0f * y;
            // Smoothstep weight: the full effect at 0 fades to none at 0.5, so the curve has no
            // jump there. With shadows at 1 and y = 0.18, u goes from 0.36 to 0.64, m is 0.32, w
            // is 0.295 and y becomes 0.279.
            w = z * z * (3.0f - 2.0f * z);
        }
        y = Clamp01(y + (m - y) * (1.0f - w));
    }

    if (m_midtones[channel] != 0.0f && !m_midtonesCurve[channel].identity)
        y = ApplySliderCurve(m_midtonesCurve[channel], y);

    // Tests y as the shadows and midtones left it, so a midtone change can bring a value into this
    // branch.
    const float h = m_highlights[channel];
    if (h != 0.0f && y > 0.5f) {
        const float d = y - 0.5f;
        float u = 2.0f * d;
        if (!m_highlightsCurve[channel].identity)
            u = ApplySliderCurve(m_highlightsCurve[channel], u);
        const float m = 0.5f * u + 0.5f;
        // Here the weight grows from 0 at 0.5 to 1 at 1. With highlights at 1 and y = 0.6, u goes
        // from 0.2 to 0.8, m is 0.9, w is 0.104 and y becomes 0.631. Values above 1 take the full
        // effect.
        float w = 1.0f;
        if (!(y > 1.0f)) {
            const float z = d / 0.5f;
            w = z * z * (3.0f - 2.0f * z);
        }
        y = Clamp01(y + (m - y) * w);
    }
    // With all sliders at 0 nothing above has clamped y, so an end point's value outside 0..1 is
    // returned as stored.
    return y;
}
