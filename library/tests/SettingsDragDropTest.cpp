// Dragging settings from the factory list into the user list and between the user
// list's categories.
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>

#include "filter/SettingReader.h"
#include "library/tests/LibraryTestSupport.h"

namespace {

// Sends hand-made drag events to a list's viewport and compares what follows: files on disk, list
// entries and questions asked. The fixture stores its files before it makes the lists, so both
// lists show them from the start. A test takes a payload text from an entry, picks a point on an
// entry or below them, and lets Drop play the event sequence. Files and entries change at once,
// while selecting, loading and the cache rebuild run from timers, so tests of the final state wait
// first.
class SettingsDragDropTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The film type and the description "Pushed" are how later tests recognise a copy of this
        // setting.
        Store(factoryFolder, QStringLiteral("B&W"), QStringLiteral("Grain"), Code::v4bw, QStringLiteral("Pushed"));
        Store(factoryFolder, QString(), QStringLiteral("Neutral"));
        Store(userFolder, QStringLiteral("Portrait"), QStringLiteral("Soft"), Code::v4cf, QStringLiteral("Gentle"));
        Store(userFolder, QStringLiteral("Land"), QStringLiteral("Wide"));
        Store(userFolder, QString(), QStringLiteral("Loose"));
        MakeLists();
        // Both lists are shown and the user list is expanded because On needs a laid-out row: an
        // entry under a collapsed category has no rectangle to aim at.
        factory->show();
        user->show();
        user->expandAll();
    }

    // Lets the list build the payload itself. EXPECT_NE does not end the test, so a missing entry
    // is caught again below and gives an empty text.
    QString Payload(SettingsTreeWidget& list, const QString& category, const QString& name)
    {
        QTreeWidgetItem* item = list.FindItem(name, category);
        EXPECT_NE(item, nullptr);
        return item ? list.DragPayload(item) : QString();
    }
    // An empty name means the category row, looked up by its exact text among the top-level
    // entries: On("Land", "") is the row "Land", On("Land", "Wide") the setting below it. The
    // point is in viewport coordinates, as the events in Drop need it.
    QPoint On(const QString& category, const QString& name)
    {
        QTreeWidgetItem* item = name.isEmpty() ? user->findItems(category, Qt::MatchExactly).value(0)
                                               : user->FindItem(name, category);
        EXPECT_NE(item, nullptr);
        return user->visualItemRect(item).center();
    }
    // Five pixels above the lower edge. This is empty only while the rows end higher up, so a test
    // that adds many settings could hit an entry here.
    QPoint EmptySpace() const { return QPoint(100, user->viewport()->height() - 5); }

    // Sends the drag-move and drop of payload at pos, as a drag of source would.
    // Answers whether the move and the drop were accepted.
    std::pair<bool, bool> Drop(SettingsTreeWidget* target, SettingsTreeWidget* source, const QString& payload,
                               QPoint pos)
    {
        // The events keep only a pointer to this object, so it has to outlive them all.
        QMimeData data;
        data.setData(QLatin1String(kSettingMimeType), payload.toUtf8());
        // A null source leaves the flag unset, which is how a drag from outside this process looks
        // to the target.
        if (source)
            SettingsTreeWidgetTestAccess::SetDragInProgress(*source, true);
        // The toolkit sends moves and the drop to the widget that accepted the enter.
        QDragEnterEvent enter(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target->viewport(), &enter);
        QDragMoveEvent move(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target->viewport(), &move);
        QDropEvent drop(QPointF(pos), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The drop is sent even if the move was refused, so that the target's drop handling is
        // tested on its own as well.
        QCoreApplication::sendEvent(target->viewport(), &drop);
        // Without this reset, a later drop without a source in the same test would still find a
        // drag running.
        if (source)
            SettingsTreeWidgetTestAccess::SetDragInProgress(*source, false);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(target->viewport(), &leave);
        // Drop events start out ignored, so false also covers an event that no handler touched.
        return {move.isAccepted(), drop.isAccepted()};
    }

    // Reads into a map that already holds the defaults. A failed read marks the test as failed
    // with the path but does not stop it.
    ParameterMap ReadFile(const QString& path)
    {
        ParameterMap map = MakeDefaultParameterMap();
        EXPECT_TRUE(SettingReader::Read(path, map)) << path.toStdString();
        return map;
    }
    // Lists files only, sorted by name, so results compare directly and a folder named like a
    // setting does not count.
    QStringList UserFiles() const { return QDir(userFolder).entryList(QDir::Files, QDir::Name); }
};

