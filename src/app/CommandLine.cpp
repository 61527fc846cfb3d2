/*
 * Turns the argument list into one decision: run, print help, print the version, or refuse. The
 * parser walks the arguments once and steps over Qt's options, noting on the way those that affect
 * the look or the screen. Help text is put together only after the walk, because its wording
 * depends on those notes and on the environment. The display checks read the same notes, so on a
 * parsed result they take both the arguments and the environment into account.
 */
#include "app/CommandLine.h"

#include "web/WebPages.h"

// Strips one or two dashes, then looks for an exact name in the first two lists and for a prefix
// in the third. So "-platform" gives 2 and "-style=Fusion" gives 1, but "-platform=xcb" gives 0,
// and the parser then refuses it.
int CommandLine::qtOptionLength(const QString &arg)
{
    // Qt's standard options (QGuiApplication, QApplication and the X11 platform), without their
    // leading dash.
    static const QStringList withValue = {
        QStringLiteral("platform"),
        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"),
        QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),
        QStringLiteral("session"),
        QStringLiteral("style"),
        QStringLiteral("stylesheet"),
        QStringLiteral("display"),
        QStringLiteral("geometry"),
        QStringLiteral("name"),
        QStringLiteral("title"),
        QStringLiteral("visual"),
    };
    static const QStringList alone = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                      QStringLiteral("sync"),    QStringLiteral("nograb"),
                                      QStringLiteral("dograb"),  QStringLiteral("testability")};
    static const QStringList joined = {QStringLiteral("style="), QStringLiteral("stylesheet="),
                                       QStringLiteral("qmljsdebugger=")};
    // The name is cut by position, without looking at what is dropped. Without this test "xstyle"
    // would pass for "-style".
    if (!arg.startsWith(QLatin1Char('-')))
        return 0;
    const QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    if (withValue.contains(name))
        return 2;
    if (alone.contains(name))
        return 1;
    for (const QString &prefix : joined)
        if (name.startsWith(prefix))
            return 1;
    return 0;
}

CommandLine CommandLine::parse(const QStringList &args)
{
    CommandLine result;
    bool help = false;
    // Counted by index because an option with a value uses up two arguments in one turn.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Qt's own options are QApplication's to take. What --help says of the window depends on
        // where this start would show it, so those after --help count as well.
        if (const int length = qtOptionLength(arg)) {
            const QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
            // Once set, this stays set. The equals sign in the prefix keeps "-stylesheet=x" from
            // counting as a style.
            result.styleGiven =
                result.styleGiven || name == QLatin1String("style") || name.startsWith(QLatin1String("style="));
            result.takeScreenOption(arg, i + 1 < args.size() ? args[i + 1] : QString());
            // The loop's own step adds the last one: "-style Fusion" at 0 moves on to 2. If the
            // value is missing at the end of the list, the index passes the end and the loop
            // stops.
            i += length - 1;
            continue;
        }
        // Order matters: "--help --version" prints help, while "--version --help" has already
        // returned with the version.
        if (help)
            continue; // anything else after --help is passed over
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            help = true;
            continue;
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
    // "--help -platform offscreen" therefore gets the windowless wording.
    if (help) {
        result.action = Action::Help;
        result.output = usage() + helpText(result.windowless());
    }
    return result;
}

// When -platform is repeated, the last value wins. With no value after it, the platform stays
// empty and windowless() falls back to QT_QPA_PLATFORM.
void CommandLine::takeScreenOption(const QString &arg, const QString &value)
{
    const QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    if (name == QLatin1String("platform")) {
        screenGiven = true;
        platformGiven = value;
    } else if (name == QLatin1String("display")) {
        screenGiven = true;
    }
}

bool CommandLine::windowless() const
{
    if (noDisplay())
        return true;
    // The platform that Qt takes: -platform before QT_QPA_PLATFORM; its options follow a colon.
    const QString platform = (platformGiven.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : platformGiven)
                                 .section(QLatin1Char(':'), 0, 0);
    // With "offscreen:size=800x600" only "offscreen" is compared.
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

QString CommandLine::helpText(bool windowless)
{
    const QString where =
        windowless ? QStringLiteral("No display here: Tessavar runs without a window or a status-bar menu, while the\n"
                                    "scheduler and the local servers work. Stop it with Ctrl+C, or from another\n"
                                    "terminal with: pkill -TERM -x -u \"$(id -u)\" tessavar\n")
                   : QStringLiteral("Tessavar runs with its window hidden: open it from its status-bar menu (or, on a\n"
                                    "desktop without a status bar, from the window's menus).\n");
    return QStringLiteral("Sends e-mail on recurring schedules.\n") + where +
           QStringLiteral("\n"
                          "  -h, --help     show this text and exit\n"
                          "      --version  show the version and exit\n"
                          "Qt's standard options (-style, -platform, -display, -session, ...) are taken as well.\n"
                          "\n"
                          "Settings: $XDG_CONFIG_HOME/Tessavar.plist (~/.config/Tessavar.plist).\n"
                          "Messages and log: $XDG_DATA_HOME/Ordevane/Tessavar (~/.local/share/Ordevane/Tessavar).\n"
                          "One copy runs per data folder: a second start shows the running copy's window (when that\n"
                          "copy has a display) and exits.\n");
}

// A variable that is set but empty counts as not set.
bool CommandLine::noDisplay() const
{
    return !screenGiven && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// Ends with a line break because the help text is appended directly to it.
QString CommandLine::usage()
{
    return QStringLiteral("Usage: tessavar [--help] [--version]\n");
}
