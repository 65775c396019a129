// Tone curves: the curve text, the record's normalisation, point editing, the
// spline fit, the sliders and the eyedroppers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <QLocale>

#include "hostlink/TestHostAdapter.h"
#include "imaging/KLColor.h"
#include "render/ToneCurve.h"

namespace {

// Absolute tolerance for values that went through float arithmetic. Values that are stored,
// clamped or held at an end are compared exactly instead.
constexpr float kTol = 1e-5f;

std::vector<CurvePoint> PointsOf(const ToneCurveSet& set, int channel)
{
    // The map is ordered by x, so index 0 is the leftmost point and expected lists must be written
    // in ascending x.
    const auto& map = set.GetPoints(channel);
    return {map.begin(), map.end()};
}

void ExpectPoints(const ToneCurveSet& set, int channel, const std::vector<CurvePoint>& expected)
{
    const std::vector<CurvePoint> got = PointsOf(set, channel);
    // Guards the indexing below. A failure here leaves this helper but not the test that called
    // it.
    ASSERT_EQ(got.size(), expected.size()) << "channel " << channel;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, expected[i].first, kTol) << "point " << i;
        EXPECT_NEAR(got[i].second, expected[i].second, kTol) << "point " << i;
    }
}

ToneCurveSet IdentitySet()
{
    ToneCurveSet set;
    // A newly constructed set has no points at all; the reset gives each channel (0, 0) and (1,
    // 1).
    set.Reset(-1);
    return set;
}

// A set whose channel holds exactly these points (sliders 0).
ToneCurveSet SetWithPoints(int channel, const std::vector<CurvePoint>& points)
{
    ToneCurveSet set = IdentitySet();
    // keepTwo must be false here, since with true a channel of two points refuses to lose one and
    // the end points would remain.
    set.RemovePoint(channel, 0.0f, false);
    set.RemovePoint(channel, 1.0f, false);
    for (const auto& [x, y] : points)
        set.SetPoint(channel, x, y);
    return set;
}

// The text form of a record with sentinel points, to see what a read leaves.
ToneCurveData SentinelRecord()
{
    ToneCurveData data;
    for (int c = 0; c < kToneCurveChannels; ++c) {
        // Three points at (0.5, 0.5) cannot be mistaken for the identity, so both an untouched
        // channel and a reset one can be recognised.
        data.count[c] = 3;
        for (int i = 0; i < kToneCurveMaxPoints; ++i) {
            data.points[c][i][0] = 0.5f;
            data.points[c][i][1] = 0.5f;
        }
    }
    return data;
}

