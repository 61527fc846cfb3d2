// The preferences file and the password in the secret store.
#include "core/MainModule.h"
#include "platform/SecretStore.h"
#include "plist/plist.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdio>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::TempHome;

namespace {

// The saved file is compared byte for byte with text built on this head, so its line breaks and
// the missing indent before dict matter.
const char *const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n";

// Holds characters that XML must escape, so the password looks different in memory and in the
// file: & becomes &amp; there, < becomes &lt; and > becomes &gt;.
const QString kPassword = QStringLiteral("s3cr&t<pw>");

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT needs a void function and leaves only this helper, not the calling test. The data
// reaches the disk when f is closed at the end of the scope, so the caller can read the file at
// once.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The mask drops the file type and keeps the permission bits. A failed stat gives 0, which cannot
// match the 0600 that the tests expect.
mode_t fileMode(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The body goes in as it is, so callers escape their own strings. The closing part added here is
// 17 bytes long, a number that a test below relies on to cut it off again.
QByteArray plistWith(const QByteArray &body)
{
    return kHead + body + "</dict>\n</plist>\n";
}

// Every file below dir whose bytes contain needle.
QStringList filesHolding(const QString &dir, const QString &needle)
{
    QStringList hits;
    // Hidden brings in dot files, so a temporary copy left under such a name would be found too.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readAll(path).contains(needle.toUtf8()))
            hits << path;
    }
    return hits;
}

QStringList logLines(const QString &path)
{
    // Skipping empty parts keeps the final line break from adding an entry. A log that does not
    // exist gives an empty list, which is what the cases without a message expect.
    QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

// Gives its tests a temporary home, a secret store in memory and preferences put back to their
// start. MainModule keeps its state in static form, beyond the life of one test, so it is reset
// both before and after.
class PrefsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MainModule::reset();
        // The log is named after the reset, and the tests that reset between table rows name it
        // again in the same order. It lies below the temporary home, so searches of that home for
        // a password cover the log as well.
        MainModule::setLogFile(home.path() + QStringLiteral("/test.log"));
        path = home.configHome() + QStringLiteral("/Tessavar.plist");
    }
    void TearDown() override { MainModule::reset(); }

    TempHome home;
    MemorySecretStore store;
    // Must stay below store, which it refers to: members are built in this order and destroyed in
    // reverse, so the store outlives its use. TearDown runs before either is destroyed.
    ScopedSecretStore useStore{store};
    QString path;
};

} // namespace

