#include "platform/SharedMemory.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TerminationSignals.h"

namespace {

// Names stay well below NAME_MAX (255) with the prefix and the uid.
constexpr std::size_t kMaxKeyLength = 160;

// FNV-1a over the key, for the suffix of shortened names.
std::uint64_t HashKey(const std::string& key)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool IsNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// The largest object of each kind: a block's header counts its payload in 32 bits,
// a mutex is one small head, an owner record a fixed table.
constexpr std::size_t kMaxSegmentBytes = std::size_t(UINT32_MAX) + 4;
constexpr std::size_t kMaxMutexBytes = 4096;
constexpr std::size_t kMaxRecordBytes = 32 + 256 * 256;

// The folder of the objects, without a trailing '/'. Plain bytes: the signal handler
// builds paths from it.
constexpr char kSystemFolder[] = "/dev/shm";
char g_folder[PATH_MAX] = "/dev/shm";
std::atomic<bool> g_folderChosen{false};
std::mutex g_folderLock;

// A private folder of this user, closed to others, stands in for the shared one.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat info{};
    return !folder.empty() && folder[0] == '/' && folder.size() < PATH_MAX - 256 &&
           lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 022) == 0;
}

void ChooseFolder(const std::string& folder)
{
    std::string chosen = IsPrivateFolder(folder) ? folder : std::string(kSystemFolder);
    while (chosen.size() > 1 && chosen.back() == '/')
        chosen.pop_back();
    std::memcpy(g_folder, chosen.c_str(), chosen.size() + 1);
    g_folderChosen.store(true);
}

// folder + systemName into path, for a name of one component ("/name"). Safe in a
// signal handler; the folder is chosen by then (an object was listed before).
bool BuildPath(const char* systemName, char (&path)[PATH_MAX])
{
    if (!systemName || systemName[0] != '/' || systemName[1] == 0 || std::strchr(systemName + 1, '/'))
        return false;
    const std::size_t folder = std::strlen(g_folder);
    const std::size_t name = std::strlen(systemName);
    if (folder + name >= PATH_MAX)
        return false;
    std::memcpy(path, g_folder, folder);
    std::memcpy(path + folder, systemName, name + 1);
    return true;
}

// The kind letter of "/velostra.<uid>.<kind>.<key>", 0 for other names. Signal safe.
char KindOf(const char* systemName)
{
    static constexpr char kPrefix[] = "/velostra.";
    if (std::strncmp(systemName, kPrefix, sizeof kPrefix - 1) != 0)
        return 0;
    const char* p = systemName + sizeof kPrefix - 1;
    while (*p >= '0' && *p <= '9')
        ++p;
    return p[0] == '.' && p[1] != 0 && p[2] == '.' ? p[1] : 0;
}

std::size_t MaxBytesOf(const char* systemName)
{
    switch (KindOf(systemName)) {
    case 'm':
        return kMaxMutexBytes;
    case 'r':
        return kMaxRecordBytes;
    default:
        return kMaxSegmentBytes;
    }
}

enum class Verdict
{
    Own,        // this user's object: usable
    Absent,     // nothing under the name
    Link,       // a symbolic link
    NotAFile,   // a FIFO, a folder, a device, a socket
    Foreign,    // another user's
    OpenToAll,  // this user's, but with a mode other than 0600
    TooLarge,   // larger than an object of its kind grows
    Unreadable, // the system would not tell (errno kept)
};

// The one rule, on what stat or fstat showed. Signal safe.
Verdict Judge(const struct stat& info, std::size_t maxBytes)
{
    if (S_ISLNK(info.st_mode))
        return Verdict::Link;
    if (!S_ISREG(info.st_mode))
        return Verdict::NotAFile;
    if (info.st_uid != geteuid())
        return Verdict::Foreign;
    if ((info.st_mode & 07777) != (S_IRUSR | S_IWUSR))
        return Verdict::OpenToAll;
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes)
        return Verdict::TooLarge;
    return Verdict::Own;
}

int ErrnoOf(Verdict verdict, int systemError)
{
    switch (verdict) {
    case Verdict::Own:
        return 0;
    case Verdict::Absent:
        return ENOENT;
    case Verdict::TooLarge:
        return EFBIG;
    case Verdict::Unreadable:
        return systemError;
    default:
        return EACCES;
    }
}