// A payload has four parts joined by "*!*": the list, the category, the name and the file path.
TEST_F(SettingsDragDropTest, Payload)
{
    EXPECT_EQ(Payload(*factory, QStringLiteral("B&W"), QStringLiteral("Grain")),
              QStringLiteral("Factory*!*B&W*!*Grain*!*") + factoryFolder + QStringLiteral("/B&W__Grain.f1s"));
    // A missing category is sent as a single space, while the file name simply has no category
    // part.
    EXPECT_EQ(Payload(*user, QString(), QStringLiteral("Loose")),
              QStringLiteral("User*!* *!*Loose*!*") + userFolder + QStringLiteral("/Loose.f1s"));
}

// With no entry under the pointer, the copy keeps the category it had in the factory list.
TEST_F(SettingsDragDropTest, FactorySettingOnEmptySpaceKeepsItsCategoryAndLoadsLater)
{
    QSignalSpy undo(user.get(), &SettingsTreeWidget::AddUndoStep);
    const auto [moved, dropped] = Drop(user.get(), factory.get(), Payload(*factory, QStringLiteral("B&W"), QStringLiteral("Grain")),
                                       EmptySpace());
    EXPECT_TRUE(moved);
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(QFile::exists(factoryFolder + QStringLiteral("/B&W__Grain.f1s"))); // copied, not moved
    EXPECT_TRUE(UserFiles().contains(QStringLiteral("B&W__Grain.f1s")));
    EXPECT_TRUE(Entries(*user).contains(QStringLiteral("B&W|Grain")));
    // The file and its entry are there already, but the setting is not loaded yet, so there is no
    // undo step.
    EXPECT_EQ(undo.count(), 0);
    WaitIdle(250); // selected and loaded after 100 ms, the cache rebuilt after 110 ms
    EXPECT_EQ(undo.count(), 1);
    EXPECT_EQ(facade->GetParameters().value(Key::SEna).toString(), QStringLiteral("Grain"));
    EXPECT_TRUE(facade->GetParameters().value(Key::SEus).toBool());
    EXPECT_EQ(Entries(*user), (QStringList{"|Loose", "B&W|Grain", "Land|Wide", "Portrait|Soft"}));
}

// The copy takes the category of the entry it lands on, here none: "B&W__Grain.f1s" becomes
// "Grain.f1s".
TEST_F(SettingsDragDropTest, FactorySettingOnALooseUserSettingLandsWithoutCategory)
{
    Drop(user.get(), factory.get(), Payload(*factory, QStringLiteral("B&W"), QStringLiteral("Grain")),
         On(QString(), QStringLiteral("Loose")));
    const QString path = userFolder + QStringLiteral("/Grain.f1s");
    ASSERT_TRUE(QFile::exists(path));
    const ParameterMap map = ReadFile(path);
    EXPECT_EQ(map.value(Key::SEca).toString(), QString());
    EXPECT_EQ(map.value(Key::SEls).toMap(), (QVariantMap{{Locale(), QStringLiteral("Grain")}}));
    EXPECT_EQ(map.value(Key::SEld).toMap(), (QVariantMap{{Locale(), QStringLiteral("Pushed")}}));
    EXPECT_TRUE(Entries(*user).contains(QStringLiteral("|Grain")));
}

