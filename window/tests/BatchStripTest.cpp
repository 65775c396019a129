// The image strip as a person works it in a shown window: switching images with the
// settings lists following, the strip's splitter and its size kept with the window
// state, the placeholder of a new item and the select-all button.
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <algorithm>

#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "library/SettingsTreeWidget.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "window/SettingsPane.h"
#include "window/tests/WindowTestSupport.h"

namespace {

QString FactorySettingPath(const QString& fileName)
{
    return QStringLiteral(VELOSTRA_SOURCE_DIR "/library/tests/data/appdata/Korvelline/Velostra 4/Velostra/") + fileName;
}

class BatchStripTest : public WindowTest
{
protected:
    // The host's map of a factory setting file, marked modified or not.
    ParameterMap FactorySetting(const QString& fileName, bool modified)
    {
        ParameterMap map = MakeDefaultParameterMap();
        EXPECT_TRUE(SettingReader::Read(FactorySettingPath(fileName), map)) << fileName.toStdString();
        map[Key::SEus] = false;
        map[Key::SEmo] = modified;
        return map;
    }
    void Show()
    {
        Open();
        window->resize(1400, 900);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void ClickStripRow(int row)
    {
        ImageStrip* strip = window->Strip();
        QTest::mouseClick(strip->viewport(), Qt::LeftButton, Qt::NoModifier,
                          strip->visualItemRect(strip->item(row)).center());
    }
    // The factory list's selected setting as "category|name", or "none".
    QString FactorySelection() const
    {
        SettingsTreeWidget* tree = window->FactoryTree();
        const QList<QTreeWidgetItem*> selected = tree->selectedItems();
        if (selected.isEmpty())
            return QStringLiteral("none");
        QTreeWidgetItem* item = selected.first();
        return (item->parent() ? item->parent()->text(0) : QString()) + QLatin1Char('|') + item->text(0);
    }
};

TEST_F(BatchStripTest, SwitchingImagesShowsTheirSettingInTheListsAndItsEntryApplies)
{
    host.SetParameters(2, FactorySetting(QStringLiteral("Color__Warm Print.f1s"), false));
    ParameterMap sepia = FactorySetting(QStringLiteral("B&W__Sepia Print.f1s"), true);
    sepia[Key::CFwa] = 37; // the edit that made it modified
    host.SetParameters(3, sepia);
    Show();
    ASSERT_EQ(window->Strip()->count(), 3);
    SettingsPane* pane = window->Settings();
    pane->ActivateUserSettingTab(); // the lists' tab follows the setting shown

    struct Step
    {
        int row;
        const char* selection; // in the factory list
        int grainStrength;     // of the current parameters afterwards
        int coolWarm;
    };
    const Step steps[] = {
        {1, "Color|Warm Print", 25, 35}, // unmodified: selected and read again from its file
        {2, "none", 50, 37},            // modified: only located, the edit kept
        {0, "|Neutral", 0, 0},
    };
    for (const Step& s : steps) {
        ClickStripRow(s.row);
        const int id = window->Strip()->FileIndexOfRow(s.row);
        EXPECT_EQ(host.GetCurrentImageID(), id);
        EXPECT_EQ(FactorySelection(), QString::fromLatin1(s.selection)) << id;
        EXPECT_EQ(pane->Tabs()->currentIndex(), 0) << id;
        EXPECT_EQ(int(Current().value(Key::CGst).toDouble()), s.grainStrength) << id;
        EXPECT_EQ(Current().value(Key::CFwa).toInt(), s.coolWarm) << id;
    }
    EXPECT_TRUE(window->UserTree()->selectedItems().isEmpty());

    // Image 1's parameters pasted into image 2 leave the list on Warm Print, the
    // setting image 2 came with; a click on that highlighted entry gives it back.
    QTest::keyClick(window->Strip(), Qt::Key_C, Qt::ControlModifier);
    ClickStripRow(1);
    ASSERT_EQ(FactorySelection(), QStringLiteral("Color|Warm Print"));
    window->Strip()->setFocus();
    QTest::keyClick(window->Strip(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(int(host.GetParameters(2).value(Key::CGst).toDouble()), 0);
    ASSERT_EQ(FactorySelection(), QStringLiteral("Color|Warm Print"));
    SettingsTreeWidget* tree = window->FactoryTree();
    QTreeWidgetItem* warm = tree->FindItem(QStringLiteral("Warm Print"), QStringLiteral("Color"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(warm).center());
    EXPECT_EQ(int(host.GetParameters(2).value(Key::CGst).toDouble()), 25);
    EXPECT_EQ(host.GetParameters(2).value(Key::SEna).toString(), QStringLiteral("Warm Print"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Korvelline Velostra 4 | Color | Warm Print"));
}

// An image whose setting no list holds (since deleted) leaves no other setting
// highlighted in its place.
TEST_F(BatchStripTest, ASettingNoListHoldsLeavesBothListsWithoutSelection)
{
    host.SetParameters(2, FactorySetting(QStringLiteral("Color__Warm Print.f1s"), false));
    ParameterMap gone = FactorySetting(QStringLiteral("Color__Cool Slide.f1s"), false);
    gone[Key::SEna] = QStringLiteral("Deleted Since");
    host.SetParameters(3, gone);
    Show();
    ClickStripRow(1);
    ASSERT_EQ(FactorySelection(), QStringLiteral("Color|Warm Print"));
    ClickStripRow(2);
    EXPECT_EQ(host.GetCurrentImageID(), 3);
    EXPECT_EQ(FactorySelection(), QStringLiteral("none"));
    EXPECT_EQ(window->FactoryTree()->currentItem(), nullptr);
    EXPECT_EQ(Current().value(Key::SEna).toString(), QStringLiteral("Deleted Since"));
}

QSplitter* MainSplitter(FilterWindow& window)
{
    for (QSplitter* splitter : window.findChildren<QSplitter*>())
        if (splitter->indexOf(window.Strip()) == 1)
            return splitter;
    return nullptr;
}

// Drags the handle above the strip by dy, as the mouse does it: press, moves, release.
void DragStripHandle(FilterWindow& window, int dy)
{
    QSplitterHandle* handle = MainSplitter(window)->handle(1);
    // The handle follows the mouse: each point is placed on the screen, not on it.
    const QPoint from = handle->mapToGlobal(handle->rect().center());
    const auto at = [&](int step) { return handle->mapFromGlobal(from + QPoint(0, dy * step / 4)); };
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at(0));
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(handle, at(step));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at(4));
}

TEST_F(BatchStripTest, TheStripIsResizedThroughItsSplitterAndKeepsItsHeight)
{
    Show();
    ImageStrip* strip = window->Strip();
    ASSERT_NE(MainSplitter(*window), nullptr);
    const int start = strip->height();
    EXPECT_EQ(start, strip->sizeHint().height());
    QSignalSpy bigger(strip, &MultipleThumbnailsWidget::MaximumItemSizeChanged);
    while (strip->PendingCount() > 0)
        strip->TakeNearestPendingThumbnail();

    DragStripHandle(*window, -120); // up: the strip grows
    const int dragged = strip->height();
    EXPECT_EQ(dragged, start + 120);
    // Larger items: the thumbnails are rendered again at their new size.
    ASSERT_GE(bigger.count(), 1);
    EXPECT_EQ(bigger.last().first().toInt(), strip->MaxItemSize());
    EXPECT_GE(strip->MaxItemSize(), dragged - 2);
    EXPECT_EQ(strip->PendingCount(), strip->count());

    // Kept with the window state; a session of one image (no strip shown) between
    // does not lose it.
    window->close();
    host.ids = {1};
    Show();
    EXPECT_TRUE(window->Strip()->isHidden());
    window->close();
    host.ids = {1, 2, 3};
    Show();
    EXPECT_EQ(window->Strip()->height(), dragged);

    // Down again, as far as it goes: the strip keeps the item size it was built with.
    DragStripHandle(*window, 600);
    EXPECT_EQ(window->Strip()->height(), window->Strip()->minimumSizeHint().height());
}

TEST_F(BatchStripTest, ItemsStartWithThePlaceholder)
{
    Show();
    ImageStrip* strip = window->Strip();
    const int side = strip->MaxItemSize();
    const QImage placeholder = QImage(QStringLiteral(":/icons/Question.png"))
                                   .scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                   .convertToFormat(QImage::Format_RGBA8888);
    ASSERT_FALSE(placeholder.isNull());
    for (int row = 0; row < strip->count(); ++row) {
        const QImage shown =
            strip->item(row)->icon().pixmap(side, side).toImage().convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(shown.size(), QSize(side, side)) << row;
        // Where the placeholder is opaque the item shows it, not the item's base.
        int opaque = 0, same = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                if (qAlpha(placeholder.pixel(x, y)) == 255) {
                    ++opaque;
                    same += shown.pixel(x, y) == placeholder.pixel(x, y);
                }
        EXPECT_GT(opaque, side * side / 20) << row;
        EXPECT_EQ(same, opaque) << row;
    }
}

TEST_F(BatchStripTest, TheSelectAllButtonGoesBetweenAllAndTheCurrentImage)
{
    Show();
    ImageStrip* strip = window->Strip();
    QToolButton* button = nullptr;
    for (QToolButton* b : window->findChildren<QToolButton*>())
        if (b->toolTip() == QStringLiteral("Select or deselect all images in the batch"))
            button = b;
    ASSERT_TRUE(button && button->isVisible());
    struct Case
    {
        QList<int> selectedRows; // before the click; row 1 is current
        QList<int> after;        // file indexes selected after it
    };
    const Case cases[] = {
        {{0, 1, 2}, {2}},
        {{1}, {1, 2, 3}},
        {{0}, {1, 2, 3}},  // one image, even another than the current
        {{0, 2}, {2}},     // two of three: only the current
        {{}, {2}},
    };
    for (const Case& c : cases) {
        strip->setCurrentRow(1, QItemSelectionModel::NoUpdate);
        for (int row = 0; row < strip->count(); ++row)
            strip->item(row)->setSelected(c.selectedRows.contains(row));
        QTest::mouseClick(button, Qt::LeftButton);
        QList<int> selected = strip->SelectedIndexes();
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, c.after) << c.selectedRows.size();
    }
}

} // namespace
