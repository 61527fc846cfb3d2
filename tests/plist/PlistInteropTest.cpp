// Files exchanged with Python's plistlib, a strict reader and writer of the format.
#include "PlistFiles.h"
#include "PlistTestUtil.h"

#include <QTemporaryDir>

using namespace plisttest;

TEST(PlistInterop, ReadsWhatPlistlibWrites)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sample.plist");
    // The script writes the sample itself, so the values expected below have to match those in its
    // sample tree.
    plisttool({"sample", path, "xml"});
    plist doc(path.toStdString());
    ASSERT_FALSE(doc.error) << doc.errorMessage;
    plistDict &r = *doc.root;

    EXPECT_EQ(r.GetString("Name"), "Smith & Co <smith@example.com>");
    EXPECT_EQ(r.GetInteger("Count"), 42);
    EXPECT_EQ(r.GetInteger("Negative"), -7);
    EXPECT_EQ(r.GetReal("Ratio"), 0.1);
    EXPECT_EQ(r.GetReal("Large"), 1e20);
    // Each default is the opposite of the stored value, so a lookup that missed the key and fell
    // back to the default would fail.
    EXPECT_TRUE(r.GetBoolean("On", false));
    EXPECT_FALSE(r.GetBoolean("Off", true));
    EXPECT_EQ(r.GetDate("When"), FwDate::fromFields(2009, 3, 5, 7, 8, 9));
    // bytes 0..59, as plistlib writes them over two lines
    EXPECT_EQ(r.GetData("Blob"), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7");
    EXPECT_EQ(r.GetString("Unicode"), "Grüße ✓");
    EXPECT_FALSE(doc.error) << doc.errorMessage;

    EXPECT_EQ(describe(*r.child("Empty")), "");
    EXPECT_EQ(describe(*r.child("Nested")),
              "Inner:dict{Deep:string=a>b|List:array{0:integer=1|1:string=two|"
              "2:array{0:real=3.5}|3:dict{}}}|Flags:array{0:boolean=true|1:boolean=false}");
}

// Everything read from plistlib's file and saved again reads back in plistlib as the same values.
TEST(PlistInterop, PlistlibReadsWhatWeWrite)
{
    QTemporaryDir dir;
    const QString sample = dir.filePath("sample.plist");
    plisttool({"sample", sample, "xml"});
    // Taken before the program touches the file, because Save replaces it in place.
    const std::string before = plisttool({"dump", sample});
    {
        // The block ends the document's life before the script reads the file again.
        plist doc(sample.toStdString());
        doc.Save();
        ASSERT_FALSE(doc.error) << doc.errorMessage;
    }
    EXPECT_EQ(plisttool({"dump", sample}), before);

    // A tree made by the setters and the array operations.
    const QString built = dir.filePath("built.plist");
    // The file does not exist yet, so the document starts with an empty root and Save creates it.
    // The error flag is not checked until after that.
    plist doc(built.toStdString());
    plistDict &r = *doc.root;
    // The text contains a literal &amp; on purpose: its ampersand must be escaped again on
    // writing, or it would come back as a bare &.
    r.SetString("Text", "Tom & Jerry <t@j> \"q\" 'a' &amp;");
    r.SetString("Empty", "");
    r.SetInteger("Zero", 0);
    r.SetInteger("Port", -2525);
    r.SetReal("Real", 0.1);
    r.SetBoolean("Yes", true);
    r.SetDate("When", FwDate::fromFields(2024, 12, 31, 23, 59, 58));
    r.SetData("Data", "AAEC");
    // Asking for a child under an unused key creates an empty dict, so the call matters although
    // its result is dropped.
    r.child("Child");
    ASSERT_TRUE(r.AddArray("List"));
    plistDict &list = *r.child("List");
    list.AppendString("a>b");
    list.AppendInteger(7);
    list.AppendBoolean(false);
    list.AppendArray();
    list.AppendDict();
    // Elements count from 0, so after a string, an integer, a boolean and an array the dict is
    // number 4.
    list.index(4)->SetString("k", "v");
    doc.Save();
    ASSERT_FALSE(doc.error) << doc.errorMessage;
    // The entries appear in the order in which the setters made them, so this text checks key
    // order as well as values.
    EXPECT_EQ(plisttool({"dump", built}),
              R"({"t": "dict", "v": {"Text": {"t": "string", "v": "Tom & Jerry <t@j> \"q\" 'a' &amp;"}, )"
              R"("Empty": {"t": "string", "v": ""}, "Zero": {"t": "int", "v": 0}, "Port": {"t": "int", "v": -2525}, )"
              R"("Real": {"t": "real", "v": 0.1}, "Yes": {"t": "bool", "v": true}, )"
              R"("When": {"t": "date", "v": "2024-12-31T23:59:58"}, "Data": {"t": "data", "v": "AAEC"}, )"
              R"("Child": {"t": "dict", "v": {}}, "List": {"t": "array", "v": [{"t": "string", "v": "a>b"}, )"
              R"({"t": "int", "v": 7}, {"t": "bool", "v": false}, {"t": "array", "v": []}, )"
              R"({"t": "dict", "v": {"k": {"t": "string", "v": "v"}}}]}}})");

    plist back(built.toStdString());
    EXPECT_EQ(back.root->GetString("Text"), "Tom & Jerry <t@j> \"q\" 'a' &amp;");
}
