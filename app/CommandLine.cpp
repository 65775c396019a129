#include "app/CommandLine.h"

#include <cstring>

#include <QFileInfo>
#include <QPair>
#include <QSet>

#include "filter/ApplicationInfo.h"
#include "platform/FileNames.h"
#include "standalone/ImageIO.h"

namespace {

bool IsJpegName(const QString& name)
{
    // As the name filters "*.jpg" and "*.jpeg" match: in any case (IMG.JPG is taken).
    return name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive);
}

// Listed through the system, not QDir: Qt's listings leave out names that are no
// UTF-8, and those are photographs too.
void WalkFolder(QStringList& list, const QString& folder, QSet<QPair<quint64, quint64>>& visited)
{
    const PathStatus status = StatusOfPath(folder);
    if (status.kind != PathKind::Folder)
        return;
    // A link back up the tree would walk forever; every real folder is taken once.
    const QPair<quint64, quint64> identity(status.device, status.inode);
    if (visited.contains(identity))
        return;
    visited.insert(identity);

    const QString absolute = AbsoluteFilePath(folder);
    const QString prefix = absolute.endsWith(QLatin1Char('/')) ? absolute : absolute + QLatin1Char('/');
    QStringList folders;
    for (const QString& name : FolderEntryNames(absolute)) {
        const PathKind kind = StatusOfPath(prefix + name).kind;
        // A write's temporary file beside its photo is none of the user's photos.
        if (kind == PathKind::File && IsJpegName(name) && !ImageIO::PassOverTemporaryFile(prefix + name))
            list.append(prefix + name);
        else if (kind == PathKind::Folder)
            folders.append(prefix + name);
    }
    for (const QString& sub : folders)
        WalkFolder(list, sub, visited);
}

bool Fail(CommandLine& out, const QString& why)
{
    out.error = why;
    return false;
}

} // namespace

QStringList SupportedFileExtensions()
{
    return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("tif"), QStringLiteral("tiff")};
}

bool HasSupportedSuffix(const QString& path)
{
    return SupportedFileExtensions().contains(QFileInfo(path).suffix().toLower());
}

void AddFolderImages(QStringList& list, const QString& folder)
{
    QSet<QPair<quint64, quint64>> visited;
    WalkFolder(list, folder, visited);
}

QStringList ArgumentsOf(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(DecodeFileName(argv[i]));
    return arguments;
}

const char* CommandLineUsage()
{
    return "usage: velostra [-no-ui] [-s:<setting>]... [-f:<path>]... [<image file or folder>]...\n"
           "       velostra -server:<channel id> -clientpid:<process id>\n"
           "  <setting> is factory|<category>|<name> or user|<category>|<name> (quote it for the shell)";
}

InformationRequest FindInformationRequest(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return InformationRequest::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return InformationRequest::Version;
    }
    return InformationRequest::None;
}

QString BuildIdentity()
{
#if defined(__clang__)
    const QString compiler = QStringLiteral("clang %1.%2").arg(__clang_major__).arg(__clang_minor__);
#elif defined(__GNUC__)
    const QString compiler = QStringLiteral("GCC %1.%2").arg(__GNUC__).arg(__GNUC_MINOR__);
#else
    const QString compiler = QStringLiteral("unknown compiler");
#endif
    return QStringLiteral("%1 %2 %3 (%4 build, %5)")
        .arg(GetOrganizationName(), GetApplicationName(), QStringLiteral(VELOSTRA_VERSION),
             QStringLiteral(VELOSTRA_BUILD_TYPE), compiler);
}

bool ParseCommandLineArguments(const QStringList& arguments, CommandLine& out)
{
    bool sawServer = false;
    bool sawClientPid = false;
    for (const QString& token : arguments) {
        if (token.startsWith(QLatin1String("-f:"))) {
            out.files.append(token.mid(3));
        } else if (token.startsWith(QLatin1String("-s:"))) {
            out.settingSpecs.append(token.mid(3));
        } else if (token.startsWith(QLatin1String("-no-ui"))) {
            out.showUI = false;
        } else if (token.startsWith(QLatin1String("-server:"))) {
            // A plug-in's start, also when its options are broken: no window of ours.
            out.showUI = false;
            out.serverMode = true;
            out.serverName = token.mid(8);
            if (out.serverName.isEmpty())
                return Fail(out, QStringLiteral("-server: needs a channel id"));
            sawServer = true;
        } else if (token.startsWith(QLatin1String("-clientpid:"))) {
            out.showUI = false;
            out.serverMode = true;
            bool ok = false;
            const int pid = token.mid(11).toInt(&ok, 10);
            // A process id is positive; 0 or less would make the watchdog's
            // liveness test ask about process groups instead.
            if (!ok || pid <= 0)
                return Fail(out, QStringLiteral("-clientpid: needs the plug-in's process id, not \"%1\"").arg(token.mid(11)));
            out.clientPid = pid;
            sawClientPid = true;
        } else {
            const PathKind kind = StatusOfPath(token).kind;
            if (kind == PathKind::Missing)
                return Fail(out, QStringLiteral("%1: no such file or folder").arg(PrintableFileName(token)));
            if (kind == PathKind::File) {
                if (HasSupportedSuffix(token)) {
                    out.files.append(token);
                } else {
                    out.rejectedFiles += PrintableFileName(QFileInfo(token).fileName()) + QLatin1Char('\n');
                    ++out.rejectedCount;
                }
            } else if (kind == PathKind::Folder) {
                AddFolderImages(out.files, token);
            }
            // Anything else that exists (a device, a socket) is no image: ignored.
        }
    }
    // The plug-in always gives both; one without the other cannot serve a plug-in
    // (no channel to open, or no process to watch).
    if (out.serverMode && !(sawServer && sawClientPid))
        return Fail(out, sawServer ? QStringLiteral("-server: needs -clientpid: as well")
                                   : QStringLiteral("-clientpid: needs -server: as well"));
    if (out.settingSpecs.size() > 1 && out.settingSpecs.size() != out.files.size())
        return Fail(out, QStringLiteral("%1 settings given for %2 files: give one setting for all files, or one "
                                        "for each file")
                             .arg(out.settingSpecs.size())
                             .arg(out.files.size()));
    if (!out.rejectedFiles.isEmpty() && out.files.isEmpty())
        return Fail(out, QStringLiteral("no JPEG or TIFF file to open"));
    return true;
}