// Opens what the path names when the rule allows it: looked at by name first (so a
// FIFO or a device is never opened at all), then opened without waiting or
// following a link, and looked at again through the descriptor (the name may have
// changed in between). Signal safe.
int OpenJudged(const char* path, int access, std::size_t maxBytes, struct stat& info, Verdict& verdict)
{
    if (fstatat(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        verdict = errno == ENOENT ? Verdict::Absent : Verdict::Unreadable;
        return -1;
    }
    verdict = Judge(info, maxBytes);
    if (verdict != Verdict::Own)
        return -1;
    const int fd = open(path, access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        verdict = errno == ENOENT ? Verdict::Absent : errno == ELOOP ? Verdict::Link : Verdict::Unreadable;
        return -1;
    }
    if (fstat(fd, &info) != 0) {
        verdict = Verdict::Unreadable;
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    verdict = Judge(info, maxBytes);
    if (verdict != Verdict::Own) {
        close(fd);
        return -1;
    }
    return fd;
}

SharedObjectIdentity IdentityOf(int fd)
{
    SharedObjectIdentity identity;
    struct stat info{};
    if (fd >= 0 && fstat(fd, &info) == 0) {
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.known = true;
    }
    return identity;
}

bool IsObject(const struct stat& info, const SharedObjectIdentity& identity)
{
    return identity.known && info.st_dev == identity.device && info.st_ino == identity.inode;
}

// Removes the name when it holds this user's own object, and, given one, still that
// object. Looked at by name only: nothing under the name is opened. True when the name
// is gone. Signal safe.
bool RemoveJudged(const char* systemName, const SharedObjectIdentity* identity = nullptr)
{
    char path[PATH_MAX];
    if (!BuildPath(systemName, path))
        return false;
    struct stat named{};
    if (fstatat(AT_FDCWD, path, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (Judge(named, MaxBytesOf(systemName)) != Verdict::Own || (identity && !IsObject(named, *identity)))
        return false;
    return unlink(path) == 0 || errno == ENOENT;
}

// The path of a system name in the chosen folder; EINVAL for a name that is not one
// component.
bool PathOf(const std::string& systemName, char (&path)[PATH_MAX])
{
    SharedFolder();
    if (BuildPath(systemName.c_str(), path))
        return true;
    errno = EINVAL;
    return false;
}

std::string Describe(Verdict verdict, const std::string& path, const struct stat& info, int systemError)
{
    const std::string quoted = "'" + path + "'";
    switch (verdict) {
    case Verdict::Own:
    case Verdict::Absent:
        return std::string();
    case Verdict::Link:
        return quoted + " is a symbolic link, not shared memory of this user; it is left alone";
    case Verdict::NotAFile:
        return quoted + " is " +
               (S_ISFIFO(info.st_mode)  ? "a FIFO"
                : S_ISDIR(info.st_mode) ? "a folder"
                : S_ISSOCK(info.st_mode) ? "a socket"
                                         : "a device") +
               ", not shared memory of this user; it is left alone";
    case Verdict::Foreign:
        return quoted + " belongs to another user (uid " + std::to_string(static_cast<unsigned long>(info.st_uid)) +
               "); it is left alone";
    case Verdict::OpenToAll: {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return quoted + " has mode " + mode + " (not 0600): others could read or change it; it is left alone";
    }
    case Verdict::TooLarge:
        return quoted + " holds " + std::to_string(static_cast<long long>(info.st_size)) +
               " bytes, more than such an object ever has; it is left alone";
    case Verdict::Unreadable:
        return quoted + ": " + std::strerror(systemError);
    }
    return std::string();
}

// Makes the object exclusively, mode 0600. An EEXIST leaves refusal saying what holds
// the name when it is not this user's own object.
int OpenCreating(const std::string& systemName)
{
    char path[PATH_MAX];
    if (!PathOf(systemName, path))
        return -1;
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
    if (fd >= 0)
        fchmod(fd, S_IRUSR | S_IWUSR); // the umask can only have taken bits away; keep it exact
    return fd;
}

} // namespace

std::string SharedObjectName(char kind, const std::string& key)
{
    std::string clean;
    clean.reserve(key.size());
    for (char c : key)
        clean += IsNameCharacter(c) ? c : '_';
    if (clean.size() > kMaxKeyLength) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(HashKey(key)));
        clean.resize(kMaxKeyLength - std::strlen(suffix));
        clean += suffix;
    }
    return "/velostra." + std::to_string(static_cast<unsigned long>(geteuid())) + "." + kind + "." + clean;
}

const char* SharedFolder()
{
    if (!g_folderChosen.load()) {
        std::lock_guard<std::mutex> guard(g_folderLock);
        if (!g_folderChosen.load()) {
            const char* test = std::getenv("VELOSTRA_SHM_DIR");
            ChooseFolder(test ? test : "");
        }
    }
    return g_folder;
}

void SetSharedFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(g_folderLock);
    ChooseFolder(folder);
}

