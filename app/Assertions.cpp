#include "app/Assertions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaObject>
#include "platform/prompt/Prompt.h"
#include <QMutex>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

Q_LOGGING_CATEGORY(lcDebugOutput, "velostra.diagnostics", QtInfoMsg)

std::atomic<AssertionHandlerRegistry*> g_registry{nullptr};
std::atomic<bool> g_boxesAllowed{true};

// The Qt handler's own switch and the lock that lines up reports of worker threads.
std::atomic<bool> g_showFailedAssertions{true};
QMutex g_assertionMutex;

void WriteToStandardError(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The box of the Qt handler; answers the button code (QMessageBox::Yes, No, or the
// debugger button's code).
int AskAboutAssertion(const QString& text)
{
    QMessageBox box(QApplication::activeWindow());
    box.setText(text);
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setIcon(QMessageBox::Warning);
    box.setInformativeText(QCoreApplication::translate("QObject", "Continue viewing failed assertions?"));
    if (IsDebuggerAttached())
        box.addButton(QCoreApplication::translate("QObject", "Debugger"), QMessageBox::ActionRole);
    return box.exec();
}

// A toolkit could be started and would show its windows to someone.
bool CanOpenWindows()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

} // namespace

// ---------------------------------------------------------------------------
// Registry

AssertionHandlerRegistry::AssertionHandlerRegistry() : handler(&DefaultAssertionHandler) {}

AssertionHandlerRegistry& AssertionHandlerRegistry::Instance()
{
    AssertionHandlerRegistry* registry = g_registry.load(std::memory_order_acquire);
    if (registry)
        return *registry;
    auto* created = new AssertionHandlerRegistry(); // lives to the end of the process
    if (!g_registry.compare_exchange_strong(registry, created, std::memory_order_acq_rel)) {
        delete created;
        return *registry;
    }
    return *created;
}

bool AssertionHandlerRegistry::Exists()
{
    return g_registry.load(std::memory_order_acquire) != nullptr;
}

void AssertionHandlerRegistry::SetHandler(AssertionHandler newHandler)
{
    handler = std::move(newHandler);
}

void AssertionHandlerRegistry::Report(const char* file, int line, const char* function, void* result)
{
    if (handler)
        handler(file, line, function, result);
}

void ReportHandedOverAssertion(const QString& file, unsigned line, const QString& function, void* result)
{
    try {
        const QByteArray fileName = file.toLocal8Bit();
        const QByteArray functionName = function.toLocal8Bit();
        AssertionHandlerRegistry::Instance().Report(fileName.constData(), static_cast<int>(line),
                                                    functionName.constData(), result);
    } catch (...) {
        std::fprintf(stderr, "Assertion failed on line %u in file %s (function %s).\n", line,
                     file.toLocal8Bit().constData(), function.toLocal8Bit().constData());
        std::fflush(stderr);
        if (result)
            *static_cast<int*>(result) = QMessageBox::Yes;
    }
}

void ReportAssertion(const char* file, int line, const char* function)
{
    AssertionHandlerRegistry::Instance().Report(file, line, function, nullptr);
}

// ---------------------------------------------------------------------------
// Handlers

void DefaultAssertionHandler(const char* file, int line, const char* function, void* result)
{
    (void)result;
    if (AssertionHandlerRegistry::Exists() && !AssertionHandlerRegistry::Instance().showAssertions)
        return;
    char text[1024];
    FormatMessageText(text, sizeof text, "Assertion failed on line %d in file %s (function %s).", line,
                      file ? file : "", function ? function : "");
    // Without the GUI there is nobody to answer a question: the report is kept and
    // the program goes on.
    std::fprintf(stderr, "Assertion: %s\n", text);
    std::fflush(stderr);
}

void QtAssertionHandler(const char* file, int line, const char* function, void* result)
{
    const QString text = QCoreApplication::translate("QObject", "Assertion failed on line %1 in file %2 (function %3).")
                             .arg(line)
                             .arg(QString::fromLatin1(file ? file : ""), QString::fromLatin1(function ? function : ""));
    QCoreApplication* app = QCoreApplication::instance();
    const bool onGuiThread = app && QThread::currentThread() == app->thread();
    if (!app || onGuiThread)
        DebugMessage(text);
    if (!g_showFailedAssertions.load())
        return;
    if (!app || !qobject_cast<QApplication*>(app)) {
        DefaultAssertionHandler(file, line, function, result);
        return;
    }
    if (onGuiThread) {
        if (!MessageBoxesAllowed()) {
            WriteToStandardError(text);
            if (result)
                *static_cast<int*>(result) = QMessageBox::Yes;
            return;
        }
        const int answer = AskAboutAssertion(text);
        if (result) {
            *static_cast<int*>(result) = answer;
            return;
        }
        if (answer == QMessageBox::No)
            g_showFailedAssertions.store(false);
        else if (answer != QMessageBox::Yes && IsDebuggerAttached())
            BreakIntoDebugger();
        return;
    }
    // Another thread: one report at a time, each shown by the GUI thread while this
    // thread waits for the answer. The GUI thread never takes this lock.
    QMutexLocker locker(&g_assertionMutex);
    if (!g_showFailedAssertions.load())
        return;
    int answer = 0;
    const bool delivered = QMetaObject::invokeMethod(
        app, "KLAssertFailed", Qt::BlockingQueuedConnection, Q_ARG(QString, QString::fromLatin1(file ? file : "")),
        Q_ARG(uint, static_cast<uint>(line)), Q_ARG(QString, QString::fromLatin1(function ? function : "")),
        Q_ARG(void*, &answer));
    if (!delivered) {
        // Nobody on the GUI thread to ask: keep the report and go on.
        WriteToStandardError(text);
        return;
    }
    if (answer == QMessageBox::No)
        g_showFailedAssertions.store(false);
    else if (answer != QMessageBox::Yes && IsDebuggerAttached())
        BreakIntoDebugger();
}

// ---------------------------------------------------------------------------
// Boxes and text

void SetMessageBoxesAllowed(bool allowed)
{
    g_boxesAllowed.store(allowed);
    SetPromptBoxesAllowed(allowed);
}

bool MessageBoxesAllowed()
{
    // On a platform that shows no window (offscreen, minimal, no display) a box would
    // wait for a click nobody can give: its text goes to standard error instead.
    return g_boxesAllowed.load() && CanOpenWindows();
}

void ShowMessageBox(const std::string& caption, const std::string& text, int owner)
{
    (void)owner; // no native owner windows here; the box is always top-level
    const QString captionText = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    const QString bodyText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    WriteToStandardError(captionText.isEmpty() ? bodyText : captionText + QStringLiteral(": ") + bodyText);
    if (!MessageBoxesAllowed())
        return;
    // The process entry reports after the application object is gone: the box then
    // needs a toolkit of its own, which only a display can give.
    std::unique_ptr<QApplication> own;
    if (!QCoreApplication::instance()) {
        if (!CanOpenWindows())
            return;
        static int argc = 1;
        static char name[] = "velostra";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    QMessageBox box(QMessageBox::NoIcon, captionText, bodyText, QMessageBox::Ok);
    box.exec();
}

void ShowCriticalMessage(const QString& text)
{
    if (!MessageBoxesAllowed() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        WriteToStandardError(QStringLiteral("velostra: ") + text);
        return;
    }
    DebugMessage(QStringLiteral("error box shown: ") + text);
    PromptCritical(nullptr, QStringLiteral("Velostra"), text);
}

std::uint32_t FormatMessageText(char* buffer, std::size_t size, const char* format, ...)
{
    if (size == 0 || size > 2147483647u)
        return kFormatInvalidArgument;
    va_list arguments;
    va_start(arguments, format);
    const int needed = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    if (needed < 0) {
        buffer[0] = '\0';
        return kFormatInvalidArgument;
    }
    return static_cast<std::size_t>(needed) >= size ? kFormatTruncated : 0;
}

void DebugMessage(const char* text)
{
    qCDebug(lcDebugOutput, "%s", text ? text : "");
}

void DebugMessage(const std::string& text)
{
    DebugMessage(text.c_str());
}

void DebugMessage(const QString& text)
{
    DebugMessage(text.toLatin1().constData());
}

bool IsDebuggerAttached()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!status.atEnd()) {
        const QByteArray line = status.readLine();
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed().toInt() != 0;
    }
    return false;
}

void BreakIntoDebugger()
{
    std::raise(SIGTRAP);
}
