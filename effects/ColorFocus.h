#pragma once
// Focus of the colour film in one step on the working image, apron included: the
// halation glow, then the blur mixed in by the blur opacity (evenly, or growing
// towards the edges with the lens blur), then the unsharp mask, optionally on the
// brightness only ('CFsl'), all on premultiplied alpha.
#include <cstddef>

template <typename T>
class Image;
template <typename T>
class RenderContext;
class ParallelBands;
class ProgressUpdateSink;

// Halation and blur report into the first half of progress, sharpening into the
// second. Does nothing without blur, sharpening and halation. With bands, every pass
// runs in bands on their threads, to the same bits. scratch (scratchFloats floats, may
// be null): memory nothing reads during the focus, which the sharpening may use.
template <typename T>
void ApplyColorFocus(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                     const ParallelBands* bands = nullptr, float* scratch = nullptr, size_t scratchFloats = 0);
