/*
 * Drives an undo history through a fake window and checks the entries it keeps, its position in
 * them and the calls it makes back. Entries run newest first: position 0 is the latest, an undo
 * moves to a higher position and a redo to a lower one. Control goes both ways, because stepping
 * calls the window and the window's handlers call Record() again while the step is still running.
 * The fixture joins the two objects before each test and counts beeps through the platform hook.
 */
#include <gtest/gtest.h>

#include "filter/ParameterKeys.h"
#include "window/UndoHistory.h"
#include "window/WindowPlatform.h"

namespace {

constexpr int kIntn = FourCC("Intn");

// A window stand-in: the current map, the applied entries and the list selections.
struct FakeWindow : IUndoTarget
{
    ParameterMap current = MakeDefaultParameterMap();
    bool copying = false;
    int applied = 0;
    int titles = 0;
    // The arguments of one UndoSelectSetting call, in parameter order, since push_back fills them
    // by position.
    struct Selection { bool user; QString category, name; bool load, clear; };
    std::vector<Selection> selections;
    UndoHistory* history = nullptr;
    // What a list reload yields (the setting file's contents); empty: the entry itself.
    ParameterMap reloaded;

    ParameterMap& UndoCurrentParameters() override { return current; }
    bool UndoCopyingParameters() const override { return copying; }
    // Calls Record() from inside an undo or redo, with the copying flag up, so a history that
    // ignored the flag would gain an entry on each step.
    void UndoApplySetting(const ParameterMap& entry) override
    {
        ++applied;
        current = entry;
        current[Key::SEmo] = false; // the window's new-setting handler clears the mark
        copying = true;             // pushing values into the controls asks for a step
        history->Record();
        copying = false;
    }
    void UndoUpdateWindowTitle() override { ++titles; }
    void UndoSelectSetting(bool user, const QString& category, const QString& name, bool load, bool clear) override
    {
        selections.push_back({user, category, name, load, clear});
        // Here the copying flag is down, so this Record() counts as a real request: an unchanged
        // reload equals the entry just applied, a changed one does not.
        if (load) {
            if (!reloaded.isEmpty())
                current = reloaded;
            current[Key::SEmo] = false;
            history->Record(); // the list's AddUndoStep after loading
        }
    }
};

// Starts from the default map, so two calls with the same arguments give equal maps and whole
// states can be compared.
ParameterMap Setting(const QString& category, const QString& name, int intensity, bool modified, bool user = false)
{
    ParameterMap map = MakeDefaultParameterMap();
    map[Key::SEca] = category;
    map[Key::SEna] = name;
    map[Key::SEus] = user;
    map[Key::SEmo] = modified;
    map[kIntn] = intensity;
    return map;
}

class UndoHistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.history = &history;
        // The hook captures this fixture, so TearDown must put the previous one back before the
        // fixture is destroyed.
        previous = WindowPlatform::SetBeepHook([this] { ++beeps; });
    }
    void TearDown() override { WindowPlatform::SetBeepHook(previous); }
    // Category and name stay as they were, so a modified entry still names the setting it came
    // from.
    void Edit(int intensity)
    {
        window.current[kIntn] = intensity;
        window.current[Key::SEmo] = true;
        history.Record();
    }

    FakeWindow window;
    // Declared after the window it is built on, so it is constructed later and destroyed first.
    UndoHistory history{window};
    int beeps = 0;
    WindowPlatform::BeepHook previous;
};

// With one entry both ends are reached at once: the undo and the redo each fail with one beep and
// leave the current map alone.
TEST_F(UndoHistoryTest, EqualRequestsLeaveOneEntryAndTheEndsBeep)
{
    window.current = Setting("B&W", "Sepia Print", 100, false);
    history.Record();
    history.Record();
    EXPECT_EQ(history.Size(), 1);
    EXPECT_EQ(history.Position(), 0);
    EXPECT_FALSE(history.Undo());
    EXPECT_FALSE(history.Redo());
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(window.applied, 0);
    EXPECT_EQ(window.current, Setting("B&W", "Sepia Print", 100, false));
}

// An empty history has position -1, which tells it apart from standing at the newest entry, 0.
TEST_F(UndoHistoryTest, CopyingAndApplyingRecordNothing)
{
    window.copying = true;
    history.Record();
    EXPECT_EQ(history.Size(), 0);
    EXPECT_EQ(history.Position(), -1);
}

