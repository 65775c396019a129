/*
 * Carries out the window's news, help and upload commands with stateless functions, so the caller
 * passes in the feed, host and button. For the news button, the feed's count and tip become a
 * NewsButtonLook, which is then applied to the widget; opening the news page ends with that same
 * refresh.
 */
#include "window/Launchers.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QIcon>
#include <QUrl>

#include "hostlink/IHostAdapter.h"
#include "platform/prompt/Prompt.h"
#include "window/WindowPlatform.h"
#include "window/WindowWidgets.h"

namespace Launchers {
namespace {
QString Tr(const char* text) { return QCoreApplication::translate("FilterWindow", text); }
} // namespace

// A count of 3 gives the badge "3" and the news icons; 0 gives no badge and the no-news icons. A
// negative count has no badge but still takes the news icons.
NewsButtonLook NewsButtonLookFor(int n, const QString& toolTip)
{
    NewsButtonLook look;
    look.badge = n < 1 ? QString() : QString::number(n);
    if (n != 0) {
        look.icon = QStringLiteral(":/icons/rss_24_news_inactive.png");
        look.activeIcon = QStringLiteral(":/icons/rss_24_news_active.png");
    } else {
        look.icon = QStringLiteral(":/icons/rss_24_nonews_inactive.png");
        look.activeIcon = QStringLiteral(":/icons/rss_24_nonews_active.png");
    }
    look.toolTip = toolTip;
    return look;
}

void ApplyNewsButtonLook(QAbstractButton* button, const NewsButtonLook& look)
{
    if (!button)
        return;
    QIcon icon;
    icon.addFile(look.icon, QSize(), QIcon::Normal);
    icon.addFile(look.activeIcon, QSize(), QIcon::Active);
    button->setIcon(icon);
    button->setToolTip(look.toolTip);
    button->setCheckable(false);
    button->setProperty("badgeText", look.badge);
    // A NotifierButton also holds the text in a member of its own, so both places are set before
    // the repaint is requested.
    if (auto* notifier = dynamic_cast<NotifierButton*>(button))
        notifier->badgeText = look.badge;
    button->update();
}

void RefreshNewsButton(QAbstractButton* button, INewsFeed& feed)
{
    ApplyNewsButtonLook(button, NewsButtonLookFor(feed.GetNewItemCount(), feed.GetToolTipText()));
}

void OpenNewsPage(QWidget* parent, const QString& productName, INewsFeed& feed, const QString& pageUrl,
                  QAbstractButton* button)
{
    if (!feed.OpenNews(pageUrl))
        PromptWarning(parent, productName, Tr("Unable to open web browser to show messages."));
    // Refreshed after a failure as well, so the button follows whatever count the feed now
    // reports.
    RefreshNewsButton(button, feed);
}

bool OpenHelp(QWidget* parent, const QString& productName, const QString& helpUrl)
{
    if (WindowPlatform::OpenUrl(QUrl(helpUrl)))
        return true;
    PromptWarning(parent, productName, Tr("Unable to open '%1'.").arg(helpUrl));
    return false;
}

QList<int> UploadImageIds(IHostAdapter& host, const QList<int>& selectedStripImages)
{
    return host.IsStandalone() ? selectedStripImages : host.GetImageIDs();
}

} // namespace Launchers
