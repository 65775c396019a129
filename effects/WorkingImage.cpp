#include "effects/WorkingImage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "effects/Lanes.h"
#include "effects/VectorWidth.h"
#include "filter/ParameterRanges.h"
#include "imaging/HugePages.h"
#include "imaging/KLImageBuffer.h"

#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

constexpr size_t kSmallestCached = size_t(1) << 20;

// size rounded up to a multiple of an eighth of its highest power of two (at most
// 12.5 % more).
size_t SizeClass(size_t size)
{
    size_t power = 1;
    while (power <= size / 2)
        power *= 2;
    const size_t step = std::max<size_t>(power / 8, 1);
    return (size + step - 1) / step * step;
}

// The blocks of freed working images while at least one WorkingImageCache exists.
class BlockCache
{
public:
    // Never destroyed: an image freed during the program's exit still finds it.
    static BlockCache& Instance()
    {
        static BlockCache* const cache = new BlockCache;
        return *cache;
    }

    void Open()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++scopes_;
    }

    void Close()
    {
        std::multimap<size_t, Cached> blocks;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (--scopes_ > 0)
                return;
            blocks.swap(free_);
            cachedBytes_ = 0;
            liveBytes_ = 0;
            peakLiveBytes_ = 0;
            ++generation_; // blocks still held go straight back to the system
        }
        for (const auto& block : blocks)
            std::free(block.second.memory);
    }

    // A block of at least size bytes; false when no cache is open or the block is
    // small (the caller then allocates memory of its own). capacity is the block's
    // real size and charged the request's size class, which go back with it. Throws
    // KLBadAlloc when the memory cannot be had.
    bool Take(size_t size, void*& block, size_t& capacity, size_t& charged, uint64_t& generation)
    {
        // Small blocks come from the allocator's heap, which keeps its memory anyway.
        if (size < kSmallestCached)
            return false;
        // The strips of a tile and the tiles of a render differ by a few rows or
        // columns; rounding up to a size class lets them share blocks.
        const size_t wanted = SizeClass(size);
        charged = wanted;
        std::unique_lock<std::mutex> lock(mutex_);
        if (scopes_ == 0)
            return false;
        generation = generation_;
        // The smallest cached block that holds the request, unless it is so much
        // larger that most of it would lie idle (a tile of another work size takes the
        // memory of the last tile's larger images, a small strip does not take a
        // whole tile's while the render's peak leaves room for fresh memory).
        // A block of any larger size serves too when fresh memory would have to
        // give cached blocks back anyway: it is held instead of freed.
        const auto fit = free_.lower_bound(wanted);
        block = nullptr;
        capacity = wanted;
        if (fit != free_.end() &&
            (fit->first <= wanted + wanted / 2 || cachedBytes_ + liveBytes_ + wanted > peakLiveBytes_)) {
            block = fit->second.memory;
            capacity = fit->first;
            cachedBytes_ -= fit->second.resident;
            free_.erase(fit);
        }
        // Held, a block counts as its request's class: a larger block keeps only the
        // request's pages resident (below). Then cached blocks (the largest first)
        // that would lift the cached and live memory together above the render's peak
        // of live memory go back to the system; blocks of sizes the render no longer
        // asks for go this way.
        liveBytes_ += wanted;
        peakLiveBytes_ = std::max(peakLiveBytes_, liveBytes_);
        std::vector<void*> release;
        while (!free_.empty() && cachedBytes_ + liveBytes_ > peakLiveBytes_) {
            const auto largest = std::prev(free_.end());
            cachedBytes_ -= largest->second.resident;
            release.push_back(largest->second.memory);
            free_.erase(largest);
        }
        lock.unlock();
        for (void* r : release)
            std::free(r);
        if (block) {
            // A block of a larger class keeps resident only what this request uses,
            // as a fresh one would: the render's peak stays that of its own sizes.
            if (capacity > wanted)
                ReleaseHugePages(static_cast<unsigned char*>(block) + size, capacity - size);
            return true;
        }
        block = AllocateLargeBlock(capacity);
        if (!block) {
            Give(nullptr, capacity, charged, generation);
            throw KLBadAlloc();
        }
        return true;
    }

    // Returns a block taken from the cache of the given generation.
    void Give(void* block, size_t capacity, size_t charged, uint64_t generation)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (generation == generation_) {
                liveBytes_ -= charged;
                if (block) {
                    // What its holder may have touched stays resident.
                    free_.emplace(capacity, Cached{block, charged});
                    cachedBytes_ += charged;
                }
                return;
            }
        }
        std::free(block);
    }

