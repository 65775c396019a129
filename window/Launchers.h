#pragma once
// What the filter window's news button, Help entry and upload button do, apart from
// the dialogs themselves: the news button's look from the feed's count, opening the
// news page and the online documentation (each with its warning when no browser
// could open it), and the images an upload is handed.
#include <QList>
#include <QString>
#include <functional>

class IHostAdapter;
class QAbstractButton;
class QWidget;

namespace Launchers {

// What the window asks of the news feed.
class INewsFeed
{
public:
    virtual ~INewsFeed() = default;
    virtual int GetNewItemCount() = 0;
    virtual QString GetToolTipText() = 0;
    // Opens the news page (and marks the messages as seen); false when it could not.
    virtual bool OpenNews(const QString& pageUrl) = 0;
};

struct NewsButtonLook
{
    QString badge;      // empty: no badge
    QString icon;       // normal mode
    QString activeIcon; // active mode
    QString toolTip;
};

NewsButtonLook NewsButtonLookFor(int newItemCount, const QString& toolTip);
// Sets icon, tool tip and the badge text (the button's "badgeText" property, which the
// badge painter reads).
void ApplyNewsButtonLook(QAbstractButton* button, const NewsButtonLook& look);
// RSSStateChanged: the button's look from the feed.
void RefreshNewsButton(QAbstractButton* button, INewsFeed& feed);

// OnRSSFeedClicked: opens the news page, warns when that failed, refreshes the button.
void OpenNewsPage(QWidget* parent, const QString& productName, INewsFeed& feed, const QString& pageUrl,
                  QAbstractButton* button);
// Help: opens the documentation with the desktop's URL handler; false (after the
// warning) when that failed.
bool OpenHelp(QWidget* parent, const QString& productName, const QString& helpUrl);

// OnToFlickrClicked's images: the selected strip images in the stand-alone host,
// every image of the host otherwise.
QList<int> UploadImageIds(IHostAdapter& host, const QList<int>& selectedStripImages);

} // namespace Launchers