std::string SharedObjectPath(const std::string& systemName)
{
    return SharedFolder() + systemName;
}

int OpenSharedObject(const std::string& systemName, int access, std::size_t maxBytes, struct stat& info,
                     std::string* refusal)
{
    char path[PATH_MAX];
    if (!PathOf(systemName, path))
        return -1;
    Verdict verdict = Verdict::Absent;
    const int fd = OpenJudged(path, access, maxBytes, info, verdict);
    if (fd >= 0)
        return fd;
    const int code = ErrnoOf(verdict, errno);
    if (refusal)
        *refusal = verdict == Verdict::Absent ? std::string() : Describe(verdict, path, info, code);
    errno = code;
    return -1;
}

bool RemoveSharedObject(const std::string& systemName)
{
    SharedFolder();
    return RemoveJudged(systemName.c_str());
}

std::string SharedObjectRefusal(const std::string& systemName)
{
    struct stat info{};
    std::string refusal;
    const int fd = OpenSharedObject(systemName, O_RDONLY, MaxBytesOf(systemName.c_str()), info, &refusal);
    if (fd >= 0)
        close(fd);
    return refusal;
}

bool SharedObjectNamed(const std::string& systemName)
{
    char path[PATH_MAX];
    struct stat info{};
    return !PathOf(systemName, path) || fstatat(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) == 0 ||
           errno != ENOENT;
}

long ReadSharedObjectIfSame(const char* systemName, const SharedObjectIdentity& identity, void* buffer,
                            std::size_t size)
{
    char path[PATH_MAX];
    if (!BuildPath(systemName, path))
        return -1;
    struct stat info{};
    Verdict verdict = Verdict::Absent;
    const int fd = OpenJudged(path, O_RDONLY, MaxBytesOf(systemName), info, verdict);
    if (fd < 0)
        return -1;
    const long n = IsObject(info, identity) ? long(pread(fd, buffer, size, 0)) : -1;
    close(fd);
    return n;
}

bool RemoveSharedObjectIfSame(const char* systemName, const SharedObjectIdentity& identity)
{
    return RemoveJudged(systemName, &identity);
}

// ---------------------------------------------------------------------------
// SharedSegment

SharedObjectIdentity SharedSegment::Identity() const
{
    return IdentityOf(fd_);
}

SharedSegment::~SharedSegment()
{
    Detach();
}

// Takes the descriptor: kept open with the mapping, closed on failure.
bool SharedSegment::Map(int fd, std::size_t size)
{
    void* data = size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (data == MAP_FAILED) {
        error_ = size ? errno : EINVAL;
        close(fd);
        return false;
    }
    data_ = data;
    size_ = size;
    fd_ = fd;
    error_ = 0;
    problem_.clear();
    return true;
}

// A name that could not be made: what holds it, when that is not this user's object.
void SharedSegment::Fail(int code, const std::string& name)
{
    error_ = code;
    problem_ = code == EEXIST ? SharedObjectRefusal(name) : std::string();
}

bool SharedSegment::Intact() const
{
    struct stat info{};
    return data_ && fd_ >= 0 && fstat(fd_, &info) == 0 && static_cast<std::size_t>(info.st_size) >= size_;
}

bool SharedSegment::Create(const std::string& key, std::size_t size)
{
    Detach();
    problem_.clear();
    if (size == 0 || size > kMaxSegmentBytes) {
        error_ = EINVAL;
        return false;
    }
    const std::string name = SharedObjectName('s', key);
    const int fd = OpenCreating(name);
    if (fd < 0) {
        Fail(errno, name);
        return false;
    }
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (!ok) {
        error_ = errno;
        close(fd);
    } else {
        ok = Map(fd, size);
    }
    if (!ok)
        RemoveSharedObject(name); // a segment without its size would only confuse the next opener
    return ok;
}