private:
    std::mutex mutex_;
    int scopes_ = 0;
    uint64_t generation_ = 0;
    struct Cached
    {
        void* memory;
        size_t resident; // the size class of its last holder's request
    };
    std::multimap<size_t, Cached> free_; // capacity -> block
    size_t cachedBytes_ = 0; // what the cached blocks keep resident
    size_t liveBytes_ = 0;   // the size classes of the requests held
    size_t peakLiveBytes_ = 0; // since the cache opened
};

} // namespace

WorkingImageCache::WorkingImageCache()
{
    BlockCache::Instance().Open();
}

WorkingImageCache::~WorkingImageCache()
{
    BlockCache::Instance().Close();
}

namespace {

// A block from the cache that goes back to it when the last holder lets go; nullptr
// when no cache is open or the block is small.
std::shared_ptr<unsigned char> TakeCachedBlock(size_t size)
{
    void* block = nullptr;
    size_t capacity = 0, charged = 0;
    uint64_t generation = 0;
    if (!BlockCache::Instance().Take(size, block, capacity, charged, generation))
        return nullptr;
    // A holder that cannot be made gives the block back through the same deleter.
    return std::shared_ptr<unsigned char>(static_cast<unsigned char*>(block), [capacity, charged, generation](unsigned char* p) {
        BlockCache::Instance().Give(p, capacity, charged, generation);
    });
}

// A working image over cached memory, holding the memory as long as it lives.
struct CachedImage
{
    CachedImage(std::shared_ptr<unsigned char> m, const PixelLayout& l, const KLImageBuffer& view)
        : memory(std::move(m)), image(l, view)
    {
    }
    std::shared_ptr<unsigned char> memory;
    Image<float> image;
};

} // namespace

std::shared_ptr<unsigned char> CreateRenderBlock(size_t size)
{
    if (std::shared_ptr<unsigned char> cached = TakeCachedBlock(std::max<size_t>(size, 1)))
        return cached;
    unsigned char* block = static_cast<unsigned char*>(AllocateLargeBlock(std::max<size_t>(size, 1)));
    if (!block)
        throw KLBadAlloc();
    return std::shared_ptr<unsigned char>(block, [](unsigned char* p) { std::free(p); });
}

std::shared_ptr<Image<float>> CreateFloatImageLike(const PixelLayout& layout, const KLRect& rect)
{
    PixelLayout l(layout.mode, layout.colourChannels, layout.hasAlpha, layout.alphaKind, layout.alphaLast);
    l.RecomputeTotalChannels();
    // Float rows (channels x 4 bytes per pixel) are always a multiple of 4 bytes, so
    // the buffer's own rounding leaves them exactly width x channels x 4.
    const int64_t rowBytes = rect.IsEmpty() ? 0 : int64_t(rect.Width()) * l.totalChannels * int64_t(sizeof(float));
    const int64_t size = rect.IsEmpty() ? 0 : rowBytes * rect.Height();
    std::shared_ptr<unsigned char> memory;
    if (size > 0 && rowBytes <= std::numeric_limits<int32_t>::max() && uint64_t(size) <= SIZE_MAX)
        memory = TakeCachedBlock(size_t(size));
    if (!memory)
        return std::make_shared<Image<float>>(l, rect);
    // The memory goes back once the image is gone, whatever it points at by then.
    const KLImageBuffer view(memory.get(), int32_t(rowBytes), rect, int32_t(sizeof(float)), l.totalChannels);
    auto held = std::make_shared<CachedImage>(std::move(memory), l, view);
    return std::shared_ptr<Image<float>>(held, &held->image);
}

