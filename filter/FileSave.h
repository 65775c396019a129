#pragma once
// Saving a file whole or not at all: the bytes go to a new file beside the target,
// which takes the target's place only once it is complete on disk. A full disk, a
// read-only folder or a crash halfway leaves the old file exactly as it was and no
// temporary file behind.
#include <QByteArray>
#include <QString>

// Writes bytes in place of the file at path (made when missing). On failure the old
// file stays and whyNot, when given, says why in the user's words: "The disk is
// full.", "The folder <folder> is read-only.", "The file <path> is read-only.", else
// the system's own words for the error.
bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* whyNot = nullptr);

// A message about a failed save, followed on a line of its own by why, when that is
// known.
QString WithReason(const QString& message, const QString& whyNot);

namespace detail {
// Tests: every save from now on fails while it writes its bytes, with this error
// number (ENOSPC for a full disk); 0 ends it.
void FailFileSavesWith(int errorNumber);
} // namespace detail