bool SharedSegment::Open(const std::string& key)
{
    Detach();
    struct stat info{};
    const int fd = OpenSharedObject(SharedObjectName('s', key), O_RDWR, kMaxSegmentBytes, info, &problem_);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    return Map(fd, static_cast<std::size_t>(info.st_size));
}

void SharedSegment::Detach()
{
    if (data_)
        munmap(data_, size_);
    if (fd_ >= 0)
        close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
}

bool SharedSegment::Remove(const std::string& key)
{
    return RemoveSharedObject(SharedObjectName('s', key));
}

std::string SharedSegment::ErrorText() const
{
    if (!error_)
        return std::string();
    return problem_.empty() ? std::string(std::strerror(error_)) : problem_;
}

// ---------------------------------------------------------------------------
// SharedMutex

namespace {

constexpr std::uint32_t kMutexReady = 0x564c4d31; // "VLM1": initialised and usable

// How long an opener waits for a creator that has made the object but not yet
// initialised the mutex in it. Longer means the creator died half way.
constexpr auto kInitialiseWait = std::chrono::milliseconds(2000);

} // namespace

struct SharedMutex::Shared
{
    std::atomic<std::uint32_t> state;
    std::uint32_t reserved;
    pthread_mutex_t mutex;
};

SharedMutex::~SharedMutex()
{
    Close();
}

void SharedMutex::Close()
{
    // The system releases a dead holder's robust locks through the holder's own
    // mapping, so a mutex still held here stays mapped until the process ends.
    if (shared_ && !held_)
        munmap(shared_, sizeof(Shared));
    Release();
}

void SharedMutex::Release()
{
    if (fd_ >= 0)
        close(fd_);
    shared_ = nullptr;
    fd_ = -1;
    name_.clear();
    held_ = false;
}

void SharedMutex::Adopt(Shared* shared, int fd, const std::string& name)
{
    shared_ = shared;
    fd_ = fd;
    name_ = name;
}

bool SharedMutex::Remove(const std::string& key)
{
    return RemoveSharedObject(SharedObjectName('m', key));
}

SharedObjectIdentity SharedMutex::Identity() const
{
    return IdentityOf(fd_);
}

void SharedMutex::Fail(int code, const std::string& name)
{
    error_ = code;
    problem_ = code == EEXIST ? SharedObjectRefusal(name) : std::string();
}

std::string SharedMutex::ErrorText() const
{
    if (!error_)
        return std::string();
    return problem_.empty() ? std::string(std::strerror(error_)) : problem_;
}

bool SharedMutex::Intact() const
{
    struct stat info{};
    return shared_ && fd_ >= 0 && fstat(fd_, &info) == 0 && static_cast<std::size_t>(info.st_size) >= sizeof(Shared) &&
           shared_->state.load(std::memory_order_acquire) == kMutexReady;
}

bool SharedMutex::IsCurrent() const
{
    // Looked at by name only: nothing under the name is opened.
    char path[PATH_MAX];
    if (fd_ < 0 || !BuildPath(name_.c_str(), path))
        return false;
    struct stat named{};
    return fstatat(AT_FDCWD, path, &named, AT_SYMLINK_NOFOLLOW) == 0 && IsObject(named, IdentityOf(fd_));
}

bool SharedMutex::CreateNew(const std::string& name)
{
    const int fd = OpenCreating(name);
    if (fd < 0)
        return false;
    void* data = MAP_FAILED;
    if (ftruncate(fd, sizeof(Shared)) == 0)
        data = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int savedErrno = errno;
    if (data == MAP_FAILED) {
        close(fd);
        RemoveSharedObject(name);
        errno = savedErrno;
        return false;
    }
    auto* shared = static_cast<Shared*>(data);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    // A second lock by the holder reports EDEADLK instead of hanging the thread.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    const int code = pthread_mutex_init(&shared->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (code != 0) {
        munmap(data, sizeof(Shared));
        close(fd);
        RemoveSharedObject(name);
        errno = code;
        return false;
    }
    shared->state.store(kMutexReady, std::memory_order_release);
    Adopt(shared, fd, name);
    return true;
}

