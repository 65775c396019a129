#include "window/WindowState.h"

#include <QComboBox>
#include <QDataStream>
#include <QIODevice>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QWidget>
#include <algorithm>

#include "window/WindowPlatform.h"

namespace WindowState {

QByteArray EncodeScreens(const QList<QRect>& screens)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(screens.size());
    for (const QRect& r : screens)
        out << qint32(r.left()) << qint32(r.top()) << qint32(r.right()) << qint32(r.bottom());
    return bytes;
}

bool ScreensMatch(const QByteArray& saved, const QList<QRect>& current)
{
    QDataStream in(saved);
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count > current.size())
        return false;
    for (int i = 0; i < count; ++i) {
        qint32 left, top, right, bottom;
        in >> left >> top >> right >> bottom;
        if (in.status() != QDataStream::Ok)
            return false;
        const QRect rect(QPoint(left, top), QPoint(right, bottom));
        if (!current[i].contains(rect))
            return false;
    }
    return true;
}

void Save(const Parts& parts, bool saveAll, const QString& lastUsedXml)
{
    QSettings settings;
    settings.beginGroup(kGroup);
    if (saveAll)
        settings.setValue(kLastMode, parts.filterName);
    settings.setValue(kScreens, EncodeScreens(WindowPlatform::ScreenGeometries()));
    if (parts.window)
        settings.setValue(kGeometry, parts.window->saveGeometry());
    if (parts.mainSplit)
        settings.setValue(kMainSplit, parts.mainSplit->saveState());
    settings.beginGroup(parts.filterName);
    if (parts.hasControlArea)
        settings.setValue(kLastTab, parts.controlTabs ? parts.controlTabs->currentIndex() : 0);
    if (parts.splitMode)
        settings.setValue(kSplitMode, parts.splitMode->currentIndex());
    if (saveAll)
        settings.setValue(kLastUsed, lastUsedXml);
    settings.endGroup();
    settings.endGroup();
}

QRect DefaultGeometryOn(const QList<QRect>& screens, const QSize& size)
{
    QRect placed(kDefaultGeometry.topLeft(), size);
    const auto holder = std::find_if(screens.cbegin(), screens.cend(),
                                     [](const QRect& screen) { return screen.contains(kDefaultGeometry.topLeft()); });
    if (holder == screens.cend())
        return placed;
    const QRect& screen = *holder;
    if (placed.right() > screen.right())
        placed.moveRight(screen.right());
    if (placed.bottom() > screen.bottom())
        placed.moveBottom(screen.bottom());
    if (placed.left() < screen.left())
        placed.moveLeft(screen.left());
    if (placed.top() < screen.top())
        placed.moveTop(screen.top());
    return placed;
}

bool RestoreGeometryIfScreensMatch(const Parts& parts)
{
    if (parts.window) {
        parts.window->resize(kDefaultGeometry.size());
        // As large as the window will show: never smaller than its layout allows.
        const QSize shown = kDefaultGeometry.size().expandedTo(parts.window->minimumSizeHint());
        parts.window->move(DefaultGeometryOn(WindowPlatform::ScreenGeometries(), shown).topLeft());
    }
    QSettings settings;
    settings.beginGroup(kGroup);
    if (!settings.contains(kScreens) ||
        !ScreensMatch(settings.value(kScreens).toByteArray(), WindowPlatform::ScreenGeometries()))
        return false;
    if (parts.window && settings.contains(kGeometry))
        parts.window->restoreGeometry(settings.value(kGeometry).toByteArray());
    if (parts.mainSplit && settings.contains(kMainSplit))
        parts.mainSplit->restoreState(settings.value(kMainSplit).toByteArray());
    return true;
}

bool RestoreTabAndSplitMode(const Parts& parts)
{
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.beginGroup(parts.filterName);
    if (parts.hasControlArea && parts.controlTabs)
        parts.controlTabs->setCurrentIndex(settings.value(kLastTab, 0).toInt());
    if (!parts.splitMode)
        return false;
    const int mode = settings.value(kSplitMode, 0).toInt();
    parts.splitMode->setCurrentIndex(mode >= 0 && mode < parts.splitMode->count() ? mode : 0);
    return true;
}

QString ReadLastUsed(const QString& filterName)
{
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.beginGroup(filterName);
    return settings.value(kLastUsed).toString();
}

} // namespace WindowState