// The entries are 30, 20, 10, 100; two undos stop at position 2, the 10. Recording 99 there drops
// 30 and 20 and leaves 99, 10, 100 with nothing to redo.
TEST_F(UndoHistoryTest, NewEditAfterTwoUndosDiscardsTheNewerEntries)
{
    window.current = Setting("", "Neutral", 100, false);
    history.Record();
    Edit(10);
    Edit(20);
    Edit(30);
    ASSERT_EQ(history.Size(), 4);
    ASSERT_TRUE(history.Undo());
    ASSERT_TRUE(history.Undo());
    EXPECT_EQ(window.current[kIntn].toInt(), 10);
    Edit(99);
    EXPECT_EQ(history.Size(), 3);
    EXPECT_EQ(history.Position(), 0);
    EXPECT_EQ(history.Entry(0)[kIntn].toInt(), 99);
    EXPECT_EQ(history.Entry(1)[kIntn].toInt(), 10);
    EXPECT_FALSE(history.Redo());
    EXPECT_EQ(beeps, 1);
}

// An undo to an unmodified setting itself causes such a request through the reload, so discarding
// here would make redo impossible.
TEST_F(UndoHistoryTest, RecordingTheUndoneStateKeepsTheRedoEntries)
{
    window.current = Setting("", "Neutral", 100, false);
    history.Record();
    Edit(10);
    ASSERT_TRUE(history.Undo());
    history.Record(); // equal to the entry of position 1
    EXPECT_EQ(history.Size(), 2);
    EXPECT_EQ(history.Position(), 1);
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(window.current[kIntn].toInt(), 10);
}

TEST_F(UndoHistoryTest, UndoToAModifiedStateShowsTheMarkAndClearsTheSelection)
{
    window.current = Setting("B&W", "Sepia Print", 100, false);
    history.Record();
    Edit(30);
    Edit(40);
    ASSERT_TRUE(history.Undo());
    // Applying the entry cleared the mark, so it is true here only if the history sets it again
    // afterwards.
    EXPECT_TRUE(window.current[Key::SEmo].toBool());
    EXPECT_EQ(window.current[kIntn].toInt(), 30);
    ASSERT_EQ(window.selections.size(), 1u);
    const auto& s = window.selections.back();
    EXPECT_FALSE(s.user);
    EXPECT_EQ(s.category, "B&W");
    EXPECT_EQ(s.name, "Sepia Print");
    EXPECT_FALSE(s.load);
    EXPECT_TRUE(s.clear);
    EXPECT_EQ(history.Size(), 3);
    EXPECT_GE(window.titles, 1);
}

// The entry's user flag picks the list, and being unmodified makes the step load the setting
// instead of clearing the selection.
TEST_F(UndoHistoryTest, UndoToAnUnmodifiedSettingReselectsItInItsListWithoutAnEntry)
{
    window.current = Setting("Mine", "Warm", 100, false, true);
    history.Record();
    Edit(30);
    ASSERT_TRUE(history.Undo());
    ASSERT_EQ(window.selections.size(), 1u);
    EXPECT_TRUE(window.selections[0].user);
    EXPECT_TRUE(window.selections[0].load);
    EXPECT_FALSE(window.selections[0].clear);
    EXPECT_FALSE(window.current[Key::SEmo].toBool());
    EXPECT_EQ(history.Size(), 2);
    EXPECT_EQ(history.Position(), 1);
    ASSERT_TRUE(history.Redo());
    EXPECT_TRUE(window.current[Key::SEmo].toBool());
    EXPECT_EQ(window.current[kIntn].toInt(), 30);
}

TEST_F(UndoHistoryTest, ReloadThatDiffersFromTheEntry)
{
    // The setting file changed since it was recorded: a redo's reload adds nothing,
    // an undo's reload discards the newer entries and appends the reloaded state.
    window.current = Setting("", "Neutral", 100, false);
    history.Record();
    Edit(30);
    window.current = Setting("", "Neutral", 100, false);
    window.current[kIntn] = 50; // a state "loaded" from the list again, unmodified
    history.Record();
    ASSERT_EQ(history.Size(), 3);
    window.reloaded = Setting("", "Neutral", 77, false);
    ASSERT_TRUE(history.Undo()); // to the modified 30: no reload
    ASSERT_TRUE(history.Undo()); // to Neutral 100: reloads 77, which is recorded
    // The entries were 50, 30, 100 with the position at 2; recording 77 there dropped 50 and 30,
    // leaving 77 and 100.
    EXPECT_EQ(history.Size(), 2);
    EXPECT_EQ(history.Position(), 0);
    EXPECT_EQ(history.Entry(0)[kIntn].toInt(), 77);

    // With nothing to reload, the undo to 100 records an equal state, so 77 stays available for
    // the redo.
    window.reloaded.clear();
    ASSERT_TRUE(history.Undo());
    ASSERT_EQ(history.Position(), 1);
    const int size = history.Size();
    window.reloaded = Setting("", "Neutral", 12, false);
    ASSERT_TRUE(history.Redo());
    EXPECT_EQ(history.Size(), size);
    // The window shows the reloaded 12 although the entry it was redone from held 77.
    EXPECT_EQ(window.current[kIntn].toInt(), 12);
}

} // namespace
