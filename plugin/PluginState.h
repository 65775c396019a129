#pragma once
// The plug-in's process-wide state and the thin layer through which every other part
// of the plug-in reaches the host's filter record: rectangles in both coordinate
// widths, pixel requests, the host's routines and capability tests, the selection
// read at start, the host's colour services, and the parameter dictionary with its
// byte form and scripting descriptors.
//
// One filter run at a time, always on the host's calling thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/KLImageBuffer.h"
#include "imaging/PixelLayout.h"
#include "plugin/sdk/FilterSDK.h"

class FilterGlobals;

// Suite names and versions, in the order they are acquired.
struct PluginSuiteName
{
    const char* name;
    int32 version;
};
inline constexpr PluginSuiteName kPluginSuites[6] = {
    {"Photoshop ChannelPorts Suite for Plug-ins", 3},
    {"61e608b0-40fd-11d1-8da3-00c04fd5f7ee", 1},
    {"df135115-c769-11d0-8079-00c04fd7ec47", 2},
    {"Photoshop Handle Suite for Plug-ins", 2},
    {"Photoshop ColorSpace Suite for Plug-ins", 1},
    {"AS ZString Suite", 1},
};

struct PluginState
{
    FilterRecord* record = nullptr;
    SPBasicSuite* basic = nullptr;
    const void* suites[6] = {};
    FilterGlobals* globals = nullptr;
    int16 lastResult = 0;
    int32 applicationResult = 0;
    bool showDialog = false;
    bool recordedParameters = false;
    double progressStart = 0.0;
    double progressEnd = 1.0;

    const PSActionControlProcs* actionControl() const { return static_cast<const PSActionControlProcs*>(suites[1]); }
    const PSActionDescriptorProcs* descriptors() const
    {
        return static_cast<const PSActionDescriptorProcs*>(suites[2]);
    }
    const PSHandleSuite2* handleSuite() const { return static_cast<const PSHandleSuite2*>(suites[3]); }
    const ASZStringSuite* zstrings() const { return static_cast<const ASZStringSuite*>(suites[5]); }
};
PluginState& Plugin();
// The record of the call in progress (never null while a selector runs).
FilterRecord& Record();

// Where the plug-in's diagnostic lines go (stderr).
void DebugMessage(const std::string& text);
// A modal alert owned by the host window, caption "Error".
void ShowErrorAlert(const std::string& message);
// The host's result code as the system passes it on: -1, 0, 1, -108 stay; -128
// becomes 1; -12100 becomes -108; anything else -1.
int NormalizeResult(int code);

// ---------------------------------------------------------------------------
// Filter record access

VRect GetFilterRect();
VRect GetInRect();
VRect GetOutRect();
VPoint GetImageSize();
VPoint GetWholeSize();
void SetInRect(const VRect& r);
void SetOutRect(const VRect& r);
void SetMaskRect(const VRect& r);
KLRect ToKLRect(const VRect& r);
VRect ToVRect(const KLRect& r);
KLRect ImageRect();
KLRect WholeRect();
KLRect FilterRectAsKLRect();
KLRect InRectAsKLRect();
KLRect OutRectAsKLRect();
KLRect MaskOrFilterRect();
int HostBytesPerChannel();
void RequestNoPixels();
void RequestContinueCall();
int CallAdvanceState();
Handle NewHostHandle(int32 size);
void DisposeHostHandle(Handle h);
int32 GetHostHandleSize(Handle h);
intptr_t HostWindowHandle();
const PIHostPlatformData* HostPlatform();
bool HostSupportsRequiredProcs();
bool IsDialogWanted();
void SetWatchSuspension(bool flag);
void UseBigDocumentCoordinates();
bool IsSelectionCase();
bool IsTransparentNoSelectionCase();
int InputPlaneCount();
int OutputPlaneCount();
bool HasInputTransparency();
bool HasOutputTransparency();

// ---------------------------------------------------------------------------
// The selection mask read at start

PixelLayout HostPixelLayout();
// Start's pixel step: fills mask (null when the whole image is filtered).
int ReadHostPixels(std::unique_ptr<KLImageBuffer>& mask);
int ReadSelectionMask(std::unique_ptr<KLImageBuffer>& mask);
int ReadMaskRows(std::unique_ptr<KLImageBuffer>& view, const KLRect& rect);
KLRect SelectionBounds(const KLImageBuffer& view);
void CopyMaskTo8(KLImageBuffer& to, const KLImageBuffer& from);
void CopyMaskTo16(KLImageBuffer& to, const KLImageBuffer& from);
void CopyMaskToFloat(KLImageBuffer& to, const KLImageBuffer& from);
// bytes: 1, 2 or 4; full: 255, 32768 or 1.0 by depth.
std::unique_ptr<KLImageBuffer> MakeConstantMask(const KLRect& rect, int bytes);

// ---------------------------------------------------------------------------
// Host capabilities and colours (plug-in colour-space codes: 0 RGB, 1 HSB, 2 CMYK,
// 3 Lab, 4 Gray, 500 duotone)

bool CanCreateNewLayer();
bool ProbeColorConversions(int from, int to);
void ConvertColorWithHost(int from, const int16 in[4], int to, int16 out[4]);
// The host-free conversion between RGB, Gray and CMYK; other pairs copy.
void ConvertColorFallback(int from, const int16 in[4], int to, int16 out[4]);
OSErr CallColorServices(ColorServicesInfo& info);
int16 HostColorSpace(int pluginSpace);
int PluginColorSpace(int hostSpace);
// Forgets the process-wide answers (tests).
void ResetHostCapabilityCaches();

// ---------------------------------------------------------------------------
// Parameters

struct PluginValue
{
    enum Kind
    {
        Text,
        Integer,
        Long,
        Double,
        Bool
    };
    Kind kind = Integer;
    std::string text;
    std::int32_t integer = 0; // Integer and Long
    double number = 0.0;
    bool flag = false;

    static PluginValue MakeText(std::string t)
    {
        PluginValue v;
        v.kind = Text;
        v.text = std::move(t);
        return v;
    }
    static PluginValue MakeInteger(std::int32_t i, Kind k = Integer)
    {
        PluginValue v;
        v.kind = k;
        v.integer = i;
        return v;
    }
    static PluginValue MakeDouble(double d)
    {
        PluginValue v;
        v.kind = Double;
        v.number = d;
        return v;
    }
    static PluginValue MakeBool(bool b)
    {
        PluginValue v;
        v.kind = Bool;
        v.flag = b;
        return v;
    }
    bool operator==(const PluginValue&) const = default;
};
// FourCC key (first character in the top byte) to value, ascending signed order.
using PluginParameterDictionary = std::map<std::int32_t, PluginValue>;

std::vector<std::uint8_t> EncodeParameterBlock(const PluginParameterDictionary& dictionary);
// Stops at the first entry that cannot be trusted, keeping those before it.
PluginParameterDictionary DecodeParameterBlock(const std::vector<std::uint8_t>& block);

std::string Utf16ToUtf8(const std::u16string& text);
// With one terminating zero unit, part of its length; empty when the text is not
// valid UTF-8.
std::u16string Utf8ToUtf16(const std::string& text);

void ReadParametersHandle(PluginParameterDictionary& dictionary);
void ReadScriptingDescriptor(PluginParameterDictionary& dictionary);
void WriteRecordingDescriptor(PluginParameterDictionary& dictionary);
void WriteNewLayerKeys(PluginParameterDictionary& dictionary, PIActionDescriptor descriptor);

constexpr std::int32_t Key(const char (&c)[5])
{
    return std::int32_t(FourCC(c));
}
