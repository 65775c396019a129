#pragma once
// The TIFF LZW compression of a strip, done here rather than through libtiff, whose
// coder was the bulk of writing a 16-bit TIFF: this one probes a smaller table that
// stays in the core's own caches, and codes about a third faster. The codes are those
// libtiff writes, at the same widths, with the table restarts in the same places, so
// the strips are byte for byte what libtiff would have written.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imagecodec::detail {

// Replaces every sample but the first pixel's of each row with its difference from the
// sample of the pixel before (TIFF's horizontal predictor, three samples a pixel).
void HorizontalDifference(uint8_t* rows, uint32_t rowCount, uint32_t width, int bitsPerSample);

// The LZW codes of `size` bytes, from a clear code to the end-of-information code,
// written over `out` (which keeps its memory from one strip to the next).
void EncodeLzw(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

}  // namespace imagecodec::detail