bool IsIdentityChannel(const ToneCurveData& data, int c)
{
    // Compares exactly, and looks at the first two slots only; what lies beyond the count is not
    // part of the curve.
    return data.count[c] == 2 && data.points[c][0][0] == 0.0f && data.points[c][0][1] == 0.0f &&
           data.points[c][1][0] == 1.0f && data.points[c][1][1] == 1.0f && data.midtones[c] == 0.0f &&
           data.contrast[c] == 0.0f && data.shadows[c] == 0.0f && data.highlights[c] == 0.0f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Curve text

TEST(ToneCurveText, IdentityOfEveryChannel)
{
    ToneCurveData data;
    IdentitySet().GetData(data);
    // The fields after the tag are count, midtones, contrast, shadows and highlights, then x and y
    // of each point.
    EXPECT_EQ(data.ToText(0), "RGBCurve: 2 0 0 0 0 0 0 1 1");
    EXPECT_EQ(data.ToText(1), "RedCurve: 2 0 0 0 0 0 0 1 1");
    EXPECT_EQ(data.ToText(2), "GreenCurve: 2 0 0 0 0 0 0 1 1");
    EXPECT_EQ(data.ToText(3), "BlueCurve: 2 0 0 0 0 0 0 1 1");
}

TEST(ToneCurveText, NumbersInGeneralFormatWhateverTheLocale)
{
    const QLocale previous;
    // German writes a decimal comma, so a writer or reader that followed the default locale would
    // fail here.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ToneCurveData data;
    data.midtones[0] = 0.25f;
    data.contrast[0] = 1.0f / 3.0f;
    data.shadows[0] = 0.00001f;
    data.highlights[0] = -0.5f;
    data.points[0][1][0] = 123456.0f;
    data.points[0][1][1] = 1234567.0f;
    // Six significant digits: 123456 still fits as it is, while 1234567 is rounded to 1.23457e+06.
    EXPECT_EQ(data.ToText(0), "RGBCurve: 2 0.25 0.333333 1e-05 -0.5 0 0 123456 1.23457e+06");

    ToneCurveData back;
    back.FromText(0, "RGBCurve: 2 0.25 0.333333 1e-05 -0.5 0 0 0.5 1");
    EXPECT_FLOAT_EQ(back.midtones[0], 0.25f);
    EXPECT_FLOAT_EQ(back.contrast[0], 0.333333f);
    EXPECT_FLOAT_EQ(back.shadows[0], 1e-05f);
    EXPECT_FLOAT_EQ(back.highlights[0], -0.5f);
    EXPECT_FLOAT_EQ(back.points[0][1][0], 0.5f);
    // The default locale belongs to the whole process, so leaving it changed would affect the
    // tests that run afterwards.
    QLocale::setDefault(previous);
}

TEST(ToneCurveText, RoundTripOfAnEditedCurve)
{
    ToneCurveSet set = IdentitySet();
    set.SetPoint(2, 0.3f, 0.45f);
    set.SetPoint(2, 0.7f, 0.8f);
    set.SetShadows(2, 0.4f);
    set.SetContrast(2, -0.2f);
    ToneCurveData data;
    set.GetData(data);
    const QString text = data.ToText(2);
    // The sliders come out as midtones 0, contrast -0.2, shadows 0.4 and highlights 0, whatever
    // order they were set in.
    EXPECT_EQ(text, "GreenCurve: 4 0 -0.2 0.4 0 0 0 0.3 0.45 0.7 0.8 1 1");

    ToneCurveData read;
    read.FromText(2, text);
    // Compares texts rather than floats, because six digits need not give back the identical
    // float, while a second writing must match the first.
    EXPECT_EQ(read.ToText(2), text);
}

TEST(ToneCurveText, CountAboveTheLimitKeepsTheFirst25Points)
{
    // Each y is the point's index, so the value in slot 24 shows which point was kept there.
    QString text = "RGBCurve: 30 0 0 0 0";
    for (int i = 0; i < 30; ++i)
        text += QString(" %1 %2").arg(i / 29.0, 0, 'g', 6).arg(i);
    ToneCurveData data;
    data.FromText(0, text);
    EXPECT_EQ(data.count[0], 25);
    EXPECT_FLOAT_EQ(data.points[0][24][1], 24.0f);
    EXPECT_FLOAT_EQ(data.points[0][0][1], 0.0f);
}

TEST(ToneCurveText, RunsOfBlanksReadLikeSingleBlanks)
{
    ToneCurveData a, b;
    a.FromText(1, "RedCurve: 3 0.1 0 0 0 0 0 0.5 0.6 1 1");
    // Empty fields between blanks must be dropped; counted as fields, they would shift each number
    // after them.
    b.FromText(1, "   RedCurve:  3   0.1 0 0  0 0 0   0.5 0.6 1 1  ");
    EXPECT_EQ(a.ToText(1), b.ToText(1));
    EXPECT_EQ(a.count[1], 3);
    EXPECT_FLOAT_EQ(a.midtones[1], 0.1f);
}

TEST(ToneCurveText, ForeignTagOrEmptyTextChangesNothing)
{
    // The tag must match in case and include its colon, and a blank has to follow it: a tab does
    // not separate the tag from the count.
    for (const char* text : {"", "   ", "RedCurve: 2 0 0 0 0 0 0 1 1", "rgbcurve: 2 0 0 0 0 0 0 1 1",
                             "RGBCurve 2 0 0 0 0 0 0 1 1", "RGBCurve:\t2 0 0 0 0 0 0 1 1"}) {
        ToneCurveData data = SentinelRecord();
        data.FromText(0, text);
        // The sentinel count of 3 would have become 2 if the text had been taken as this
        // channel's.
        EXPECT_EQ(data.count[0], 3) << text;
        EXPECT_FLOAT_EQ(data.points[0][2][0], 0.5f) << text;
    }
}

TEST(ToneCurveText, NewRecordHoldsTheIdentity)
{
    const ToneCurveData data;
    for (int c = 0; c < kToneCurveChannels; ++c) {
        EXPECT_TRUE(IsIdentityChannel(data, c)) << c;
        for (int i = 2; i < kToneCurveMaxPoints; ++i)
            EXPECT_TRUE(data.points[c][i][0] == 0.0f && data.points[c][i][1] == 0.0f);
    }
}

// Truncated and damaged texts: the channel reads as the identity, never as a mix of
// read points and whatever the record held before.
TEST(ToneCurveText, DamagedTextsGiveTheIdentity)
{
    // Unlike a foreign tag, a matching tag followed by a bad count or too few numbers does
    // overwrite the channel. A count of 30 with two points fails too: limiting it to 25 still asks
    // for more points than the text has.
    for (const char* text : {
             "RGBCurve: 3 0 0 0 0 0 0 1 1",      // fewer points than the count
             "RGBCurve: 2 0 0 0 0 0 0 1",        // last y missing
             "RGBCurve: 0 0 0 0 0",              // no points
             "RGBCurve: -4 0.5 0 0 0 0 0 1 1",   // negative count
             "RGBCurve: two 0 0 0 0 0 0 1 1",    // count not a number
             "RGBCurve: 2.5 0 0 0 0 0 0 1 1",    // count not an integer
             "RGBCurve: 2",                      // header cut short
             "RGBCurve:",                        // tag alone
             "RGBCurve: 30 0 0 0 0 0 0 1 1",     // count far above the points
         }) {
        ToneCurveData data = SentinelRecord();
        data.FromText(0, text);
        EXPECT_TRUE(IsIdentityChannel(data, 0)) << text;
        EXPECT_EQ(data.count[1], 3) << "other channels untouched: " << text;

        // This set has no points, so the unmodified result also shows that SetData installs the
        // identity's two points.
        ToneCurveSet set;
        set.SetData(data, 0);
        EXPECT_FALSE(set.IsChannelModified(0)) << text;
    }
}

TEST(ToneCurveText, BadNumbersReadAsZero)
{
    ToneCurveData data;
    // The count is good and enough fields follow, so the text is accepted and bad numbers become 0
    // one by one: the second point reads as (0, 0.4) and the third as (1, 0).
    data.FromText(0, "RGBCurve: 3 x nan inf 0.5 0 0 zero 0.4 1 -inf");
    EXPECT_EQ(data.count[0], 3);
    EXPECT_EQ(data.midtones[0], 0.0f);
    EXPECT_EQ(data.contrast[0], 0.0f);
    EXPECT_EQ(data.shadows[0], 0.0f);
    EXPECT_EQ(data.highlights[0], 0.5f);
    EXPECT_EQ(data.points[0][1][0], 0.0f);
    EXPECT_EQ(data.points[0][1][1], 0.4f);
    EXPECT_EQ(data.points[0][2][1], 0.0f);
    EXPECT_EQ(data.points[0][2][0], 1.0f);
    // 1e50 does not fit a float
    data.FromText(0, "RGBCurve: 2 1e50 0 0 0 0 0 1 1");
    // The overflow gives 0 and not infinity, which would spread through the evaluation.
    EXPECT_EQ(data.midtones[0], 0.0f);
}

// ---------------------------------------------------------------------------
// Record and model

TEST(ToneCurveData, GetDataNormalisesPointCounts)
{
    // One point or none does not describe a curve in the record, so the identity is written in its
    // place.
    ToneCurveSet onePoint = SetWithPoints(1, {{0.3f, 0.6f}});
    ToneCurveSet none = SetWithPoints(2, {});
    ToneCurveData data;
    onePoint.GetData(data);
    EXPECT_TRUE(IsIdentityChannel(data, 1));
    none.GetData(data);
    EXPECT_TRUE(IsIdentityChannel(data, 2));

    ToneCurveSet outside = SetWithPoints(0, {{-0.5f, 0.2f}, {1.2f, -0.1f}});
    // Coordinates are clamped into 0..1: x of -0.5 becomes 0, x of 1.2 becomes 1 and y of -0.1
    // becomes 0.
    outside.GetData(data);
    EXPECT_EQ(data.count[0], 2);
    EXPECT_EQ(data.points[0][0][0], 0.0f);
    EXPECT_EQ(data.points[0][0][1], 0.2f);
    EXPECT_EQ(data.points[0][1][0], 1.0f);
    EXPECT_EQ(data.points[0][1][1], 0.0f);

    ToneCurveSet many = IdentitySet();
    // Adds x = 0.01 to 0.79, which makes 42 points together with the two ends.
    for (int i = 0; i < 40; ++i)
        many.SetPoint(3, 0.01f + i * 0.02f, 0.5f);
    many.GetData(data);
    EXPECT_EQ(data.count[3], 25);
    EXPECT_EQ(data.points[3][0][0], 0.0f);
    // Slot 0 holds (0, 0), so slot 24 holds the added point with i = 23, at x = 0.47. The end
    // point (1, 1) falls beyond the limit and is not written.
    EXPECT_NEAR(data.points[3][24][0], 0.01f + 23 * 0.02f, kTol);
}

TEST(ToneCurveData, SetDataTakesPointsAndDerivesSliders)
{
    ToneCurveData data;
    data.count[0] = 3;
    data.points[0][0][0] = 0.0f;
    data.points[0][0][1] = 0.0f;
    data.points[0][1][0] = 0.5f;
    data.points[0][1][1] = 0.75f;
    data.points[0][2][0] = 0.5f;  // same x: the later point wins
    data.points[0][2][1] = 0.6f;
    data.midtones[0] = 1.0f;
    ToneCurveSet set = IdentitySet();
    // The record brings no point at x = 1, so the selection checked below names a point that is
    // gone.
    set.SelectPoint(0, 1.0f);
    set.SetData(data, 0);
    ExpectPoints(set, 0, {{0.0f, 0.0f}, {0.5f, 0.6f}});
    EXPECT_EQ(set.GetSelectedPoint(0), 1.0f) << "SetData leaves the selection";
    EXPECT_NEAR(set.Evaluate(0, 0.0f), 0.0f, kTol);

    // midtones slider curve derived at once
    ToneCurveData mid;
    mid.midtones[1] = 1.0f;
    set.SetData(mid, 1);
    // Midtones at 1 moves the middle by 0.3, so the curve passes through (0.5 - 0.3, 0.5 + 0.3) =
    // (0.2, 0.8).
    EXPECT_NEAR(set.Evaluate(1, 0.2f), 0.8f, kTol);
}

TEST(ToneCurveData, SetDataWithoutPointsOrWithTooManyStaysDefined)
{
    ToneCurveData data;
    // Counts of 0 and below stand for the identity, as they do in the text.
    data.count[0] = 0;
    data.count[1] = -7;
    data.count[2] = 1000;  // more than the record holds: only its 25 points are read
    ToneCurveSet set;
    set.SetData(data, -1);
    EXPECT_FALSE(set.IsChannelModified(0));
    EXPECT_FALSE(set.IsChannelModified(1));
    // The two identity points come first and the 23 slots after them are all (0, 0), a key the map
    // already has.
    EXPECT_EQ(set.GetPoints(2).size(), 2u);  // the new record's zero-filled slots fold into (0, 0)
    // The writer never lists more points than the record holds.
    EXPECT_EQ(data.ToText(2).split(' ').size(), 6 + 2 * kToneCurveMaxPoints);
}

TEST(ToneCurveSetEditing, RemoveAndSelectPoints)
{
    ToneCurveSet set = IdentitySet();
    // With two points left keepTwo refuses the removal, yet the return value is the same as for
    // the real removal below. The number of points tells the two apart.
    EXPECT_EQ(set.RemovePoint(0, 1.0f, true), 1.0f);
    EXPECT_EQ(set.GetPoints(0).size(), 2u);

    ASSERT_EQ(set.SelectPoint(0, 1.0f), KLResult(0));
    EXPECT_EQ(set.RemovePoint(0, 1.0f, false), 1.0f);
    EXPECT_EQ(set.GetPoints(0).size(), 1u);
    // Removing the selected point resets the selection to -1, the value for no selection.
    EXPECT_EQ(set.GetSelectedPoint(0), -1.0f);

    set.SelectPoint(0, 0.0f);
    // There is no point at 0.5: the call reports failure and the earlier selection stays.
    EXPECT_EQ(set.SelectPoint(0, 0.5f), KLResult(-1));
    EXPECT_EQ(set.GetSelectedPoint(0), 0.0f);
    // -1 clears the selection and counts as success, although no point has that x.
    EXPECT_EQ(set.SelectPoint(0, -1.0f), KLResult(0));
    EXPECT_EQ(set.GetSelectedPoint(0), -1.0f);

    // a NaN input would break the point order; it is not taken
    set.SetPoint(0, std::numeric_limits<float>::quiet_NaN(), 0.5f);
    EXPECT_EQ(set.GetPoints(0).size(), 1u);
}

TEST(ToneCurveSetEditing, ChannelsOutsideTheFourSelectNothing)
{
    ToneCurveSet set = IdentitySet();
    // Gives channel 1 something to lose, so a bad index that was treated as "all four" or as a
    // neighbouring channel would show.
    set.SetPoint(1, 0.5f, 0.9f);
    ToneCurveData data;
    data.midtones[1] = 1.0f;
    // -2 matters most: -1 is the only negative value with a meaning.
    for (int channel : {4, -2, 100}) {
        set.Reset(channel);
        set.SetData(data, channel);
        set.SetPoint(channel, 0.3f, 0.3f);
        EXPECT_TRUE(set.GetPoints(channel).empty());
        // An invalid channel returns x as it came in.
        EXPECT_EQ(set.Evaluate(channel, 0.4f), 0.4f);
    }
    EXPECT_EQ(set.GetPoints(1).size(), 3u);
    EXPECT_EQ(set.GetMidtones(1), 0.0f);
}

TEST(ToneCurveSetEditing, IsModified)
{
    EXPECT_FALSE(IdentitySet().IsModified());
    ToneCurveSet slider = IdentitySet();
    slider.SetHighlights(3, 0.01f);
    EXPECT_TRUE(slider.IsModified());
    EXPECT_TRUE(slider.IsChannelModified(3));
    EXPECT_FALSE(slider.IsChannelModified(2));
    EXPECT_TRUE(slider.HasSliderAdjustments(3));

    ToneCurveSet middle = IdentitySet();
    // The point lies on the identity line, so the curve keeps its shape; the channel still counts
    // as modified because its points are compared, not its output.
    middle.SetPoint(1, 0.5f, 0.5f);
    EXPECT_TRUE(middle.IsModified());
    EXPECT_FALSE(middle.HasSliderAdjustments(1));

    ToneCurveSet nan = IdentitySet();
    // Comparisons with NaN are false, so a check for "differs from 1" written carelessly would
    // call this channel unmodified.
    nan.SetPoint(0, 1.0f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(nan.IsModified());
}

// ---------------------------------------------------------------------------
// Fit and evaluation

TEST(ToneCurveFit, IdentityChannel)
{
    ToneCurveSet set = IdentitySet();
    EXPECT_EQ(set.Evaluate(0, 0.0f), 0.0f);
    std::vector<CurveSegment> segments;
    // The function appends to the vector, so it has to be empty for the size check to count this
    // fit alone.
    SolveCurveSegments({{0.0f, 0.0f}, {1.0f, 1.0f}}, segments);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].c0, 0.0f, kTol);
    EXPECT_NEAR(segments[0].c1, 1.0f, kTol);
    EXPECT_NEAR(segments[0].c2, 0.0f, kTol);
    EXPECT_NEAR(segments[0].c3, 0.0f, kTol);
    for (float x : {0.1f, 0.37f, 0.5f, 0.99f})
        EXPECT_NEAR(set.Evaluate(0, x), x, kTol);
    // Left and right of the points the curve holds its end values, here 0 and 1, instead of
    // continuing the line.
    EXPECT_EQ(set.Evaluate(0, -0.5f), 0.0f);
    EXPECT_EQ(set.Evaluate(0, 1.5f), 1.0f);
}

