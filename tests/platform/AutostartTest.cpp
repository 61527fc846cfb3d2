// The desktop autostart entry that starts the program at login.
#include "platform/Autostart.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

TEST(Autostart, ExecQuotesThePathSoTheDesktopRunsExactlyThatFile)
{
    const struct
    {
        const char *path;
        const char *exec;
    } cases[] = {
        {"/usr/bin/tessavar", R"("/usr/bin/tessavar")"},
        {"/opt/my apps/tessavar", R"("/opt/my apps/tessavar")"},
        // Characters the quoting escapes with a backslash; the key file then doubles every backslash.
        {R"(/a"b/t)", R"("/a\\"b/t")"},
        {"/a$HOME/t", R"("/a\\$HOME/t")"},
        {"/a`id`/t", R"("/a\\`id\\`/t")"},
        {R"(/a\b/t)", R"("/a\\\\b/t")"},
        // A literal percent must not become a field code such as %f.
        {"/a%f/t", R"("/a%%f/t")"},
        {"/a\nb/t", R"("/a\nb/t")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Autostart::execValue(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec));
    }
}

TEST(Autostart, AddWritesTheEntryAndRemoveTakesItAway)
{
    testsupport::TempHome home;
    const QString entry = home.configHome() + QStringLiteral("/autostart/tessavar.desktop");
    ASSERT_EQ(Autostart::entryPath(), entry);

    // Removing an entry that was never written is fine.
    QString error;
    EXPECT_TRUE(Autostart::remove(&error)) << error.toStdString();

    ASSERT_TRUE(Autostart::add(QStringLiteral("/opt/my apps/tessavar"), &error)) << error.toStdString();
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[Desktop Entry]\n"
                                      "Type=Application\n"
                                      "Name=Tessavar\n"
                                      "Exec=\"/opt/my apps/tessavar\"\n"
                                      "Terminal=false\n"
                                      "X-GNOME-Autostart-enabled=true\n"));
    f.close();
    EXPECT_EQ(QFileInfo(entry).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);

    // Adding again replaces the entry.
    ASSERT_TRUE(Autostart::add(QStringLiteral("/usr/bin/tessavar")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Exec=\"/usr/bin/tessavar\"\n"));
    f.close();

    EXPECT_TRUE(Autostart::remove());
    EXPECT_FALSE(QFileInfo::exists(entry));

    // A relative path would start whatever file of that name lies in the session's folder.
    EXPECT_FALSE(Autostart::add(QStringLiteral("tessavar"), &error));
    EXPECT_FALSE(QFileInfo::exists(entry));
}