TEST_F(PrefsFile, NoFileGivesTheDefaultsAndTheFirstSaveWritesEveryKey)
{
    MainModule::ReadPreferences();
    const Prefs &p = MainModule::Preferences();
    EXPECT_EQ(p.RemotePort, 25);
    EXPECT_EQ(p.SMTPPort, 2525);
    EXPECT_EQ(p.HTTPPort, 8080);
    EXPECT_TRUE(p.DoLog);
    EXPECT_TRUE(p.SetDate);
    // One check for six switches: it fails if one of them is on, without telling which.
    EXPECT_FALSE(p.AutoStart || p.EnableSMTP || p.EnableHTTP || p.UseGrowl || p.DebugMode || p.RemoteSSL);
    EXPECT_EQ(p.RemoteType, 0);
    EXPECT_TRUE(p.RemoteAddress.isEmpty() && p.RemoteUser.isEmpty() && p.LastFrom.isEmpty() &&
                p.RemotePassword.isEmpty());
    // Reading alone must not create the file; the save further down is what does.
    EXPECT_FALSE(QFile::exists(path));

    MainModule::Preferences().RemoteAddress = QStringLiteral("smtp.example.com");
    MainModule::Preferences().RemotePassword = kPassword;
    MainModule::Preferences().LastFrom = QStringLiteral("Tom & Jerry <tj@example.com>");
    MainModule::WritePreferences();
    settleSecretStore();
    // The whole file is compared, which fixes the order of the 15 keys and the escaping in
    // LastFrom. It also shows that RemotePassword, though set above, has no entry in the file.
    EXPECT_EQ(readAll(path),
              plistWith("\t<key>AutoStart</key>\n\t<false/>\n"
                        "\t<key>RemoteAddress</key>\n\t<string>smtp.example.com</string>\n"
                        "\t<key>RemotePort</key>\n\t<integer>25</integer>\n"
                        "\t<key>RemoteSSL</key>\n\t<false/>\n"
                        "\t<key>RemoteType</key>\n\t<integer>0</integer>\n"
                        "\t<key>RemoteUser</key>\n\t<string></string>\n"
                        "\t<key>SMTPPort</key>\n\t<integer>2525</integer>\n"
                        "\t<key>HTTPPort</key>\n\t<integer>8080</integer>\n"
                        "\t<key>EnableSMTP</key>\n\t<false/>\n"
                        "\t<key>EnableHTTP</key>\n\t<false/>\n"
                        "\t<key>LastFrom</key>\n\t<string>Tom &amp; Jerry &lt;tj@example.com&gt;</string>\n"
                        "\t<key>DoLog</key>\n\t<true/>\n"
                        "\t<key>UseGrowl</key>\n\t<false/>\n"
                        "\t<key>SetDate</key>\n\t<true/>\n"
                        "\t<key>DebugMode</key>\n\t<false/>\n"));
    struct stat st
    {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(store.stored, kPassword);

    // Forgets the values in memory, so that the ones checked next can come only from the file and,
    // for the password, from the store.
    MainModule::reset();
    MainModule::ReadPreferences();
    settleSecretStore();
    EXPECT_EQ(MainModule::Preferences().LastFrom, QStringLiteral("Tom & Jerry <tj@example.com>"));
    EXPECT_EQ(MainModule::Preferences().RemotePassword, kPassword);
}

TEST_F(PrefsFile, MissingKeysGetDefaultsAndUnknownKeysSurvive)
{
    writeFile(path,
              plistWith("\t<key>HTTPPort</key>\n\t<integer>9090</integer>\n"
                        "\t<key>Custom</key>\n\t<dict>\n\t\t<key>x</key>\n\t\t<string>a &amp; b</string>\n\t</dict>\n"
                        "\t<key>Other</key>\n\t<real>1.5</real>\n"));
    MainModule::ReadPreferences();
    EXPECT_EQ(MainModule::Preferences().HTTPPort, 9090);
    EXPECT_EQ(MainModule::Preferences().SMTPPort, 2525);
    MainModule::WritePreferences();
    const QByteArray saved = readAll(path);
    // HTTPPort stood first in the old file, yet the saved one must begin with Custom and Other:
    // the settings the program knows follow the keys it does not. Chopping 17 bytes removes the
    // closing dict and plist tags, since more keys come after AutoStart.
    EXPECT_TRUE(saved.startsWith(plistWith("\t<key>Custom</key>\n\t<dict>\n\t\t<key>x</key>\n\t\t<string>a &amp; "
                                           "b</string>\n\t</dict>\n\t<key>Other</key>\n\t<real>1.5</real>\n"
                                           "\t<key>AutoStart</key>\n")
                                     .chopped(17)))
        << saved.toStdString();
    EXPECT_TRUE(saved.contains("\t<key>HTTPPort</key>\n\t<integer>9090</integer>\n"));
    // The 15 settings plus Custom, the x nested in it, and Other. A setting written twice, such as
    // HTTPPort, would raise the count.
    EXPECT_EQ(saved.count("<key>"), 15 + 3);
}

// A key stored with another type is read as well as it can be and replaced by the next save, so
// a changed setting is not lost.
TEST_F(PrefsFile, KeyOfAnotherTypeIsReplacedOnSave)
{
    writeFile(path, plistWith("\t<key>RemotePort</key>\n\t<string>587</string>\n"
                              "\t<key>DoLog</key>\n\t<string>true</string>\n"));
    MainModule::ReadPreferences();
    EXPECT_EQ(MainModule::Preferences().RemotePort, 587);
    EXPECT_TRUE(MainModule::Preferences().DoLog);
    // Both new values differ from the ones just read (587 and true), so a string entry surviving
    // the save would show up when the file is read again.
    MainModule::Preferences().RemotePort = 465;
    MainModule::Preferences().DoLog = false;
    MainModule::WritePreferences();

    const QByteArray saved = readAll(path);
    EXPECT_TRUE(saved.contains("<key>RemotePort</key>\n\t<integer>465</integer>")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("<key>DoLog</key>\n\t<false/>")) << saved.toStdString();
    MainModule::reset();
    MainModule::ReadPreferences();
    EXPECT_EQ(MainModule::Preferences().RemotePort, 465);
    EXPECT_FALSE(MainModule::Preferences().DoLog);
}

// Settings that cannot be used as they stand are said in the log, with the value used instead.
TEST_F(PrefsFile, WrongTypesAndOutOfRangeValuesAreLoggedWithTheValueUsed)
{
    struct Case
    {
        const char *body;
        // Each row sets just one of these two member pointers; the null one switches its check off
        // in the loop, and the expected value that goes with it is only a filler.
        int Prefs::*integer;
        bool Prefs::*boolean;
        int expectedInteger;
        bool expectedBoolean;
        const char *logText; // nullptr: nothing to say
    };
    // Three outcomes are covered. A real of 2626.0 counts as an integer and is not logged; the
    // string "587" is used but logged; 70000 is above 65535, so the default 2525 is used and
    // logged.
    const Case cases[] = {
        {"<key>SMTPPort</key><integer>2626</integer>", &Prefs::SMTPPort, nullptr, 2626, false, nullptr},
        {"<key>SMTPPort</key><real>2626.0</real>", &Prefs::SMTPPort, nullptr, 2626, false, nullptr},
        {"<key>SMTPPort</key><integer>70000</integer>", &Prefs::SMTPPort, nullptr, 2525, false,
         "Preferences: SMTPPort is 70000, outside 1 to 65535; using 2525 instead"},
        {"<key>HTTPPort</key><integer>0</integer>", &Prefs::HTTPPort, nullptr, 8080, false,
         "Preferences: HTTPPort is 0, outside 1 to 65535; using 8080 instead"},
        {"<key>RemoteType</key><integer>7</integer>", &Prefs::RemoteType, nullptr, 0, false,
         "Preferences: RemoteType is 7, outside 0 to 3; using 0 instead"},
        {"<key>RemotePort</key><string>587</string>", &Prefs::RemotePort, nullptr, 587, false,
         "Preferences: RemotePort holds a string (\"587\") where an integer belongs; using 587 instead"},
        {"<key>RemotePort</key><string>smtp</string>", &Prefs::RemotePort, nullptr, 25, false,
         "Preferences: RemotePort holds a string (\"smtp\") where an integer belongs; using 25 instead"},
        {"<key>EnableSMTP</key><string>yes</string>", nullptr, &Prefs::EnableSMTP, 0, true,
         "Preferences: EnableSMTP holds a string (\"yes\") where a boolean belongs; using true instead"},
        // Not a string: the default, not a silent false.
        {"<key>SetDate</key><integer>0</integer>", nullptr, &Prefs::SetDate, 0, true,
         "Preferences: SetDate holds an integer (\"0\") where a boolean belongs; using true instead"},
        {"<key>UseGrowl</key><dict></dict>", nullptr, &Prefs::UseGrowl, 0, false,
         "Preferences: UseGrowl holds a dict where a boolean belongs; using false instead"},
    };
    const QString log = home.path() + QStringLiteral("/test.log");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        MainModule::reset();
        // Removed before each row, so that the lines found afterwards come from this row alone.
        QFile::remove(log);
        MainModule::setLogFile(log);
        writeFile(path, plistWith(QByteArray("\t") + c.body + "\n"));
        MainModule::ReadPreferences();
        if (c.integer) {
            EXPECT_EQ(MainModule::Preferences().*c.integer, c.expectedInteger);
        }
        if (c.boolean) {
            EXPECT_EQ(MainModule::Preferences().*c.boolean, c.expectedBoolean);
        }
        QStringList texts = logLines(log);
        // Cuts the 21 characters that stand before the message in a log line, leaving the text
        // that the table gives.
        for (QString &t : texts)
            t = t.mid(21);
        // Comparing whole lists also catches a surplus line, and any line at all where the row
        // expects none.
        EXPECT_EQ(texts, c.logText ? QStringList{QString::fromUtf8(c.logText)} : QStringList());
    }
}

