// The window on a small screen (1024 x 700, Fusion, DejaVu): it fits, and what its
// toolbar cannot show is in the menu of the toolbar's "»" button.
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>
#include <functional>

#include "preview/MultipleThumbnailsWidget.h"
#include "window/ControlContainers.h"
#include "window/tests/WindowTestSupport.h"

namespace {

class SmallScreenTest : public WindowTest
{
protected:
    void ShowAt(int width, int height)
    {
        Open();
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->resize(width, height);
        QCoreApplication::processEvents();
    }
    QToolBar* ToolBar() const { return window->findChild<QToolBar*>(); }
    QToolButton* OverflowButton() const
    {
        return ToolBar()->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    }
    // The entries of the toolbar whose widget it had no room for, in order.
    QStringList HiddenEntries() const
    {
        QStringList hidden;
        for (QAction* action : ToolBar()->actions()) {
            QWidget* widget = ToolBar()->widgetForAction(action);
            if (!action->isSeparator() && !action->text().isEmpty() && widget && !widget->isVisible())
                hidden << action->text();
        }
        return hidden;
    }
    // Clicks the "»" button as the mouse does; while its menu is open, inspect gets it.
    void OpenOverflowMenu(const std::function<void(QMenu&)>& inspect)
    {
        bool opened = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            opened = true;
            inspect(*menu);
            if (menu->isVisible())
                menu->close();
        });
        QTest::mouseClick(OverflowButton(), Qt::LeftButton);
        EXPECT_TRUE(opened);
    }
};

TEST_F(SmallScreenTest, TheWindowFitsAndEveryControlIsReachable)
{
    ShowAt(1024, 700);
    const QSize minimum = window->minimumSizeHint();
    EXPECT_LE(minimum.width(), 1024);
    EXPECT_LE(minimum.height(), 700);
    EXPECT_EQ(window->size(), QSize(1024, 700));
    // The bar, the strip and the control area lie whole inside the window.
    const QRect inside = window->rect();
    for (QWidget* part : {window->OkCancelBar(), static_cast<QWidget*>(window->Strip()),
                          static_cast<QWidget*>(window->ControlArea()), static_cast<QWidget*>(ToolBar())}) {
        ASSERT_TRUE(part->isVisible()) << part->metaObject()->className();
        const QRect placed(part->mapTo(window.get(), QPoint(0, 0)), part->size());
        EXPECT_TRUE(inside.contains(placed)) << part->metaObject()->className();
    }
}

// Shown at its first start on a small screen, the window and its frame lie inside the
// screen; where the screen is lower than the window's layout needs, the window shrinks
// and its buttons' row still lies whole inside it.
TEST_F(SmallScreenTest, AtItsFirstStartTheWindowLiesInsideTheScreen)
{
    for (const QRect& area : {QRect(0, 0, 1024, 700), QRect(0, 0, 1024, 560), QRect(0, 32, 1024, 600)}) {
        const auto previous = WindowPlatform::SetScreenListProvider([area] { return QList<QRect>{area}; });
        Open();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(area.contains(window->frameGeometry())) << area.height();
        EXPECT_NE(window->frameGeometry(), window->geometry()) << "no frame";
        if (area.height() < 700) // lower than the layout needs: the window went below it
            EXPECT_LT(window->height(), window->minimumSizeHint().height()) << area.height();
        QWidget* bar = window->OkCancelBar();
        const QRect placed(bar->mapTo(window.get(), QPoint(0, 0)), bar->size());
        EXPECT_TRUE(window->rect().contains(placed)) << area.height();
        EXPECT_GE(bar->height(), bar->minimumSizeHint().height()) << area.height();
        WindowPlatform::SetScreenListProvider(previous);
        window.reset();
    }
}

