/*
 * Looks up the colour of one screen pixel and the widget a mouse event points at. SampleScreen
 * asks the sampler held in CurrentSampler and, when that is empty, grabs the pixel from the
 * desktop. Either way a missing colour is an empty optional, so callers must test it.
 */
#include "controls/ScreenSampler.h"

#include <QApplication>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QImage>
#include <QPixmap>
#include <QScreen>

namespace {

ScreenSampler& CurrentSampler()
{
    static ScreenSampler sampler;
    return sampler;
}

std::optional<QRgb> GrabScreenPixel(QPoint p)
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return std::nullopt;
    QScreen* screen = QGuiApplication::screenAt(p);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    // With window 0 the grab counts from the screen's own corner: global x 2000 on a screen that
    // starts at 1920 becomes 80.
    const QPoint local = p - screen->geometry().topLeft();
    const QPixmap pixel = screen->grabWindow(0, local.x(), local.y(), 1, 1);
    if (pixel.isNull())
        return std::nullopt;
    return pixel.toImage().pixel(0, 0);
}

} // namespace

std::optional<QRgb> SampleScreen(QPoint globalPosition)
{
    const ScreenSampler& sampler = CurrentSampler();
    return sampler ? sampler(globalPosition) : GrabScreenPixel(globalPosition);
}

void SetScreenSampler(ScreenSampler sampler)
{
    CurrentSampler() = std::move(sampler);
}

QWidget* WidgetUnderPointer(QObject* watched, const QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    if (QWidget* widget = QApplication::widgetAt(global))
        return widget;
    // The watched object may be a window instead of a widget; the cast then gives null and so does
    // the function.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->rect().contains(widget->mapFromGlobal(global)))
        return widget;
    return nullptr;
}

bool IsGraphicsViewport(const QWidget* widget)
{
    return widget && qobject_cast<QGraphicsView*>(widget->parentWidget()) != nullptr;
}
