#pragma once
// The Gaussian blur and the unsharp mask that the focus and halation of both film
// looks are built on. All of them work in place on float images whose values are
// nominally 0 to 1; the blur does not clamp.
//
// The blur is a recursive (Young and van Vliet) Gaussian: a forward and a backward
// third-order recursion in double precision along every row, then along every column,
// so its cost per pixel does not depend on sigma. Below sigma 0.5, where the recursion
// no longer approximates a Gaussian, an explicit 5 x 5 kernel takes over.
#include <cstdint>

#include "imaging/Image.h"
#include "imaging/KLRect.h"
#include "imaging/KLResult.h"

class AbortTester;
class ParallelBands;
class ProgressUpdateSink;

// Coefficients of the recursion for one sigma; the normalisation B makes a constant
// line pass unchanged.
struct RecursiveGaussianCoefficients
{
    double q = 0.0;
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double b3 = 0.0;
    double B = 0.0;
};
RecursiveGaussianCoefficients ComputeRecursiveGaussianCoefficients(double sigma);

// Values added on each side of a line: the end pixel repeated (extendEdges) or zeros.
int32_t GaussianBlurMargin(double sigma, bool extendEdges);

// Blurs every channel of the image, alpha included, over its whole bounds. sigma below
// 0.01 leaves the image unchanged; below 0.5 the work goes to GaussianBlurDirect; an
// image narrower or lower than 4 pixels is left unchanged. With extendEdges each line
// continues with its end pixels, otherwise with zeros. Progress runs from lo to hi:
// the row pass fills the first half, the column pass the second, reported before every
// block of lines, where the abort tester is asked too; an abort frees the work buffers
// and throws RenderAbortException. Result: 0, or the result of GaussianBlurDirect.
//
// With bands, the row pass and then the column pass are cut into bands of whole
// blocks of lines that run on the bands' threads (each line is filtered on its own,
// so the result is the same bits as on one thread); progress and abort then come from
// the bands, between chunks. The small-sigma path always runs on the calling thread.
KLResult GaussianBlur(Image<float>& image, double sigma, AbortTester* abort, bool extendEdges,
                      ProgressUpdateSink* progress, double lo, double hi, const ParallelBands* bands = nullptr);

// GaussianBlur of a copy of from (which covers image's bounds, with the same channels)
// written into image: the same bits as copying and then blurring, with the row pass
// reading from directly instead of a copy first.
KLResult GaussianBlurFrom(const Image<float>& from, Image<float>& image, double sigma, AbortTester* abort,
                          bool extendEdges, ProgressUpdateSink* progress, double lo, double hi,
                          const ParallelBands* bands = nullptr);

// The blur of one channel of from, written as single values: each line of the channel
// goes through exactly the arithmetic GaussianBlur(from copy, ...) gives that channel
// (lines are filtered on their own), and only the columns left .. right - 1 (absolute)
// of the result are kept, in out, rows of outRowStride floats from from's top row on.
// The row pass still filters whole rows; the column pass runs over the kept columns
// only. Progress, abort and bands as GaussianBlur takes them. false, doing nothing,
// where GaussianBlur would not take the recursive path (sigma below 0.5, an image below
// 4 x 4) or the channel or columns lie outside from.
bool GaussianBlurChannelColumns(const Image<float>& from, int32_t channel, int32_t left, int32_t right, float* out,
                                ptrdiff_t outRowStride, double sigma, AbortTester* abort, bool extendEdges,
                                ProgressUpdateSink* progress, double lo, double hi,
                                const ParallelBands* bands = nullptr);

// The 5 x 5 kernel of the small-sigma path: weight (i, j) = exp(-c ((2 - j)^2 + (2 - i)^2))
// with c = 1 / (2 sigma^2), divided by the sum of all 25.
struct DirectBlurKernel
{
    double sigma = 0.0;
    int32_t radius = 2;
    int32_t side = 5;
    double weights[25] = {};
    double c = 0.0;
};
DirectBlurKernel MakeDirectBlurKernel(double sigma);

// Convolves every channel with the kernel on a copy of the image grown by 2 pixels,
// mirrored at the edges (extendEdges) or zero there. Pixels whose alpha is exactly 0
// stay as they are, and alpha keeps its unblurred value. Result 0, or 1 when the abort
// tester answered yes (the image is then partly blurred; nothing is thrown).
KLResult GaussianBlurDirect(const DirectBlurKernel& kernel, Image<float>& image, AbortTester* abort,
                            bool extendEdges, ProgressUpdateSink* progress, double lo, double hi);

// Sharpens rect of work, which the caller has filled with a copy of source: work is
// blurred in place with sigma radius (edges extended, first half of lo..hi), then each
// colour value o of source becomes o + t (float(o + amount d) - o), d = o - blurred,
// with the soft threshold t rising from 0 to 1 over 100/255 centred on threshold.
// brightnessOnly sharpens the luma and scales the colours by the luma ratio. Alpha is
// not sharpened. Result: the blur's result when it is not 0 (nothing is sharpened
// then), otherwise 0. With bands, the blur and the sharpening run in bands on their
// threads, to the same bits.
KLResult UnsharpMask(const Image<float>& source, Image<float>& work, const KLRect& rect, double radius,
                     double amount, double threshold, bool brightnessOnly, AbortTester* abort,
                     ProgressUpdateSink* progress, double lo, double hi, const ParallelBands* bands = nullptr);

// UnsharpMask of image in place, to the same bits as copying image into a work image
// and calling UnsharpMask(copy, image, image's bounds, ...): work (covering image, with
// its layout) receives the blur of image instead of a copy, and the sharpened colours
// are written back into image (its other channels, alpha, take the blurred values, as
// they do there).
KLResult UnsharpMaskInPlace(Image<float>& image, Image<float>& work, double radius, double amount, double threshold,
                            bool brightnessOnly, AbortTester* abort, ProgressUpdateSink* progress, double lo,
                            double hi, const ParallelBands* bands = nullptr);

// UnsharpMaskInPlace of image for the pixels of needed only (the others keep their
// values), its three colours blurred one at a time into buffer (bufferFloats floats, at
// least UnsharpMaskChannelsFloats): each sharpened value has the bits
// UnsharpMaskInPlace gives it, while the memory is one channel over the image's rows
// and needed's columns (and, for the brightness, one over needed) instead of a whole
// work image. The brightness's channel goes to luma instead when lumaFloats holds
// needed's pixels (buffer then needs only the blurred channel's). Only for packed
// pixels of three colours without alpha, and where the blur takes its recursive path
// (radius 0.5 or more, an image of 4 x 4 or more): false, doing nothing, otherwise.
// Progress climbs from lo to hi, a third per colour.
size_t UnsharpMaskChannelsFloats(const KLRect& bounds, const KLRect& needed, bool brightnessOnly);
bool UnsharpMaskChannels(Image<float>& image, const KLRect& needed, float* buffer, size_t bufferFloats,
                         float* luma, size_t lumaFloats, double radius, double amount, double threshold,
                         bool brightnessOnly, AbortTester* abort, ProgressUpdateSink* progress, double lo, double hi,
                         const ParallelBands* bands = nullptr);

// The soft threshold of the unsharp mask for a difference d: 0 while |d| - threshold
// is below -50/255, 1 above 50/255, a smoothstep between.
float SharpenWeight(float d, double threshold);

// The two passes of the recursive blur on their own, for measurements: the row pass
// or the column pass over the whole image, without progress or abort.
void GaussianBlurRowPass(Image<float>& image, double sigma, bool extendEdges);
void GaussianBlurColumnPass(Image<float>& image, double sigma, bool extendEdges);
