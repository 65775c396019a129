/*
 * Keeps whole parameter maps in a list and steps through them with a position counted back from
 * the newest end. Undo and Redo move the position first and then have the target apply the entry
 * found there, while a flag keeps Record from storing the result as a new step.
 */
#include "window/UndoHistory.h"

#include "filter/ParameterKeys.h"
#include "window/WindowPlatform.h"

void UndoHistory::Record()
{
    if (applying || target.UndoCopyingParameters())
        return;
    const ParameterMap& current = target.UndoCurrentParameters();
    const int n = int(entries.size());
    if (position >= 0 && position < n && Entry(position) == current)
        return;
    // With entries A, B, C and position 2 (at A), C and B are dropped, leaving A for the new map
    // to follow.
    while (position > 0 && entries.size() > 1) {
        entries.removeLast();
        --position;
    }
    position = 0;
    entries.append(current);
}

void UndoHistory::ApplyCurrentEntry()
{
    const ParameterMap entry = Entry(position);
    // Read before applying and written back after it, so the entry's own mark wins over whatever
    // applying leaves there.
    const bool modified = entry.value(Key::SEmo, false).toBool();
    target.UndoApplySetting(entry);
    target.UndoCurrentParameters()[Key::SEmo] = modified;
    target.UndoUpdateWindowTitle();
}

void UndoHistory::SelectCurrentSetting()
{
    const ParameterMap& current = target.UndoCurrentParameters();
    const bool modified = current.value(Key::SEmo, false).toBool();
    target.UndoSelectSetting(current.value(Key::SEus, false).toBool(), current.value(Key::SEca).toString(),
                             current.value(Key::SEna).toString(), !modified, modified);
}

bool UndoHistory::Undo()
{
    const int q = position + 1;
    // Before the first record position is -1, so q is 0 and the empty list ends here too.
    if (entries.size() <= q) {
        WindowPlatform::Beep();
        return false;
    }
    applying = true;
    position = q;
    ApplyCurrentEntry();
    applying = false;
    // A reload the selection asks for is compared with this entry and dropped when equal.
    SelectCurrentSetting();
    return true;
}

bool UndoHistory::Redo()
{
    if (position <= 0) {
        WindowPlatform::Beep();
        return false;
    }
    applying = true;
    --position;
    ApplyCurrentEntry();
    SelectCurrentSetting();
    applying = false;
    return true;
}
