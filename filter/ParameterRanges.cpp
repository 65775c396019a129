/*
 * Looks up a parameter's bounds in a constant table and clamps values to them. Both clamps go
 * through GetControlRange and return the value unclamped for a key it does not find, except that a
 * NaN double becomes 0. TruncateToInt stands apart: it limits to the range of int, not of a
 * parameter.
 */
#include "filter/ParameterRanges.h"

#include <cmath>
#include <limits>

#include "filter/ParameterKeys.h"

namespace {

struct RangeEntry
{
    FourCharCode key;
    ControlRange range;
};

// The slider bounds of the control panels. Output Intensity is kept at 0..100 (not
// the slider's 20..100): the plug-in channel may ask for less, and 0 is meaningful.
constexpr RangeEntry kRanges[] = {
    {Key::Intn, {0, 100}},    {Key::CFfd, {0, 100}},    {Key::CFwa, {-100, 100}}, {Key::CFsb, {-100, 100}},
    {Key::CSsh, {-100, 100}}, {Key::CSmi, {-100, 100}}, {Key::CShi, {-100, 100}}, {Key::CSbr, {-100, 100}},
    {Key::CSby, {-100, 100}}, {Key::CSbg, {-100, 100}}, {Key::CSbc, {-100, 100}}, {Key::CSbb, {-100, 100}},
    {Key::CSbm, {-100, 100}}, {Key::CFr1, {-200, 200}}, {Key::CFy1, {-200, 200}}, {Key::CFg1, {-200, 200}},
    {Key::CFc1, {-200, 200}}, {Key::CFb1, {-200, 200}}, {Key::CFm1, {-200, 200}}, {Key::CFr2, {-200, 200}},
    {Key::CFy2, {-200, 200}}, {Key::CFg2, {-200, 200}}, {Key::CFc2, {-200, 200}}, {Key::CFb2, {-200, 200}},
    {Key::CFm2, {-200, 200}}, {Key::CFr3, {-200, 200}}, {Key::CFy3, {-200, 200}}, {Key::CFg3, {-200, 200}},
    {Key::CFc3, {-200, 200}}, {Key::CFb3, {-200, 200}}, {Key::CFm3, {-200, 200}}, {Key::CFsa, {0, 100}},
    {Key::CFsr, {1, 100}},    {Key::CFst, {0, 100}},    {Key::CFbo, {0, 100}},    {Key::CFbr, {1, 100}},
    {Key::CFlb, {0, 100}},    {Key::CGst, {0, 200}},    {Key::CGsh, {0, 100}},    {Key::CGmi, {0, 100}},
    {Key::CGhi, {0, 100}},    {Key::CGgo, {0, 100}},    {Key::CGgc, {0, 100}},    {Key::BWpu, {0, 3}},
    {Key::CGsr, {0.2, 5}},    {Key::CGsa, {1, 15}},     {Key::IRco, {0, 100}},    {Key::IRho, {0, 100}},
    {Key::IRhg, {1, 100}},    {Key::VGva, {-100, 100}}, {Key::VGvs, {-100, 100}}, {Key::VGrn, {-100, 100}},
    {Key::VGvf, {0, 100}},    {Key::VGda, {0, 100}},    {Key::VGds, {1, 100}},    {Key::TLop, {0, 100}},
    {Key::TLpr, {0, 100}},    {Key::BW1s, {0, 100}},    {Key::BW2s, {0, 100}},    {Key::BW1p, {0, 100}},
    {Key::BW2p, {0, 100}},
};

} // namespace

bool GetControlRange(FourCharCode key, ControlRange& range)
{
    // The first match wins, so a key listed twice would keep its earlier bounds. When nothing
    // matches, range is left untouched.
    for (const RangeEntry& e : kRanges) {
        if (e.key == key) {
            range = e.range;
            return true;
        }
    }
    return false;
}

double ClampToControlRange(FourCharCode key, double value)
{
    // Has no initial value, so it may be read only after GetControlRange has answered true.
    ControlRange range;
    if (!GetControlRange(key, range))
        return std::isnan(value) ? 0.0 : value;
    // NaN compares false with everything, so without its own test it would slip past both
    // comparisons and be returned. For CFbr, with 1 to 100, both 0.5 and NaN give 1, and 1e300
    // gives 100.
    if (std::isnan(value) || value < range.minimum)
        return range.minimum;
    if (value > range.maximum)
        return range.maximum;
    return value;
}

int ClampToControlRange(FourCharCode key, int value)
{
    ControlRange range;
    if (!GetControlRange(key, range))
        return value;
    // The int is compared as a double, which holds it exactly. For CGsa, with 1 to 15, 0 gives 1
    // and 20 gives 15.
    if (value < range.minimum)
        return static_cast<int>(range.minimum);
    if (value > range.maximum)
        return static_cast<int>(range.maximum);
    return value;
}

int TruncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<int>::max());
    // Casting a double outside the range of int is undefined behaviour, so both ends return before
    // the cast: 1e10 gives 2147483647, while -2.7 reaches the cast and becomes -2.
    if (value <= lo)
        return std::numeric_limits<int>::min();
    if (value >= hi)
        return std::numeric_limits<int>::max();
    return static_cast<int>(value); // truncates toward zero
}