TEST(ToneCurveFit, NaturalSplineThroughThreePoints)
{
    ToneCurveSet set = IdentitySet();
    set.SetPoint(0, 0.5f, 0.75f);
    // 1.75 * 0.25 - 0.25^3 = 0.421875, which is 0.046875 above the straight line; at 0.75 the
    // curve lies above its line by the same amount.
    EXPECT_NEAR(set.EvaluateCurve(0, 0.25f), 0.421875f, kTol);
    EXPECT_NEAR(set.EvaluateCurve(0, 0.75f), 0.921875f, kTol);
    EXPECT_NEAR(set.EvaluateCurve(0, 0.5f), 0.75f, kTol);

    std::vector<CurveSegment> segments;
    SolveCurveSegments({{0.0f, 0.0f}, {0.5f, 0.75f}, {1.0f, 1.0f}}, segments);
    ASSERT_EQ(segments.size(), 2u);
    // y = 1.75 x - x^3 on the first interval
    EXPECT_NEAR(segments[0].c0, 0.0f, kTol);
    EXPECT_NEAR(segments[0].c1, 1.75f, kTol);
    // c2 is half the second derivative at x = 0, which a natural spline sets to zero at its ends.
    EXPECT_NEAR(segments[0].c2, 0.0f, kTol);
    EXPECT_NEAR(segments[0].c3, -1.0f, kTol);
    // Segments meet without a gap, and their bounds are absolute x, not offsets from the previous
    // point.
    EXPECT_EQ(segments[1].x0, 0.5f);
    EXPECT_EQ(segments[1].x1, 1.0f);
}

