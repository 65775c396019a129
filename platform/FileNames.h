#pragma once
// File names as this system keeps them: bytes, most often UTF-8, but not always (a
// card written by a camera set to another language, an old archive). Qt's own
// QFile::encodeName and decodeName go through UTF-8 and turn a byte that is no part
// of UTF-8 into U+FFFD, so such a name no longer leads back to its file, and Qt's
// folder listings leave such names out altogether. The functions here keep every
// byte: one that is no part of valid UTF-8 becomes the code unit U+DC00 + byte (a lone
// surrogate, which valid UTF-8 never gives) and goes back to that same byte. Every
// path that reaches the file system from text, or comes from it, goes through them.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// The name as text: UTF-8 decoded, every other byte kept as described above.
QString DecodeFileName(const QByteArray& bytes);
QString DecodeFileName(const char* bytes);
// The bytes of a name DecodeFileName gave (or of any text: UTF-8).
QByteArray EncodeFileName(const QString& name);
// The name as text to show or print: each kept byte as "\xE9", control characters
// as "\x0A"; everything else as it is.
QString PrintableFileName(const QString& name);

enum class PathKind
{
    Missing, // nothing there (or a link to nothing)
    File,
    Folder,
    Other, // a device, a socket, a pipe
};

// What a path names, links followed; device and inode tell a folder reached twice.
struct PathStatus
{
    PathKind kind = PathKind::Missing;
    uint64_t device = 0;
    uint64_t inode = 0;
};
PathStatus StatusOfPath(const QString& path);

// A relative path put after the working folder, with "." and ".." taken out; an
// absolute one only cleaned.
QString AbsoluteFilePath(const QString& path);

// The path with every link resolved and "." and ".." taken out (realpath); empty
// when nothing is there.
QString CanonicalFilePath(const QString& path);

// The names in a folder in the order the file system lists them, without "." and
// ".." and without hidden names (a leading "."); empty when it cannot be read.
std::vector<QString> FolderEntryNames(const QString& folder);
