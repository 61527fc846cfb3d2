#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessavar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tessavar"));
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}
