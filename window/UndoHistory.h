#pragma once
// The filter window's undo history: whole parameter maps, oldest first, without a
// limit. The window records the current map after every finished gesture, loaded
// setting and start state; Undo and Redo apply a recorded map again as a whole
// setting, give it back its modified mark and show its setting in the library.
//
// The history talks to the window through IUndoTarget, so it runs (and is tested)
// without one.
#include <QList>
#include <QString>

#include "filter/ParameterMap.h"

class IUndoTarget
{
public:
    virtual ~IUndoTarget() = default;
    // The facade's current map (read when recording; 'SEmo' is written into it).
    virtual ParameterMap& UndoCurrentParameters() = 0;
    // True while the window pushes values into the controls: recording is ignored.
    virtual bool UndoCopyingParameters() const = 0;
    // Makes an entry current as a setting (IGeneralFilter::ApplySetting; the result is
    // not examined).
    virtual void UndoApplySetting(const ParameterMap& entry) = 0;
    virtual void UndoUpdateWindowTitle() = 0;
    // SettingsTreeWidget::SelectSetting on the user list or the factory list, not deferred.
    virtual void UndoSelectSetting(bool userList, const QString& category, const QString& name, bool load,
                                   bool clearSelection) = 0;
};

class UndoHistory
{
public:
    explicit UndoHistory(IUndoTarget& target) : target(target) {}

    // AddStepToUndoStack: appends a copy of the current map unless an undo or redo is
    // applying an entry, the window is copying, or the map equals the entry of the
    // current position. States that had been undone are discarded first.
    void Record();
    // Steps back; at the oldest entry beeps and returns false.
    bool Undo();
    // Steps forward; at the newest entry beeps and returns false.
    bool Redo();

    bool InProgress() const { return applying; }
    // Counts back from the newest entry: 0 is the newest, -1 before the first record.
    int Position() const { return position; }
    int Size() const { return int(entries.size()); }
    const ParameterMap& Entry(int position) const { return entries[entries.size() - 1 - position]; }

private:
    // Applies the entry of the current position, restores its mark and the title.
    void ApplyCurrentEntry();
    void SelectCurrentSetting();

    IUndoTarget& target;
    QList<ParameterMap> entries;
    int position = -1;
    bool applying = false;
};
