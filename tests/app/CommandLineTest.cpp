// When the program picks the offscreen platform by itself: only where nothing names a place to
// show its window; and what --help says about the window in either case.
#include "app/CommandLine.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

// Sets or removes an environment variable for the lifetime of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const char *value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

TEST(CommandLine, OnlyAStartWithNoDisplayAnywhereRunsOffscreen)
{
    const struct
    {
        const char *display;
        const char *wayland;
        const char *platform;
        QStringList args;
        bool noDisplay;
    } cases[] = {
        {nullptr, nullptr, nullptr, {}, true},
        {"", "", "", {}, true}, // set but empty is no display either
        {nullptr, nullptr, nullptr, {QStringLiteral("-style"), QStringLiteral("Fusion")}, true},
        {":0", nullptr, nullptr, {}, false},
        {nullptr, "wayland-0", nullptr, {}, false},
        {nullptr, nullptr, "xcb", {}, false},
        {nullptr, nullptr, nullptr, {QStringLiteral("-platform"), QStringLiteral("minimal")}, false},
        {nullptr, nullptr, nullptr, {QStringLiteral("--display"), QStringLiteral(":1")}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
                                        << (c.platform ? c.platform : "-") << " "
                                        << c.args.join(QLatin1Char(' ')).toStdString());
        const ScopedEnv display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland),
            platform("QT_QPA_PLATFORM", c.platform);
        const CommandLine line = CommandLine::parse(c.args);
        EXPECT_EQ(line.action, CommandLine::Action::Run);
        EXPECT_EQ(line.noDisplay(), c.noDisplay);
    }
}

// --help speaks of a hidden window only where this start would have one; without one it says how
// the program is stopped instead, and never promises a second start that shows a window.
TEST(CommandLine, HelpSpeaksOfTheWindowOnlyWhereThereIsOne)
{
    const QString help = QStringLiteral("--help");
    const struct
    {
        const char *display;
        const char *platform; // QT_QPA_PLATFORM
        QStringList args;
        bool window;
    } cases[] = {
        {nullptr, nullptr, {help}, false},
        {":0", nullptr, {help}, true},
        {nullptr, "xcb", {help}, true},
        {":0", "offscreen", {help}, false},
        {":0", nullptr, {help, QStringLiteral("-platform"), QStringLiteral("offscreen")}, false},
        {":0", "offscreen", {QStringLiteral("-platform"), QStringLiteral("xcb:nograb"), help}, true},
        {nullptr, nullptr, {QStringLiteral("-display"), QStringLiteral(":1"), QStringLiteral("-h")}, true},
        {":0", nullptr, {help, QStringLiteral("--platform"), QStringLiteral("minimal")}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.display ? c.display : "-") << " " << (c.platform ? c.platform : "-")
                                        << " " << c.args.join(QLatin1Char(' ')).toStdString());
        const ScopedEnv display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", nullptr),
            platform("QT_QPA_PLATFORM", c.platform);
        const CommandLine line = CommandLine::parse(c.args);
        ASSERT_EQ(line.action, CommandLine::Action::Help);
        EXPECT_EQ(line.exitCode, 0);
        EXPECT_TRUE(
            line.output.startsWith(CommandLine::usage() + QStringLiteral("Sends e-mail on recurring schedules.\n")));
        EXPECT_EQ(line.output.contains(QStringLiteral("with its window hidden")), c.window);
        EXPECT_EQ(line.output.contains(QStringLiteral("No display here: Tessavar runs without a window")), !c.window);
        EXPECT_EQ(line.output.contains(QStringLiteral("pkill -TERM -x -u \"$(id -u)\" tessavar")), !c.window);
        EXPECT_TRUE(line.output.contains(QStringLiteral("shows the running copy's window (when that\ncopy has a "
                                                        "display) and exits")));
    }
}

} // namespace
