/*
 * Keeps a token and its secret as two lines of one small file. Read first looks for an old value
 * in the settings and hands it to Write; otherwise it opens the file, checks it and splits its
 * lines. Write fills a temporary file and renames it into place, so a reader finds either the old
 * content or the new. Failures show only as false or as an empty token.
 */
#include "flickr/FlickrTokenStore.h"

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kFileName = "flickr-token";
// A larger file is not read at all and gives an empty token.
constexpr qint64 kMaxSize = 4096;

// write() may take fewer bytes than offered, so the rest is offered again until all are gone. An
// interrupted call is repeated; any other failure, or no progress, gives false.
bool WriteAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

FlickrTokenStore::FlickrTokenStore(const QString& folder) : folder_(folder.isEmpty() ? DefaultFolder() : folder) {}

QString FlickrTokenStore::DefaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString FlickrTokenStore::FilePath() const
{
    return folder_ + QLatin1Char('/') + QLatin1String(kFileName);
}

QtfToken FlickrTokenStore::Read(QSettings* settings) const
{
    if (settings && settings->contains(QStringLiteral("token"))) {
        // The old way: plain text in the settings. Used once more, then kept here.
        const QtfToken old{settings->value(QStringLiteral("token")).toString(), QString()};
        settings->remove(QStringLiteral("token"));
        settings->sync();
        if (!old.IsEmpty() && Write(old))
            return old;
        return old;
    }
    KeepFolderPrivate();
    // O_NONBLOCK: a FIFO or a device in the file's place must not hold the caller
    // in open(); whatever is not a plain file is then refused before it is read.
    const QByteArray path = QFile::encodeName(FilePath());
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat st{};
    QByteArray content;
    // The checks use the open descriptor, not the path, so they apply to the very file that is
    // read. A mode of 0640 leaves 040 after the mask and is refused.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
        st.st_size <= kMaxSize) {
        content.resize(qsizetype(st.st_size));
        qsizetype done = 0;
        while (done < content.size()) {
            const ssize_t n = ::read(fd, content.data() + done, size_t(content.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // If the file ended early or reading failed, the unread rest of the buffer is cut off.
        content.truncate(done);
    }
    ::close(fd);
    // value() gives an empty string for a line that is not there, so empty content becomes an
    // empty token.
    const QList<QByteArray> lines = content.split('\n');
    QtfToken token{QString::fromUtf8(lines.value(0)).trimmed(), QString::fromUtf8(lines.value(1)).trimmed()};
    return token;
}

bool FlickrTokenStore::KeepFolderPrivate() const
{
    const QByteArray folder = QFile::encodeName(folder_);
    struct stat st{};
    // lstat() does not follow a link, so a link in the folder's place is refused.
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 07777) == 0700 || ::chmod(folder.constData(), 0700) == 0;
}

bool FlickrTokenStore::Write(const QtfToken& token) const
{
    if (!QDir().mkpath(folder_) || !KeepFolderPrivate())
        return false;
    const QByteArray folder = QFile::encodeName(folder_);
    // mkstemp() replaces the X characters in this buffer, which then holds the real name for
    // rename and unlink. Being in the target's folder keeps the rename within one file system.
    QByteArray pattern = folder + "/.flickr-token.XXXXXX";
    const int fd = ::mkstemp(pattern.data()); // 0600, created exclusively
    if (fd < 0)
        return false;
    const QByteArray bytes = token.token.toUtf8() + '\n' + token.secret.toUtf8() + '\n';
    // fsync() comes before the rename, so the new name does not point to data that has yet to
    // reach the disk.
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(pattern.constData(), QFile::encodeName(FilePath()).constData()) != 0) {
        ::unlink(pattern.constData());
        return false;
    }
    return true;
}

// A file that is already gone is no error.
void FlickrTokenStore::Remove() const
{
    ::unlink(QFile::encodeName(FilePath()).constData());
}
