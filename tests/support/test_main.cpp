#include "support/TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

// Every test program runs with a QApplication (offscreen in the test environment), so sockets,
// timers and widgets work the way they do in the program. Started as a test's child piece
// ("--child NAME"), it runs that piece instead of the tests.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessavar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessavar"));
    if (const std::optional<int> childExit = testsupport::runChildIfAsked(argc, argv))
        return *childExit;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
