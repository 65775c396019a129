// One colour of packed RGB rows moved to a row and back, at every length around the
// vector's sixteen pixels and at every vector width.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effects/ChannelRows.h"
#include "effects/VectorWidth.h"

TEST(ChannelRows, OneColourGoesToARowAndBackAloneAtEveryLength)
{
    for (int32_t bits : {512, 128}) {
        UseVectorWidth(bits);
        for (int32_t count = 0; count <= 50; ++count)
            for (int32_t c = 0; c < 3; ++c) {
                // Exactly the row's pixels on the heap: a read or write past them is
                // the sanitizer's to catch.
                std::vector<float> rgb(size_t(3 * count));
                for (size_t i = 0; i < rgb.size(); ++i)
                    rgb[i] = float(i) + 0.25f;
                std::vector<float> row(size_t(count), -1.0f);
                ReadColourOfRgb(rgb.data() + c, row.data(), count);
                for (int32_t x = 0; x < count; ++x)
                    ASSERT_EQ(row[size_t(x)], float(3 * x + c) + 0.25f) << bits << " " << count << " " << c;

                for (int32_t x = 0; x < count; ++x)
                    row[size_t(x)] = -float(x);
                std::vector<float> written = rgb;
                WriteColourOfRgb(row.data(), written.data() + c, count);
                for (int32_t x = 0; x < count; ++x)
                    for (int32_t k = 0; k < 3; ++k) {
                        const float want = k == c ? -float(x) : rgb[size_t(3 * x + k)];
                        ASSERT_EQ(std::memcmp(&written[size_t(3 * x + k)], &want, sizeof(float)), 0)
                            << bits << " " << count << " colour " << c << " pixel " << x << " value " << k;
                    }
            }
    }
    UseVectorWidth(0);
}