// Dropping on a category row moves the file: "Portrait__Soft.f1s" becomes "Land__Soft.f1s", and
// the category is rewritten inside it too.
TEST_F(SettingsDragDropTest, UserSettingMovesToAnotherCategory)
{
    // Texts in another locale go: the moved setting speaks the system locale only.
    const QString soft = userFolder + QStringLiteral("/Portrait__Soft.f1s");
    // Changed on disk after the list was made. Name and path stay the same, so the entry's payload
    // still fits.
    ParameterMap withGerman = ReadFile(soft);
    withGerman.insert(Key::SEls, QVariantMap{{Locale(), QStringLiteral("Soft")}, {QStringLiteral("de_DE"), QStringLiteral("Weich")}});
    ASSERT_TRUE(SettingWriter::WriteFile(soft, withGerman, QStringLiteral("Velostra")));

    const auto [moved, dropped] =
        Drop(user.get(), user.get(), Payload(*user, QStringLiteral("Portrait"), QStringLiteral("Soft")), On(QStringLiteral("Land"), QString()));
    EXPECT_TRUE(moved && dropped);
    EXPECT_FALSE(QFile::exists(soft));
    const ParameterMap map = ReadFile(userFolder + QStringLiteral("/Land__Soft.f1s"));
    EXPECT_EQ(map.value(Key::SEca).toString(), QStringLiteral("Land"));
    EXPECT_EQ(map.value(Key::SEls).toMap(), (QVariantMap{{Locale(), QStringLiteral("Soft")}}));
    EXPECT_EQ(map.value(Key::SElc).toMap(), (QVariantMap{{Locale(), QStringLiteral("Land")}}));
    EXPECT_EQ(map.value(Key::SEld).toMap(), (QVariantMap{{Locale(), QStringLiteral("Gentle")}}));
    EXPECT_EQ(Entries(*user), (QStringList{"|Loose", "Land|Soft", "Land|Wide"})); // "Portrait" emptied and gone
    // The entries were first changed in place. After the rebuild they come from a folder scan, and
    // both must agree.
    WaitIdle(250);
    EXPECT_EQ(Entries(*user), (QStringList{"|Loose", "Land|Soft", "Land|Wide"}));
    EXPECT_EQ(UserFiles(), (QStringList{"Land__Soft.f1s", "Land__Wide.f1s", "Loose.f1s"}));

    // A setting without category travels as " " and is refused on empty space (its
    // own category, none).
    EXPECT_FALSE(Drop(user.get(), user.get(), Payload(*user, QString(), QStringLiteral("Loose")), EmptySpace()).first);
}

TEST_F(SettingsDragDropTest, RefusedDrops)
{
    // Taken before the refused drops and compared at the end, after the timers have had time to
    // run.
    const QStringList before = UserFiles();
    const QStringList entries = Entries(*user);
    const QString soft = Payload(*user, QStringLiteral("Portrait"), QStringLiteral("Soft"));
    // Over its own category, on a setting or the category entry.
    EXPECT_FALSE(Drop(user.get(), user.get(), soft, On(QStringLiteral("Portrait"), QString())).first);
    EXPECT_FALSE(Drop(user.get(), user.get(), soft, On(QStringLiteral("Portrait"), QStringLiteral("Soft"))).first);
    // The factory list takes nothing.
    EXPECT_EQ(Drop(factory.get(), user.get(), soft, QPoint(10, 10)), std::make_pair(false, false));
    // A payload of another shape.
    EXPECT_EQ(Drop(user.get(), user.get(), QStringLiteral("User*!*Portrait*!*Soft"), EmptySpace()),
              std::make_pair(false, false));
    // Not from a list of this process: no drag of ours is running.
    EXPECT_EQ(Drop(user.get(), nullptr, Payload(*factory, QStringLiteral("B&W"), QStringLiteral("Grain")), EmptySpace()),
              std::make_pair(false, false));
    // A payload naming a file outside the list it claims: nothing read, nothing deleted.
    const QString outside = Store(root.filePath(QStringLiteral("elsewhere")), QStringLiteral("Portrait"), QStringLiteral("Mine"));
    // Whether these two drops are accepted is left open. Only the effect counts: the outside file
    // stays and nothing new appears in the user folder.
    Drop(user.get(), user.get(), QStringLiteral("User*!*Portrait*!*Mine*!*") + outside, On(QStringLiteral("Land"), QString()));
    Drop(user.get(), user.get(), QStringLiteral("Factory*!*Portrait*!*Mine*!*") + outside, EmptySpace());
    EXPECT_TRUE(QFile::exists(outside));
    WaitIdle(250);
    EXPECT_EQ(UserFiles(), before);
    EXPECT_EQ(Entries(*user), entries);
    EXPECT_TRUE(prompt.asked.empty());
}

