// The filter record access layer, the selection read at start, and the host's
// capabilities and colour services.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plugin/PluginState.h"

// Holds the one process-wide state and gives the rest of the plug-in its access to the host's
// filter record. Rectangle getters and setters choose between the 16-bit and 32-bit fields on each
// call, and pixel requests are made by setting rectangles and then calling the host's advance
// routine. On top of this sit the reading of the selection into a mask of the image's depth, and
// the capability tests and colour conversions, whose probe results are cached for the process. The
// record pointer must be set before most of these calls, and big-document coordinates switched on
// before rectangles are written.
PluginState& Plugin()
{
    static PluginState state;
    return state;
}

// Dereferences without a test, so it may be called only while a record is set. Code that can run
// without one, such as HostPlatform and CallColorServices, looks at Plugin().record first.
FilterRecord& Record()
{
    return *Plugin().record;
}

void DebugMessage(const std::string& text)
{
    std::fprintf(stderr, "Velostra plug-in: %s\n", text.c_str());
}

const PIHostPlatformData* HostPlatform()
{
    const FilterRecord* r = Plugin().record;
    return r ? static_cast<const PIHostPlatformData*>(r->platformData) : nullptr;
}

// Works without a record too: HostPlatform then returns null and the message goes to the
// diagnostic output instead.
void ShowErrorAlert(const std::string& message)
{
    const PIHostPlatformData* p = HostPlatform();
    if (p && p->MessageBox)
        p->MessageBox(HostWindowHandle(), "Error", message.c_str());
    else
        DebugMessage("Error: " + message);
}

