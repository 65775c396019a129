#include "app/SingleInstance.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "filter/ApplicationInfo.h"
#include "platform/SharedMemory.h"
#include "platform/TerminationSignals.h"

namespace {

constexpr std::uint32_t kListMagic = 0x564c4931; // "VLI1"
constexpr std::size_t kHeaderBytes = 64;
constexpr std::size_t kSegmentBytes = kHeaderBytes + InstanceChannel::kListCapacity;

// How long one attempt at the list lock may wait: the lock is only ever held for a
// copy of the list, so longer means a holder that hangs.
constexpr int kListLockWaitMs = 2000;
constexpr int kPollStepMs = 50;

QStringList Absolute(const QStringList& files)
{
    QStringList out;
    out.reserve(files.size());
    for (const QString& file : files)
        out.append(QFileInfo(file).absoluteFilePath());
    return out;
}

// The list lock of this scope, released on every way out.
class ListLockGuard
{
public:
    ListLockGuard(SharedMutex& mutex, int waitMs) : mutex_(mutex), held_(IsHeld(mutex.LockFor(waitMs))) {}
    ~ListLockGuard()
    {
        if (held_)
            mutex_.Unlock();
    }
    bool Held() const { return held_; }

private:
    SharedMutex& mutex_;
    bool held_;
};

// What a termination signal needs to give the running editor's objects back as its
// close does: their names and the objects they named, as plain bytes (the handler
// reads nothing else). Armed while this process is the editor.
struct EditorObjects
{
    static constexpr int kCount = 3; // the list first, then the two locks
    std::atomic<bool> armed{false};
    char names[kCount][256];
    SharedObjectIdentity identities[kCount];
};
EditorObjects g_editorObjects;

// The handler's part: only when no files wait in the list for a start (that start
// becomes the editor and takes them, as after any end of the editor), and only the
// objects the names still name: another editor's are never touched.
void RemoveEditorObjectsOnTermination()
{
    EditorObjects& e = g_editorObjects;
    if (!e.armed.load())
        return;
    unsigned char head[kHeaderBytes + 4];
    if (ReadSharedObjectIfSame(e.names[0], e.identities[0], head, sizeof head) != long(sizeof head))
        return;
    std::uint32_t magic = 0;
    std::uint64_t posted = 0, taken = 0;
    std::memcpy(&magic, head, 4);
    std::memcpy(&posted, head + 8, 8);
    std::memcpy(&taken, head + 16, 8);
    const bool emptyList = head[kHeaderBytes] == 0 && head[kHeaderBytes + 1] == 0 && head[kHeaderBytes + 2] == 0 &&
                           head[kHeaderBytes + 3] == 0;
    if (magic != kListMagic || posted != taken || !emptyList)
        return;
    for (int i = 0; i < EditorObjects::kCount; ++i)
        RemoveSharedObjectIfSame(e.names[i], e.identities[i]);
}

} // namespace

struct InstanceChannel::Header
{
    std::uint32_t magic;
    std::uint32_t capacity;
    std::uint64_t posted; // posts so far; each start's ticket is the value after its post
    std::uint64_t taken;  // the posted value when the editor last took the list
};

QString InstanceChannel::DefaultKey()
{
    const QByteArray folder = GetUserAppDataFolder().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex().left(8);
    return GetApplicationName() + QStringLiteral("ou-0t289.") + QString::fromLatin1(hash);
}

InstanceChannel::InstanceChannel(const QString& key)
    : key_(key.toStdString()), ownerLock_(std::make_unique<SharedMutex>()),
      listLock_(std::make_unique<SharedMutex>()), segment_(std::make_unique<SharedSegment>()),
      postedList_(std::make_unique<SharedSegment>())
{
}

InstanceChannel::~InstanceChannel()
{
    Resign();
}

void InstanceChannel::ArmTermination()
{
    EditorObjects& e = g_editorObjects;
    const std::string names[EditorObjects::kCount] = {SharedObjectName('s', key_ + ".list"),
                                                      SharedObjectName('m', key_ + ".lock"),
                                                      SharedObjectName('m', key_ + ".owner")};
    const SharedObjectIdentity identities[EditorObjects::kCount] = {segment_->Identity(), listLock_->Identity(),
                                                                   ownerLock_->Identity()};
    e.armed.store(false);
    for (int i = 0; i < EditorObjects::kCount; ++i) {
        if (names[i].size() >= sizeof e.names[i] || !identities[i].known)
            return;
        std::memcpy(e.names[i], names[i].c_str(), names[i].size() + 1);
        e.identities[i] = identities[i];
    }
    e.armed.store(true);
    AddTerminationCleanup(RemoveEditorObjectsOnTermination);
    armed_ = true;
}

