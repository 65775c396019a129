#pragma once
// What the filter window needs of the application around it and cannot make itself:
// the product name and the two web addresses, the about box, the preferences dialog
// (also for the one-time import of the previous version's user settings) and the news
// feed. The application fills these in before it builds a window; a missing entry
// leaves its launcher doing nothing.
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
};

WindowServices& GetWindowServices();
