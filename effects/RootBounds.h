#pragma once
// Shapes such as the vignette and the texture's centre protection measure a distance
// as a root, (a^p + b^p)^(1/p) by powf or FastPower, and only compare it with the
// edges of a soft rim outside that rim. These bounds let a loop compare the sum
// a^p + b^p instead and take the root only inside the rim, with the same outcome: they
// lie beyond the edge raised to p by far more than either power's rounding error
// (under one float step).
#include <cmath>

// Every sum below the answer has sum^e < edge (none when edge <= 0).
inline float SumBelowRootEdge(float edge, float e)
{
    if (!(edge > 0.0f))
        return -INFINITY;
    const double bound = std::pow(double(edge) * (1.0 - 1.0 / (1 << 20)), 1.0 / double(e));
    const float f = float(bound);
    return double(f) > bound ? std::nextafter(f, -INFINITY) : f;
}

// Every sum above the answer has sum^e > edge.
inline float SumAboveRootEdge(float edge, float e)
{
    const double bound = std::pow(double(edge) * (1.0 + 1.0 / (1 << 20)), 1.0 / double(e));
    const float f = float(bound);
    return double(f) < bound ? std::nextafter(f, INFINITY) : f;
}
