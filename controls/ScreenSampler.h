#pragma once
// The eyedroppers' one look at the screen: the colour of the pixel at a global
// position. The program grabs 1 x 1 pixel of the desktop; tests put their own
// sampler in. Where the platform lets no program read the screen (Wayland) there is
// no colour and a pick ends without one.
#include <QPoint>
#include <QRgb>
#include <functional>
#include <optional>

using ScreenSampler = std::function<std::optional<QRgb>(QPoint globalPosition)>;

std::optional<QRgb> SampleScreen(QPoint globalPosition);
// Puts a sampler in force; an empty one restores the screen grab.
void SetScreenSampler(ScreenSampler sampler);

class QMouseEvent;
class QObject;
class QWidget;

// The widget under the pointer of a mouse event that an application-wide event
// filter sees (the event may be on its way to a window or to a widget).
QWidget* WidgetUnderPointer(QObject* watched, const QMouseEvent* event);
// True when the widget is a graphics view's viewport (the preview's picture).
bool IsGraphicsViewport(const QWidget* widget);