namespace {

// Clamps every channel of the float image over area, writes the clamped value back,
// and hands each truncated sample with the destination sample's address to store.
template <typename T, typename Store>
void StoreOverlap(Image<float>& image, Image<T>& destination, Store store)
{
    const KLRect area = image.Bounds().Intersection(destination.Bounds());
    if (area.IsEmpty())
        return;
    const int32_t channels = std::min(image.layout.totalChannels, destination.layout.totalChannels);
    const float scale = float(FullScale<T>());
    for (int32_t y = area.top; y < area.bottom; ++y) {
        float* s = image.PixelPtr(area.left, y);
        T* d = destination.PixelPtr(area.left, y);
        for (int32_t x = area.left; x < area.right; ++x, s += image.pixelStrideT, d += destination.pixelStrideT) {
            for (int32_t c = 0; c < channels; ++c) {
                const float v = ClampToRange(s[c], 0.0f, 1.0f);
                s[c] = v;
                store(d[c], int32_t(v * scale));
            }
        }
    }
}

// StoreOverlap's clamp and store of count values of a row whose pixels hold every
// channel of both images: eight at a time, then one by one, the same arithmetic.
template <typename T>
struct SampleLanesOf;
template <>
struct SampleLanesOf<unsigned char>
{
    using type = unsigned char __attribute__((vector_size(kLaneCount)));
};
template <>
struct SampleLanesOf<unsigned short>
{
    using type = unsigned short __attribute__((vector_size(kLaneCount * 2)));
};

// A value at a time: the rest of a row, and whole rows on processors without the
// vector units the body below is quick with.
template <typename T>
inline void StoreRowPlain(float* s, T* d, int32_t count, float scale)
{
    for (int32_t i = 0; i < count; ++i) {
        const float v = ClampToRange(s[i], 0.0f, 1.0f);
        s[i] = v;
        d[i] = T(int32_t(v * scale));
    }
}

template <typename T>
[[gnu::always_inline]] inline void StoreRowBody(float* s, T* d, int32_t count, float scale)
{
    using SampleLanes = typename SampleLanesOf<T>::type;
    int32_t i = 0;
    for (; i + kLaneCount <= count; i += kLaneCount) {
        const v8f v = ClampToRangeLanes(LoadLanes<v8f>(s + i), Broadcast<v8f>(0.0f), Broadcast<v8f>(1.0f));
        StoreLanes(s + i, v);
        const SampleLanes q = __builtin_convertvector(__builtin_convertvector(v * scale, v8i), SampleLanes);
        std::memcpy(d + i, &q, sizeof q);
    }
    StoreRowPlain(s + i, d + i, count - i, scale);
}

template <typename T>
inline float LoadSample(T v)
{
    if constexpr (sizeof(T) == 1)
        return float(v) / 255.0f;
    else
        return float(v) * (1.0f / 32768.0f);
}

template <typename T>
inline void LoadRowPlain(const T* s, float* d, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        d[i] = LoadSample(s[i]);
}

// Eight samples a step, each with the same division or product as one at a time.
template <typename T>
[[gnu::always_inline]] inline void LoadRowBody(const T* s, float* d, int32_t count)
{
    using SampleLanes = typename SampleLanesOf<T>::type;
    int32_t i = 0;
    for (; i + kLaneCount <= count; i += kLaneCount) {
        SampleLanes q;
        std::memcpy(&q, s + i, sizeof q);
        const v8f v = __builtin_convertvector(q, v8f);
        if constexpr (sizeof(T) == 1)
            StoreLanes(d + i, v / Broadcast<v8f>(255.0f));
        else
            StoreLanes(d + i, v * Broadcast<v8f>(1.0f / 32768.0f));
    }
    LoadRowPlain(s + i, d + i, count - i);
}

} // namespace

