// A kept ramp renderer gives the bytes of a fresh one whatever came before it: new
// widths, new ink texts, both films.
#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "effects/ToningRamp.h"

namespace {

struct Call
{
    bool colourFilm;
    int p1, p2, s1, s2;
    const char* c1;
    const char* c2;
    int n;
};

std::vector<unsigned char> Fresh(const Call& c)
{
    std::vector<unsigned char> out(size_t(3 * c.n), 0);
    (c.colourFilm ? RenderSplitToningRampStrip : RenderToningRampStrip)(c.p1, c.p2, c.s1, c.s2, c.c1, c.c2, c.n,
                                                                         out.data());
    return out;
}

} // namespace

TEST(ToningRampRendererTest, KeptStateNeverShowsInTheBytes)
{
    const Call calls[] = {
        {false, 30, 100, 60, 20, "RGB: 252 202 0 ", "RGB: 0 0 255 ", 400},
        {false, 35, 100, 60, 20, "RGB: 252 202 0 ", "RGB: 0 0 255 ", 400},  // position only
        {false, 35, 100, 60, 20, "RGB: 10 200 40 ", "RGB: 0 0 255 ", 400},  // a new ink
        {true, 35, 100, 60, 20, "RGB: 10 200 40 ", "RGB: 0 0 255 ", 400},   // the other film
        {true, 35, 80, 160, 20, "HSB: 200 255 255 ", "bad", 257},           // new width, odd inks
        {false, 0, 0, 0, 0, "RGB: 10 200 40 ", "RGB: 0 0 255 ", 2},
        {false, 50, 50, 100, 100, "RGB: 252 202 0 ", "RGB: 0 0 255 ", 400},
    };
    ToningRampRenderer kept;
    for (const Call& c : calls) {
        std::vector<unsigned char> out(size_t(3 * c.n), 0);
        kept.Render(c.colourFilm, c.p1, c.p2, c.s1, c.s2, c.c1, c.c2, c.n, out.data());
        EXPECT_EQ(out, Fresh(c)) << c.c1 << " " << c.n << " " << c.colourFilm;
    }
}
