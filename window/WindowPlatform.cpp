/*
 * Routes the beep and both screen lists through two process-wide std::function slots and uses Qt
 * while a slot is empty. Each setter swaps a slot's content and returns the old one, so a caller
 * can put it back afterwards.
 */
#include "window/WindowPlatform.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>

namespace WindowPlatform {
namespace {
BeepHook& beepHook()
{
    // A local static is built on first use, so the hook can be set even during another source
    // file's static initialisation.
    static BeepHook hook;
    return hook;
}
ScreenListProvider& screenProvider()
{
    static ScreenListProvider provider;
    return provider;
}
// That rectangle of every screen, or the test's screen list.
QList<QRect> EveryScreen(QRect (QScreen::*rectangle)() const)
{
    if (screenProvider())
        return screenProvider()();
    QList<QRect> out;
    for (QScreen* screen : QGuiApplication::screens())
        out.append((screen->*rectangle)());
    return out;
}
} // namespace

void Beep()
{
    if (beepHook())
        beepHook()();
    else
        QApplication::beep();
}

BeepHook SetBeepHook(BeepHook hook)
{
    // Moving leaves the slot's value unspecified, so it must be assigned again before the next
    // call.
    BeepHook previous = std::move(beepHook());
    beepHook() = std::move(hook);
    return previous;
}

QList<QRect> ScreenGeometries()
{
    return EveryScreen(&QScreen::geometry);
}

QList<QRect> AvailableGeometries()
{
    return EveryScreen(&QScreen::availableGeometry);
}

ScreenListProvider SetScreenListProvider(ScreenListProvider provider)
{
    ScreenListProvider previous = std::move(screenProvider());
    screenProvider() = std::move(provider);
    return previous;
}

bool OpenUrl(const QUrl& url)
{
    // An empty QUrl is invalid and gives false without reaching the desktop.
    return url.isValid() && QDesktopServices::openUrl(url);
}

void UnsetViewportCursor(QAbstractScrollArea* view)
{
    if (view && view->viewport())
        view->viewport()->unsetCursor();
}

} // namespace WindowPlatform
