// Test entry for widget tests: the application's floating-point environment, a
// QApplication on the offscreen platform (unless one is named) and the Fusion style,
// so that widgets look and measure the same on every machine.
#include <gtest/gtest.h>
#include <QApplication>
#include <QStyleFactory>
#include "platform/FloatEnvironment.h"

int main(int argc, char** argv)
{
    EnableFlushToZero();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    return RUN_ALL_TESTS();
}
