/*
 * Carries file names between the system's bytes and QString without loss, and wraps the POSIX
 * calls that take or give such names. Decoding asks SequenceLength at each position and keeps a
 * byte that starts no valid sequence as a code unit of its own; encoding and printing find those
 * units again with IsKeptByte. The path functions encode what they pass to stat, realpath and
 * opendir and decode what getcwd, realpath and readdir return, so these names bypass Qt's own
 * conversion.
 */
#include "platform/FileNames.h"

#include <QDir>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Utf8.h"

namespace {

constexpr char16_t kKeptByteBase = 0xDC00; // U+DC80 .. U+DCFF hold the bytes 0x80 .. 0xFF

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at p (of n bytes left), 0 when there is
// none: no overlong forms, no surrogates, nothing above U+10FFFF.
int SequenceLength(const unsigned char* p, qsizetype n)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int length = 0;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // The first byte narrows the second: E0 80 would start an overlong form, and ED A0 and
        // above would give surrogates, among them the very units that stand for kept bytes.
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end is refused without reading past
    // it.
    if (n < length || p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < length; ++i)
        if (!IsContinuation(p[i]))
            return 0;
    return length;
}

bool IsKeptByte(char16_t u)
{
    return u >= kKeptByteBase + 0x80 && u <= kKeptByteBase + 0xFF;
}

} // namespace

QString DecodeFileName(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QString name;
    name.reserve(n);
    for (qsizetype i = 0; i < n;) {
        const int length = SequenceLength(p + i, n - i);
        if (length == 0) {
            // Only bytes from 0x80 up get here, as SequenceLength answers 1 for ASCII. One byte is
            // taken, 0xE9 as U+DCE9, and the next is tried afresh.
            name += QChar(char16_t(kKeptByteBase + p[i]));
            ++i;
            continue;
        }
        // The shift leaves the payload bits of the first byte: 0x1F, 0x0F or 0x07 for two, three
        // or four bytes. C3 A9 gives 3, then 3 << 6 | 0x29 = U+00E9.
        char32_t c = length == 1 ? p[i] : p[i] & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            c = (c << 6) | (p[i + k] & 0x3F);
        if (c >= 0x10000) {
            name += QChar(QChar::highSurrogate(c));
            name += QChar(QChar::lowSurrogate(c));
        } else {
            name += QChar(char16_t(c));
        }
        i += length;
    }
    return name;
}

QString DecodeFileName(const char* bytes)
{
    return DecodeFileName(QByteArray(bytes));
}

QByteArray EncodeFileName(const QString& name)
{
    std::string bytes;
    bytes.reserve(size_t(name.size()));
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name.at(i).unicode();
        // Pairs go first: the low half of U+10080 is U+DC80, which alone would pass for a kept
        // byte.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(u, name.at(i + 1).unicode()));
            ++i;
        } else if (IsKeptByte(u)) {
            bytes += char(u - kKeptByteBase);
        } else if (QChar::isSurrogate(u)) {
            AppendUtf8(bytes, 0xFFFD); // no name of ours holds it
        } else {
            AppendUtf8(bytes, u);
        }
    }
    return QByteArray::fromStdString(bytes);
}

QString PrintableFileName(const QString& name)
{
    QString text;
    text.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = name.at(i);
        const char16_t u = c.unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            // A character beyond U+FFFF: its second half may look like a kept byte.
            text += c;
            text += name.at(++i);
        } else if (IsKeptByte(u) || u < 0x20 || u == 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            const unsigned byte = IsKeptByte(u) ? unsigned(u - kKeptByteBase) : unsigned(u);
            text += QLatin1String("\\x");
            text += QLatin1Char(kHex[byte >> 4]);
            text += QLatin1Char(kHex[byte & 0xF]);
        } else {
            text += c;
        }
    }
    return text;
}

PathStatus StatusOfPath(const QString& path)
{
    PathStatus status;
    struct stat st {};
    // Any failure of stat, a refused folder as well as a missing name, answers Missing with device
    // and inode 0.
    if (path.isEmpty() || ::stat(EncodeFileName(path).constData(), &st) != 0)
        return status;
    status.device = uint64_t(st.st_dev);
    status.inode = uint64_t(st.st_ino);
    status.kind = S_ISREG(st.st_mode) ? PathKind::File : S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
    return status;
}

QString AbsoluteFilePath(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    // The working folder as the system has it: its own name may hold any bytes too.
    QByteArray folder(PATH_MAX, '\0');
    // ERANGE means the buffer was too short, so it doubles and tries again; any other failure
    // leaves the path relative.
    while (::getcwd(folder.data(), size_t(folder.size())) == nullptr) {
        if (errno != ERANGE)
            return QDir::cleanPath(path);
        folder.resize(folder.size() * 2);
    }
    folder.truncate(qsizetype(std::strlen(folder.constData())));
    return QDir::cleanPath(DecodeFileName(folder) + QLatin1Char('/') + path);
}

QString CanonicalFilePath(const QString& path)
{
    // With a null buffer realpath allocates the result, which is ours to free.
    char* resolved = ::realpath(EncodeFileName(path).constData(), nullptr);
    if (!resolved)
        return QString();
    const QString name = DecodeFileName(resolved);
    std::free(resolved);
    return name;
}

std::vector<QString> FolderEntryNames(const QString& folder)
{
    std::vector<QString> names;
    DIR* dir = ::opendir(EncodeFileName(folder).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // Decoded at once, since the next readdir may overwrite the entry.
        names.push_back(DecodeFileName(entry->d_name));
    }
    ::closedir(dir);
    return names;
}
