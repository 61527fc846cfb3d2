#include <QApplication>

#include <gtest/gtest.h>

// Every test program runs with a QApplication (offscreen in the test environment), so sockets,
// timers and widgets work the way they do in the program.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessavar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessavar"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