int NormalizeResult(int code)
{
    switch (code) {
    case -1:
    case 0:
    case 1:
    case -108:
        return code;
    case -128:
        return 1;
    case -12100:
        return -108;
    default:
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Rectangles and requests

namespace {

// True only when the host supplies the big-document data and its 32-bit flag is set. It is
// evaluated afresh each time, so a call to UseBigDocumentCoordinates affects the very next
// rectangle access.
bool Big()
{
    const FilterRecord& r = Record();
    return r.bigDocumentData && r.bigDocumentData->PluginUsing32BitCoordinates != 0;
}

VRect Widen(const Rect& r)
{
    return VRect{r.top, r.left, r.bottom, r.right};
}

// Coordinates must fit 16 bits: 40000 would turn into -25536. Larger documents need the 32-bit
// fields.
Rect Narrow(const VRect& r)
{
    return Rect{int16(r.top), int16(r.left), int16(r.bottom), int16(r.right)};
}

} // namespace

VRect GetFilterRect()
{
    return Big() ? Record().bigDocumentData->filterRect32 : Widen(Record().filterRect);
}
VRect GetInRect()
{
    return Big() ? Record().bigDocumentData->inRect32 : Widen(Record().inRect);
}
VRect GetOutRect()
{
    return Big() ? Record().bigDocumentData->outRect32 : Widen(Record().outRect);
}
VPoint GetImageSize()
{
    return Big() ? Record().bigDocumentData->imageSize32 : VPoint{Record().imageSize.v, Record().imageSize.h};
}
VPoint GetWholeSize()
{
    return Big() ? Record().bigDocumentData->wholeSize32 : VPoint{Record().wholeSize.v, Record().wholeSize.h};
}
// Like the other two setters, writes only the set of fields in use. A rectangle set before the
// switch to 32-bit coordinates is not carried over.
void SetInRect(const VRect& r)
{
    if (Big())
        Record().bigDocumentData->inRect32 = r;
    else
        Record().inRect = Narrow(r);
}
void SetOutRect(const VRect& r)
{
    if (Big())
        Record().bigDocumentData->outRect32 = r;
    else
        Record().outRect = Narrow(r);
}
void SetMaskRect(const VRect& r)
{
    if (Big())
        Record().bigDocumentData->maskRect32 = r;
    else
        Record().maskRect = Narrow(r);
}

// The two types order their members differently: VRect{10, 20, 30, 40} is top, left, bottom, right
// and becomes KLRect(20, 10, 40, 30). ToVRect swaps them back.
KLRect ToKLRect(const VRect& r)
{
    return KLRect(r.left, r.top, r.right, r.bottom);
}
VRect ToVRect(const KLRect& r)
{
    return VRect{r.top, r.left, r.bottom, r.right};
}
KLRect ImageRect()
{
    const VPoint p = GetImageSize();
    return KLRect(0, 0, p.h, p.v);
}
KLRect WholeRect()
{
    const VPoint p = GetWholeSize();
    return KLRect(0, 0, p.h, p.v);
}
KLRect FilterRectAsKLRect()
{
    return ToKLRect(GetFilterRect());
}
KLRect InRectAsKLRect()
{
    return ToKLRect(GetInRect());
}
KLRect OutRectAsKLRect()
{
    return ToKLRect(GetOutRect());
}

// A depth of 0 is taken as 8 bits. Depths 8, 16 and 32 give 1, 2 and 4; a depth below 8 gives 0,
// which the mask readers here refuse with -1.
int HostBytesPerChannel()
{
    const int32 depth = Record().depth;
    return depth == 0 ? 1 : depth / 8;
}

// Sets all three rectangles to zero area, so the next advance or return to the host asks for no
// pixels. The rates are 16.16 fixed point, where 0x10000 is 1.0, meaning no scaling.
void RequestNoPixels()
{
    FilterRecord& r = Record();
    SetInRect(VRect{0, 0, 0, 0});
    SetOutRect(VRect{0, 0, 0, 0});
    const VRect f = Widen(r.filterRect);
    SetMaskRect(VRect{f.top, f.left, f.top, f.left});
    r.inputRate = 0x10000;
    r.maskRate = 0x10000;
}

// The host goes on calling the continue selector while a requested rectangle is not empty, so this
// asks for one pixel of plane 0. The pixel must be set after RequestNoPixels, which would
// otherwise empty it again.
void RequestContinueCall()
{
    RequestNoPixels();
    Record().inLoPlane = Record().inHiPlane = 0;
    SetInRect(VRect{0, 0, 1, 1});
}

// A missing routine is reported as -1, so callers handle it like a failed advance.
int CallAdvanceState()
{
    return Record().advanceState ? int(Record().advanceState()) : -1;
}

Handle NewHostHandle(int32 size)
{
    const HandleProcs* h = Record().handleProcs;
    return h && h->newProc ? h->newProc(size) : nullptr;
}
void DisposeHostHandle(Handle handle)
{
    const HandleProcs* h = Record().handleProcs;
    if (handle && h && h->disposeProc)
        h->disposeProc(handle);
}
// Returns 0 for a null handle or a missing routine, which ReadParametersHandle treats as nothing
// to read.
int32 GetHostHandleSize(Handle handle)
{
    const HandleProcs* h = Record().handleProcs;
    return handle && h && h->getSizeProc ? h->getSizeProc(handle) : 0;
}

intptr_t HostWindowHandle()
{
    const PIHostPlatformData* p = HostPlatform();
    return p ? p->hostWindow : 0;
}

// Tests that the callback tables and routines exist, not the single entries inside the tables;
// those are tested where they are used, as in NewHostHandle.
bool HostSupportsRequiredProcs()
{
    const FilterRecord& r = Record();
    return r.handleProcs && r.abortProc && r.progressProc && r.bufferProcs && r.displayPixels && r.advanceState &&
           r.colorServices;
}

// Without descriptor parameters there is no playback to stay silent for, so the dialog is shown.
bool IsDialogWanted()
{
    const PIDescriptorParameters* d = Record().descriptorParameters;
    return !d || d->playInfo == plugInDialogDisplay;
}

// The property has the opposite sense to the argument: suspending writes 0, resuming writes 1.
void SetWatchSuspension(bool flag)
{
    const PropertyProcs* p = Record().propertyProcs;
    if (p && p->setPropertyProc)
        p->setPropertyProc(FourCC("8BIM"), FourCC("wtch"), 0, flag ? 0 : 1, nullptr);
}

void UseBigDocumentCoordinates()
{
    if (Record().bigDocumentData)
        Record().bigDocumentData->PluginUsing32BitCoordinates = 1;
}

// This is not the complement of IsTransparentNoSelectionCase: for cases 1 and 3 both return false.
bool IsSelectionCase()
{
    const int16 c = Record().filterCase;
    return c == 2 || c == 5 || c == 7;
}
bool IsTransparentNoSelectionCase()
{
    const int16 c = Record().filterCase;
    return c == 4 || c == 6;
}

// The three counts are summed, so three layer planes plus transparency give 4. A sum of zero means
// the host did not fill them in, and the plain plane count is used.
int InputPlaneCount()
{
    const FilterRecord& r = Record();
    const int n = r.inLayerPlanes + r.inTransparencyMask + r.inNonLayerPlanes;
    return n == 0 ? r.planes : n;
}
int OutputPlaneCount()
{
    const FilterRecord& r = Record();
    const int n = r.outLayerPlanes + r.outTransparencyMask + r.outNonLayerPlanes;
    return n == 0 ? r.planes : n;
}
// A host that counts no layer planes at all has no transparency on either side.
bool HasInputTransparency()
{
    return Record().inTransparencyMask == 1;
}
bool HasOutputTransparency()
{
    return Record().outTransparencyMask == 1;
}

// ---------------------------------------------------------------------------
// The selection

PixelLayout HostPixelLayout()
{
    // Translates the host's image mode to the plug-in's colour-space codes. Modes not listed,
    // multichannel among them, are handled as 0.
    const FilterRecord& r = Record();
    int mode = 0;
    switch (r.imageMode) {
    case plugInModeGrayScale:
    case plugInModeGray16:
    case plugInModeGray32:
        mode = 4;
        break;
    case plugInModeCMYKColor:
    case plugInModeCMYK64:
        mode = 2;
        break;
    case plugInModeDuotone:
    case plugInModeDuotone16:
        mode = 500;
        break;
    case plugInModeLabColor:
    case plugInModeLab48:
        mode = 3;
        break;
    default:
        mode = 0;
    }
    // Transparency is left out of the colour count and passed separately. If the host gives no
    // counts, the mode decides: 1 for gray and duotone, 4 for CMYK, the record's planes for
    // multichannel, otherwise 3.
    int colours = r.inLayerPlanes + r.inNonLayerPlanes;
    if (colours == 0) {
        if (mode == 4 || mode == 500)
            colours = 1;
        else if (mode == 2)
            colours = 4;
        else if (r.imageMode == plugInModeMultichannel)
            colours = r.planes;
        else
            colours = 3;
    }
    return PixelLayout(mode, colours, HasOutputTransparency(), 1, 1);
}

// Fills the first row pixel by pixel in the depth's full value and then copies it down. Any size
// other than 1 or 2 is written as float, so callers must have checked it.
std::unique_ptr<KLImageBuffer> MakeConstantMask(const KLRect& rect, int bytes)
{
    auto mask = std::make_unique<KLImageBuffer>(rect, bytes, 1);
    if (rect.IsEmpty())
        return mask;
    const int w = rect.Width();
    std::uint8_t* first = mask->data;
    for (int x = 0; x < w; ++x) {
        if (bytes == 1) {
            first[x] = 255;
        } else if (bytes == 2) {
            const std::uint16_t v = 32768;
            std::memcpy(first + 2 * x, &v, 2);
        } else {
            const float v = 1.0f;
            std::memcpy(first + 4 * x, &v, 4);
        }
    }
    // Steps by rowBytes but copies only the pixel bytes, because a row may be longer than its
    // pixels.
    for (int y = 1; y < rect.Height(); ++y)
        std::memcpy(first + std::ptrdiff_t(y) * mask->rowBytes, first, std::size_t(w) * bytes);
    return mask;
}

// Three outcomes share the result 0: a mask from the host's selection, a null mask when the filter
// rectangle is the whole image, and a fully selected mask covering a smaller filter rectangle.
int ReadHostPixels(std::unique_ptr<KLImageBuffer>& mask)
{
    RequestNoPixels();
    RequestNoPixels();
    if (Record().haveMask)
        return ReadSelectionMask(mask);
    mask.reset();
    const int bytes = HostBytesPerChannel();
    if (bytes != 1 && bytes != 2 && bytes != 4)
        return -1;
    const KLRect filter = FilterRectAsKLRect();
    const VPoint size = GetImageSize();
    if (filter == KLRect(0, 0, size.h, size.v))
        return 0;
    try {
        mask = MakeConstantMask(filter, bytes);
    } catch (const std::bad_alloc&) {
        mask.reset();
        return -108;
    }
    return 0;
}

namespace {

// Copies only where the two buffers overlap; the rest of the target is left alone. The source is
// read as one byte per pixel, and values are stored with memcpy so that the target address needs
// no particular alignment.
template <typename T, typename F>
void CopyMask(KLImageBuffer& to, const KLImageBuffer& from, F convert)
{
    const KLRect area = to.bounds.Intersection(from.bounds);
    if (area.IsEmpty())
        return;
    for (int y = area.top; y < area.bottom; ++y) {
        const std::uint8_t* s = from.PixelAddress(area.left, y);
        std::uint8_t* d = to.PixelAddress(area.left, y);
        for (int x = 0; x < area.Width(); ++x) {
            const T v = convert(s[x * from.pixelBytes]);
            std::memcpy(d + std::ptrdiff_t(x) * to.pixelBytes, &v, sizeof(T));
        }
    }
}

} // namespace

void CopyMaskTo8(KLImageBuffer& to, const KLImageBuffer& from)
{
    CopyMask<std::uint8_t>(to, from, [](std::uint8_t v) { return v; });
}
void CopyMaskTo16(KLImageBuffer& to, const KLImageBuffer& from)
{
    // Scales 0..255 to 0..32768 with rounding: 255 gives (8355840 + 128) / 255 = 32768, and 1
    // gives 129. The largest product fits easily in an int.
    CopyMask<std::uint16_t>(to, from, [](std::uint8_t v) { return std::uint16_t((v * 32768 + 128) / 255); });
}
void CopyMaskToFloat(KLImageBuffer& to, const KLImageBuffer& from)
{
    CopyMask<float>(to, from, [](std::uint8_t v) { return float(v / 255.0); });
}

// Finds the smallest rectangle holding every nonzero pixel, however faint. Right and bottom are
// exclusive: a single pixel at x 5, y 3 gives (5, 3, 6, 4).
KLRect SelectionBounds(const KLImageBuffer& view)
{
    const KLRect b = view.bounds;
    // Starts inside out, so the first selected pixel sets all four edges. With no such pixel the
    // edges stay inverted, which is why any decides the result.
    int left = b.right, top = b.bottom, right = b.left, bottom = b.top;
    bool any = false;
    for (int y = b.top; y < b.bottom; ++y) {
        const std::uint8_t* row = view.PixelAddress(b.left, y);
        for (int x = b.left; x < b.right; ++x) {
            if (row[(x - b.left) * view.pixelBytes] == 0)
                continue;
            any = true;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x + 1);
            bottom = std::max(bottom, y + 1);
        }
    }
    return any ? KLRect(left, top, right, bottom) : KLRect();
}

// Asks the host for mask rows alone by emptying the input and output rectangles before advancing.
// Pass in an empty view: success is judged by whether it holds a buffer afterwards.
int ReadMaskRows(std::unique_ptr<KLImageBuffer>& view, const KLRect& rect)
{
    FilterRecord& r = Record();
    SetInRect(VRect{0, 0, 0, 0});
    r.inputRate = 0x10000;
    SetOutRect(VRect{0, 0, 0, 0});
    SetMaskRect(ToVRect(rect));
    const int status = CallAdvanceState();
    // The mask arrives as one byte per pixel whatever the image depth, with the host's own row
    // stride. ReadSelectionMask converts it to the image depth.
    if (status == 0 && r.maskData)
        view = std::make_unique<KLImageBuffer>(r.maskData, r.maskRowBytes, rect, 1, 1);
    // The requests are emptied again before the status is examined, so a failed advance leaves no
    // input or output request behind either.
    SetInRect(VRect{0, 0, 0, 0});
    SetOutRect(VRect{0, 0, 0, 0});
    r.inputRate = 0x10000;
    if (status != 0)
        return NormalizeResult(status);
    return view ? 0 : -1;
}

int ReadSelectionMask(std::unique_ptr<KLImageBuffer>& mask)
{
    const KLRect rect = FilterRectAsKLRect();
    std::unique_ptr<KLImageBuffer> view;
    const int status = ReadMaskRows(view, rect);
    if (status != 0)
        return status;
    const int bytes = HostBytesPerChannel();
    if (bytes != 1 && bytes != 2 && bytes != 4)
        return -1;
    // When the filter rectangle covers the whole image it says nothing about where the selection
    // lies, so the mask is cut to its nonzero pixels. A smaller rectangle is kept as given.
    const KLRect target = rect == ImageRect() ? SelectionBounds(*view) : rect;
    // The new mask replaces the caller's only once it is fully converted; if memory runs out the
    // caller gets null and -108.
    try {
        auto kept = std::make_unique<KLImageBuffer>(target, bytes, 1);
        if (bytes == 1)
            CopyMaskTo8(*kept, *view);
        else if (bytes == 2)
            CopyMaskTo16(*kept, *view);
        else
            CopyMaskToFloat(*kept, *view);
        mask = std::move(kept);
    } catch (const std::bad_alloc&) {
        mask.reset();
        return -108;
    }
    return 0;
}

KLRect MaskOrFilterRect();

// ---------------------------------------------------------------------------
// Capabilities and colours

namespace {

// Answers that hold for the whole process until ResetHostCapabilityCaches. The table is indexed by
// source, then result, using the positions SpaceIndex returns.
struct CapabilityCache
{
    bool probed = false;
    bool table[3][3] = {};
    bool firstCallPending = true;
    bool layerAutomationKnown = false;
    bool secondEventKnown = false;
};
CapabilityCache& Caches()
{
    static CapabilityCache cache;
    return cache;
}

// The positions must match the order of the spaces array in ProbeColorConversions: 0, 4, 2. Other
// spaces give -1 and count as not convertible by the host.
int SpaceIndex(int space)
{
    switch (space) {
    case 0:
        return 0;
    case 4:
        return 1;
    case 2:
        return 2;
    default:
        return -1;
    }
}

// Relies on the caller having checked the property routine, as CanCreateNewLayer does. A failed
// query counts as not set.
bool PropertySet(const char (&key)[5])
{
    const PropertyProcs* p = Record().propertyProcs;
    intptr_t value = 0;
    return p->getPropertyProc(FourCC("8BIM"), FourCC(key), 0, &value, nullptr) == noErr && value != 0;
}

// An event counts as known if the host maps its string to a nonzero id. The action control suite
// must be present; CanCreateNewLayer tests it first.
bool KnownEvent(const char* id)
{
    const PSActionControlProcs* a = Plugin().actionControl();
    DescriptorTypeID type = 0;
    return a->StringIDToTypeID(id, &type) == noErr && type != 0;
}

std::int16_t Clamp255(int v)
{
    return std::int16_t(std::clamp(v, 0, 255));
}

} // namespace

void ResetHostCapabilityCaches()
{
    Caches() = CapabilityCache();
}

// The two properties and the depth are asked on every call because they can differ between
// documents, while the event lookups are done once.
bool CanCreateNewLayer()
{
    const PropertyProcs* p = Record().propertyProcs;
    if (p && p->getPropertyProc && (PropertySet("plip") || PropertySet("liss")))
        return false;
    CapabilityCache& c = Caches();
    if (c.firstCallPending) {
        // Cleared before the tests, so a failure here is remembered too: later calls find
        // layerAutomationKnown false and refuse without asking the host again.
        c.firstCallPending = false;
        if (!Plugin().actionControl() || !Plugin().descriptors())
            return false;
        if (!KnownEvent("13EA872F-9089-4cda-B2A0-C3E62A4EF52B"))
            return false;
        c.secondEventKnown = KnownEvent("1111a5ef-2c42-4cd0-80fa-c15fbb04551b");
        c.layerAutomationKnown = true;
    }
    if (!c.layerAutomationKnown)
        return false;
    if (c.secondEventKnown && Record().depth == 16)
        return false;
    return true;
}

OSErr CallColorServices(ColorServicesInfo& info)
{
    ColorServicesProc proc = Plugin().record ? Record().colorServices : nullptr;
    return proc ? proc(&info) : OSErr(-1);
}

// The first call tries all nine pairs with a sample colour and keeps which ones the host accepted;
// later calls only look them up. Without a record or colour services, every pair is stored as
// refused.
bool ProbeColorConversions(int from, int to)
{
    CapabilityCache& c = Caches();
    if (!c.probed) {
        const int spaces[3] = {0, 4, 2};
        for (int s = 0; s < 3; ++s)
            for (int r = 0; r < 3; ++r) {
                c.table[s][r] = false;
                if (!Plugin().record || !Record().colorServices)
                    continue;
                ColorServicesInfo info{};
                info.infoSize = sizeof info;
                info.selector = plugIncolorServicesConvertColor;
                info.sourceSpace = int16(spaces[s]);
                info.resultSpace = int16(spaces[r]);
                const int16 test[4] = {50, 100, 150, 200};
                std::memcpy(info.colorComponents, test, sizeof test);
                c.table[s][r] = CallColorServices(info) == noErr;
            }
        c.probed = true;
    }
    const int s = SpaceIndex(from), r = SpaceIndex(to);
    return s >= 0 && r >= 0 && c.table[s][r];
}

// CMYK is stored inverted here, with 255 meaning no ink. Only the components of the target space
// are written in the converting branches, so a gray result leaves out[1] to out[3] as they were.
void ConvertColorFallback(int from, const int16 in[4], int to, int16 out[4])
{
    if (from == 2 && to == 0) {
        // The inverse of RGB to CMYK below: the key adds back what it took.
        for (int i = 0; i < 3; ++i)
            out[i] = Clamp255(in[i] + in[3] - 255);
    } else if (from == 4 && to == 0) {
        out[0] = out[1] = out[2] = in[0];
    } else if (from == 0 && to == 4) {
        // Adding 1 before dividing by 3 rounds to nearest: 200, 100, 50 gives 351 / 3 = 117.
        out[0] = int16((in[0] + in[1] + in[2] + 1) / 3);
    } else if (from == 2 && to == 4) {
        out[0] = in[3];
    } else if (from == 0 && to == 2) {
        // The largest component becomes the key and the others are stored relative to it. RGB 200,
        // 100, 50 gives 255, 155, 105 with key 200, and the inverse above returns 155 + 200 - 255
        // = 100 for green.
        const int m = std::max({int(in[0]), int(in[1]), int(in[2])});
        for (int i = 0; i < 3; ++i)
            out[i] = int16(in[i] - m + 255);
        out[3] = int16(m);
    } else if (from == 4 && to == 2) {
        out[0] = out[1] = out[2] = 255;
        out[3] = in[0];
    } else {
        std::copy_n(in, 4, out);
    }
}

// The host converts when the probe accepted the pair, otherwise the built-in formulas do. If the
// host then fails on the actual colour, the components pass through unchanged.
void ConvertColorWithHost(int from, const int16 in[4], int to, int16 out[4])
{
    if (from == to) {
        std::copy_n(in, 4, out);
        return;
    }
    if (ProbeColorConversions(from, to)) {
        ColorServicesInfo info{};
        info.infoSize = sizeof info;
        info.selector = plugIncolorServicesConvertColor;
        info.sourceSpace = HostColorSpace(from);
        info.resultSpace = HostColorSpace(to);
        std::copy_n(in, 4, info.colorComponents);
        if (CallColorServices(info) == noErr)
            std::copy_n(info.colorComponents, 4, out);
        else
            std::copy_n(in, 4, out);
        return;
    }
    ConvertColorFallback(from, in, to, out);
}

// Duotone is handed to the host as gray, and an unknown code as RGB.
int16 HostColorSpace(int pluginSpace)
{
    switch (pluginSpace) {
    case 1:
    case 2:
    case 3:
    case 4:
        return int16(pluginSpace);
    case 500:
        return 4;
    default:
        return 0;
    }
}

// 666 marks a host space with no plug-in code. The mapping is not a full inverse of
// HostColorSpace, since duotone comes back as 4.
int PluginColorSpace(int hostSpace)
{
    return hostSpace >= 0 && hostSpace <= 4 ? hostSpace : 666;
}
