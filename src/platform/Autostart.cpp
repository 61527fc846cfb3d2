/*
 * Keeps the login entry as a single file on disk. add() joins the fixed desktop entry keys with
 * the result of execValue() and commits them to entryPath(), and remove() deletes that same path.
 * No state is held between calls, so the file alone decides whether the entry exists.
 */
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Autostart {

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/tessavar.desktop");
}

// Works in two passes, and their order matters because a reader undoes them in reverse. For
// /opt/a$b the first pass gives "/opt/a\$b" and the second doubles the backslash, giving
// "/opt/a\\$b".
QString execValue(const QString &executable)
{
    // Quoting of one argument of the Exec key.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%'); // a literal percent is written twice
        quoted += c;
    }
    quoted += QLatin1Char('"');

    // Escaping of a string value of the key file, which the reader undoes before the quoting.
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

bool add(const QString &executable, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // A relative path would depend on the working directory at login, so it is refused before
    // anything is created.
    if (!QFileInfo(executable).isAbsolute())
        return fail(QStringLiteral("the program's path is not absolute: ") + executable);
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create the folder ") + folder);

    // QSaveFile writes to a temporary file; a return before commit() discards it and leaves the
    // old entry alone.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Tessavar\n"
                                        "Exec=") +
                         execValue(executable) +
                         QStringLiteral("\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    file.write(text.toUtf8());
    // The write above needs no check of its own: QSaveFile remembers a write error and commit()
    // then returns false.
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool remove(QString *error)
{
    QFile file(entryPath());
    // Testing for existence first makes a missing entry a success.
    if (!file.exists() || file.remove())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace Autostart
