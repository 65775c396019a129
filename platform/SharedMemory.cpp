#include "platform/SharedMemory.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Refuses objects of other users and objects others may read or write: a name in
// the shared folder can be taken by anyone first.
bool IsOwnObject(int fd, struct stat& info)
{
    if (fstat(fd, &info) != 0)
        return false;
    if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

int OpenCreating(const std::string& name)
{
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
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

// ---------------------------------------------------------------------------
// SharedSegment

SharedSegment::~SharedSegment()
{
    Detach();
}

bool SharedSegment::Map(int fd, std::size_t size)
{
    void* data = size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (data == MAP_FAILED) {
        error_ = size ? errno : EINVAL;
        return false;
    }
    data_ = data;
    size_ = size;
    error_ = 0;
    return true;
}

bool SharedSegment::Create(const std::string& key, std::size_t size)
{
    Detach();
    if (size == 0) {
        error_ = EINVAL;
        return false;
    }
    const std::string name = SharedObjectName('s', key);
    const int fd = OpenCreating(name);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (!ok)
        error_ = errno;
    else
        ok = Map(fd, size);
    close(fd);
    if (!ok)
        shm_unlink(name.c_str()); // a segment without its size would only confuse the next opener
    return ok;
}

bool SharedSegment::Open(const std::string& key)
{
    Detach();
    const int fd = shm_open(SharedObjectName('s', key).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat info{};
    bool ok = IsOwnObject(fd, info);
    if (!ok)
        error_ = errno;
    else
        ok = Map(fd, static_cast<std::size_t>(info.st_size));
    close(fd);
    return ok;
}

void SharedSegment::Detach()
{
    if (data_)
        munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

bool SharedSegment::Remove(const std::string& key)
{
    return shm_unlink(SharedObjectName('s', key).c_str()) == 0 || errno == ENOENT;
}

std::string SharedSegment::ErrorText() const
{
    return error_ ? std::strerror(error_) : std::string();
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
    shared_ = nullptr;
    held_ = false;
}

bool SharedMutex::Remove(const std::string& key)
{
    return shm_unlink(SharedObjectName('m', key).c_str()) == 0 || errno == ENOENT;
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
    close(fd);
    if (data == MAP_FAILED) {
        shm_unlink(name.c_str());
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
        shm_unlink(name.c_str());
        errno = code;
        return false;
    }
    shared->state.store(kMutexReady, std::memory_order_release);
    shared_ = shared;
    return true;
}

// 0 when opened; else an errno, ETIMEDOUT for an object whose creator never
// finished it.
int SharedMutex::OpenExisting(const std::string& name)
{
    const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const auto deadline = std::chrono::steady_clock::now() + kInitialiseWait;
    struct stat info{};
    // The creator sizes the object right after making it.
    for (;;) {
        if (!IsOwnObject(fd, info)) {
            const int code = errno;
            close(fd);
            return code;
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
    close(fd);
    if (data == MAP_FAILED)
        return savedErrno;
    auto* shared = static_cast<Shared*>(data);
    while (shared->state.load(std::memory_order_acquire) != kMutexReady) {
        if (std::chrono::steady_clock::now() > deadline) {
            munmap(data, sizeof(Shared));
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shared_ = shared;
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
            return true;
        }
        if (errno != EEXIST) {
            error_ = errno;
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
            shm_unlink(name.c_str());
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
    shm_unlink(name.c_str());
    if (!CreateNew(name)) {
        error_ = errno;
        return false;
    }
    error_ = 0;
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
    if (!shared_) {
        error_ = EBADF;
        return SharedLockResult::Failed;
    }
    return Finish(pthread_mutex_lock(&shared_->mutex));
}

SharedLockResult SharedMutex::TryLock()
{
    if (!shared_) {
        error_ = EBADF;
        return SharedLockResult::Failed;
    }
    return Finish(pthread_mutex_trylock(&shared_->mutex));
}

SharedLockResult SharedMutex::LockFor(int milliseconds)
{
    if (milliseconds <= 0)
        return TryLock();
    if (!shared_) {
        error_ = EBADF;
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
    if (!shared_) {
        error_ = EBADF;
        return false;
    }
    error_ = pthread_mutex_unlock(&shared_->mutex);
    if (error_ == 0)
        held_ = false;
    return error_ == 0;
}