// 0 when opened; else an errno, ETIMEDOUT for an object whose creator never
// finished it.
int SharedMutex::OpenExisting(const std::string& name)
{
    struct stat info{};
    problem_.clear();
    const int fd = OpenSharedObject(name, O_RDWR, kMaxMutexBytes, info, &problem_);
    if (fd < 0)
        return errno;
    const auto deadline = std::chrono::steady_clock::now() + kInitialiseWait;
    // The creator sizes the object right after making it.
    for (;;) {
        if (fstat(fd, &info) != 0 || Judge(info, kMaxMutexBytes) != Verdict::Own) {
            close(fd);
            return EIO;
        }
        if (static_cast<std::size_t>(info.st_size) >= sizeof(Shared))
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            close(fd);
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void* data = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int savedErrno = errno;
    if (data == MAP_FAILED) {
        close(fd);
        return savedErrno;
    }
    auto* shared = static_cast<Shared*>(data);
    for (;;) {
        // The size is looked at again before each look at the state: the object may
        // shrink while we wait.
        if (fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < sizeof(Shared)) {
            munmap(data, sizeof(Shared));
            close(fd);
            return EIO;
        }
        if (shared->state.load(std::memory_order_acquire) == kMutexReady)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            munmap(data, sizeof(Shared));
            close(fd);
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Adopt(shared, fd, name);
    return 0;
}

bool SharedMutex::Open(const std::string& key)
{
    Close();
    const std::string name = SharedObjectName('m', key);
    // Creating and opening race with other processes doing the same; a few rounds
    // settle every interleaving (created meanwhile, removed meanwhile).
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (CreateNew(name)) {
            error_ = 0;
            problem_.clear();
            return true;
        }
        if (errno != EEXIST) {
            Fail(errno, name);
            return false;
        }
        const int code = OpenExisting(name);
        if (code == 0) {
            error_ = 0;
            return true;
        }
        if (code == ETIMEDOUT) {
            // Its creator ended before the mutex was usable: nobody can hold it, so
            // the name is freed and made again.
            RemoveSharedObject(name);
            continue;
        }
        if (code != ENOENT) {
            error_ = code;
            return false;
        }
    }
    error_ = EAGAIN;
    return false;
}

bool SharedMutex::CreateFresh(const std::string& key)
{
    Close();
    const std::string name = SharedObjectName('m', key);
    RemoveSharedObject(name);
    if (!CreateNew(name)) {
        Fail(errno, name);
        return false;
    }
    error_ = 0;
    problem_.clear();
    return true;
}

bool SharedMutex::Attach(const std::string& key)
{
    Close();
    const int code = OpenExisting(SharedObjectName('m', key));
    error_ = code;
    return code == 0;
}

SharedLockResult SharedMutex::Finish(int code)
{
    switch (code) {
    case 0:
        error_ = 0;
        held_ = true;
        return SharedLockResult::Locked;
    case EOWNERDEAD:
        // The holder is gone; the lock passes to us and is usable again from here.
        pthread_mutex_consistent(&shared_->mutex);
        error_ = 0;
        held_ = true;
        return SharedLockResult::OwnerDied;
    case EBUSY:
    case ETIMEDOUT:
        error_ = code;
        return SharedLockResult::Busy;
    default:
        error_ = code;
        return SharedLockResult::Failed;
    }
}

SharedLockResult SharedMutex::Lock()
{
    if (!Intact()) {
        error_ = shared_ ? EIO : EBADF;
        return SharedLockResult::Failed;
    }
    return Finish(pthread_mutex_lock(&shared_->mutex));
}

SharedLockResult SharedMutex::TryLock()
{
    if (!Intact()) {
        error_ = shared_ ? EIO : EBADF;
        return SharedLockResult::Failed;
    }
    return Finish(pthread_mutex_trylock(&shared_->mutex));
}

SharedLockResult SharedMutex::LockFor(int milliseconds)
{
    if (milliseconds <= 0)
        return TryLock();
    if (!Intact()) {
        error_ = shared_ ? EIO : EBADF;
        return SharedLockResult::Failed;
    }
    struct timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return Finish(pthread_mutex_timedlock(&shared_->mutex, &deadline));
}

bool SharedMutex::Unlock()
{
    if (!Intact()) {
        // Nothing of the lock is left to give back (or it was never there). A lock
        // that was held stays mapped: the thread's list of robust locks may still
        // lead through it.
        error_ = shared_ ? EIO : EBADF;
        return false;
    }
    error_ = pthread_mutex_unlock(&shared_->mutex);
    if (error_ == 0)
        held_ = false;
    return error_ == 0;
}

// ---------------------------------------------------------------------------
// OwnedSharedObjects

namespace {

constexpr std::uint32_t kRecordMagic = 0x564c4f31; // "VLO1"
constexpr int kOwnedSlots = 256;
constexpr std::size_t kSlotBytes = 256; // a u32 "listed" flag, then the name with its 0
constexpr std::size_t kNameBytes = kSlotBytes - 4;

struct RecordHead
{
    std::uint32_t magic;
    std::uint32_t slots;
    std::uint32_t slotBytes;
    std::uint32_t reserved;
    std::int64_t pid;
    std::uint64_t start;
};
constexpr std::size_t kRecordHeadBytes = 32;
static_assert(sizeof(RecordHead) == kRecordHeadBytes);
constexpr std::size_t kRecordBytes = kRecordHeadBytes + kOwnedSlots * kSlotBytes;
static_assert(kRecordBytes == kMaxRecordBytes);

// Plain bytes and lock-free flags only: the signal handler reads them as they are.
struct OwnedSlot
{
    std::atomic<std::uint32_t> listed;
    char name[kNameBytes];
};

struct OwnedState
{
    std::mutex lock;
    OwnedSlot slots[kOwnedSlots];
    std::atomic<pid_t> owner{0}; // the process the list belongs to
    int count = 0;
    int recordFd = -1;
    std::atomic<bool> recordNamed{false};
    char recordName[kNameBytes];
};
OwnedState g_owned;


// After a fork the child has the parent's list in memory: it starts with none.
void ForgetInheritedList()
{
    OwnedState& s = g_owned;
    for (OwnedSlot& slot : s.slots)
        slot.listed.store(0);
    if (s.recordFd >= 0)
        close(s.recordFd);
    s.recordFd = -1;
    s.count = 0;
    s.recordNamed.store(false);
    s.owner.store(0);
}

void WatchForks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork([] { g_owned.lock.lock(); }, [] { g_owned.lock.unlock(); },
                       [] {
                           ForgetInheritedList();
                           g_owned.lock.unlock();
                       });
    });
}

