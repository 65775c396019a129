/*
 * Saves the window's geometry, splitter, tab and split mode to QSettings and restores them.
 * Screens, geometry and splitter are shared by all filters, while tab, split mode and last used
 * XML lie in a subgroup named after the filter. Saved geometry counts only if the saved screens
 * still fit the current ones; otherwise the default rectangle is the starting point. Null widgets
 * in Parts are skipped.
 */
#include "window/WindowState.h"

#include <QComboBox>
#include <QDataStream>
#include <QIODevice>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QWidget>

#include "window/WindowPlacement.h"
#include "window/WindowPlatform.h"

namespace WindowState {

QByteArray EncodeScreens(const QList<QRect>& screens)
{
    // A count, then four edges a screen. QRect's right and bottom are inclusive: 1920x1080 at the
    // origin is stored as 0, 0, 1919, 1079.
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
    // Additional screens are accepted, missing ones are not. Empty data fails on reading the count
    // and so never matches.
    if (in.status() != QDataStream::Ok || count < 0 || count > current.size())
        return false;
    for (int i = 0; i < count; ++i) {
        qint32 left, top, right, bottom;
        in >> left >> top >> right >> bottom;
        if (in.status() != QDataStream::Ok)
            return false;
        const QRect rect(QPoint(left, top), QPoint(right, bottom));
        // Containment, not equality: a screen saved as 1920x1080 still matches after growing to
        // 2560x1440 at the same origin, but not the other way round.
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

namespace {

// True means that the screens matched, even where no geometry or splitter state was stored.
bool RestoreSavedGeometry(const Parts& parts)
{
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

} // namespace

bool RestoreGeometryIfScreensMatch(const Parts& parts)
{
    if (parts.window) {
        parts.window->resize(kDefaultGeometry.size());
        parts.window->move(kDefaultGeometry.topLeft());
    }
    const bool restored = RestoreSavedGeometry(parts);
    // Must come last, because it places the window from the geometry it has at that moment,
    // default or restored.
    if (parts.window)
        WindowPlacement::KeepOnScreen(*parts.window);
    return restored;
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
    // An index outside the box's entries falls back to 0: with three entries, a saved 3 or -1
    // selects the first.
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
