#pragma once
// The one interpolation both films' tone lookups use: a value v through a table of N
// entries spread evenly over 0..1.
#include <cstdint>
#include <vector>

// x = v (N - 1), i = x toward zero, the entries i and i + 1 held to 0 .. N - 1,
// v' = t[i] + (x - i) (t[i + 1] - t[i]). Values of 1 and above give the last entry,
// values at or below -1 / (N - 1) (and not-a-number) the first; just below 0 extends
// the first step. last is float(N - 1), passed in so loops compute it once.
inline float InterpolateToneLookup(const float* t, int32_t n, float last, float v)
{
    const float x = v * last;
    if (x >= last)
        return t[n - 1];
    if (!(x > -1.0f))
        return t[0]; // far below 0, or not a number
    const int32_t i = int32_t(x); // toward zero, so never below 0 here
    const int32_t i1 = i + 1 < n ? i + 1 : n - 1;
    return t[i] + (x - float(i)) * (t[i1] - t[i]);
}

// Entry i of a table beside entry min(i + 1, N - 1): the two values one lookup reads.
struct ToneLookupPair
{
    float here, next;
};

// One table ready for whole rows: its entries, and each entry beside the next (the two
// values one lookup reads).
class ToneLookupRows
{
public:
    // The n entries values[0], values[stride], ...
    ToneLookupRows(const float* values, int32_t n, int32_t stride);
    // count values stride floats apart, in place, each as InterpolateToneLookup maps it;
    // with the widest vectors the processor has, to the same bits.
    void MapRow(float* p, int32_t stride, int32_t count) const;

private:
    std::vector<float> table_;
    std::vector<ToneLookupPair> pairs_;
};