TEST_F(SmallScreenTest, TheOverflowMenuHoldsWhatTheToolbarHides)
{
    struct Case
    {
        int width;
        QStringList mustBeHidden; // at least these; every hidden one must be in the menu
    };
    const Case cases[] = {
        {1024, {"News", "Help"}},
        {0, {"Split Mode", "Before", "News", "Help"}},
    };
    for (const Case& c : cases) {
        ShowAt(std::max(c.width, 1), 700); // 1: as narrow as the window goes
        const QStringList hidden = HiddenEntries();
        // The tools and the zoom field stay in view, however narrow the window.
        for (const char* kept : {"Hand Tool", "Zoom Tool", "1:1", "Fit", "Zoom"})
            EXPECT_FALSE(hidden.contains(QString::fromLatin1(kept))) << c.width << " " << kept;
        for (const QString& entry : c.mustBeHidden)
            EXPECT_TRUE(hidden.contains(entry)) << c.width << " " << entry.toStdString();
        ASSERT_TRUE(OverflowButton()->isVisible() && OverflowButton()->isEnabled()) << c.width;
        OpenOverflowMenu([&](QMenu& menu) {
            QStringList entries;
            for (QAction* action : menu.actions())
                if (!action->isSeparator())
                    entries << action->text();
            EXPECT_EQ(entries, hidden) << c.width;
        });
        window.reset();
    }
}

TEST_F(SmallScreenTest, AnEntryOfTheOverflowMenuDoesWhatItsWidgetDoes)
{
    ShowAt(1024, 700);
    QToolButton* news = nullptr;
    for (QToolButton* b : window->findChildren<QToolButton*>())
        if (b->toolTip().startsWith(QStringLiteral("Click here to see new messages")))
            news = b;
    ASSERT_NE(news, nullptr);
    ASSERT_FALSE(news->isVisible());
    QSignalSpy clicked(news, &QToolButton::clicked);
    OpenOverflowMenu([&](QMenu& menu) {
        QAction* help = nullptr;
        QAction* newsEntry = nullptr;
        for (QAction* action : menu.actions()) {
            if (action->text() == QStringLiteral("Help"))
                help = action;
            if (action->text() == QStringLiteral("News"))
                newsEntry = action;
        }
        ASSERT_TRUE(help && help->menu() && newsEntry);
        QStringList helpEntries;
        for (QAction* action : help->menu()->actions())
            if (!action->isSeparator())
                helpEntries << action->text();
        EXPECT_EQ(helpEntries, (QStringList{"Online Help...", "Preferences...", "About Velostra..."}));
        QTest::mouseClick(&menu, Qt::LeftButton, Qt::NoModifier, menu.actionGeometry(newsEntry).center());
    });
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(SmallScreenTest, ASelectorChoiceInTheOverflowMenuSelectsIt)
{
    ShowAt(1, 700);
    QComboBox* split = nullptr;
    for (QComboBox* box : window->findChildren<QComboBox*>())
        if (box->toolTip() == QStringLiteral("Selects split mode for the preview"))
            split = box;
    ASSERT_TRUE(split && !split->isVisible());
    QStringList choices;
    OpenOverflowMenu([&](QMenu& menu) {
        for (QAction* action : menu.actions())
            if (action->text() == QStringLiteral("Split Mode"))
                menu.setActiveAction(action);
        ASSERT_NE(menu.activeAction(), nullptr);
        QTest::keyClick(&menu, Qt::Key_Right); // opens the submenu, its first entry active
        auto* submenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(submenu && submenu != &menu);
        for (QAction* action : submenu->actions())
            choices << action->text() + (action->isChecked() ? QStringLiteral(" *") : QString());
        QTest::keyClick(submenu, Qt::Key_Down);
        QTest::keyClick(submenu, Qt::Key_Down);
        QTest::keyClick(submenu, Qt::Key_Return);
    });
    EXPECT_EQ(choices, (QStringList{"No Split *", "Horizontal A-B", "Vertical B-A", "Horizontal B-A", "Vertical A-B"}));
    EXPECT_EQ(split->currentIndex(), 2);
}

} // namespace
