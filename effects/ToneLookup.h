#pragma once
// The one interpolation both films' tone lookups use: a value v through a table of N
// entries spread evenly over 0..1.
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/Lanes.h"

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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// InterpolateToneLookup for eight values, lane l through the table whose entry i is
// pairs[base[l] + i] and whose first and last entries are first[l] and final[l]: the
// pairs are read one load a lane and the rest is the same arithmetic lane by lane.
[[gnu::always_inline]] inline v8f InterpolateToneLookupLanes(const ToneLookupPair* pairs, v8i base, v8f first,
                                                             v8f final, float last, v8f v)
{
    using v2f = float __attribute__((vector_size(8)));
    using v4f = float __attribute__((vector_size(16)));
    const v8f x = v * last;
    const v8i inside = (x > -1.0f) & (x < last);
    const v8i at = inside ? __builtin_convertvector(x, v8i) : v8i{};
    const v8i entry = at + base;
    v4f two[4];
    for (int32_t l = 0; l < 4; ++l) {
        v2f a, b;
        std::memcpy(&a, &pairs[entry[l]], sizeof a);
        std::memcpy(&b, &pairs[entry[l + 4]], sizeof b);
        two[l] = __builtin_shufflevector(a, b, 0, 1, 2, 3);
    }
    // two[l] holds (here, next) of lanes l and l + 4.
    const v8f lo = __builtin_shufflevector(two[0], two[1], 0, 1, 4, 5, 2, 3, 6, 7);
    const v8f hi = __builtin_shufflevector(two[2], two[3], 0, 1, 4, 5, 2, 3, 6, 7);
    const v8f here = __builtin_shufflevector(lo, hi, 0, 2, 8, 10, 4, 6, 12, 14);
    const v8f next = __builtin_shufflevector(lo, hi, 1, 3, 9, 11, 5, 7, 13, 15);
    const v8f value = here + (x - __builtin_convertvector(at, v8f)) * (next - here);
    const v8f upper = x >= last ? final : value;
    return x > -1.0f ? upper : first;
}

#pragma GCC diagnostic pop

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
