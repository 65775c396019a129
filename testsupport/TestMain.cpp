// Test entry: the same floating-point environment as the application, and a
// QGuiApplication so tests can use QImage, fonts and the thread pool.
#include <gtest/gtest.h>
#include <QGuiApplication>
#include "platform/FloatEnvironment.h"

int main(int argc, char** argv)
{
    EnableFlushToZero();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
