#pragma once
// Tone curves: four channels (0 master, 1 red, 2 green, 3 blue), each a set of
// control points through which a natural cubic spline is fitted, bent afterwards by
// four sliders (contrast, shadows, midtones, highlights).
//
// ToneCurveSet is the editable model (curve control, parameter defaults, render);
// ToneCurveData is the fixed-size record between the model and the curve text that
// travels in the parameters 'CErg', 'CEre', 'CEgr' and 'CEbl'.
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QString>

#include "imaging/KLResult.h"

class KLColor;

constexpr int kToneCurveChannels = 4;
constexpr int kToneCurveMaxPoints = 25;

// Channel tags that open each channel's curve text.
extern const char* const kToneCurveTags[kToneCurveChannels];

// One cubic piece of a fitted channel: y = c0 + c1 x + c2 x^2 + c3 x^3 in absolute x,
// valid on x0 .. x1.
struct CurveSegment
{
    float x0 = 0.0f;
    float x1 = 0.0f;
    float c0 = 0.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    float c3 = 0.0f;
};

// The rational curve g(u) = b + a / ((1 - b) - u), clamped into 0..1, that one slider
// value stands for. It passes through (0, 0), (0.5 - s k, 0.5 + s k) and (1, 1).
struct SliderCurve
{
    bool identity = true;
    float a = 1.0f;
    float b = 1.0f;
};

SliderCurve MakeSliderCurve(float s, float k);
// g(u) of a non-identity slider curve, clamped into 0..1.
float ApplySliderCurve(const SliderCurve& curve, float u);

// Slider factors: how far a slider at full travel moves the curve's middle point.
constexpr float kMidtonesFactor = 0.3f;
float ShadowsFactor(float s);     // 0.14 for a positive value, else 0.3
float HighlightsFactor(float s);  // 0.3 for a positive value, else 0.14

// One linear equation of a fixed size: coefficients and the right-hand side, which
// after solving holds the value of the variable of the same index.
template <typename T>
class DynamicEquation
{
public:
    explicit DynamicEquation(int count) : m_coefficients(std::make_unique<T[]>(count)), m_count(count) {}
    T* Coefficients() { return m_coefficients.get(); }
    const T* Coefficients() const { return m_coefficients.get(); }
    T& Constant() { return m_constant; }
    T Constant() const { return m_constant; }
    int Count() const { return m_count; }

private:
    std::unique_ptr<T[]> m_coefficients;
    T m_constant = T(0);
    int m_count = 0;
};

// A dense square system, built for one fit. Coefficients and constants start at 0.
class DynamicEquationSystem
{
public:
    explicit DynamicEquationSystem(int count);
    int Count() const { return m_count; }
    DynamicEquation<float>& Equation(int i) { return *m_equations[i]; }
    // Gaussian elimination with partial pivoting and back substitution, in place.
    // False when a pivot is too small; the constants are then not a solution.
    bool Solve();

private:
    int m_count = 0;
    std::vector<std::shared_ptr<DynamicEquation<float>>> m_equations;
};

using CurvePoint = std::pair<float, float>;

// Fits the natural cubic spline through points (ascending x, at least two) and
// appends one segment per interval. Should the system be singular, the segments are
// the straight lines between the points.
void SolveCurveSegments(const std::vector<CurvePoint>& points, std::vector<CurveSegment>& segments);

// The record between model and text. A new record holds the identity curve in every
// channel, so a record that is only partly read never carries stray values.
struct ToneCurveData
{
    ToneCurveData();

    float points[kToneCurveChannels][kToneCurveMaxPoints][2];
    int32_t count[kToneCurveChannels];
    float midtones[kToneCurveChannels];
    float contrast[kToneCurveChannels];
    float shadows[kToneCurveChannels];
    float highlights[kToneCurveChannels];

    // Sets one channel to the identity: points (0, 0) and (1, 1), sliders 0.
    void SetIdentity(int channel);

    QString ToText(int channel) const;
    // Reads one curve text. A text without this channel's tag changes nothing; a text
    // whose points are missing or whose count is 0 or below gives the identity.
    void FromText(int channel, const QString& text);
};

class ToneCurveSet
{
public:
    ToneCurveSet();

    // channel 0..3, or -1 for all four
    void Reset(int channel);
    void SetPoint(int channel, float x, float y);
    float RemovePoint(int channel, float x, bool keepTwo);
    KLResult SelectPoint(int channel, float x);
    float GetSelectedPoint(int channel) const;
    // An invalid channel gives an empty map.
    const std::map<float, float>& GetPoints(int channel) const;

    void GetData(ToneCurveData& data) const;
    void SetData(const ToneCurveData& data, int channel);

    bool IsModified() const;
    bool IsChannelModified(int channel) const;
    bool HasSliderAdjustments(int channel) const;

    // Slider values (control position / 100); setting one derives its curve at once.
    float GetMidtones(int channel) const { return ValidChannel(channel) ? m_midtones[channel] : 0.0f; }
    float GetContrast(int channel) const { return ValidChannel(channel) ? m_contrast[channel] : 0.0f; }
    float GetShadows(int channel) const { return ValidChannel(channel) ? m_shadows[channel] : 0.0f; }
    float GetHighlights(int channel) const { return ValidChannel(channel) ? m_highlights[channel] : 0.0f; }
    void SetMidtones(int channel, float value);
    void SetContrast(int channel, float value);
    void SetShadows(int channel, float value);
    void SetHighlights(int channel, float value);

    // Eyedroppers. grayOnly (the black-and-white control) changes the master channel;
    // otherwise red, green and blue are changed. The grey point always works on red,
    // green and blue.
    void SetWhitePointFromColor(const KLColor& picked, bool grayOnly);
    void SetGrayPointFromColor(const KLColor& picked);
    void SetBlackPointFromColor(const KLColor& picked, bool grayOnly);

    // The channel's full curve at x (fitted curve, then contrast, shadows, midtones and
    // highlights), and the fitted curve alone for drawing it. Both refit all channels
    // when points changed.
    float Evaluate(int channel, float x);
    float EvaluateCurve(int channel, float x);

    void FitChannel(int channel);

private:
    static bool ValidChannel(int channel) { return channel >= 0 && channel < kToneCurveChannels; }
    void DeriveSliderCurves(int channel);
    void EnsureFitted();
    float BaseValue(int channel, float x) const;
    void EnsurePoints(int channel);
    void MovePoint(int channel, float fromX, float toX);
    void SetEndPointFromColor(const KLColor& picked, bool grayOnly, bool white);
    // Eyedropper levels: the picked colour's value for each channel the dropper changes.
    void DropperLevels(const KLColor& picked, bool grayOnly, int& first, int& last, float levels[kToneCurveChannels]) const;

    std::map<float, float> m_points[kToneCurveChannels];
    float m_selected[kToneCurveChannels];
    float m_midtones[kToneCurveChannels];
    float m_contrast[kToneCurveChannels];
    float m_shadows[kToneCurveChannels];
    float m_highlights[kToneCurveChannels];
    SliderCurve m_midtonesCurve[kToneCurveChannels];
    SliderCurve m_highlightsCurve[kToneCurveChannels];
    SliderCurve m_shadowsCurve[kToneCurveChannels];
    std::vector<CurveSegment> m_segments[kToneCurveChannels];
    bool m_fitted = false;
};
