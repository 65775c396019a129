#pragma once
// Toning of the black-and-white look with two inks: each ink colours a band of tones
// around its own position, pulling the grey toward its colour lightened toward white;
// where the bands overlap the inks mix by their weights.
#include <QString>
#include <cstdint>

struct KLRect;
struct PixelLayout;
template <typename T>
class Image;
template <typename T>
class RenderContext;
class ProgressRange;

// Weight of an ink at position p (0..1) for grey value g: rises from p - 0.5 to 1 at p,
// falls to 0 at 1 (p below 0.5) or at p + 0.5.
float InkBand(float g, float p);

// One ink prepared for the pixel loop.
struct ToningInk
{
    float colour[3] = {0.0f, 0.0f, 0.0f}; // R, G, B of the ink, 0..1
    float strength = 0.0f;                 // 0..1
    float position = 0.0f;                 // 0..1
};

// The toned R, G, B of grey value g.
void ToneGrey(const ToningInk& ink1, const ToningInk& ink2, float g, float* rgb);

// Colours the RGB image, a row at a time with the widest vectors the processor has (to
// the same bits as ToneGrey gives value by value), from channel 0 of the grey image over their common bounds; the
// RGB image's alpha is left as loaded. s and p are fractions (parameter x 0.01).
void ToneWithInks(const Image<float>& grey, Image<float>& rgb, const QString& ink1, const QString& ink2, float s1,
                  float s2, float p1, float p2);

// Both inks prepared for the pixel loops.
struct ToningInks
{
    ToningInk ink1, ink2;
};

// The inks of the colour texts (in the RGB image's colour space) with the strengths
// and positions as fractions.
ToningInks MakeToningInks(const PixelLayout& rgbLayout, const QString& ink1, const QString& ink2, float s1, float s2,
                          float p1, float p2);

// Reads 'BW1s', 'BW2s', 'BW1p', 'BW2p', 'BW1c', 'BW2c' into inks for the RGB layout.
template <typename T>
ToningInks PrepareToningInks(const RenderContext<T>& context, const PixelLayout& rgbLayout);

// ToneWithInks with the inks prepared, over the pixels of within only.
void ToneWithInks(const Image<float>& grey, Image<float>& rgb, const ToningInks& inks, const KLRect& within);

// Reads 'BW1s', 'BW2s', 'BW1p', 'BW2p', 'BW1c', 'BW2c' and tones. task and progress are
// not used: the toning is quick and reports nothing.
template <typename T>
void ApplyToningInks(const void* task, const RenderContext<T>& context, ProgressRange& progress,
                     const Image<float>& grey, Image<float>& rgb);