// A true/false written as a string: the words for true and false in any letter case, anything
// else the setting's default (DoLog is on by default, UseGrowl off), each said in the log.
TEST_F(PrefsFile, BooleansWrittenAsStringsReadAsTheirWordsOrTheDefault)
{
    struct Case
    {
        const char *text;
        bool doLog;    // default true
        bool useGrowl; // default false
    };
    // Both settings get the same text, and their defaults differ, so a row with true and false
    // means that the text was not understood. That is how " true" with its leading blank and "2"
    // are shown to fall back, while "fAlSe" is read as a word.
    const Case cases[] = {
        {"true", true, true},    {"TRUE", true, true},   {"Yes", true, true},    {"1", true, true},
        {"false", false, false}, {"No", false, false},   {"0", false, false},    {"fAlSe", false, false},
        {"", true, false},       {"maybe", true, false}, {" true", true, false}, {"2", true, false},
    };
    const QString log = home.path() + QStringLiteral("/test.log");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        MainModule::reset();
        QFile::remove(log);
        MainModule::setLogFile(log);
        const QByteArray text(c.text);
        writeFile(path, plistWith("\t<key>DoLog</key>\n\t<string>" + text +
                                  "</string>\n\t<key>UseGrowl</key>\n"
                                  "\t<string>" +
                                  text + "</string>\n"));
        MainModule::ReadPreferences();
        EXPECT_EQ(MainModule::Preferences().DoLog, c.doLog);
        EXPECT_EQ(MainModule::Preferences().UseGrowl, c.useGrowl);
        // Builds the expected message from the text in the file and the value finally used, which
        // for an unknown word is the default of the setting named by key.
        const auto line = [&](const char *key, bool used) {
            return QStringLiteral("Preferences: %1 holds a string (\"%2\") where a boolean belongs; using %3 instead")
                .arg(QLatin1String(key), QLatin1String(c.text),
                     used ? QStringLiteral("true") : QStringLiteral("false"));
        };
        QStringList texts = logLines(log);
        for (QString &t : texts)
            t = t.mid(21);
        // With DoLog read as false the log stays empty; the terminal still gets the lines.
        EXPECT_EQ(texts, c.doLog ? QStringList({line("DoLog", c.doLog), line("UseGrowl", c.useGrowl)}) : QStringList());
    }
}

