// When the program picks the offscreen platform by itself: only where nothing names a place to
// show its window.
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

} // namespace
