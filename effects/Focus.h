#pragma once
// Focus of the black-and-white look: halation, a Gaussian blur mixed back by the blur
// opacity (evenly, or growing towards the image's edges for the lens blur) and
// unsharp-mask sharpening, all on premultiplied alpha. The apron getters give the
// reach of the blur and the sharpening in full-resolution pixels for the apron every
// strip is read with; the colour film's focus shares them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/KLRect.h"

class ParallelBands;
class ProgressUpdateSink;
template <typename T>
class RenderContext;

// The blur mix f: 'CFbo' plus 0.2 per unit of push processing, clamped to 0..1.
float GetBlurMix(const ParameterMap& parameters);

// Reach of the blur in full-resolution pixels, against reference (the whole image at
// full resolution): 0.4 grain sizes with the opacity at 0 (push only), rising to the
// blur radius's share of the image size at full opacity.
float GetBlurApron(const ParameterMap& parameters, const KLRect& reference);
// Reach of the sharpening in full-resolution pixels; 0 without sharpening.
float GetSharpenApron(const ParameterMap& parameters, const KLRect& reference);

// In place; both do nothing to an image without alpha. Premultiply leaves alphaKind
// at 0, unpremultiply at 1; pixels with alpha <= 0 keep their colours when divided.
void PremultiplyAlpha(Image<float>& image);
void UnpremultiplyAlpha(Image<float>& image);

// image += (blurred - image) x f over the blurred image's bounds, for the first
// channelCount values of each pixel (alpha is mixed with the colours).
template <typename T>
void BlendBlurredImage(const RenderContext<T>& context, const Image<float>& blurred, Image<float>& image,
                       int32_t channelCount);

// The radial weight of the lens blur.
struct LensMask
{
    int32_t channelCount = 0;
    float strength = 0.0f;
    float offset = 0.0f;
    float slope = 1.41421354f;
    float radius = 0.0f;
    float centreX = 0.0f;
    float centreY = 0.0f;
    KLRect placement;
    bool linear = true;
    float A = 1.0f;
    float c = 1.0f;
};
LensMask MakeLensMask(int32_t channelCount, float strength, const KLRect& placement);

// As BlendBlurredImage with f weighted by the lens mask's curve of the distance from
// the placement rectangle's centre.
template <typename T>
void BlendBlurredImageWithLensMask(const RenderContext<T>& context, const Image<float>& blurred,
                                   Image<float>& image, const LensMask& mask);

// The blur step of the focus, shared by both film looks: work (same bounds as image)
// receives a copy of image, is blurred with the blur apron's sigma (at least 0.35) and
// mixed back by the blur mix, through the lens mask when 'CFlb' is set. Progress 0..1
// of the blur.
//
// This and the other focus steps take an optional ParallelBands: every per-pixel pass
// and the blurs then run in bands on its threads, to the same bits as without.
//
// glow, when active, is the halation's glow (in work) still to be laid over image: it
// is laid over each band just before the band is read. mix, when given, may receive
// the last step (the mix of the blurred work into image) for the caller to run on each
// band of rows instead (the sharpening's next pass over the rows does); it stays empty
// when the blur has mixed everything itself.
struct PendingGlow;
using RowsStep = std::function<void(const KLRect&)>;
template <typename T>
void ApplyFocusBlur(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                    Image<float>& work, const ParallelBands* bands = nullptr, const PendingGlow* glow = nullptr,
                    RowsStep* mix = nullptr);

// The sharpening step: image is sharpened in place with the sharpen apron's radius (at
// least 0.4), 'CFsa' x 0.05 and the threshold 'CFst' / 100; work (image's bounds)
// receives the blur.
//
// With work as CreateFocusWork makes it, the colours are sharpened one at a time over
// the pixels the task keeps only; scratch (scratchFloats floats, may be null) is
// memory nothing reads meanwhile that can hold the brightness of those pixels. A
// one-channel image in bands also has only the pixels the task keeps sharpened; its
// others are left blurred (nothing reads them after the focus).
//
// before, when given and not empty, is a step still to be run on every row of image
// (ApplyFocusBlur's mix): it runs on each band just before the band is read.
template <typename T>
void ApplyFocusSharpening(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                          Image<float>& work, bool brightnessOnly, const ParallelBands* bands = nullptr,
                          float* scratch = nullptr, size_t scratchFloats = 0, const RowsStep* before = nullptr);

// The work image the focus steps share. For a tile worked in bands (bands given, of at
// most eight ways, or of more where an image like image would exceed 32 MB) of packed
// three-colour pixels without alpha: a single channel over the image's columns,
// with rows enough for one colour of the image and for the sharpening of the pixels
// the task keeps (the destination's), so that the halation, the blur and the
// sharpening work a colour at a time (same bits, about a third of the memory).
// Otherwise an image like image. scratchFloats: the scratch the sharpening will have.
template <typename T>
std::shared_ptr<Image<float>> CreateFocusWork(const RenderContext<T>& context, const Image<float>& image,
                                              bool brightnessOnly, const ParallelBands* bands,
                                              size_t scratchFloats = 0);

// The focus step on the grey working image, in this order: halation, blur (with the
// lens mask when 'CFlb' is set), sharpening. Progress: halation and blur report into
// the first half, sharpening into the second; nothing is reported when no part of the
// focus is active.
template <typename T>
void ApplyFocus(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                const ParallelBands* bands = nullptr);

// PremultiplyAlpha and UnpremultiplyAlpha in bands (or at once without bands).
void PremultiplyAlpha(Image<float>& image, const ParallelBands* bands);
void UnpremultiplyAlpha(Image<float>& image, const ParallelBands* bands);

// A non-owning view of image over rect (inside its bounds), with its layout.
Image<float> FloatView(Image<float>& image, const KLRect& rect);

// GaussianBlur(image, sigma, bands' abort, edges extended, progress 0 .. 1, &bands) of a
// one-channel image, to the same bits, with the step before it worked into its row
// pass while the pixels are in the cache: beforeRows(band) runs on each band of rows
// (writing only those rows) just before the band's row pass. false, doing nothing,
// where CanBlurOneChannelBetween says no: sigma below 0.5 (the blur's small-sigma
// path), or not one packed channel of at least 16 x 16.
bool CanBlurOneChannelBetween(const Image<float>& image, double sigma);
bool BlurOneChannelBetween(Image<float>& image, double sigma, const ParallelBands& bands, ProgressUpdateSink* progress,
                           const std::function<void(const KLRect&)>& beforeRows);