void InstanceChannel::Resign()
{
    if (!isInstance_)
        return;
    isInstance_ = false;
    if (armed_)
        g_editorObjects.armed.store(false);
    armed_ = false;
    {
        // The last editor gives the objects back, unless files wait in the list for
        // the start that posted them (it becomes the editor once the owner lock is
        // free, and takes them).
        ListLockGuard guard(*listLock_, kListLockWaitMs);
        const Header* header = guard.Held() ? OpenList() : nullptr;
        if (header && ReadList(header).isEmpty() && LocksCurrent()) {
            segment_->Detach();
            SharedSegment::Remove(key_ + ".list");
            SharedMutex::Remove(key_ + ".lock");
            SharedMutex::Remove(key_ + ".owner");
        }
    }
    ownerLock_->Unlock();
}

bool InstanceChannel::OpenLocks()
{
    return ownerLock_->Open(key_ + ".owner") && listLock_->Open(key_ + ".lock");
}

bool InstanceChannel::LocksCurrent() const
{
    return ownerLock_->IsCurrent() && listLock_->IsCurrent();
}

bool RemoveRun(QStringList& list, const QStringList& run)
{
    if (run.isEmpty())
        return true;
    for (qsizetype start = 0; start + run.size() <= list.size(); ++start) {
        if (std::equal(run.begin(), run.end(), list.begin() + start)) {
            list.erase(list.begin() + start, list.begin() + start + run.size());
            return true;
        }
    }
    return false;
}

InstanceChannel::Header* InstanceChannel::OpenList()
{
    static_assert(sizeof(Header) <= kHeaderBytes);
    // Where the termination handler reads the header.
    static_assert(offsetof(Header, posted) == 8 && offsetof(Header, taken) == 16);
    if (!segment_->Open(key_ + ".list"))
        return nullptr;
    auto* header = static_cast<Header*>(segment_->Data());
    if (segment_->Size() != kSegmentBytes || header->magic != kListMagic || header->capacity != kListCapacity)
        return nullptr;
    return header;
}

InstanceChannel::Header* InstanceChannel::CreateList()
{
    // Whatever is there is not a list of this build (another size, or never
    // finished): nobody can be using it while we hold both locks.
    segment_->Detach();
    SharedSegment::Remove(key_ + ".list");
    if (!segment_->Create(key_ + ".list", kSegmentBytes))
        return nullptr;
    auto* header = static_cast<Header*>(segment_->Data());
    header->capacity = kListCapacity;
    header->posted = 0;
    header->taken = 0;
    WriteList(header, {});
    header->magic = kListMagic;
    return header;
}

QStringList InstanceChannel::ReadList(const Header* header) const
{
    const auto* payload = reinterpret_cast<const char*>(header) + kHeaderBytes;
    const QByteArray bytes = QByteArray::fromRawData(payload, kListCapacity);
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_4_6);
    quint32 count = 0;
    stream >> count;
    QStringList list;
    // A writer that died half way may have left a count that the strings behind it
    // do not fill: keep what reads cleanly.
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok && !stream.atEnd(); ++i) {
        QString path;
        stream >> path;
        if (stream.status() != QDataStream::Ok)
            break;
        list.append(path);
    }
    return list;
}

