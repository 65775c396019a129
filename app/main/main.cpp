// The process entry of the application.
#include <QCoreApplication>
#include <new>
#include <stdexcept>
#include <string>

#include "app/Assertions.h"
#include "app/ExitCodes.h"
#include "app/StandaloneHostApplication.h"
#include "platform/FloatEnvironment.h"

namespace {

int Fatal(const char* text)
{
    ShowMessageBox("Korvelline", QObject::tr(text).toStdString(), 0);
    return kExitFatal;
}

} // namespace

int main(int argc, char** argv)
{
    EnableFlushToZero();
    try {
        AssertionHandlerRegistry::Instance().SetHandler(&QtAssertionHandler);
        int code = 0;
        {
            StandaloneHostApplication application(argc, argv);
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
