#include "web/PageTemplates.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

// Each template is read once, on first use, byte for byte; a file missing then stays missing.
TEST(PageTemplates, ReadOnceAndKeptForTheRun)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("TPL_MailList1.tpl"), "frame\r\n\xC3\xA9");
    writeFile(dir.filePath("TPL_MailList3.tpl"), "");
    PageTemplates::resetForTesting(dir.path());

    EXPECT_EQ(PageTemplates::TPL_MailList1(), "frame\r\n\xC3\xA9");
    EXPECT_EQ(PageTemplates::TPL_Schedule(), "");  // missing
    EXPECT_EQ(PageTemplates::TPL_MailList3(), ""); // empty reads like missing

    writeFile(dir.filePath("TPL_MailList1.tpl"), "changed");
    writeFile(dir.filePath("TPL_Schedule.tpl"), "late");
    EXPECT_EQ(PageTemplates::TPL_MailList1(), "frame\r\n\xC3\xA9");
    EXPECT_EQ(PageTemplates::TPL_Schedule(), "");

    PageTemplates::resetForTesting(); // as at the next start: the resources folder
}

// The build lays the resources out beside bin/, where the program looks for them first.
TEST(PageTemplates, ResourcesFolderBesideTheProgram)
{
    const QString besides = QDir::cleanPath(testsupport::binaryPath(QStringLiteral("Resources")));
    if (!QFileInfo::exists(besides + QStringLiteral("/TPL_Schedule.tpl")))
        GTEST_SKIP() << "resources not copied into this build folder";
    EXPECT_EQ(webResourcesFolder(), besides);
    PageTemplates::resetForTesting();
    EXPECT_TRUE(PageTemplates::TPL_Schedule().contains("action=\"/submitform.html\""));
    for (const char *name : {"TPL_MailList1.tpl", "TPL_MailList2.tpl", "TPL_MailList3.tpl", "TPL_submitform.tpl",
                             "HTML-Stuff/Check.png", "HTML-Stuff/NoCheck.png", "HTML-Stuff/css/index.html"})
        EXPECT_TRUE(QFileInfo::exists(besides + "/" + name)) << name;
    EXPECT_FALSE(QFileInfo::exists(besides + "/HTML-Stuff/index.html")); // "/" shows the message list
}
