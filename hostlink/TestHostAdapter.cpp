/*
 * Setters store copies of the test's images and settings, the render reads them back through the
 * host interface, and accepted deliveries gather in one output image that the getters hand to the
 * test. An input image has to be set first, since scaled reads and deliveries fail with -1 without
 * one. One mutex guards this state, while the count of colour calls is atomic. Colour conversions
 * can also arrive through a global hook: while a TestColorHookScope lives, a shared pointer leads
 * that hook to the scope's host.
 */
#include "hostlink/TestHostAdapter.h"

#include <cstring>

#include "filter/ParameterMap.h"
#include "hostlink/LocalColorConversion.h"

namespace {

// The host behind the test colour hook; the hook may be called from any thread.
std::atomic<IHostAdapter*> g_hookHost{nullptr};

// Returns false without touching out when no host is registered, so the caller can tell that
// nothing was converted.
bool ConvertThroughTestHost(int sourceSpace, const short in[4], int targetSpace, short out[4])
{
    IHostAdapter* host = g_hookHost.load(std::memory_order_acquire);
    if (!host)
        return false;
    host->ConvertColor(sourceSpace, in, targetSpace, out);
    return true;
}

// A zero-filled owning copy of the pixels of source, at the same bounds.
std::shared_ptr<KLImageBuffer> CopyBuffer(const KLImageBuffer& source)
{
    auto copy = std::make_shared<KLImageBuffer>(source.bounds, source.bytesPerChannel, source.channels);
    std::memset(copy->data, 0, size_t(copy->ByteSize()));
    copy->CopyRectFrom(source.bounds, source);
    return copy;
}

}  // namespace

TestHostAdapter::TestHostAdapter() = default;
TestHostAdapter::~TestHostAdapter() = default;

void TestHostAdapter::SetInputImage(const KLImageBuffer& input)
{
    std::lock_guard lock(m_mutex);
    const KLRect imageRect(0, 0, input.bounds.Width(), input.bounds.Height());
    // A non-owning view relabels the same pixels to start at (0, 0), so an input at (10, 20, 18,
    // 25) is stored as (0, 0, 8, 5).
    KLImageBuffer at(input.data, input.rowBytes, imageRect, input.bytesPerChannel, input.channels);
    m_input = CopyBuffer(at);
    // Output and delivered rectangles belong to the previous input's size and format, so they go
    // with it; the mask and the settings stay.
    m_output.reset();
    m_delivered.clear();
}

void TestHostAdapter::SetMaskImage(const KLImageBuffer& mask)
{
    std::lock_guard lock(m_mutex);
    if (mask.bounds.IsEmpty() || !mask.data)
        m_mask.reset();
    else
        m_mask = CopyBuffer(mask);
}

void TestHostAdapter::SetCurrentImageID(int imageID)
{
    std::lock_guard lock(m_mutex);
    m_currentImageID = imageID;
}

void TestHostAdapter::SetParameters(int imageID, const ParameterMap& parameters)
{
    std::lock_guard lock(m_mutex);
    m_parameters.insert(imageID, parameters);
}

void TestHostAdapter::SetCanOutputToNewLayer(bool can)
{
    std::lock_guard lock(m_mutex);
    m_canOutputToNewLayer = can;
}

void TestHostAdapter::SetSessionReused(bool reused)
{
    std::lock_guard lock(m_mutex);
    m_sessionReused = reused;
}

// Shares the live buffer instead of copying it: later deliveries show up in it, so read the pixels
// once the render has finished. Null until a delivery is accepted.
std::shared_ptr<KLImageBuffer> TestHostAdapter::GetOutputImage() const
{
    std::lock_guard lock(m_mutex);
    return m_output;
}

