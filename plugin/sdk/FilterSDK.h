#pragma once
// The image editor's filter interface as this plug-in and its test host use it: the
// filter record, its callbacks, the suites acquired per call, the scripting
// descriptor routines, and the host record that platformData points to. Names are
// the editor's; layouts are ours (the plug-in and every host of it compile this one
// header). Everything is plain C so that a host can be written in any language.
#include <cstddef>
#include <cstdint>

extern "C" {

typedef std::int16_t int16;
typedef std::int32_t int32;
typedef std::uint32_t uint32;
typedef std::uint8_t uint8;
typedef std::uint16_t uint16;
typedef std::uint8_t Boolean;
typedef std::int16_t OSErr;
typedef std::int32_t SPErr;
typedef std::int32_t Fixed; // 16.16
typedef std::uint32_t ResType;
typedef std::uint32_t DescriptorKeyID;
typedef std::uint32_t DescriptorTypeID;
typedef std::uint16_t ASUnicode;

// Four characters, the first in the most significant byte.
constexpr std::uint32_t FourCC(const char (&c)[5])
{
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// Selectors of the entry point.
enum : int16
{
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5,
};

// Result codes the plug-in and host exchange.
enum : int16
{
    noErr = 0,
    userCanceledErr = -128,
    memFullErr = -108,
    paramErr = -50,
    errPlugInHostInsufficient = -30900,
    kSPNoError = 0,
};

// Filter cases.
enum : int16
{
    filterCaseUnsupported = -1,
    filterCaseFlatImageNoSelection = 1,
    filterCaseFlatImageWithSelection = 2,
    filterCaseFloatingSelection = 3,
    filterCaseEditableTransparencyNoSelection = 4,
    filterCaseEditableTransparencyWithSelection = 5,
    filterCaseProtectedTransparencyNoSelection = 6,
    filterCaseProtectedTransparencyWithSelection = 7,
};

// Image modes.
enum : int16
{
    plugInModeBitmap = 0,
    plugInModeGrayScale = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor = 3,
    plugInModeCMYKColor = 4,
    plugInModeHSLColor = 5,
    plugInModeHSBColor = 6,
    plugInModeMultichannel = 7,
    plugInModeDuotone = 8,
    plugInModeLabColor = 9,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11,
    plugInModeLab48 = 12,
    plugInModeCMYK64 = 13,
    plugInModeDeepMultichannel = 14,
    plugInModeDuotone16 = 15,
    plugInModeRGB96 = 16,
    plugInModeGray32 = 17,
};

// Play options of a descriptor.
enum : int16
{
    plugInDialogDontDisplay = 0,
    plugInDialogDisplay = 1,
    plugInDialogSilent = 2,
};

// Colour services.
enum : int16
{
    plugIncolorServicesChooseColor = 0,
    plugIncolorServicesConvertColor = 1,
};
enum : int16
{
    plugIncolorServicesRGBSpace = 0,
    plugIncolorServicesHSBSpace = 1,
    plugIncolorServicesCMYKSpace = 2,
    plugIncolorServicesLabSpace = 3,
    plugIncolorServicesGraySpace = 4,
    plugIncolorServicesHSLSpace = 5,
    plugIncolorServicesXYZSpace = 6,
    plugIncolorServicesChosenSpace = -1,
};

struct Point
{
    int16 v, h;
};
struct VPoint
{
    int32 v, h;
};
struct Rect
{
    int16 top, left, bottom, right;
};
struct VRect
{
    int32 top, left, bottom, right;
};

typedef struct HandleRecord* Handle;
typedef Handle PIDescriptorHandle;
typedef struct PIActionDescriptorRecord* PIActionDescriptor;
typedef struct ASZStringRecord* ASZString;

typedef Boolean (*TestAbortProc)();
typedef void (*ProgressProc)(int32 done, int32 total);
typedef OSErr (*AdvanceStateProc)();

struct ColorServicesInfo
{
    int32 infoSize;
    int16 selector;
    int16 sourceSpace;
    int16 resultSpace;
    Boolean resultGamutInfoValid;
    Boolean resultInGamut;
    void* reservedSourceSpaceInfo;
    void* reservedResultSpaceInfo;
    int16 colorComponents[4];
    void* reserved;
    void* selectorParameter; // a prompt text for the picker, or null
};
static_assert(sizeof(ColorServicesInfo) == 56);
typedef OSErr (*ColorServicesProc)(ColorServicesInfo* info);

struct PSPixelMap
{
    int32 version;
    VRect bounds;
    int32 imageMode;
    int32 rowBytes;
    int32 colBytes;
    int32 planeBytes;
    void* baseAddr;
    void* mat;
    void* masks;
    int32 maskPhaseRow;
    int32 maskPhaseCol;
};

// The drawing surface a host draws into for display correction: top-down rows of
// blue, green, red, each row padded to a multiple of 4 bytes.
struct PIDisplaySurface
{
    int32 width;
    int32 height;
    int32 rowBytes;
    uint8* bits;
};
typedef OSErr (*DisplayPixelsProc)(const PSPixelMap* source, const VRect* srcRect, int32 dstRow, int32 dstCol,
                                   void* platformContext);

struct HandleProcs
{
    int16 handleProcsVersion;
    int16 numHandleProcs;
    Handle (*newProc)(int32 size);
    void (*disposeProc)(Handle h);
    int32 (*getSizeProc)(Handle h);
    OSErr (*setSizeProc)(Handle h, int32 newSize);
    char* (*lockProc)(Handle h, Boolean moveHigh);
    void (*unlockProc)(Handle h);
};

struct PropertyProcs
{
    int16 propertyProcsVersion;
    int16 numPropertyProcs;
    OSErr (*getPropertyProc)(ResType signature, DescriptorKeyID key, int32 index, intptr_t* simpleProperty,
                             Handle* complexProperty);
    OSErr (*setPropertyProc)(ResType signature, DescriptorKeyID key, int32 index, intptr_t simpleProperty,
                             Handle complexProperty);
};

// Only its presence is required of a host.
struct BufferProcs
{
    int16 bufferProcsVersion;
    int16 numBufferProcs;
    void* allocateProc;
    void* lockProc;
    void* unlockProc;
    void* freeProc;
    void* spaceProc;
};

struct PIDescriptorParameters
{
    int16 descriptorParametersVersion;
    int16 playInfo;
    int16 recordInfo;
    PIDescriptorHandle descriptor;
};

struct BigDocumentStruct
{
    int32 PluginUsing32BitCoordinates;
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
    VPoint floatCoord32;
    VPoint wholeSize32;
};

struct SPBasicSuite
{
    SPErr (*AcquireSuite)(const char* name, int32 version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32 version);
};

// "df135115-c769-11d0-8079-00c04fd7ec47", version 2.
struct PSActionDescriptorProcs
{
    OSErr (*Make)(PIActionDescriptor* descriptor);
    OSErr (*Free)(PIActionDescriptor descriptor);
    OSErr (*HandleToDescriptor)(PIDescriptorHandle handle, PIActionDescriptor* descriptor);
    OSErr (*AsHandle)(PIActionDescriptor descriptor, PIDescriptorHandle* handle);
    OSErr (*GetCount)(PIActionDescriptor descriptor, uint32* count);
    OSErr (*GetKey)(PIActionDescriptor descriptor, uint32 index, DescriptorKeyID* key);
    OSErr (*HasKey)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean* has);
    OSErr (*GetType)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorTypeID* type);
    OSErr (*GetInteger)(PIActionDescriptor descriptor, DescriptorKeyID key, int32* value);
    OSErr (*GetFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, double* value);
    OSErr (*GetBoolean)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean* value);
    OSErr (*GetZString)(PIActionDescriptor descriptor, DescriptorKeyID key, ASZString* value);
    OSErr (*PutInteger)(PIActionDescriptor descriptor, DescriptorKeyID key, int32 value);
    OSErr (*PutFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, double value);
    OSErr (*PutString)(PIActionDescriptor descriptor, DescriptorKeyID key, const char* cstr);
    OSErr (*PutBoolean)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean value);
    OSErr (*PutZString)(PIActionDescriptor descriptor, DescriptorKeyID key, ASZString value);
};

