#pragma once
// What the filter window needs of the application around it and cannot make itself:
// the product name and the two web addresses, the about box, the preferences dialog
// (also for the one-time import of the previous version's user settings), the news
// feed and the upload dialog. The application fills these in before it builds a window; a missing entry
// leaves its launcher doing nothing.
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "window/Launchers.h"

class QDialog;
class QObject;
class QWidget;

struct WindowServices
{
    QString productName = QStringLiteral("Velostra");
    QString helpUrl;
    QString newsPageUrl;
    std::function<QDialog*(QWidget* parent)> createAboutBox;
    // A preferences dialog; it sends newUserSettingsAdded() and has the slot doUpdate().
    std::function<QDialog*(QWidget* parent)> createPreferences;
    // The feed for a window's life, owned by owner; onReady runs when it can be asked.
    std::function<std::shared_ptr<Launchers::INewsFeed>(QObject* owner, std::function<void()> onReady)>
        createNewsFeed;
    // Runs the upload dialog modally for these images and returns when it has closed;
    // nothing of its outcome comes back to the window.
    std::function<void(QWidget* parent, const QList<int>& imageIds)> runUpload;
};

WindowServices& GetWindowServices();
