#pragma once
// Names of the settings-store groups and keys that several parts of the program
// share, so the preferences dialog that writes a preference and the code that reads
// it always agree. Every reader opens a default-constructed QSettings (organisation
// and application names from the application object) and reads with an explicit
// default.
#include <QString>

namespace Pref {
inline constexpr char FavorSpeedFactor[] = "Favor Speed Factor";         // top level, int, 50
inline constexpr char AllowNetworkConnection[] = "Allow Network Connection"; // "RSSFeed"
inline constexpr char LastMessageViewTime[] = "Last Message View Time";  // "RSSFeed"
inline constexpr char UserSettingsImported[] = "User Settings Imported";  // "FilterDialog"
inline constexpr char CustomMatteColor[] = "Custom Matte Color";          // "FilterDialog"
inline constexpr char PreviewCheckerboardColor1[] = "Preview Checkerboard Color 1"; // "FilterDialog"
inline constexpr char PreviewCheckerboardColor2[] = "Preview Checkerboard Color 2"; // "FilterDialog"
inline constexpr char PreviewMatte[] = "Preview Matte";                   // "FilterDialog"
inline constexpr char UseProgressivePreview[] = "Use Progressive Preview"; // "FilterDialog"/<filter name>
inline constexpr char PreviewCheckerboardSize[] = "Preview Checkerboard Size"; // "FilterDialog"
inline constexpr char OutputOnNewLayer[] = "Output On New Layer";         // "FilterDialog", bool, true
inline constexpr char ExportFolder[] = "Export Folder";                   // "FilterDialog"/<filter name>
inline constexpr char JPEGCompressionLevel[] = "JPEG Compression Level";  // top level
inline constexpr char FilterDialogGroup[] = "FilterDialog";               // group
inline constexpr char RSSFeedGroup[] = "RSSFeed";                         // group
inline constexpr char ForceSRGBDefaultColorSpace[] = "Force sRGB Default Color Space"; // top level
// Not one of the shared names above, but read by the render code as well: the
// grain switch in "FilterDialog"/<filter name>.
inline constexpr char DisableGrain[] = "Disable Grain";
} // namespace Pref

// "Favor Speed Factor" as stored (default 50); the tile splitter clamps it.
int ReadFavorSpeedFactor();
// "Output On New Layer" in "FilterDialog" (default true).
bool ReadOutputOnNewLayer();
// "Disable Grain" in "FilterDialog"/<filterName> (default false).
bool ReadDisableGrain(const QString& filterName);
void WriteDisableGrain(const QString& filterName, bool disabled);