std::string RecordPrefix()
{
    return SharedObjectName('r', std::string()).substr(1); // the name in the folder, without its '/'
}

// This user's channel objects, as a record may list them: "/velostra.<uid>.s.…" or
// "/velostra.<uid>.m.…", nothing else (never a record, never another folder).
bool IsOwnedObjectName(const char* name)
{
    const std::string segments = SharedObjectName('s', std::string());
    const std::string mutexes = SharedObjectName('m', std::string());
    const std::size_t n = strnlen(name, kNameBytes);
    if (n == kNameBytes || n <= segments.size())
        return false;
    if (std::strncmp(name, segments.c_str(), segments.size()) != 0 &&
        std::strncmp(name, mutexes.c_str(), mutexes.size()) != 0)
        return false;
    return std::strchr(name + 1, '/') == nullptr;
}

void WriteSlot(int index)
{
    OwnedState& s = g_owned;
    if (s.recordFd < 0)
        return;
    char bytes[kSlotBytes] = {};
    const std::uint32_t listed = s.slots[index].listed.load();
    std::memcpy(bytes, &listed, 4);
    if (listed)
        std::memcpy(bytes + 4, s.slots[index].name, kNameBytes);
    (void)!pwrite(s.recordFd, bytes, kSlotBytes, off_t(kRecordHeadBytes + std::size_t(index) * kSlotBytes));
}

// With the lock held.
void MakeRecord()
{
    OwnedState& s = g_owned;
    const std::uint64_t start = OwnedSharedObjects::OwnStartTime();
    const std::string name = SharedObjectName('r', std::to_string(getpid()) + "." + std::to_string(start));
    if (name.size() >= kNameBytes)
        return;
    int fd = OpenCreating(name);
    if (fd < 0 && errno == EEXIST) {
        // Ours from before (the list ran empty and filled again while a removal
        // failed): made anew. Someone else's under that name stays, and the list
        // serves the signal handler alone.
        RemoveSharedObject(name);
        fd = OpenCreating(name);
    }
    if (fd < 0)
        return; // the list still serves the signal handler
    if (ftruncate(fd, off_t(kRecordBytes)) != 0) {
        close(fd);
        RemoveSharedObject(name);
        return;
    }
    RecordHead head{kRecordMagic, kOwnedSlots, kSlotBytes, 0, std::int64_t(getpid()), start};
    (void)!pwrite(fd, &head, sizeof head, 0);
    std::memcpy(s.recordName, name.c_str(), name.size() + 1);
    s.recordNamed.store(true);
    s.recordFd = fd;
    for (int i = 0; i < kOwnedSlots; ++i)
        if (s.slots[i].listed.load())
            WriteSlot(i);
}