TEST_F(PrefsFile, AFileThatIsNotAPropertyListIsLoggedAndTheDefaultsUsed)
{
    // Plain text with a port that differs from the default: if anything were picked out of it,
    // RemotePort would be 587 and not 25.
    writeFile(path, "RemotePort = 587\n");
    MainModule::ReadPreferences();
    EXPECT_EQ(MainModule::Preferences().RemotePort, 25);
    // A hard stop, because the next check takes the first line by index.
    ASSERT_EQ(logLines(home.path() + QStringLiteral("/test.log")).size(), 1);
    EXPECT_EQ(logLines(home.path() + QStringLiteral("/test.log"))[0].mid(21),
              QStringLiteral("Preferences: ") + path +
                  QStringLiteral(" is not a property list; using the default settings"));
}

TEST_F(PrefsFile, OldClearTextPasswordMovesToTheStore)
{
    // The password is written here in its escaped form, so the comparison with kPassword also
    // shows that the entry is unescaped on reading.
    writeFile(path, plistWith("\t<key>RemoteUser</key>\n\t<string>me</string>\n"
                              "\t<key>RemotePassword</key>\n\t<string>s3cr&amp;t&lt;pw&gt;</string>\n"));
    MainModule::ReadPreferences();
    EXPECT_EQ(MainModule::Preferences().RemotePassword, kPassword);
    // The move to the store is checked only once the store has settled; the password itself is
    // already in the preferences straight after the read.
    settleSecretStore();
    EXPECT_EQ(store.stored, kPassword);
    EXPECT_FALSE(readAll(path).contains("RemotePassword"));
    // Searches for the escaped spelling, the one an XML copy of the old file would contain.
    EXPECT_EQ(filesHolding(home.path(), QStringLiteral("s3cr&amp;t")), QStringList());
    // No backup or temporary file may stay beside the preferences. This listing leaves out dot
    // files, which the search above does look into.
    EXPECT_EQ(QDir(home.configHome()).entryList(QDir::Files), QStringList{"Tessavar.plist"});
}

