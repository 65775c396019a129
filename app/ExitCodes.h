#pragma once
// The process exit codes of the application, for scripts and external-editor
// presets that start it.
enum ExitCode : int
{
    kExitOk = 0,              // done (also after the user cancelled the editor)
    kExitFilesFailed = 1,     // some image could not be read, rendered or written
    kExitSettingFailed = 2,   // the "-s:" setting is malformed, missing or unreadable
    kExitUsage = 3,           // the command line cannot be run (see standard error)
    kExitStartFailed = 4,     // the filter or the editor window could not be started
    kExitFatal = -1           // an unexpected failure ended the process (shows as 255)
};