bool InstanceChannel::WriteList(Header* header, const QStringList& list)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_6);
        stream << list;
    }
    if (bytes.size() > kListCapacity)
        return false;
    std::memcpy(reinterpret_cast<char*>(header) + kHeaderBytes, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

InstanceChannel::Result InstanceChannel::BecomeInstance(const QStringList& ownPosted)
{
    Result result;
    ListLockGuard guard(*listLock_, kListLockWaitMs);
    Header* header = guard.Held() ? OpenList() : nullptr;
    if (guard.Held() && header) {
        // Files posted to an editor that ended before taking them, our own among
        // them when we posted; the new editor takes them over.
        result.pendingFiles = ReadList(header);
        RemoveRun(result.pendingFiles, ownPosted);
        WriteList(header, {});
        header->taken = header->posted;
    } else if (guard.Held()) {
        header = CreateList();
    }
    if (!header) {
        ownerLock_->Unlock();
        result.outcome = Outcome::Unavailable;
        result.message = guard.Held()
                             ? QStringLiteral("the list of files for the running editor cannot be made: %1")
                                   .arg(QString::fromStdString(segment_->ErrorText()))
                             : QStringLiteral("the list of files for the running editor stays locked");
        return result;
    }
    isInstance_ = true;
    ArmTermination();
    result.outcome = Outcome::BecameInstance;
    return result;
}

InstanceChannel::Header* InstanceChannel::PostedList() const
{
    auto* header = static_cast<Header*>(postedList_->Data());
    if (!postedList_->Intact() || postedList_->Size() != kSegmentBytes || header->magic != kListMagic)
        return nullptr;
    return header;
}

bool InstanceChannel::TakeBack(const QStringList& posted, unsigned long long ticket)
{
    // In the list the files went to, whatever the key names by now.
    ListLockGuard guard(*listLock_, kListLockWaitMs);
    Header* header = guard.Held() ? PostedList() : nullptr;
    if (!header)
        return true; // cannot look: keep the files here (at worst they open twice)
    if (header->taken >= ticket)
        return false;
    QStringList list = ReadList(header);
    if (RemoveRun(list, posted))
        WriteList(header, list);
    return true;
}

InstanceChannel::Result InstanceChannel::HandOver(const QStringList& files, int waitMs)
{
    Result result;
    // The cause in words: the system's, or what holds a name in place of our object.
    const auto unreachable = [&](const SharedMutex& lock) {
        result.message = QStringLiteral("the running editor cannot be reached: %1")
                             .arg(QString::fromLocal8Bit(lock.ErrorText().c_str()));
        return result;
    };
    if (!OpenLocks())
        return unreachable(ownerLock_->IsOpen() ? *listLock_ : *ownerLock_);
    const QStringList absolute = Absolute(files);
    QStringList posted;
    unsigned long long ticket = 0;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const SharedLockResult owner = ownerLock_->TryLock();
        if (IsHeld(owner) && !LocksCurrent()) {
            // The editor that held it ended and gave its objects back, which it does
            // only once everything posted was taken: ours too. Otherwise (the names
            // went some other way) nobody has our files and they stay ours. The key
            // names new objects, or none yet: the next round opens them.
            ownerLock_->Unlock();
            if (!posted.isEmpty()) {
                const Header* header = PostedList();
                if (header && header->taken >= ticket)
                    return Result{Outcome::HandedOver, {}, {}};
                posted.clear();
                postedList_->Detach();
            }
            if (!OpenLocks())
                return unreachable(ownerLock_->IsOpen() ? *listLock_ : *ownerLock_);
            continue;
        }
        if (IsHeld(owner))
            return BecomeInstance(posted);
        if (owner == SharedLockResult::Failed) {
            if (!posted.isEmpty() && !TakeBack(posted, ticket))
                return Result{Outcome::HandedOver, {}, {}};
            return unreachable(*ownerLock_);
        }
        // An editor runs. A start without files has nothing to hand over.
        if (absolute.isEmpty())
            return Result{Outcome::HandedOver, {}, {}};
        {
            ListLockGuard guard(*listLock_, kPollStepMs);
            if (guard.Held() && posted.isEmpty()) {
                // A lock the key no longer names guards nothing: the list under the
                // key belongs to other locks.
                Header* header = listLock_->IsCurrent() ? OpenList() : nullptr;
                if (header) {
                    QStringList list = ReadList(header);
                    list.append(absolute);
                    if (!WriteList(header, list)) {
                        result.message = QStringLiteral("too many files for the running editor at once");
                        return result;
                    }
                    posted = absolute;
                    ticket = ++header->posted;
                    // The list they went to stays at hand, to see them taken.
                    std::swap(segment_, postedList_);
                    segment_->Detach();
                }
                // No valid list yet: the editor has its lock but is still making it.
            } else if (guard.Held()) {
                const Header* header = PostedList();
                if (header && header->taken >= ticket)
                    return Result{Outcome::HandedOver, {}, {}};
            }
        }
        if (clock.elapsed() > waitMs) {
            if (!posted.isEmpty() && !TakeBack(posted, ticket))
                return Result{Outcome::HandedOver, {}, {}};
            result.message = QStringLiteral("the running editor did not take the files");
            return result;
        }
        QThread::msleep(kPollStepMs);
    }
}

QStringList InstanceChannel::TakePosted()
{
    if (!isInstance_)
        return {};
    // The tick runs on the GUI thread: never wait long for a poster.
    ListLockGuard guard(*listLock_, 100);
    Header* header = guard.Held() ? OpenList() : nullptr;
    if (!header)
        return {};
    // Also what a poster that died half way left is cleared, so it never reaches a
    // later tick as part of someone else's list.
    const QStringList list = ReadList(header);
    WriteList(header, {});
    header->taken = header->posted;
    return list;
}
