#pragma once
// Failed internal checks and the shell's small message utilities.
//
// A failed check goes to one replaceable handler held by the process-wide
// AssertionHandlerRegistry. The plain handler needs nothing but the process (it
// writes the report to standard error); the Qt handler, which the process entry
// installs, shows a box on the GUI thread and hands reports from other threads to
// the GUI thread, waiting there for the user's answer.
//
// A run without a window ("-no-ui") must never stop at a box: after
// SetMessageBoxesAllowed(false) every box of this file writes to standard error
// instead and the answer is "go on".
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

using AssertionHandler = std::function<void(const char* file, int line, const char* function, void* result)>;

class AssertionHandlerRegistry
{
public:
    // The process-wide registry, created on first use and never destroyed.
    static AssertionHandlerRegistry& Instance();
    static bool Exists();

    AssertionHandlerRegistry();
    void SetHandler(AssertionHandler handler);
    void Report(const char* file, int line, const char* function, void* result);

    bool showAssertions = true;
    AssertionHandler handler;
};

void DefaultAssertionHandler(const char* file, int line, const char* function, void* result);
void QtAssertionHandler(const char* file, int line, const char* function, void* result);

// The GUI thread's side of a report handed over from another thread (the
// application's KLAssertFailed slot): reports it through the registry with the names
// in the local 8-bit encoding. It runs inside the event loop while the other thread
// waits, so it never throws: a report that fails is written to standard error and
// answered with Yes (go on).
void ReportHandedOverAssertion(const QString& file, unsigned line, const QString& function, void* result);

// Reports a failed check through the registry.
void ReportAssertion(const char* file, int line, const char* function);
#define KL_ASSERT(condition)                                                                                          \
    do {                                                                                                              \
        if (!(condition))                                                                                             \
            ReportAssertion(__FILE__, __LINE__, __func__);                                                            \
    } while (0)

// Whether the shell may show boxes at all: false in a run without a window, and on
// a platform that shows no windows (offscreen, minimal, no display).
void SetMessageBoxesAllowed(bool allowed);
bool MessageBoxesAllowed();

// A box with a single OK button, no owner window; caption and text are UTF-8. The
// text also goes to standard error, so it is kept where no box can be shown (no
// display, boxes not allowed).
void ShowMessageBox(const std::string& caption, const std::string& text, int owner = 0);

// The shell's critical box ("Velostra", one OK button, no parent), or standard error
// when boxes are not allowed.
void ShowCriticalMessage(const QString& text);

// printf-style formatting into at most size - 1 characters and a terminating zero:
// 0 when it fitted; 0x8007007A when it was cut to fit; 0x80070057 (buffer untouched)
// for size 0 or above 2147483647.
std::uint32_t FormatMessageText(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
inline constexpr std::uint32_t kFormatTruncated = 0x8007007A;
inline constexpr std::uint32_t kFormatInvalidArgument = 0x80070057;

// The diagnostic channel for things nobody is shown: the "velostra.diagnostics" logging
// category, silent unless enabled (QT_LOGGING_RULES="velostra.diagnostics=true").
void DebugMessage(const char* text);
void DebugMessage(const std::string& text);
void DebugMessage(const QString& text);

// A debugger is tracing this process.
bool IsDebuggerAttached();
// Stops in the attached debugger (SIGTRAP).
void BreakIntoDebugger();
