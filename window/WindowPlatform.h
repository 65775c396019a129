#pragma once
// The few desktop services the filter window reaches, each behind a seam that tests
// replace: the system beep, the list of screen rectangles and their available areas,
// the desktop's URL opener and the preview view's cursor reset.
#include <QList>
#include <QRect>
#include <QUrl>
#include <functional>

class QAbstractScrollArea;

namespace WindowPlatform {

// Sounds the system beep (QApplication::beep), or calls the hook a test installed.
void Beep();
using BeepHook = std::function<void()>;
// Installs a hook in place of the beep; an empty hook restores the real beep. Returns
// the hook that was installed before.
BeepHook SetBeepHook(BeepHook hook);

// The geometry of every screen, in the toolkit's screen order (QGuiApplication::screens).
QList<QRect> ScreenGeometries();
using ScreenListProvider = std::function<QList<QRect>()>;
// Replaces the screen list (tests); an empty provider restores the real one.
ScreenListProvider SetScreenListProvider(ScreenListProvider provider);
// The available area of every screen (QScreen::availableGeometry: the screen less the
// desktop's panels and docks), in the same order; where a test replaced the screen
// list, its rectangles.
QList<QRect> AvailableGeometries();

// Opens an address with the desktop's URL handler (QDesktopServices::openUrl, which
// honours handlers installed with QDesktopServices::setUrlHandler). False when no
// handler could open it.
bool OpenUrl(const QUrl& url);

// Drops the cursor a view set on its viewport, so the tool's own cursor shows again.
void UnsetViewportCursor(QAbstractScrollArea* view);

} // namespace WindowPlatform
