/*
 * Edits the metadata at the front of a JPEG as raw bytes, without decoding the image. One walker
 * steps from marker to marker and hands each segment to a callback; collecting, filtering and
 * replacing segments differ in what that callback does with the bytes. Photoshop resources are
 * joined from their segments into one block on reading and split again on writing, and in between
 * single resources can be dropped by id. No state outlives a call: data comes in and goes out as
 * byte buffers.
 */
#include "platform/imagecodec/PhotoshopResources.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace imagecodec {
namespace {

constexpr char kSignature[] = "Photoshop 3.0";  // followed by a zero byte
constexpr size_t kSignatureSize = sizeof kSignature;  // with the zero

uint16_t Big16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Big32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// Calls fn(marker, payload, payloadSize, segmentStart) for each marker segment before
// the image data; stops at the start of scan or at anything malformed. Answers the
// offset where the scan stopped.
template <typename Fn>
size_t WalkSegments(const uint8_t* jpeg, size_t size, Fn fn)
{
    // Answers 0 when there is no start marker or too few bytes for one segment header, but 2 or
    // more once the walk has begun.
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return 0;
    size_t at = 2;
    while (at + 4 <= size && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA || marker == 0xD9)
            break;
        // The length counts its own two bytes but not the marker: a length of 16 at offset 2 means
        // 14 payload bytes from offset 6 and the next segment at 20.
        const size_t length = Big16(&jpeg[at + 2]);
        // A length below 2 would make the payload size wrap around, and one past the end would
        // hand the callback bytes outside the buffer.
        if (length < 2 || at + 2 + length > size)
            break;
        // When the callback declines, `at` still points to the start of the declined segment.
        if (!fn(marker, &jpeg[at + 4], length - 2, at))
            break;
        at += 2 + length;
    }
    return at;
}

template <typename Fn>
size_t WalkSegments(const std::vector<uint8_t>& jpeg, Fn fn)
{
    return WalkSegments(jpeg.data(), jpeg.size(), fn);
}

constexpr uint8_t kComment = 0xFE;

// Where readers look for the metadata segments: after the leading APPn segments
// (JFIF, EXIF, ICC); 2 when there are none.
size_t AfterApplicationSegments(const uint8_t* jpeg, size_t size)
{
    size_t after = 2;
    WalkSegments(jpeg, size, [&](uint8_t marker, const uint8_t*, size_t length, size_t start) {
        // Markers 0xE0 to 0xEF are APP0 to APP15. The first other segment ends the walk, so an
        // APPn segment behind it does not count as leading.
        if (marker < 0xE0 || marker > 0xEF)
            return false;
        after = start + 4 + length;
        return true;
    });
    return after;
}

// The marker segments of a JPEG file up to its image data, read segment by segment:
// the megabytes of the image data that follow are never read.
std::vector<uint8_t> ReadSegments(std::ifstream& in)
{
    std::vector<uint8_t> head(2);
    if (!in.read(reinterpret_cast<char*>(head.data()), 2) || head[0] != 0xFF || head[1] != 0xD8)
        return {};
    for (;;) {
        const size_t at = head.size();
        head.resize(at + 4);
        if (!in.read(reinterpret_cast<char*>(&head[at]), 4)) {
            // Cut back to what was really read, or the head of a truncated file would end in zero
            // bytes that look like data.
            head.resize(at + static_cast<size_t>(in.gcount()));
            return head;
        }
        const uint8_t marker = head[at + 1];
        const size_t length = Big16(&head[at + 2]);
        // The four bytes just read stay at the end of the head; WalkSegments stops at the same
        // place, so they do no harm there.
        if (head[at] != 0xFF || marker == 0xDA || marker == 0xD9 || length < 2)
            return head;
        head.resize(at + 2 + length);
        if (!in.read(reinterpret_cast<char*>(&head[at + 4]), static_cast<std::streamsize>(length - 2))) {
            head.resize(at + 4 + static_cast<size_t>(in.gcount()));
            return head;
        }
    }
}

}  // namespace

std::vector<uint8_t> JpegHeadWith(const std::vector<uint8_t>& jpeg, const JpegSegmentFilter& keep)
{
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return {};
    std::vector<uint8_t> head = {0xFF, 0xD8};
    WalkSegments(jpeg, [&](uint8_t marker, const uint8_t* payload, size_t size, size_t at) {
        if (keep(marker, payload, size))
            head.insert(head.end(), jpeg.begin() + ptrdiff_t(at), jpeg.begin() + ptrdiff_t(at + 4 + size));
        // Goes on whether or not the segment was kept; false would end the walk, not skip one
        // segment.
        return true;
    });
    head.insert(head.end(), {0xFF, 0xD9});
    return head;
}

std::vector<uint8_t> ReadJpegHead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? ReadSegments(in) : std::vector<uint8_t>();
}

JpegComments ReadJpegComments(const uint8_t* jpeg, size_t size)
{
    JpegComments comments;
    WalkSegments(jpeg, size, [&](uint8_t marker, const uint8_t* payload, size_t length, size_t) {
        if (marker == kComment)
            comments.emplace_back(payload, payload + length);
        return true;
    });
    return comments;
}

