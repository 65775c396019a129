#pragma once
// The application's command line:
//
//   velostra [-no-ui] [-s:<setting>]... [-f:<path>]... [<file or folder>]...
//   velostra -server:<channel id> -clientpid:<process id>
//
// Files are JPEG or TIFF images given directly, or folders whose JPEG files (also
// those of their sub-folders) are taken. "-f:" takes a path as it stands, without
// looking at it. "-s:" names a stored setting to render with (see SettingChoice.h);
// "-no-ui" renders the files to disk without opening the editor. "-server:" and
// "-clientpid:" start the application for the plug-in, which gives both.
#include <QString>
#include <QStringList>

struct CommandLine
{
    QStringList files;        // in argument order, each folder's files at its place
    QStringList settingSpecs; // the "-s:" values, in argument order
    bool showUI = true;       // cleared by "-no-ui" and by the server options
    QString serverName;       // "-server:" value
    int clientPid = 0;        // "-clientpid:" value
    bool serverMode = false;  // "-server:" or "-clientpid:" given

    // Image files refused for their suffix: their names (printable), one a line.
    QString rejectedFiles;
    int rejectedCount = 0;
    // Why the parse failed; empty after a success.
    QString error;
};

// The arguments after the program's own path as text, each byte of a file name kept
// (DecodeFileName): QCoreApplication::arguments loses the bytes that are no UTF-8.
QStringList ArgumentsOf(int argc, const char* const* argv);

// Parses the arguments after the program's own path. False when the run must not
// start; out.error then says why. Files of another format are left out and listed
// in out.rejectedFiles; only when nothing else is left does that fail the parse.
bool ParseCommandLineArguments(const QStringList& arguments, CommandLine& out);

// Appends the absolute paths of the JPEG files of folder and of all its sub-folders
// (a folder's own files first, then each sub-folder's, depth first) to list. A
// folder reached again through a link is not walked again. The temporary files of a
// write are left out, and those a killed writer left are removed.
void AddFolderImages(QStringList& list, const QString& folder);

// The usage text (three lines, no final newline).
const char* CommandLineUsage();

// What "--help" / "-h" or "--version" among the arguments after the program's path
// asks for: the usage or the build identity on standard output, before anything else
// starts (no window, no display needed). None when neither is given.
enum class InformationRequest { None, Help, Version };
InformationRequest FindInformationRequest(int argc, const char* const* argv);
// "Korvelline Velostra 4 <version> (<build type>, <compiler>)".
QString BuildIdentity();

// True when the file name's suffix, in lower case, is one of the accepted ones.
bool HasSupportedSuffix(const QString& path);
// "jpg", "jpeg", "tif", "tiff".
QStringList SupportedFileExtensions();
