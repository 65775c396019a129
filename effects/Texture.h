#pragma once
// Texture layers onto a film task's working image: each visible layer's file is
// decoded once into an 8-bit image the layer keeps between renders; compositing fits
// it to the whole image (stretched, or repeated at its own size), turns it by 90
// degrees when its orientation differs from the image's, mirrors it by the random
// seed, fades its centre, matches grey or colour to the working image and blends it.
// Every strip fits only its own part, in absolute coordinates, so strips join without
// seams.
#include <QString>
#include <memory>

#include "effects/LayerComposition.h"
#include "imaging/Image.h"
#include "imaging/KLRect.h"
#include "imaging/KLResult.h"

class ProgressUpdateSink;
class ProgressRange;

// Decodes the file into a new 8-bit image: grey (one channel) when the picture is
// grey, else RGB; alpha last when the file has alpha. -1 when the file cannot be read.
KLResult ReadTextureFile(const QString& path, std::shared_ptr<Image<unsigned char>>& image);

// What a layer whose file cannot be read holds: 100 x 100 transparent black RGBA.
std::shared_ptr<Image<unsigned char>> MakeTexturePlaceholder();

// The file a layer's name may open: a name inside the factory or user "Textures"
// folder (relative to it, or absolute but inside it); empty for anything else.
QString ResolveLayerTexturePath(const QString& fileName);

// Loads the layer's image unless it is loaded already. A file that cannot be read or
// opened (or memory that runs out, -108) switches the layer off with the placeholder.
KLResult LoadLayerImage(SingleLayer& layer, const QString& path);

// Loads every visible layer of the composition.
void LoadLayerImages(LayerComposition& composition);

// Where one layer lands on a working image.
struct TexturePlacement
{
    bool turned = false; // the texture runs across the image turned by 90 degrees
    KLRect target;       // the rectangle the whole texture is stretched onto (edges
                         // exchanged when mirrored); transposed when turned
    KLRect fitting;      // the texture's part this working image needs (its bounds, or
                         // their transposition when turned)
};

// R the placement rectangle (the whole image at the render's scale), work the working
// image's bounds, texture the texture's bounds.
TexturePlacement PlaceTexture(const KLRect& placement, const KLRect& work, const KLRect& texture, int resizeMode,
                              int seed);

// Fills fitted's bounds with the part of the whole texture stretched onto target that
// covers them; a target with exchanged edges gives the mirror image on that axis.
void StretchTexture(const Image<unsigned char>& texture, const KLRect& target, Image<unsigned char>& fitted);
// Fills fitted's bounds with the texture repeated at its own size.
void TileTexture(const Image<unsigned char>& texture, Image<unsigned char>& fitted);
// A copy with alpha 255 appended to every pixel; the same image when it has alpha.
std::shared_ptr<Image<unsigned char>> AddAlphaChannel(const std::shared_ptr<Image<unsigned char>>& image);
// Scales the alpha down around the centre of target: by 1 - sqrt(protect) inside
// about two thirds of the half-size, not at all outside about 1.1 times it.
void ProtectTextureCenter(Image<unsigned char>& image, const KLRect& target, float protect);

// Lays one layer over the working image; opacity and protect are fractions.
void CompositeLayer(const SingleLayer& layer, const KLRect& placement, Image<float>& work, int seed, float opacity,
                    float protect, ProgressRange& range);

// Lays every visible layer, bottom first, over the working image; layer i of n reports
// into i / n .. (i + 1) / n of progress. seed 'RndS', opacity 'TLop' x 0.01, protect
// 'TLpr' x 0.01.
void CompositeLayers(const LayerComposition& composition, const KLRect& placement, ProgressUpdateSink& progress,
                     Image<float>& work, int seed, float opacity, float protect);
