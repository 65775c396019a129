#pragma once
// Where the filter window was on screen and what it showed, kept in the settings
// store's group "FilterDialog" (the per-filter keys in a sub-group named after the
// filter): "screens", "geometry", "mainSplit", "last tab", "split mode" on every
// close; "Last Mode" and "last used" only when the user accepted.
//
// The window hands its parts in a WindowStateParts; a missing part is skipped.
#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

class QComboBox;
class QSplitter;
class QTabWidget;
class QWidget;

namespace WindowState {

inline constexpr char kGroup[] = "FilterDialog";
inline constexpr char kLastMode[] = "Last Mode";
inline constexpr char kScreens[] = "screens";
inline constexpr char kGeometry[] = "geometry";
inline constexpr char kMainSplit[] = "mainSplit";
inline constexpr char kLastTab[] = "last tab";
inline constexpr char kSplitMode[] = "split mode";
inline constexpr char kLastUsed[] = "last used";

// The default place of a window without a usable saved geometry.
inline constexpr QRect kDefaultGeometry{100, 100, 800, 600};

// The "screens" value: a signed 32-bit count, then left, top, right, bottom of each
// screen (right and bottom inclusive), in the toolkit's data stream format.
QByteArray EncodeScreens(const QList<QRect>& screens);
// True when every saved screen still exists by index and contains its saved rectangle
// (edges may touch). More screens than saved are fine; a missing, short or unreadable
// value is not.
bool ScreensMatch(const QByteArray& saved, const QList<QRect>& current);

struct Parts
{
    QWidget* window = nullptr;
    QString filterName;
    QSplitter* mainSplit = nullptr;
    bool hasControlArea = false;
    QTabWidget* controlTabs = nullptr; // null for a control area without tabs
    QComboBox* splitMode = nullptr;
};

// SaveWindowState. With saveAll (closed with OK) also "Last Mode" and "last used"
// (lastUsedXml: the current parameters as setting XML).
void Save(const Parts& parts, bool saveAll, const QString& lastUsedXml);
// RestoreGeometryIfScreensMatch: the default geometry, then the saved geometry and
// splitter state when the screens still fit. True when the saved ones were restored.
// Either way the window, its frame included, then lies inside its screen's available
// area, and is kept there once shown (WindowPlacement::KeepOnScreen).
bool RestoreGeometryIfScreensMatch(const Parts& parts);
// The tab and split mode of RestoreWindowState; true when a split-mode selector was set
// (the window then runs its split-mode handling).
bool RestoreTabAndSplitMode(const Parts& parts);
// The stored "last used" text of that filter's sub-group (empty when never accepted).
QString ReadLastUsed(const QString& filterName);

} // namespace WindowState