TEST_F(PrefsFile, WithoutTheStoreThePasswordStaysInMemoryOnly)
{
    // Set before the read, so the store is already missing when the old password is found.
    store.available = false;
    const QByteArray old = plistWith("\t<key>RemotePassword</key>\n\t<string>oldpw</string>\n");
    writeFile(path, old);
    // Written by hand, readable by everyone: reading the password from it makes it private.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    MainModule::setLogFile(QString()); // as at start-up: the log is set up after the preferences
    MainModule::ReadPreferences();
    EXPECT_EQ(MainModule::Preferences().RemotePassword, QStringLiteral("oldpw"));
    EXPECT_EQ(readAll(path), old) << "the old entry stays until the store can take it";
    EXPECT_EQ(fileMode(path), mode_t(0600));

    const QString log = home.path() + QStringLiteral("/test.log");
    MainModule::setLogFile(log);
    // The log has a name again by now, so the notice about the store, which had nowhere to go
    // during the read, must turn up in it.
    settleSecretStore();
    // Runs what is still queued, so that a second notice arriving late would be counted too.
    QCoreApplication::processEvents();
    const QStringList lines = logLines(log);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].mid(21), QStringLiteral("The secret store is not available: the remote server password read "
                                               "from the preferences file stays there"));

    // A password typed during the run is never written to the file; the old one goes with it.
    MainModule::Preferences().RemotePassword = kPassword;
    MainModule::WritePreferences();
    settleSecretStore();
    EXPECT_FALSE(readAll(path).contains("RemotePassword"));
    // The short prefix matches the password both as it is and as escaped in XML. Together with the
    // next search it shows that neither password is in any file below the home, the log included.
    EXPECT_EQ(filesHolding(home.path(), QStringLiteral("s3cr")), QStringList());
    EXPECT_EQ(filesHolding(home.path(), QStringLiteral("oldpw")), QStringList());
    EXPECT_EQ(MainModule::Preferences().RemotePassword, kPassword);
    // The log no longer says that the file keeps it; a second save of the same says nothing more.
    MainModule::WritePreferences();
    settleSecretStore();
    QCoreApplication::processEvents();
    const QStringList after = logLines(log);
    // One line from the read and one from the first save; the repeated save must not add a third.
    ASSERT_EQ(after.size(), 2) << after.join('\n').toStdString();
    EXPECT_EQ(after[1].mid(21), QStringLiteral("The secret store is not available: the remote server password saved in "
                                               "the preferences is kept for this run only, in place of the one read "
                                               "from the preferences file"));
}