TEST(ToneCurveFit, EndsHoldTheOuterPointsValues)
{
    // A single point allows no spline, so its y holds across the whole range.
    ToneCurveSet single = SetWithPoints(2, {{0.3f, 0.6f}});
    for (float x : {-1.0f, 0.0f, 0.3f, 0.9f, 2.0f})
        EXPECT_EQ(single.Evaluate(2, x), 0.6f);

    ToneCurveSet raised = SetWithPoints(0, {{0.2f, 0.1f}, {1.0f, 1.0f}});
    for (float x : {-3.0f, 0.0f, 0.1f, 0.2f})
        EXPECT_EQ(raised.Evaluate(0, x), 0.1f);
}

TEST(ToneCurveFit, EmptyChannelActsAsTheIdentity)
{
    ToneCurveSet set;  // no Reset: no points at all
    // Without points the result is x itself, clamped into 0..1.
    EXPECT_EQ(set.Evaluate(1, 0.25f), 0.25f);
    EXPECT_EQ(set.Evaluate(1, -1.0f), 0.0f);
    EXPECT_EQ(set.EvaluateCurve(1, 7.0f), 1.0f);
}

TEST(ToneCurveFit, PointChangeRefitsEveryChannel)
{
    ToneCurveSet set = IdentitySet();
    // These first evaluations fit the curves, so the changes below must discard a fit that already
    // exists.
    EXPECT_NEAR(set.Evaluate(0, 0.25f), 0.25f, kTol);
    EXPECT_NEAR(set.Evaluate(3, 0.25f), 0.25f, kTol);
    set.SetPoint(0, 0.5f, 0.75f);
    set.SetPoint(3, 0.5f, 0.75f);
    // This call refits and marks the whole set as fitted; if it handled channel 0 alone, channel 3
    // would answer from its old segments on the next line.
    EXPECT_NEAR(set.Evaluate(0, 0.25f), 0.421875f, kTol);
    EXPECT_NEAR(set.Evaluate(3, 0.25f), 0.421875f, kTol);
    // Three points are present, so keepTwo allows this removal.
    set.RemovePoint(3, 0.5f, true);
    EXPECT_NEAR(set.Evaluate(3, 0.25f), 0.25f, kTol);
}

