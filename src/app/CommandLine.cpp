#include "app/CommandLine.h"

#include "web/WebPages.h"

CommandLine CommandLine::parse(const QStringList &args)
{
    CommandLine result;
    for (const QString &arg : args) {
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            result.action = Action::Help;
            result.output =
                usage() +
                QStringLiteral(
                    "Sends e-mail on recurring schedules. Tessavar runs with its window hidden: open it from its\n"
                    "status-bar menu (or, on a desktop without a status bar, from the window's menus).\n"
                    "\n"
                    "  -h, --help     show this text and exit\n"
                    "      --version  show the version and exit\n"
                    "\n"
                    "Settings: $XDG_CONFIG_HOME/Tessavar.plist (~/.config/Tessavar.plist).\n"
                    "Messages and log: $XDG_DATA_HOME/Ordevane/Tessavar (~/.local/share/Ordevane/Tessavar).\n"
                    "One copy runs per data folder: a second start shows the running copy's window and exits.\n");
            return result;
        }
        if (arg == QLatin1String("--version")) {
            result.action = Action::Version;
            result.output = QStringLiteral("Tessavar ") + QString::fromLatin1(webVersionText()) + QLatin1Char('\n');
            return result;
        }
        // The first argument that is neither of the two is refused.
        result.action = Action::Refuse;
        result.exitCode = 2;
        result.output = (arg.startsWith(QLatin1Char('-')) ? QStringLiteral("tessavar: unknown option '%1'\n")
                                                          : QStringLiteral("tessavar: unexpected argument '%1'\n"))
                            .arg(arg) +
                        usage();
        return result;
    }
    return result;
}

QString CommandLine::usage()
{
    return QStringLiteral("Usage: tessavar [--help] [--version]\n");
}