// With the lock held.
void DropRecord()
{
    OwnedState& s = g_owned;
    if (s.recordNamed.exchange(false))
        RemoveJudged(s.recordName);
    if (s.recordFd >= 0)
        close(s.recordFd);
    s.recordFd = -1;
}

// Called from the signal handler: system calls and plain reads only.
void UnlinkListed()
{
    OwnedState& s = g_owned;
    if (s.owner.load() != getpid())
        return;
    for (OwnedSlot& slot : s.slots)
        if (slot.listed.load())
            RemoveJudged(slot.name);
    if (s.recordNamed.load())
        RemoveJudged(s.recordName);
}


// The fields of /proc/<pid>/stat after the command's closing parenthesis: the state
// (field 3) and the start time (field 22). False when there is no such process.
bool ReadProcessStat(pid_t pid, char& state, std::uint64_t& start, bool& known)
{
    known = true;
    const std::string path = pid == getpid() ? std::string("/proc/self/stat") : "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ESRCH)
            return false;
        known = false; // no /proc here
        return true;
    }
    char buffer[1024];
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) {
        known = false;
        return true;
    }
    buffer[n] = 0;
    const char* p = std::strrchr(buffer, ')');
    if (!p || std::sscanf(p + 1, " %c", &state) != 1) {
        known = false;
        return true;
    }
    p += 2; // the state
    for (int field = 3; field < 22 && p; ++field)
        p = std::strchr(p + 1, ' ');
    start = p ? std::strtoull(p + 1, nullptr, 10) : 0;
    return true;
}

// Removes what a record lists, then the record; false when the name holds no record
// of this user's (it is left alone).
bool RemoveRecord(const std::string& systemName)
{
    // Anything but a record of this user's (a FIFO, a link, someone else's file) is
    // neither read nor removed.
    struct stat info{};
    const int fd = OpenSharedObject(systemName, O_RDONLY, kRecordBytes, info);
    if (fd < 0)
        return false;
    std::vector<char> bytes;
    if (std::size_t(info.st_size) >= kRecordHeadBytes) {
        bytes.resize(std::size_t(info.st_size));
        const ssize_t n = pread(fd, bytes.data(), bytes.size(), 0);
        bytes.resize(n > 0 ? std::size_t(n) : 0);
    }
    close(fd);
    RecordHead head{};
    if (bytes.size() >= kRecordHeadBytes)
        std::memcpy(&head, bytes.data(), sizeof head);
    if (head.magic == kRecordMagic && head.slotBytes == kSlotBytes) {
        for (std::size_t at = kRecordHeadBytes; at + kSlotBytes <= bytes.size(); at += kSlotBytes) {
            std::uint32_t listed = 0;
            std::memcpy(&listed, bytes.data() + at, 4);
            char name[kNameBytes];
            std::memcpy(name, bytes.data() + at + 4, kNameBytes);
            if (listed == 1 && IsOwnedObjectName(name))
                RemoveSharedObject(name);
        }
    }
    return RemoveSharedObject(systemName);
}

// The records in the shared folder, with the process and start time their names give.
struct RecordName
{
    std::string systemName;
    pid_t pid;
    std::uint64_t start;
};
std::vector<RecordName> ListRecords()
{
    std::vector<RecordName> records;
    const std::string prefix = RecordPrefix();
    DIR* d = opendir(SharedFolder());
    if (!d)
        return records;
    while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        const char* rest = e->d_name + prefix.size();
        char* end = nullptr;
        const unsigned long long pid = std::strtoull(rest, &end, 10);
        if (end == rest || *end != '.' || pid == 0 || pid > 0x7fffffffull)
            continue;
        const char* startText = end + 1;
        const unsigned long long start = std::strtoull(startText, &end, 10);
        if (end == startText || *end != 0)
            continue;
        records.push_back({std::string("/") + e->d_name, pid_t(pid), std::uint64_t(start)});
    }
    closedir(d);
    return records;
}

} // namespace

