#pragma once
// The gradient bar of the split-toning control: one row of 8-bit RGB showing how the
// two toning inks colour the tones from black (left) to white (right).
#include <QString>
#include <memory>

#include "effects/Toning.h"

template <typename T>
class Image;

// Black and white: a grey ramp toned with the black-and-white inks. Positions and
// strengths in percent; out receives 3 x n bytes (R, G, B per pixel). n of at least 2;
// a narrower strip gets a single black pixel (n = 1) or nothing.
void RenderToningRampStrip(int position1, int position2, int strength1, int strength2, const QString& colour1,
                           const QString& colour2, int n, unsigned char* out);

// Colour film: a neutral RGB ramp through the colour split toning.
void RenderSplitToningRampStrip(int position1, int position2, int strength1, int strength2, const QString& colour1,
                                const QString& colour2, int n, unsigned char* out);

// Both strips again and again (a control redrawing its bar while an ink is dragged):
// the working images are kept while n stays the same and the inks are parsed only
// when their texts change, so a call allocates nothing. Same bits as the functions
// above.
class ToningRampRenderer
{
public:
    ToningRampRenderer();
    ~ToningRampRenderer();
    ToningRampRenderer(const ToningRampRenderer&) = delete;
    ToningRampRenderer& operator=(const ToningRampRenderer&) = delete;

    // colourFilm: RenderSplitToningRampStrip, else RenderToningRampStrip.
    void Render(bool colourFilm, int position1, int position2, int strength1, int strength2, const QString& colour1,
                const QString& colour2, int n, unsigned char* out);

private:
    void Prepare(int n);
    void ParseInks(const QString& colour1, const QString& colour2);

    int width_ = 0;
    std::unique_ptr<Image<float>> grey_;
    std::unique_ptr<Image<float>> rgb_;
    bool parsed_ = false;
    QString colour1_, colour2_;
    ToningInks inks_;        // black and white, colours in the RGB image's space
    float split1_[3] = {};  // colour film, RGB
    float split2_[3] = {};
};