std::vector<uint8_t> WithJpegComments(const uint8_t* jpeg, size_t size, const JpegComments& comments)
{
    if (size < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return std::vector<uint8_t>(jpeg, jpeg + size);
    // The head without its own comment segments, the comments after its APPn segments.
    std::vector<uint8_t> head = {0xFF, 0xD8};
    const size_t headEnd = WalkSegments(jpeg, size, [&](uint8_t marker, const uint8_t* payload, size_t length,
                                                        size_t start) {
        // Copies from the marker to the end of the payload, so the segment keeps its own header.
        if (marker != kComment)
            head.insert(head.end(), jpeg + start, payload + length);
        return true;
    });
    std::vector<uint8_t> segments;
    for (const std::vector<uint8_t>& comment : comments) {
        // A payload read from a segment always fits one again.
        const size_t length = std::min<size_t>(comment.size(), 65533) + 2;
        segments.insert(segments.end(), {0xFF, kComment, uint8_t(length >> 8), uint8_t(length & 0xFF)});
        segments.insert(segments.end(), comment.begin(), comment.begin() + ptrdiff_t(length - 2));
    }
    // Measured on the head already free of comments, so an old comment between two APPn segments
    // cannot end the leading run early.
    const size_t insertAt = AfterApplicationSegments(head.data(), head.size());
    std::vector<uint8_t> result;
    // The bytes of the dropped comments are headEnd - head.size(); the result is that much
    // shorter, plus the new segments.
    result.reserve(size - (headEnd - head.size()) + segments.size());
    result.insert(result.end(), head.begin(), head.begin() + ptrdiff_t(insertAt));
    result.insert(result.end(), segments.begin(), segments.end());
    result.insert(result.end(), head.begin() + ptrdiff_t(insertAt), head.end());
    result.insert(result.end(), jpeg + headEnd, jpeg + size);
    return result;
}

std::vector<uint8_t> ReadPhotoshopResources(const uint8_t* jpeg, size_t size)
{
    std::vector<uint8_t> block;
    WalkSegments(jpeg, size, [&](uint8_t marker, const uint8_t* payload, size_t size, size_t) {
        // The size is tested before the comparison so that a short payload is not read past its
        // end. Stripping the signature lets a resource split over two segments become whole again.
        if (marker == 0xED && size >= kSignatureSize && std::memcmp(payload, kSignature, kSignatureSize) == 0)
            block.insert(block.end(), payload + kSignatureSize, payload + size);
        return true;
    });
    return block;
}

std::vector<uint8_t> WithoutPhotoshopResources(const std::vector<uint8_t>& block, const std::vector<uint16_t>& ids)
{
    // One malformed resource discards what was kept before it, so an empty answer means either a
    // bad block or that nothing remained.
    std::vector<uint8_t> kept;
    size_t at = 0;
    while (at < block.size()) {
        // "8BIM", id, a Pascal name padded to even length, a size, the data padded to even.
        if (at + 12 > block.size() || std::memcmp(&block[at], "8BIM", 4) != 0)
            return {};
        const uint16_t id = Big16(&block[at + 4]);
        // The length byte counts towards the padding: an empty name takes 2 bytes, a name of 3
        // characters takes 4.
        size_t name = 1 + block[at + 6];
        name += name & 1;
        if (at + 6 + name + 4 > block.size())
            return {};
        const uint32_t size = Big32(&block[at + 6 + name]);
        size_t end = at + 6 + name + 4 + size;
        // The stored size leaves out the padding byte: data of 5 bytes occupies 6, and the next
        // resource starts after those.
        end += size & 1;
        if (end > block.size())
            return {};
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            kept.insert(kept.end(), block.begin() + ptrdiff_t(at), block.begin() + ptrdiff_t(end));
        at = end;
    }
    return kept;
}

std::vector<uint8_t> WithPhotoshopResources(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& block)
{
    if (block.empty())
        return jpeg;
    // The insertion point is at least 2 even for bytes that are no JPEG, so anything shorter could
    // not be split there.
    if (jpeg.size() < 2)
        return jpeg;
    const size_t insertAt = AfterApplicationSegments(jpeg.data(), jpeg.size());
    // The 16-bit length ends at 65535; less its own 2 bytes and the 14 of the signature, 65519
    // remain. A block of 70000 bytes becomes segments of 65519 and 4481.
    constexpr size_t kMostPerSegment = 65533 - kSignatureSize;
    std::vector<uint8_t> segments;
    for (size_t from = 0; from < block.size(); from += kMostPerSegment) {
        const size_t n = std::min(kMostPerSegment, block.size() - from);
        const size_t length = 2 + kSignatureSize + n;
        segments.insert(segments.end(), {0xFF, 0xED, uint8_t(length >> 8), uint8_t(length & 0xFF)});
        segments.insert(segments.end(), kSignature, kSignature + kSignatureSize);
        segments.insert(segments.end(), block.begin() + ptrdiff_t(from), block.begin() + ptrdiff_t(from + n));
    }
    std::vector<uint8_t> result;
    result.reserve(jpeg.size() + segments.size());
    result.insert(result.end(), jpeg.begin(), jpeg.begin() + ptrdiff_t(insertAt));
    result.insert(result.end(), segments.begin(), segments.end());
    result.insert(result.end(), jpeg.begin() + ptrdiff_t(insertAt), jpeg.end());
    return result;
}

}  // namespace imagecodec