TEST_F(PrefsFile, BinaryFileWithPasswordIsMigratedAndStaysBinary)
{
    QByteArray err;
    // plistWith can make only the XML form, so Python's plistlib writes the binary file. The path
    // is passed as an argument, sys.argv[1], and so needs no quoting inside the script.
    const int rc = testsupport::runProgram(
        testsupport::systemPython(),
        {QStringLiteral("-c"),
         QStringLiteral("import plistlib,sys; open(sys.argv[1],'wb').write(plistlib.dumps("
                        "{'RemotePort': 587, 'RemotePassword': 'binpw'}, fmt=plistlib.FMT_BINARY))"),
         path},
        nullptr, &err);
    ASSERT_EQ(rc, 0) << err.toStdString();
    MainModule::ReadPreferences();
    settleSecretStore();
    EXPECT_EQ(MainModule::Preferences().RemotePort, 587);
    EXPECT_EQ(store.stored, QStringLiteral("binpw"));
    // A binary property list starts with these bytes; the rewrite that removes the password must
    // keep the format it found.
    EXPECT_TRUE(readAll(path).startsWith("bplist00"));
    EXPECT_EQ(QDir(home.configHome()).entryList(QDir::Files), QStringList{"Tessavar.plist"});
    // The binary format stores an ASCII string as plain bytes, so a simple search finds the
    // password there too.
    EXPECT_EQ(filesHolding(home.path(), QStringLiteral("binpw")), QStringList());

    // An ordinary save after the migration has to keep the binary form as well, and the password
    // must still come back from the store in the read that follows.
    MainModule::Preferences().SMTPPort = 2626;
    MainModule::WritePreferences();
    EXPECT_TRUE(readAll(path).startsWith("bplist00"));
    MainModule::reset();
    MainModule::ReadPreferences();
    settleSecretStore();
    EXPECT_EQ(MainModule::Preferences().SMTPPort, 2626);
    EXPECT_EQ(MainModule::Preferences().RemotePassword, QStringLiteral("binpw"));
}

// The same migration against the session's real secret service (gnome-keyring under scripts/test).
TEST(PrefsFileSecretService, MigrationReachesTheKeyring)
{
    // This test sets no replacement store, so it needs a real service, reached over the session
    // bus.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";
    TempHome home;
    MainModule::reset();
    const QString path = home.configHome() + QStringLiteral("/Tessavar.plist");
    // The process number sets the value apart from one that an earlier run may have left in the
    // keyring. It has no characters that XML would escape, so it can go into the file unchanged.
    const QString password = QStringLiteral("kr-") + QString::number(QCoreApplication::applicationPid());
    writeFile(path, plistWith("\t<key>RemotePassword</key>\n\t<string>" + password.toUtf8() + "</string>\n"));

    MainModule::ReadPreferences();
    EXPECT_EQ(MainModule::Preferences().RemotePassword, password);
    ASSERT_TRUE(settleSecretStore());
    QByteArray out;
    // Asks the keyring with a separate tool, not through the program's own code, so the two
    // attributes application and key are checked along with the secret.
    ASSERT_EQ(testsupport::runProgram(QStringLiteral("secret-tool"),
                                      {"lookup", "application", "Tessavar", "key", "RemotePassword"}, &out),
              0);
    EXPECT_EQ(out, password.toUtf8());
    EXPECT_FALSE(readAll(path).contains("RemotePassword"));
    EXPECT_EQ(filesHolding(home.path(), password), QStringList());

    // The file no longer holds the password, so this second read can get it only from the keyring.
    MainModule::reset();
    MainModule::ReadPreferences();
    ASSERT_TRUE(settleSecretStore());
    EXPECT_EQ(MainModule::Preferences().RemotePassword, password);
    MainModule::reset();
}