bool OwnedSharedObjects::Add(const std::string& systemName)
{
    if (systemName.empty() || systemName.size() >= kNameBytes)
        return false;
    WatchForks();
    OwnedState& s = g_owned;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.owner.load() != getpid()) {
        ForgetInheritedList(); // forked without the fork handlers (they came later)
        s.owner.store(getpid());
    }
    int free = -1;
    for (int i = 0; i < kOwnedSlots; ++i) {
        if (!s.slots[i].listed.load()) {
            if (free < 0)
                free = i;
        } else if (systemName == s.slots[i].name) {
            return true; // listed already
        }
    }
    if (free < 0)
        return false;
    std::memcpy(s.slots[free].name, systemName.c_str(), systemName.size() + 1);
    s.slots[free].listed.store(1);
    if (++s.count == 1 && s.recordFd < 0)
        MakeRecord();
    else
        WriteSlot(free);
    return true;
}

void OwnedSharedObjects::Drop(const std::string& systemName)
{
    OwnedState& s = g_owned;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.owner.load() != getpid())
        return;
    for (int i = 0; i < kOwnedSlots; ++i) {
        if (s.slots[i].listed.load() && systemName == s.slots[i].name) {
            s.slots[i].listed.store(0);
            WriteSlot(i);
            if (--s.count == 0)
                DropRecord();
            return;
        }
    }
}

void OwnedSharedObjects::SetListed(const std::string& systemName, bool listed)
{
    if (listed)
        Add(systemName);
    else
        Drop(systemName);
}

void OwnedSharedObjects::RemoveAll()
{
    OwnedState& s = g_owned;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.owner.load() != getpid())
        return;
    for (OwnedSlot& slot : s.slots) {
        if (slot.listed.load())
            RemoveJudged(slot.name);
        slot.listed.store(0);
    }
    s.count = 0;
    DropRecord();
}

int OwnedSharedObjects::Count()
{
    OwnedState& s = g_owned;
    std::lock_guard<std::mutex> guard(s.lock);
    return s.owner.load() == getpid() ? s.count : 0;
}

std::uint64_t OwnedSharedObjects::OwnStartTime()
{
    // Kept per process: a forked child has a start time of its own.
    static std::atomic<pid_t> known{0};
    static std::atomic<std::uint64_t> start{0};
    if (known.load() != getpid()) {
        char state = 0;
        std::uint64_t value = 0;
        bool readable = false;
        start = ReadProcessStat(getpid(), state, value, readable) && readable ? value : std::uint64_t(0);
        known = getpid();
    }
    return start;
}

bool OwnedSharedObjects::ProcessRuns(pid_t pid, std::uint64_t start)
{
    if (pid <= 0)
        return false;
    char state = 0;
    std::uint64_t actual = 0;
    bool known = false;
    if (!ReadProcessStat(pid, state, actual, known))
        return false;
    if (!known)
        return ::kill(pid, 0) == 0 || errno == EPERM;
    // A zombie has ended: only its exit status waits to be read.
    if (state == 'Z' || state == 'X')
        return false;
    return start == 0 || actual == start;
}

int OwnedSharedObjects::RemoveObjectsOfEndedProcesses()
{
    int removed = 0;
    for (const RecordName& r : ListRecords()) {
        if (r.pid == getpid() && r.start == OwnStartTime())
            continue;
        if (!ProcessRuns(r.pid, r.start) && RemoveRecord(r.systemName))
            ++removed;
    }
    return removed;
}

bool OwnedSharedObjects::RemoveObjectsOf(pid_t pid)
{
    bool removed = false;
    for (const RecordName& r : ListRecords()) {
        if (r.pid == pid && !(pid == getpid() && r.start == OwnStartTime()) && !ProcessRuns(r.pid, r.start) &&
            RemoveRecord(r.systemName))
            removed = true;
    }
    return removed;
}

void OwnedSharedObjects::InstallSignalCleanup()
{
    AddTerminationCleanup(UnlinkListed);
}

void OwnedSharedObjects::UninstallSignalCleanup()
{
    UninstallTerminationCleanup();
}
