// The whole run of the velostra program, shared by the program and the developer
// tools that drive it.
#include "app/AppMain.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "app/Assertions.h"
#include "app/CommandLine.h"
#include "app/ExitCodes.h"
#include "app/StandaloneHostApplication.h"
#include "platform/FloatEnvironment.h"

namespace {

int Fatal(const char* text)
{
    ShowMessageBox("Korvelline", QObject::tr(text).toStdString(), 0);
    return kExitFatal;
}

// A run without a window ("-no-ui") shows nothing, so it needs no display: on a
// machine without one (a server, a script over ssh) it must not end at the start for
// want of a window system. A platform named by the user is left alone, and so is a
// server run, whose editor window the plug-in may still ask for.
void UseOffscreenPlatformWithoutWindows(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    bool noUI = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-server:", 8) == 0 || std::strncmp(argv[i], "-clientpid:", 11) == 0)
            return;
        noUI = noUI || std::strncmp(argv[i], "-no-ui", 6) == 0;
    }
    if (noUI)
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

int RunVelostra(int argc, char** argv, const std::function<void(QApplication&)>& started)
{
    // Answered before any toolkit starts: a terminal without a display asks too.
    switch (FindInformationRequest(argc, argv)) {
    case InformationRequest::Help:
        std::printf("%s\n", CommandLineUsage());
        return kExitOk;
    case InformationRequest::Version:
        std::printf("%s\n", BuildIdentity().toLocal8Bit().constData());
        return kExitOk;
    case InformationRequest::None: break;
    }
    EnableFlushToZero();
    UseOffscreenPlatformWithoutWindows(argc, argv);
    try {
        AssertionHandlerRegistry::Instance().SetHandler(&QtAssertionHandler);
        int code = 0;
        {
            StandaloneHostApplication application(argc, argv);
            if (started)
                started(application);
            code = application.exec();
        } // the teardown runs here, before any box below
        return code;
    } catch (const std::runtime_error&) {
        return Fatal("A general error occurred at runtime. Please try again.");
    } catch (const std::bad_alloc&) {
        return Fatal("Application ran out of memory. Please reduce the size of your image or install more memory. "
                     "If you are using a 32-bit OS, upgrade to a 64-bit OS.");
    } catch (...) {
        return Fatal("A general error occurred while starting the application.  Reinstalling may fix the problem.");
    }
}