// The film type tells the two settings apart: v4cf is the user's own, v4bw the factory's.
TEST_F(SettingsDragDropTest, CollisionAsksWithTheDraggedName)
{
    Store(userFolder, QStringLiteral("B&W"), QStringLiteral("Grain"), Code::v4cf);
    // The file is newer than the list. PopulateList shows the old cache first, and the rebuild
    // that WaitIdle waits for brings in the new entry.
    user->PopulateList();
    WaitIdle();
    const QString target = userFolder + QStringLiteral("/B&W__Grain.f1s");
    prompt.buttons = {QMessageBox::No};
    Drop(user.get(), factory.get(), Payload(*factory, QStringLiteral("B&W"), QStringLiteral("Grain")), EmptySpace());
    EXPECT_EQ(ReadFile(target).value(Key::FiMO).toInt(), int(Code::v4cf));
    EXPECT_EQ(prompt.MessageTexts(), QStringList{QStringLiteral(
                                         "Velostra:  'Grain' already exists. Would you like to replace it? This "
                                         "operation cannot be undone")});
    prompt.buttons = {QMessageBox::Yes};
    Drop(user.get(), factory.get(), Payload(*factory, QStringLiteral("B&W"), QStringLiteral("Grain")), EmptySpace());
    EXPECT_EQ(ReadFile(target).value(Key::FiMO).toInt(), int(Code::v4bw));
    EXPECT_EQ(Entries(*user).count(QStringLiteral("B&W|Grain")), 1);
    // Lets the delayed load and rebuild finish before the fixture is torn down.
    WaitIdle(250);
}

// A move may remove its source only once the new file is written, so a failed write has to leave
// the source byte for byte as it was.
TEST_F(SettingsDragDropTest, AFailedWriteKeepsTheMovedSetting)
{
    const QString soft = userFolder + QStringLiteral("/Portrait__Soft.f1s");
    const QByteArray before = ReadBytes(soft);
    QDir().mkpath(userFolder + QStringLiteral("/Land__Soft.f1s")); // the target cannot be a file
    // The folder counts as an existing target, so the replace question comes first and the error
    // is the last message.
    prompt.buttons = {QMessageBox::Yes};
    Drop(user.get(), user.get(), Payload(*user, QStringLiteral("Portrait"), QStringLiteral("Soft")), On(QStringLiteral("Land"), QString()));
    EXPECT_EQ(prompt.MessageTexts().last(), QStringLiteral("Velostra: The file could not be written.\n%1 is not a file.")
                                                .arg(userFolder + QStringLiteral("/Land__Soft.f1s")));
    EXPECT_EQ(ReadBytes(soft), before);
    EXPECT_TRUE(Entries(*user).contains(QStringLiteral("Portrait|Soft")));
}

TEST_F(SettingsDragDropTest, RightClickDoesNotSelect)
{
    const QPoint at = On(QStringLiteral("Land"), QStringLiteral("Wide"));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), user->viewport()->mapToGlobal(QPointF(at)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(user->viewport(), &press);
    EXPECT_TRUE(user->selectedItems().isEmpty());
    // A left press at the same point does select, which proves that the right press hit an entry
    // and did not just miss.
    QMouseEvent left(QEvent::MouseButtonPress, QPointF(at), user->viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(user->viewport(), &left);
    ASSERT_EQ(user->selectedItems().size(), 1);
    EXPECT_EQ(user->selectedItems()[0]->text(0), QStringLiteral("Wide"));
}

} // namespace