// Run by the tests below in a child process whose secret store is missing or locked: reads the
// preferences, saves them (with a new password when TESSAVAR_TEST_NEW_PASSWORD is set), and
// prints the password it held after each step.
TESSAVAR_TEST_CHILD(PrefsReadAndSaved)
{
    MainModule::reset();
    // The parent test looks for this log below its own temporary home, so HOME has to reach the
    // child through the environment.
    MainModule::setLogFile(qEnvironmentVariable("HOME") + QStringLiteral("/test.log"));
    MainModule::ReadPreferences();
    settleSecretStore();
    const QString afterRead = MainModule::Preferences().RemotePassword;
    // Without the variable the password stays as it was read, and the save must then leave it
    // alone.
    if (qEnvironmentVariableIsSet("TESSAVAR_TEST_NEW_PASSWORD"))
        MainModule::Preferences().RemotePassword = qEnvironmentVariable("TESSAVAR_TEST_NEW_PASSWORD");
    // Changes a setting besides the password, so that the parent can tell from the file that the
    // save took place.
    MainModule::Preferences().RemoteUser = QStringLiteral("changed");
    MainModule::WritePreferences();
    settleSecretStore();
    const QString afterWrite = MainModule::Preferences().RemotePassword;
    MainModule::reset();
    // The parents match this text exactly, line breaks included. It comes last because one of them
    // checks only the end of the output.
    std::printf("read: %s\nwritten: %s\n", qPrintable(afterRead), qPrintable(afterWrite));
    return 0;
}

TEST(PrefsFileSecretService, NoSecretServiceKeepsThePasswordForTheRun)
{
    TempHome home;
    const QString path = home.configHome() + QStringLiteral("/Tessavar.plist");
    const QByteArray old = plistWith("\t<key>RemotePassword</key>\n\t<string>nobuspw</string>\n");
    writeFile(path, old);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Names a socket in the temporary home that nothing creates, so connecting to the bus fails.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.path() + "/no-bus");
    env.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(env);
    // Puts error output together with standard output, so a failure message shows both; the result
    // is therefore searched for within the output, not compared as a whole.
    child.setProcessChannelMode(QProcess::MergedChannels);
    testsupport::startChild(child, QStringLiteral("PrefsReadAndSaved"));
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    // The password from the file is kept for the run, through the write too.
    ASSERT_TRUE(output.contains("read: nobuspw\nwritten: nobuspw\n")) << output.toStdString();

    const QStringList lines = logLines(home.path() + QStringLiteral("/test.log"));
    // The child reads and then saves with the store out of reach, yet only one notice may appear,
    // as the password did not change in between.
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("secret store is not available")));
    // The old entry is kept for a later move into the store; nothing else holds the password.
    EXPECT_TRUE(readAll(path).contains("<string>nobuspw</string>"));
    // Proves that the file was really rewritten: the old password entry above is one that the save
    // kept, not one left because no save happened.
    EXPECT_TRUE(readAll(path).contains("<string>changed</string>"));
    // The list must contain the preferences file and nothing else, which rules out copies and a
    // password in the log.
    EXPECT_EQ(filesHolding(home.path(), QStringLiteral("nobuspw")), QStringList{path});
    EXPECT_EQ(fileMode(path), mode_t(0600));
}