std::vector<KLRect> TestHostAdapter::GetDeliveredRects() const
{
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

int TestHostAdapter::GetBytesPerChannel()
{
    std::lock_guard lock(m_mutex);
    return m_input ? m_input->bytesPerChannel : 1;
}

KLRect TestHostAdapter::GetImageRect()
{
    std::lock_guard lock(m_mutex);
    return m_input ? m_input->bounds : KLRect();
}

bool TestHostAdapter::HasMask()
{
    std::lock_guard lock(m_mutex);
    return m_mask != nullptr;
}

KLResult TestHostAdapter::GetMaskImage(const KLRect& area, KLImageBuffer& dst)
{
    std::lock_guard lock(m_mutex);
    if (!m_mask)
        return KLResult(-1);
    return KLResult(dst.CopyRectFrom(area, *m_mask));
}

KLResult TestHostAdapter::GetScaledInputImage(KLImageBuffer& dst, QSize size)
{
    std::lock_guard lock(m_mutex);
    if (!m_input || !dst.SameFormatAs(*m_input) || size.width() <= 0 || size.height() <= 0)
        return KLResult(-1);
    const KLRect& src = m_input->bounds;
    if (size.width() == src.Width() && size.height() == src.Height())
        return KLResult(dst.CopyRectFrom(dst.bounds, *m_input));
    // Pixels of dst outside the scaled image are left as they were.
    const KLRect area = dst.bounds.Intersection(KLRect(0, 0, size.width(), size.height()));
    for (int32_t y = area.top; y < area.bottom; ++y) {
        // The product is taken in 64 bits so that large images cannot overflow it. Halving a width
        // of 8 maps x = 3 to 3 * 8 / 4 = 6, and as x stays below the scaled width, the result
        // stays inside the input.
        const int32_t sy = int32_t(int64_t(y) * src.Height() / size.height());
        for (int32_t x = area.left; x < area.right; ++x) {
            const int32_t sx = int32_t(int64_t(x) * src.Width() / size.width());
            std::memcpy(dst.PixelAddress(x, y), m_input->PixelAddress(sx, sy), size_t(dst.pixelBytes));
        }
    }
    return KLResult(0);
}

KLResult TestHostAdapter::PutOutputImage(const KLImageBuffer& src)
{
    std::lock_guard lock(m_mutex);
    // A delivery reaching outside the image is refused whole, not clipped, and leaves no rectangle
    // behind.
    if (!m_input || !src.SameFormatAs(*m_input) || !src.bounds.IsInside(m_input->bounds))
        return KLResult(-1);
    if (!m_output) {
        m_output = std::make_shared<KLImageBuffer>(m_input->bounds, m_input->bytesPerChannel, m_input->channels);
        std::memset(m_output->data, 0, size_t(m_output->ByteSize()));
    }
    m_delivered.push_back(src.bounds);
    return KLResult(m_output->CopyRectFrom(src.bounds, src));
}

// Runs without the mutex: the counter is atomic and the conversion keeps no state.
void TestHostAdapter::ConvertColor(int sourceSpace, const short in[4], int targetSpace, short out[4])
{
    ++m_convertColorCalls;
    ConvertColorLocally(sourceSpace, in, targetSpace, out);
}

bool TestHostAdapter::CanOutputToNewLayer()
{
    std::lock_guard lock(m_mutex);
    return m_canOutputToNewLayer;
}

int TestHostAdapter::GetCurrentImageID()
{
    std::lock_guard lock(m_mutex);
    return m_currentImageID;
}

ParameterMap TestHostAdapter::GetParameters(int imageID)
{
    std::lock_guard lock(m_mutex);
    // An image without a stored map gets the map every new image starts with.
    return m_parameters.value(imageID, MakeDefaultParameterMap());
}

bool TestHostAdapter::IsSessionReused()
{
    std::lock_guard lock(m_mutex);
    return m_sessionReused;
}

// The host pointer is published before the hook is installed, so the hook finds a host from its
// first call. Only the address is kept, so the host must outlive the scope.
TestColorHookScope::TestColorHookScope(IHostAdapter& host)
    : m_previous(GetColorConversionHook()), m_previousHost(g_hookHost.exchange(&host))
{
    SetColorConversionHook(&ConvertThroughTestHost);
}

// Undoes the constructor in reverse, hook first. Nested scopes must end in reverse order, because
// each puts back what it found.
TestColorHookScope::~TestColorHookScope()
{
    SetColorConversionHook(m_previous);
    g_hookHost.store(m_previousHost);
}