TEST(ToneCurveFit, EquationSystemSolvesWithPivoting)
{
    DynamicEquationSystem system(3);
    // x2 = 1; 2 x0 + x1 = 3; x0 + 3 x1 + x2 = 6  ->  (0.8, 1.4, 1); the zero in the
    // first column of row 0 needs a row swap.
    const float rows[3][4] = {{0, 0, 1, 1}, {2, 1, 0, 3}, {1, 3, 1, 6.0f}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            system.Equation(i).Coefficients()[j] = rows[i][j];
        // Solve replaces each constant with its variable, so the right-hand side has to be filled
        // in before and is gone afterwards.
        system.Equation(i).Constant() = rows[i][3];
    }
    ASSERT_TRUE(system.Solve());
    EXPECT_NEAR(system.Equation(0).Constant(), 0.8f, kTol);
    EXPECT_NEAR(system.Equation(1).Constant(), 1.4f, kTol);
    EXPECT_NEAR(system.Equation(2).Constant(), 1.0f, kTol);

    DynamicEquationSystem singular(2);
    // Row 1 is twice row 0, so elimination leaves a second pivot of 0. The constants stay at 0:
    // the coefficients alone decide that the system fails.
    const float s[2][2] = {{1, 2}, {2, 4}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            singular.Equation(i).Coefficients()[j] = s[i][j];
    EXPECT_FALSE(singular.Solve());
}

TEST(ToneCurveFit, UnsolvableSplineFallsBackToStraightLines)
{
    // Points closer than the solver can separate: lines between the points keep the
    // curve defined and through its points.
    const std::vector<CurvePoint> points = {{0.0f, 0.0f}, {1e-12f, 0.5f}, {1.0f, 1.0f}};
    std::vector<CurveSegment> segments;
    SolveCurveSegments(points, segments);
    ASSERT_EQ(segments.size(), 2u);
    // A straight piece has no square or cubic term; across the second interval it rises from 0.5
    // to 1, which gives 0.75 at x = 0.5.
    EXPECT_EQ(segments[1].c2, 0.0f);
    EXPECT_EQ(segments[1].c3, 0.0f);
    ToneCurveSet set = SetWithPoints(0, points);
    EXPECT_NEAR(set.Evaluate(0, 0.5f), 0.75f, kTol);
}

TEST(ToneCurveSliders, MakeSliderCurve)
{
    // With d = s k = 0.3, b = (0.5 + d)^2 / (2 d) = 0.64 / 0.6 = 1.0666667 and a = b (b - 1) =
    // 0.0711111. At u = 0.2 this gives 1.0666667 - 0.0711111 / 0.2666667 = 0.8.
    const SliderCurve mid = MakeSliderCurve(1.0f, 0.3f);
    EXPECT_FALSE(mid.identity);
    EXPECT_NEAR(mid.b, 1.0666667f, kTol);
    EXPECT_NEAR(mid.a, 0.0711111f, kTol);
    EXPECT_NEAR(ApplySliderCurve(mid, 0.2f), 0.8f, kTol);
    EXPECT_NEAR(ApplySliderCurve(mid, 0.5f), 0.941176f, kTol);

    // b grows without limit as s nears 0, so a tiny slider value is flagged as identity and a and
    // b keep their defaults.
    const SliderCurve none = MakeSliderCurve(1e-6f, 0.3f);
    EXPECT_TRUE(none.identity);
    EXPECT_EQ(none.a, 1.0f);
    EXPECT_EQ(none.b, 1.0f);
}

// The slider fields follow the order of the curve text, and the initialisers below depend on it.
struct SliderCase
{
    const char* name;
    float midtones, contrast, shadows, highlights;
    float x, expected;
};

TEST(ToneCurveSliders, ValuesOnTheIdentityCurve)
{
    // Contrast 1 gives 2 x^2 below the middle, 0.125 at 0.25, mirrored above it; 0.5 lands halfway
    // between that and x. Shadows and highlights each work on their own half, rescaled to 0..1.
    // Shadows 1 at 0.25 has u = 0.5 and factor 0.14: the slider curve gives 0.759644, back in the
    // half 0.379822, and the expected 0.314911 is halfway from 0.25 to there.
    const SliderCase cases[] = {
        {"contrast 1 low", 0, 1, 0, 0, 0.25f, 0.125f},
        {"contrast 1 high", 0, 1, 0, 0, 0.75f, 0.875f},
        {"contrast -1 low", 0, -1, 0, 0, 0.25f, 0.353553f},
        {"contrast -1 high", 0, -1, 0, 0, 0.75f, 0.646447f},
        {"contrast 0.5", 0, 0.5f, 0, 0, 0.25f, 0.1875f},
        {"shadows 1", 0, 0, 1, 0, 0.25f, 0.314911f},
        {"shadows 1 at middle grey", 0, 0, 1, 0, 0.5f, 0.5f},
        {"shadows 1 above", 0, 0, 1, 0, 0.8f, 0.8f},
        {"highlights 1", 0, 0, 0, 1, 0.75f, 0.860294f},
        {"highlights 1 at middle grey", 0, 0, 0, 1, 0.5f, 0.5f},
        {"highlights 1 below", 0, 0, 0, 1, 0.3f, 0.3f},
        {"midtones 1 at 0.2", 1, 0, 0, 0, 0.2f, 0.8f},
        {"midtones 1 at 0.5", 1, 0, 0, 0, 0.5f, 0.941176f},
        {"midtones -1", -1, 0, 0, 0, 0.8f, 0.2f},
        {"identity-sized shadows", 0, 0, 1e-6f, 0, 0.25f, 0.25f},
        {"identity-sized midtones", 1e-6f, 0, 0, 0, 0.3f, 0.3f},
        {"identity-sized highlights", 0, 0, 0, 1e-6f, 0.75f, 0.75f},
    };
    for (const SliderCase& c : cases) {
        // A new set for each case, so no slider value carries over from the one before.
        ToneCurveSet set = IdentitySet();
        set.SetMidtones(1, c.midtones);
        set.SetContrast(1, c.contrast);
        set.SetShadows(1, c.shadows);
        set.SetHighlights(1, c.highlights);
        EXPECT_NEAR(set.Evaluate(1, c.x), c.expected, kTol) << c.name;
        EXPECT_NEAR(set.Evaluate(0, c.x), c.x, kTol) << "other channel: " << c.name;
    }
}

TEST(ToneCurveSliders, NegativeContrastOnValuesOutsideTheRangeStaysDefined)
{
    // A curve whose end point lies outside 0..1 (possible through SetPoint) under
    // negative contrast must not produce NaN.
    ToneCurveSet set = SetWithPoints(0, {{0.0f, -0.2f}, {1.0f, 1.3f}});
    // Negative contrast takes a root, and the root of a negative number is NaN. Below the middle
    // the base would be -0.2, and mirrored above it 1 - 1.3 = -0.3.
    set.SetContrast(0, -0.5f);
    EXPECT_EQ(set.Evaluate(0, 0.0f), 0.0f);
    EXPECT_EQ(set.Evaluate(0, 1.0f), 1.0f);
}

// ---------------------------------------------------------------------------
// Eyedroppers

TEST(ToneCurveEyedroppers, WhitePoint)
{
    ToneCurveSet set = IdentitySet();
    // Selects the end point that the dropper is about to replace; the selection must be gone
    // afterwards.
    set.SelectPoint(1, 1.0f);
    set.SetWhitePointFromColor(KLColor(153, 0, 255), false);  // c = 0.6, 0, 1
    ExpectPoints(set, 1, {{0.0f, 0.0f}, {0.6f, 1.0f}});
    ExpectPoints(set, 2, {{0.0f, 0.0f}, {0.05f, 1.0f}});  // a picked 0 uses level 0.05
    ExpectPoints(set, 3, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    ExpectPoints(set, 0, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    EXPECT_EQ(set.GetSelectedPoint(1), -1.0f);

    ToneCurveSet moved = SetWithPoints(1, {{0.7f, 0.3f}, {1.0f, 1.0f}});
    moved.SetWhitePointFromColor(KLColor(153, 0, 0), false);
    // The old end at x = 1 is replaced by (0.6, 1). The point at 0.7 would then lie beyond the
    // white point, so it moves to 0.6 - 0.05 = 0.55 and keeps its y.
    ExpectPoints(moved, 1, {{0.55f, 0.3f}, {0.6f, 1.0f}});
    EXPECT_NEAR(moved.Evaluate(1, 0.9f), 1.0f, kTol) << "refitted after the dropper";
}

TEST(ToneCurveEyedroppers, BlackPoint)
{
    ToneCurveSet set = IdentitySet();
    // The levels are 1, 51 / 255 = 0.2 and 0. The first is held at 0.95 to leave room for the
    // point at x = 1.
    set.SetBlackPointFromColor(KLColor(255, 51, 0), false);
    ExpectPoints(set, 1, {{0.95f, 0.0f}, {1.0f, 1.0f}});  // a picked 255 uses level 0.95
    ExpectPoints(set, 2, {{0.2f, 0.0f}, {1.0f, 1.0f}});
    ExpectPoints(set, 3, {{0.0f, 0.0f}, {1.0f, 1.0f}});   // level 0 replaces the black point

    ToneCurveSet moved = SetWithPoints(2, {{0.0f, 0.0f}, {0.3f, 0.9f}});
    moved.SetBlackPointFromColor(KLColor(0, 102, 0), false);  // c = 0.4 above the remaining 0.3
    // The mirror image of the white point: the point at 0.3 would lie left of the new black point,
    // so it moves to 0.4 + 0.05 = 0.45.
    ExpectPoints(moved, 2, {{0.4f, 0.0f}, {0.45f, 0.9f}});
}

TEST(ToneCurveEyedroppers, GrayOnlyConvertsThroughTheHost)
{
    TestHostAdapter host;
    // Conversions go to the test host while this object lives; it is declared after the host and
    // therefore destroyed before it.
    TestColorHookScope hook(host);
    ToneCurveSet set = IdentitySet();
    // Integer division: 62 / 3 gives 20.
    set.SetWhitePointFromColor(KLColor(10, 20, 31), true);  // grey (10 + 20 + 31 + 1) / 3 = 20
    ExpectPoints(set, 0, {{0.0f, 0.0f}, {20.0f / 255.0f, 1.0f}});
    for (int c = 1; c <= 3; ++c)
        EXPECT_FALSE(set.IsChannelModified(c));
    EXPECT_EQ(host.GetConvertColorCalls(), 1);

    // CMYK to Gray is a pair the host cannot convert: it reads as black
    set.SetBlackPointFromColor(KLColor(KLColorSpaceCMYK, 255, 255, 255, 0), true);
    // Black is level 0, so the black point is put back at x = 0 and the failed conversion leaves
    // no stray value.
    EXPECT_NEAR(PointsOf(set, 0).front().first, 0.0f, kTol);
}

TEST(ToneCurveEyedroppers, GrayOnlyWithoutHostStaysDefined)
{
    ToneCurveSet set = IdentitySet();
    set.SetWhitePointFromColor(KLColor(200, 200, 200), true);  // converted locally: grey 200
    ExpectPoints(set, 0, {{0.0f, 0.0f}, {200.0f / 255.0f, 1.0f}});
}

TEST(ToneCurveEyedroppers, GrayPointNeutralisesThePickedColour)
{
    ToneCurveSet set = IdentitySet();
    set.SetPoint(2, 0.3f, 0.2f);  // removed: the grey point starts from the two ends
    set.SetGrayPointFromColor(KLColor(51, 102, 250));
    // The mean of the three levels, about 0.527. Each channel sends its own picked level to this
    // same output, which is what turns the picked colour grey.
    const float q = (51 + 102 + 250) / 3.0f / 255.0f;
    ExpectPoints(set, 1, {{0.0f, 0.0f}, {0.2f, q}, {1.0f, 1.0f}});
    ExpectPoints(set, 2, {{0.0f, 0.0f}, {0.4f, q}, {1.0f, 1.0f}});
    // 250 / 255 is about 0.98 and is held at 0.95.
    ExpectPoints(set, 3, {{0.0f, 0.0f}, {0.95f, q}, {1.0f, 1.0f}});  // kept inside 0.05..0.95
    EXPECT_NEAR(set.Evaluate(1, 0.2f), q, kTol);
    EXPECT_FALSE(set.IsChannelModified(0)) << "never the master channel";

    // on a compressed curve the point lands where the picked value's output sits
    ToneCurveSet span = SetWithPoints(1, {{0.2f, 0.1f}, {0.8f, 0.9f}});
    span.SetGrayPointFromColor(KLColor(127, 127, 127));
    const float c = 127.0f / 255.0f;
    // The picked level's output on the line between the two ends, about 0.4974. It is then scaled
    // by the x span of 0.6 to place the point, while c scaled by the y span of 0.8 gives its
    // height; both come to about 0.4984.
    const float u = 0.1f + 0.8f * ((c - 0.2f) / 0.6f);
    ExpectPoints(span, 1, {{0.2f, 0.1f}, {0.2f + u * 0.6f, 0.1f + c * 0.8f}, {0.8f, 0.9f}});
}

TEST(ToneCurveEyedroppers, ChannelsWithFewPointsStayDefined)
{
    ToneCurveSet set;  // channels without points
    // The droppers run one after another on the same set, so the later ones also meet whatever the
    // earlier ones left behind.
    set.SetGrayPointFromColor(KLColor(100, 100, 100));
    set.SetWhitePointFromColor(KLColor(100, 100, 100), false);
    set.SetBlackPointFromColor(KLColor(100, 100, 100), false);
    for (int c = 1; c <= 3; ++c)
        for (const auto& [x, y] : set.GetPoints(c))
            EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));

    ToneCurveSet single = SetWithPoints(1, {{0.3f, 0.6f}});
    single.SetGrayPointFromColor(KLColor(100, 100, 100));
    // The grey point needs two ends to work between, so a channel with one point is left as it is.
    ExpectPoints(single, 1, {{0.3f, 0.6f}});
}