// A real gnome-keyring on a session bus of its own whose login keyring was unlocked with a wrong
// password (as a user who mistypes it): the program says so once, with where the password is kept,
// however often it asks the store; once more only when a password typed during the run replaces
// the one read from the preferences file.
TEST(PrefsFileSecretService, ALockedKeyringIsLoggedOnceWithWhereThePasswordIsKept)
{
    // These programs come from the system and may be absent; the test is then skipped, not failed.
    for (const char *tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    }
    TempHome home;
    const QString runtime = home.path() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    // The runtime directory has to be private to its user, as the XDG base directory rules demand.
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A keyring daemon of its own: the session's daemon is found through these otherwise.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    // No display: the unlock prompt cannot be shown and fails at once, as on a server.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Runs a shell script on a new session bus and returns its exit code and standard output. The
    // bus and the processes on it are separate for each call; what the calls share is the files
    // below the temporary home.
    const auto inSession = [&env](const QString &script, const QStringList &extraEnv = {}) {
        QProcess p;
        QProcessEnvironment e = env;
        // Splits at the first equals sign only: the second section runs from there to the end, so
        // a value may itself contain such signs.
        for (const QString &kv : extraEnv)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
        // With sh -c the argument after the script becomes $0, which is how the script learns the
        // path of this test program.
        p.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                     script, QCoreApplication::applicationFilePath()});
        // A script that takes over a minute is killed and reported as -1, a code that the checks
        // for 0 turn into a failure.
        const bool ended = p.waitForFinished(60000);
        if (!ended)
            p.kill();
        return std::pair<int, QByteArray>(ended ? p.exitCode() : -1, p.readAllStandardOutput());
    };
    // The keyring, created with one password and holding the remote server's password.
    const auto created = inSession(
        QStringLiteral("printf %s right | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                       "printf %s kept-pw | secret-tool store --label=test application Tessavar key RemotePassword"));
    // Without the stored keyring, the later runs would have nothing to find locked, so the test
    // stops here. Its secret, kept-pw, appears in none of the outputs expected below.
    ASSERT_EQ(created.first, 0) << created.second.toStdString();

    const QString path = home.configHome() + QStringLiteral("/Tessavar.plist");
    const QString log = home.path() + QStringLiteral("/test.log");
    // A semicolon and not && follows the unlock, so the child runs even if the daemon reports the
    // wrong password as an error. With exec the child takes the place of the shell, and its exit
    // code becomes that of the script.
    const QString withLockedKeyring = QStringLiteral(
        "printf %s wrong | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec \"$0\" --child "
        "PrefsReadAndSaved");
    // The rows cover a password only typed, only in the file, and in the file but then replaced.
    // Only the last expects two log lines, joined here by a line break.
    const struct
    {
        const char *file;        // the RemotePassword entry of the preferences file, if any
        const char *newPassword; // typed and saved during the run, if any
        const char *output;
        const char *line;
    } cases[] = {
        {nullptr, "typed-pw", "read: \nwritten: typed-pw\n",
         "The secret store is locked (a wrong keyring password, or the unlock was refused): the remote server "
         "password could not be read from it, and one entered in the preferences is kept for this run only"},
        {"file-pw", nullptr, "read: file-pw\nwritten: file-pw\n",
         "The secret store is locked (a wrong keyring password, or the unlock was refused): the remote server "
         "password read from the preferences file stays there"},
        {"file-pw", "typed-pw", "read: file-pw\nwritten: typed-pw\n",
         "The secret store is locked (a wrong keyring password, or the unlock was refused): the remote server "
         "password read from the preferences file stays there\n"
         "The secret store is locked (a wrong keyring password, or the unlock was refused): the remote server "
         "password saved in the preferences is kept for this run only, in place of the one read from the "
         "preferences file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        QFile::remove(log);
        // Written anew for each row, since the child of the row before has saved its own changes
        // over it.
        writeFile(path, c.file
                            ? plistWith(QByteArray("\t<key>RemotePassword</key>\n\t<string>") + c.file + "</string>\n")
                            : plistWith(""));
        QStringList extra;
        if (c.newPassword)
            extra << QStringLiteral("TESSAVAR_TEST_NEW_PASSWORD=") + QString::fromLatin1(c.newPassword);
        const auto run = inSession(withLockedKeyring, extra);
        ASSERT_EQ(run.first, 0) << run.second.toStdString();
        // Only the end is compared, because other programs in the session may have written to
        // standard output first.
        EXPECT_TRUE(run.second.endsWith(c.output)) << run.second.toStdString();
        QStringList lines = logLines(log);
        for (QString &l : lines)
            l = l.mid(21);
        EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(), c.line);
        // The file keeps the password read from it until a new one replaces it.
        if (c.file) {
            // Compares two truth values: the old entry must be present when no password was typed
            // and gone when one was.
            EXPECT_EQ(readAll(path).contains(QByteArray("<string>") + c.file + "</string>"), !c.newPassword);
        }
        // Holds for each row: with the keyring locked, a typed password must not be put into the
        // file as a substitute.
        EXPECT_FALSE(readAll(path).contains("typed-pw"));
    }
}