template <typename T>
void LoadWorkingImage(const Image<T>& source, Image<float>& image)
{
    const KLRect area = image.Bounds().Intersection(source.Bounds());
    if (area.IsEmpty())
        return;
    const int32_t channels = std::min(image.layout.totalChannels, source.layout.totalChannels);
    const ptrdiff_t width = area.Width();
    if (channels == source.pixelStrideT && channels == image.pixelStrideT) {
        // Pixels packed alike: each row is one run of samples.
        const auto loadRow = VectorKernel<LoadRowBody<T>, LoadRowPlain<T>>::Current();
        for (int32_t y = area.top; y < area.bottom; ++y)
            loadRow(source.PixelPtr(area.left, y), image.PixelPtr(area.left, y), int32_t(width * channels));
        return;
    }
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const T* s = source.PixelPtr(area.left, y);
        float* d = image.PixelPtr(area.left, y);
        for (ptrdiff_t x = 0; x < width; ++x, s += source.pixelStrideT, d += image.pixelStrideT)
            for (int32_t c = 0; c < channels; ++c)
                d[c] = LoadSample(s[c]);
    }
}

template <typename T>
void StoreImage(Image<float>& image, Image<T>& destination)
{
    const int32_t channels = image.layout.totalChannels;
    if (channels != destination.layout.totalChannels || image.pixelStrideT != channels ||
        destination.pixelStrideT != channels) {
        StoreOverlap(image, destination, [](T& d, int32_t q) { d = T(q); });
        return;
    }
    const KLRect area = image.Bounds().Intersection(destination.Bounds());
    if (area.IsEmpty())
        return;
    const int32_t count = area.Width() * channels;
    const auto storeRow = VectorKernel<StoreRowBody<T>, StoreRowPlain<T>>::Current();
    for (int32_t y = area.top; y < area.bottom; ++y)
        storeRow(image.PixelPtr(area.left, y), destination.PixelPtr(area.left, y), count, float(FullScale<T>()));
}

template <typename T>
void StoreImageWithIntensity(Image<float>& image, Image<T>& destination, int32_t intensity)
{
    // Beyond 0..100 the mix would leave the sample range (and wrap around).
    const int32_t k = std::clamp(intensity, 0, 100);
    StoreOverlap(image, destination, [k](T& d, int32_t q) {
        const int32_t o = int32_t(d);
        d = T(o + (q - o) * k / 100);
    });
}

template void LoadWorkingImage(const Image<unsigned char>&, Image<float>&);
template void LoadWorkingImage(const Image<unsigned short>&, Image<float>&);
template void StoreImage(Image<float>&, Image<unsigned char>&);
template void StoreImage(Image<float>&, Image<unsigned short>&);
template void StoreImageWithIntensity(Image<float>&, Image<unsigned char>&, int32_t);
template void StoreImageWithIntensity(Image<float>&, Image<unsigned short>&, int32_t);

double GetDoubleParameter(const ParameterMap& parameters, int32_t key)
{
    const auto it = parameters.constFind(key);
    if (it == parameters.constEnd())
        return 0.0;
    bool ok = false;
    const double v = it->toDouble(&ok);
    return ok ? v : 0.0;
}

bool GetBoolParameter(const ParameterMap& parameters, int32_t key)
{
    const auto it = parameters.constFind(key);
    if (it == parameters.constEnd() || !it->canConvert<bool>())
        return false;
    return it->toBool();
}

QString GetStringParameter(const ParameterMap& parameters, int32_t key)
{
    const auto it = parameters.constFind(key);
    if (it == parameters.constEnd() || !it->canConvert<QString>())
        return QString();
    return it->toString();
}

int32_t GetIntParameter(const ParameterMap& parameters, int32_t key)
{
    const auto it = parameters.constFind(key);
    if (it == parameters.constEnd())
        return 0;
    bool ok = false;
    const int v = it->toInt(&ok);
    return ok ? int32_t(v) : 0;
}

double GetBoundedParameter(const ParameterMap& parameters, int32_t key)
{
    ControlRange range{0.0, 0.0};
    const double v = GetDoubleParameter(parameters, key);
    if (!GetControlRange(key, range))
        return ClampToRange(v, 0.0, std::numeric_limits<double>::max());
    return ClampToRange(v, 0.0, range.maximum);
}
