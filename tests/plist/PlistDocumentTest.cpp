// The document: reading and saving files, binary files through plistutil, and files that
// cannot be read.
#include "PlistFiles.h"
#include "PlistTestUtil.h"

#include "platform/PlistConverter.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace plisttest;

namespace {

// Puts a newline after every line, the last one included, so that more text can be appended
// directly.
std::string joinLines(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// The head of a newly written file, up to and including the opening dict line. An expected file is
// this, the entries, and the two closing lines.
const std::string kXmlHead = joinLines(plist::newFileHeaders());

// Makes c the converter in use until the end of the block. Only its address is passed on, so c
// must outlive this object. The destructor sets nullptr, which brings back the normal converter
// and not one set before, so these scopes do not nest.
class ScopedConverter
{
public:
    explicit ScopedConverter(PlistConverter &c) { PlistConverter::setCurrent(&c); }
    ~ScopedConverter() { PlistConverter::setCurrent(nullptr); }
};

// A temporary folder that is deleted with its contents, so each case that creates one starts
// without files left by the case before.
struct Folder
{
    QTemporaryDir dir;
    std::string file(const char *name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }
};

// Permission bits without the file type, or -1 when the path cannot be examined, which equals no
// real mode. Links are followed.
int modeOf(const std::string &path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

} // namespace

TEST(PlistDocument, MissingFileStartsEmptyAndSavesAWholeFile)
{
    Folder f;
    const std::string path = f.file("Prefs.plist");
    plist doc(path);
    // A missing file also sets error, although the document is usable and can be saved at once.
    EXPECT_TRUE(doc.error);
    EXPECT_EQ(doc.errorMessage, path + " does not exist");
    EXPECT_EQ(doc.headerLines(), plist::newFileHeaders());
    EXPECT_EQ(doc.root->count(), 0);
    EXPECT_EQ(doc.root->name, "root");

    doc.root->SetInteger("A", 1);
    doc.Save();
    EXPECT_EQ(readBytes(path), kXmlHead + "\t<key>A</key>\n\t<integer>1</integer>\n</dict>\n</plist>\n");
    EXPECT_EQ(modeOf(path), 0600);
    // Nothing but the file itself may remain, so any temporary file used for saving has to be
    // gone.
    EXPECT_EQ(entries(f.dir.path()), QStringList{"Prefs.plist"});
}

TEST(PlistDocument, HeaderLinesSurviveAndTrailingElementsGo)
{
    Folder f;
    const std::string path = f.file("x.plist");
    // The input has CRLF line ends, a comment, a foreign DOCTYPE and a second dict after the top
    // one. Saving keeps the header lines as they were, writes LF only, and drops the second dict.
    writeBytes(path,
               "<?xml version=\"1.0\"?>\r\n<!-- kept -->\r\n<!DOCTYPE other>\r\n<plist version=\"1.0\">\r\n<dict>\r\n"
               "\t<key>a</key>\r\n\t<true/>\r\n</dict>\r\n<dict>\r\n</dict>\r\n</plist>\r\n");
    plist doc(path);
    EXPECT_FALSE(doc.error) << doc.errorMessage;
    EXPECT_TRUE(doc.root->GetBoolean("a", false));
    doc.Save();
    EXPECT_EQ(readBytes(path), "<?xml version=\"1.0\"?>\n<!-- kept -->\n<!DOCTYPE other>\n<plist version=\"1.0\">\n"
                               "<dict>\n\t<key>a</key>\n\t<true/>\n</dict>\n</plist>\n");
}

TEST(PlistDocument, FirstLineDictIsTheOnlyHeader)
{
    Folder f;
    const std::string path = f.file("x.plist");
    // The header ends with the line that opens the top dict. Here that is the first line, and the
    // file is accepted without any plist element around it.
    writeBytes(path, "<dict>\n<key>n</key>\n<integer>4</integer>\n</dict>\n");
    plist doc(path);
    EXPECT_FALSE(doc.error);
    EXPECT_EQ(doc.headerLines(), std::vector<std::string>{"<dict>"});
    EXPECT_EQ(doc.root->GetInteger("n"), 4);
}

// A file that cannot be read is reported, and the next save neither writes its lines back nor
// loses it: the original is kept beside the new file.
TEST(PlistDocument, UnreadableFilesAreReportedAndKept)
{
    struct Case
    {
        const char *name;
        std::string content;
        std::string tree; // what was read
    };
    // In the truncated case, key a has a complete value and is kept, while b breaks off inside its
    // value's tag and is dropped. The file still counts as unreadable, because its end is missing.
    const std::vector<Case> cases = {
        {"empty file", "", ""},
        {"not a property list", "hello\nworld\n", ""},
        {"no top dictionary", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<array/>\n</plist>\n", ""},
        {"truncated", kXmlHead + "\t<key>a</key>\n\t<integer>1</integer>\n\t<key>b</key>\n\t<str", "a:integer=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        const std::string path = f.file("x.plist");
        writeBytes(path, c.content);
        plist doc(path);
        EXPECT_TRUE(doc.error);
        EXPECT_EQ(doc.errorMessage, "Not a plist file");
        EXPECT_EQ(describe(*doc.root), c.tree);
        // Opening alone must not move or rewrite anything; the original is put aside only by Save.
        EXPECT_EQ(readBytes(path), c.content) << "reading changed the file";

        doc.root->SetString("new", "v");
        doc.Save();
        plist again(path);
        EXPECT_FALSE(again.error) << again.errorMessage;
        EXPECT_EQ(again.root->GetString("new"), "v");
        plisttool({"dump", QString::fromStdString(path)}); // well-formed for a strict reader too
        // An empty file holds nothing worth keeping, so no second file appears beside the new one.
        if (c.content.empty()) {
            EXPECT_EQ(entries(f.dir.path()), QStringList{"x.plist"});
        } else {
            EXPECT_EQ(readBytes(path + " unreadable"), c.content);
            EXPECT_EQ(modeOf(path + " unreadable"), 0600);
        }
    }
}

TEST(PlistDocument, SaveIntoAMissingFolderFails)
{
    plist doc("/nonexistent-folder/x.plist");
    doc.Save();
    EXPECT_TRUE(doc.error);
    // Opening a missing file sets error already, so it is the message that shows that the save
    // failed.
    EXPECT_EQ(doc.errorMessage, "Error saving Preferences");
}

TEST(PlistDocument, BinaryFilesRoundTripThroughPlistutil)
{
    // Binary files from two independent writers are read, so the test does not depend on the
    // habits of one of them.
    for (const char *maker : {"plistlib", "plistutil"}) {
        SCOPED_TRACE(maker);
        Folder f;
        const std::string path = f.file("Bin.plist");
        const QString qpath = QString::fromStdString(path);
        if (std::string(maker) == "plistlib") {
            plisttool({"sample", qpath, "binary"});
        } else {
            plisttool({"sample", qpath, "xml"});
            ASSERT_EQ(testsupport::runProgram("plistutil", {"-i", qpath, "-o", qpath, "-f", "bin"}), 0);
        }
        // Guards the test itself: with an XML sample, the checks below would not exercise the
        // conversion.
        ASSERT_EQ(readBytes(path).substr(0, 8), "bplist00");

        plist doc(path);
        ASSERT_FALSE(doc.error) << doc.errorMessage;
        EXPECT_TRUE(doc.isBinary);
        EXPECT_EQ(doc.org, path);
        // A binary document is saved by way of a clear-text file beside it, under this name, while
        // org keeps the path of the binary file.
        EXPECT_EQ(doc.savePathName(), path + " temp");
        EXPECT_EQ(doc.root->GetInteger("Count"), 42);
        EXPECT_EQ(doc.root->GetString("Name"), "Smith & Co <smith@example.com>");
        EXPECT_EQ(entries(f.dir.path()), QStringList{"Bin.plist"}) << "the clear-text copy must not stay";

        doc.root->SetInteger("Count", 43);
        doc.root->SetString("Name", "A & B");
        doc.Save();
        EXPECT_FALSE(doc.error) << doc.errorMessage;
        // A file that was binary when read is binary again after saving; the format does not
        // change to XML.
        EXPECT_EQ(readBytes(path).substr(0, 8), "bplist00");
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_EQ(entries(f.dir.path()), QStringList{"Bin.plist"});
        // The dump comes from a separate reader and shows types as well as values: Count must
        // still be an integer, and the ampersand must come back as a single character.
        const std::string dump = plisttool({"dump", qpath});
        EXPECT_NE(dump.find(R"("Count": {"t": "int", "v": 43})"), std::string::npos) << dump;
        EXPECT_NE(dump.find(R"("Name": {"t": "string", "v": "A & B"})"), std::string::npos) << dump;
    }
}

// plistutil reports failures with exit status 0; "true" does the same and converts nothing.
TEST(PlistDocument, FailedConversionLosesNoBinaryFile)
{
    // The first converter cannot even be started; the second starts and ends with success but
    // leaves no output. Both must be treated as failures, so the exit status alone cannot decide.
    PlistutilConverter missing("/nonexistent/plistutil");
    PlistutilConverter silent("/bin/true");
    for (PlistConverter *broken : {static_cast<PlistConverter *>(&missing), static_cast<PlistConverter *>(&silent)}) {
        Folder f;
        const std::string path = f.file("Bin.plist");
        plisttool({"sample", QString::fromStdString(path), "binary"});
        const std::string original = readBytes(path);

        {
            // Conversion fails on reading: the binary file is unreadable like any other. It is
            // kept aside, and the settings are saved as a new file instead of never again.
            ScopedConverter use(*broken);
            plist doc(path);
            EXPECT_TRUE(doc.error);
            EXPECT_EQ(doc.errorMessage, "Not a plist file");
            EXPECT_EQ(readBytes(path), original);
            EXPECT_EQ(entries(f.dir.path()), QStringList{"Bin.plist"});
            doc.root->SetString("x", "y");
            doc.Save();
            // The error from reading is cleared by a save that succeeds.
            EXPECT_FALSE(doc.error) << doc.errorMessage;
        }
        EXPECT_EQ(readBytes(path + " unreadable"), original);
        // The new file is XML: since the conversion never worked, the document was not treated as
        // binary.
        EXPECT_EQ(readBytes(path), kXmlHead + "\t<key>x</key>\n\t<string>y</string>\n</dict>\n</plist>\n");
        EXPECT_EQ(entries(f.dir.path()), (QStringList{"Bin.plist", "Bin.plist unreadable"}));

        // Reading works, converting back fails.
        writeBytes(path, original);
        // No ScopedConverter is active here, so the normal converter reads the file. The broken
        // one is in use only around the Save below.
        plist doc(path);
        ASSERT_FALSE(doc.error) << doc.errorMessage;
        doc.root->SetInteger("Count", 1);
        {
            ScopedConverter use(*broken);
            doc.Save();
        }
        EXPECT_EQ(doc.errorMessage, "Error saving Preferences");
        EXPECT_EQ(readBytes(path), original);
        // The second name was left by the first half of the loop. No temporary clear-text file may
        // be added to it by the failed save.
        EXPECT_EQ(entries(f.dir.path()), (QStringList{"Bin.plist", "Bin.plist unreadable"}));
    }
}

// Only a regular file of at most 1 MiB is read. Anything else is reported with the reason and not
// touched by reading (a FIFO would block for ever, /dev/zero never end); the first save moves it
// aside, unread, instead of failing at every save.
TEST(PlistDocument, OnlyRegularFilesOfAtMostOneMebibyteAreReadAndOthersAreMovedAsideBySave)
{
    // A valid document that the size cases pad with newlines after its end, so that only the
    // length decides whether it is read.
    const std::string small = kXmlHead + "\t<key>n</key>\n\t<integer>1</integer>\n</dict>\n</plist>\n";
    struct Case
    {
        const char *name;
        std::function<void(const std::string &path)> make;
        std::string problem; // "" when the file is read
    };
    // The limit itself is allowed: small plus 1048576 - small.size() newlines is exactly 1 MiB and
    // is read. The larger case has 2 MiB of newlines on top of small, which is why its message
    // adds both sizes.
    const std::vector<Case> cases = {
        {"folder", [](const std::string &p) { QDir().mkpath(QString::fromStdString(p + "/inner")); },
         "is a directory, not a regular file"},
        {"FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is a FIFO, not a regular file"},
        {"link to /dev/zero", [](const std::string &p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
         "is a link to a character device, not a regular file"},
        {"dangling link", [](const std::string &p) { ASSERT_EQ(::symlink((p + ".gone").c_str(), p.c_str()), 0); },
         "is a link to {path}.gone, which does not exist"},
        {"2 MiB", [&](const std::string &p) { writeBytes(p, small + std::string(2 * 1024 * 1024, '\n')); },
         "is larger than 1 MiB (" + std::to_string(small.size() + 2 * 1024 * 1024) + " bytes)"},
        {"exactly 1 MiB",
         [&](const std::string &p) { writeBytes(p, small + std::string(1024 * 1024 - small.size(), '\n')); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        const std::string path = f.file("x.plist");
        c.make(path);
        struct stat before = {};
        // lstat looks at the entry itself. stat would follow the links, describing /dev/zero in
        // one case and failing for the dangling link in another.
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        std::string problem = c.problem;
        // The path is known only once the folder exists, so the table holds a placeholder that is
        // filled in here.
        if (const std::size_t at = problem.find("{path}"); at != std::string::npos)
            problem.replace(at, 6, path);
        plist doc(path);
        EXPECT_EQ(doc.readProblem, problem);
        if (!problem.empty()) {
            EXPECT_TRUE(doc.error);
            EXPECT_EQ(doc.errorMessage, path + " " + problem);
            EXPECT_EQ(doc.root->count(), 0);
        } else {
            EXPECT_EQ(doc.root->GetInteger("n"), 1);
            // A file that was read normally has nothing to be moved aside, so the rest does not
            // apply to it.
            continue;
        }
        struct stat after = {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "reading left it as it was";
        EXPECT_EQ(after.st_size, before.st_size);

        doc.root->SetInteger("n", 5);
        doc.Save();
        EXPECT_FALSE(doc.error) << doc.errorMessage;
        EXPECT_EQ(readBytes(path), kXmlHead + "\t<key>n</key>\n\t<integer>5</integer>\n</dict>\n</plist>\n");
        struct stat aside = {};
        ASSERT_EQ(::lstat((path + " unreadable").c_str(), &aside), 0);
        EXPECT_EQ(aside.st_mode, before.st_mode) << "moved aside unread";
        // The same inode means that the entry was renamed, not copied. A copy would have to open
        // it, which for a FIFO can block.
        EXPECT_EQ(aside.st_ino, before.st_ino);
    }
}

TEST(PlistDocument, StaleTemporaryCopyIsReplacedNotFollowed)
{
    Folder f;
    const std::string path = f.file("Bin.plist");
    plisttool({"sample", QString::fromStdString(path), "binary"});
    const std::string victim = f.file("victim");
    writeBytes(victim, "keep me");
    // The link has the name that the clear-text copy uses when a binary file is read. Writing
    // through it would overwrite victim.
    ASSERT_TRUE(QFile::link(QString::fromStdString(victim), QString::fromStdString(path + " temp")));

    plist doc(path);
    EXPECT_FALSE(doc.error) << doc.errorMessage;
    EXPECT_EQ(readBytes(victim), "keep me");
    // exists follows links, and victim is still there, so a link left behind would be noticed
    // here.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path + " temp")));
}
