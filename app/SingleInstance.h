#pragma once
// One editor per user: a start with image files for the editor hands them to the
// editor that is already running instead of opening a second one, and the running
// editor picks them up on its next tick.
//
// Three shared objects of the user meet here (platform/SharedMemory.h):
// - the owner lock, held by the running editor for its whole life. Shared memory
//   outlives its processes, so only this lock tells whether an editor still runs: a
//   free lock, or one whose holder died, means none does, and the start that takes
//   it becomes the editor, whatever an earlier one left behind;
// - the list lock, held for each read-modify-write of the list;
// - the list segment: a small header, then the posted paths as a QStringList in
//   QDataStream form (Qt 4.6 stream version, big-endian).
//
// A start that posted its files waits until the editor has taken them. If the
// editor ends meanwhile, the start becomes the editor itself and takes the whole
// list; if the editor does not take them in time, the start takes its files back
// and opens its own window. Files are never posted and then forgotten.
//
// The editor that ends with no files waiting in the list removes the three objects
// (holding both locks, so no start is half way through the list), also when a
// termination signal ends it (then without the locks: only the objects the names
// still name, and only with the list empty and every post taken); a start that
// opened them before finds, once it holds a lock, that its objects are no longer the
// ones the key names, and starts over with the current ones. Files posted but not
// yet taken keep the objects for the start that waits with them.
#include <QString>
#include <QStringList>
#include <memory>

class SharedMutex;
class SharedSegment;

class InstanceChannel
{
public:
    // The objects' key: the application name with "ou-0t289", and a short hash of
    // the user's data folder, so runs with separate data folders are separate users.
    static QString DefaultKey();

    // Bytes of the posted list at most (its serialised form).
    static constexpr int kListCapacity = 1048576;

    explicit InstanceChannel(const QString& key = DefaultKey());
    ~InstanceChannel(); // gives the owner lock back

    enum class Outcome
    {
        HandedOver,     // the running editor has the files: this start ends
        BecameInstance, // no editor ran: this start is the editor now
        Unavailable     // neither: this start keeps its files and opens its own window
    };
    struct Result
    {
        Outcome outcome = Outcome::Unavailable;
        // BecameInstance: files that other starts posted and nobody took yet.
        QStringList pendingFiles;
        // Unavailable: why, for the user.
        QString message;
    };

    // Hands the files (made absolute here, since the editor runs in another folder)
    // to the running editor, or becomes the editor. Waits at most waitMs for the
    // editor to take them.
    Result HandOver(const QStringList& files, int waitMs = 5000);

    // The editor's tick: the files posted since the last one, and an empty list
    // left behind. Empty when nothing was posted or the list is busy right now.
    QStringList TakePosted();

    bool IsInstance() const { return isInstance_; }
    // The editor takes no more files (it is closing or rendering its last batch):
    // it gives the owner lock back, so a start waiting with its files becomes the
    // editor itself and takes what was posted but not yet taken.
    void Resign();

private:
    struct Header;
    // The segment under the list lock, valid or not.
    Header* OpenList();
    // Makes a fresh, valid segment (list lock held).
    Header* CreateList();
    QStringList ReadList(const Header* header) const;
    bool WriteList(Header* header, const QStringList& list);
    Result BecomeInstance(const QStringList& ownPosted);
    // Removes the run of files that this start posted; answers whether they were
    // still there (false: the editor took them after all).
    bool TakeBack(const QStringList& posted, unsigned long long ticket);
    // The list this start posted to, valid or not.
    Header* PostedList() const;
    // Opens the two locks of the key (made when there are none).
    bool OpenLocks();
    // Both locks are still the ones the key names.
    bool LocksCurrent() const;
    // A termination signal that ends the editor gives its objects back as Resign
    // does (from here until Resign).
    void ArmTermination();

    std::string key_;
    std::unique_ptr<SharedMutex> ownerLock_;
    std::unique_ptr<SharedMutex> listLock_;
    std::unique_ptr<SharedSegment> segment_;
    std::unique_ptr<SharedSegment> postedList_; // the list this start's files went to
    bool isInstance_ = false;
    bool armed_ = false;
};

// Removes the run of items from list (first occurrence); false when not there.
bool RemoveRun(QStringList& list, const QStringList& run);
