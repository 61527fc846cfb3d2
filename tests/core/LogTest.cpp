#include "core/MainModule.h"
#include "platform/Clock.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

namespace {

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MainModule::reset();
        MainModule::Preferences().DoLog = true;
        logPath = home.path() + QStringLiteral("/Tessavar.log");
        MainModule::setLogFile(logPath);
    }
    void TearDown() override { MainModule::reset(); }

    QByteArray logText() const
    {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    testsupport::TempHome home;
    FakeClock clock{FwDate::fromFields(2024, 3, 5, 9, 7, 3)};
    ScopedClock scoped{clock};
    QString logPath;
};

TEST_F(LogTest, AppendsDatedLinesWithLineBreaksRemoved)
{
    MainModule::LogIt(QStringLiteral("Tessavar Started"));
    MainModule::LogIt(QStringLiteral("250 OK\r\nqueued as 12"));
    MainModule::LogIt(QString());
    clock.advance(61);
    MainModule::LogIt(QStringLiteral("caf\u00e9 \n\r\n"));
    EXPECT_EQ(logText(), QByteArray("2024-03-05 09:07:03: Tessavar Started\n"
                                    "2024-03-05 09:07:03: 250 OKqueued as 12\n"
                                    "2024-03-05 09:07:03: \n"
                                    "2024-03-05 09:08:04: caf\xc3\xa9 \n"));
    EXPECT_EQ(QFile(logPath).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(LogTest, AppendsToAnExistingFileWithoutTruncating)
{
    {
        QFile f(logPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("2020-01-01 00:00:00: Log File Created\n");
    }
    MainModule::LogIt(QStringLiteral("next"));
    EXPECT_EQ(logText(), QByteArray("2020-01-01 00:00:00: Log File Created\n2024-03-05 09:07:03: next\n"));
}

TEST_F(LogTest, WritesNothingWhenOffUnsetOrUnwritable)
{
    MainModule::Preferences().DoLog = false;
    MainModule::LogIt(QStringLiteral("off"));
    EXPECT_FALSE(QFile::exists(logPath));

    MainModule::Preferences().DoLog = true;
    MainModule::setLogFile(QString());
    MainModule::LogIt(QStringLiteral("no file"));
    EXPECT_FALSE(QFile::exists(logPath));

    // A log file that cannot be opened (a folder in its place, a folder that does not exist) is
    // passed over silently.
    const QString folder = home.path() + QStringLiteral("/folder.log");
    ASSERT_TRUE(QDir().mkpath(folder));
    MainModule::setLogFile(folder);
    MainModule::LogIt(QStringLiteral("into a folder"));
    MainModule::setLogFile(home.path() + QStringLiteral("/missing/Tessavar.log"));
    MainModule::LogIt(QStringLiteral("into nowhere"));
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/missing")));
}

// A full disk, made with the file-size limit: a line that does not fit is not written at all, so
// no cut line runs into the next; the next line that fits lands whole.
TEST_F(LogTest, ALineThatDoesNotFitIsLeftOutWhole)
{
    MainModule::LogIt(QStringLiteral("first"));
    const QByteArray before = logText();
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = rlim_t(before.size() + 40); // room for a short line, not for a long one
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    MainModule::LogIt(QString(200, QLatin1Char('x')));
    MainModule::LogIt(QStringLiteral("short"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(logText(), before + "2024-03-05 09:07:03: short\n");
}

} // namespace