// "Photoshop Handle Suite for Plug-ins", version 2.
struct PSHandleSuite2
{
    Handle (*New)(int32 size);
    void (*Dispose)(Handle h);
    void (*SetLock)(Handle h, Boolean lock, char** address, Boolean* oldLock);
    int32 (*GetSize)(Handle h);
    OSErr (*SetSize)(Handle h, int32 newSize);
};

// "AS ZString Suite", version 1. Counts are in UTF-16 units; the length of a string
// as a C string counts its terminating zero.
struct ASZStringSuite
{
    SPErr (*MakeFromUnicode)(const ASUnicode* src, std::size_t units, ASZString* newZString);
    SPErr (*LengthAsUnicodeCString)(ASZString zstr, std::size_t* units);
    SPErr (*AsUnicodeCString)(ASZString zstr, ASUnicode* dst, std::size_t dstUnits, Boolean checkDstSize);
    SPErr (*Release)(ASZString zstr);
};

// "61e608b0-40fd-11d1-8da3-00c04fd5f7ee", version 1: the action control routines, of
// which the plug-in calls only the third.
struct PSActionControlProcs
{
    OSErr (*Play)(PIActionDescriptor* result, DescriptorTypeID event, PIActionDescriptor descriptor, int16 options);
    OSErr (*Get)(PIActionDescriptor* result, void* reference);
    OSErr (*StringIDToTypeID)(const char* stringID, DescriptorTypeID* typeID);
};

// Messages of the modal wait dialog, and the commands it knows.
enum : uint32
{
    kPIDialogActivate = 0x0006,
    kPIDialogInit = 0x0110,
    kPIDialogCommand = 0x0111,
    kPIDialogTimer = 0x0113,
};
enum : uint32
{
    kPIDialogOK = 1,
    kPIDialogCancel = 2,
    kPIDialogActive = 1,
    kPIDialogClickActive = 2,
};
typedef struct PIDialogRecord* PIDialog;
typedef intptr_t (*PIDialogProc)(PIDialog dialog, uint32 message, uintptr_t wParam, intptr_t lParam);

// What platformData points to: the host's window and the few window-system services
// a filter needs while the host waits for it.
struct PIHostPlatformData
{
    int32 version; // 1
    intptr_t hostWindow;
    // Runs the dialog of that resource id modally over owner until EndDialog; sends it
    // kPIDialogInit first. Answers the result given to EndDialog.
    intptr_t (*DialogBox)(int32 resourceId, intptr_t owner, PIDialogProc proc, intptr_t initParam);
    void (*EndDialog)(PIDialog dialog, intptr_t result);
    // A timer of that id sending kPIDialogTimer every ms milliseconds.
    Boolean (*SetTimer)(PIDialog dialog, uintptr_t id, uint32 ms);
    // A modal alert with one OK button (texts in UTF-8).
    void (*MessageBox)(intptr_t owner, const char* caption, const char* text);
    void (*BringWindowToTop)(intptr_t window);
    void (*AllowSetForegroundWindow)(int32 pid);
};

struct RGBColor
{
    uint16 red, green, blue;
};

struct FilterRecord
{
    int32 serialNumber;
    TestAbortProc abortProc;
    ProgressProc progressProc;
    Handle parameters;
    Point imageSize;
    int16 planes;
    Rect filterRect;
    RGBColor background;
    RGBColor foreground;
    int32 maxSpace;
    int32 bufferSpace;
    Rect inRect;
    int16 inLoPlane;
    int16 inHiPlane;
    Rect outRect;
    int16 outLoPlane;
    int16 outHiPlane;
    void* inData;
    int32 inRowBytes;
    void* outData;
    int32 outRowBytes;
    Boolean isFloating;
    Boolean haveMask;
    Boolean autoMask;
    Rect maskRect;
    void* maskData;
    int32 maskRowBytes;
    uint8 backColor[4];
    uint8 foreColor[4];
    ResType hostSig;
    int16 imageMode;
    Fixed imageHRes;
    Fixed imageVRes;
    Point floatCoord;
    Point wholeSize;
    AdvanceStateProc advanceState;
    ColorServicesProc colorServices;
    DisplayPixelsProc displayPixels;
    HandleProcs* handleProcs;
    BufferProcs* bufferProcs;
    PropertyProcs* propertyProcs;
    void* platformData; // PIHostPlatformData*
    int16 filterCase;
    Fixed inputRate;
    Fixed maskRate;
    SPBasicSuite* sSPBasic;
    int16 inLayerPlanes;
    int16 inTransparencyMask;
    int16 inLayerMasks;
    int16 inInvertedLayerMasks;
    int16 inNonLayerPlanes;
    int16 outLayerPlanes;
    int16 outTransparencyMask;
    int16 outLayerMasks;
    int16 outInvertedLayerMasks;
    int16 outNonLayerPlanes;
    PIDescriptorParameters* descriptorParameters;
    int32 depth;
    BigDocumentStruct* bigDocumentData;
};

// The plug-in's export.
typedef void (*PluginEntryProc)(int16 selector, FilterRecord* record, intptr_t* data, int16* result);

// The plug-in's resources as a host reads them before it calls the code: one row a
// value, in the order the resource holds them.
struct PIResourceRow
{
    const char* type;  // "PIPL", "AETE", "DLOG", "VERS", "MANI"
    int32 id;
    int32 language;
    const char* field; // what the row describes
    const char* value; // its value as text
};
struct PIResourceTable
{
    int32 version; // 1
    int32 count;
    const PIResourceRow* rows;
};
typedef const PIResourceTable* (*PluginResourcesProc)();

} // extern "C"
