// Property lists written by people or other tools read to the values that Python's plistlib
// reads, and are saved as files it reads back the same; the program's own files read as before.
#include "PlistFiles.h"
#include "PlistTestUtil.h"

#include <QTemporaryDir>

using namespace plisttest;

namespace {

// Quotes a byte string for JSON. The loop variable is unsigned because a plain char may be
// negative for bytes from 0x80 up, which would then pass the test for control characters; as it
// is, UTF-8 sequences go through unchanged.
std::string jsonText(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The tree in the tagged JSON of plisttool.py, the numbers as their stored texts.
std::string tagged(const plistDict &node)
{
    // Recurses through the node in the order of its keys. An array keeps its elements under keys
    // too, so the same loop serves both kinds, and only a dict writes the key before the value.
    std::string out = node.isArray ? "{\"t\": \"array\", \"v\": [" : "{\"t\": \"dict\", \"v\": {";
    bool first = true;
    for (const std::string &key : node.types.keys()) {
        out += first ? "" : ", ";
        first = false;
        if (!node.isArray)
            out += jsonText(key) + ": ";
        const std::string type = node.types.value(key);
        const std::string value = node.values.value(key);
        if (type == "dict" || type == "array") {
            // Slot 0 of the child lists is a placeholder that even an empty node has, so the
            // search for the container of this name starts at 1.
            for (std::size_t j = 1; j < node.childNames().size(); ++j)
                if (node.childNames()[j] == key)
                    out += tagged(*node.childNodes()[j]);
        } else if (type == "integer") {
            // The stored text goes out without quotes, so it has to be a valid JSON number
            // already: 0x1F must have been read as 31. Copying text also keeps integers too long
            // for a machine word exact.
            out += "{\"t\": \"int\", \"v\": " + value + "}";
        } else if (type == "real") {
            out += "{\"t\": \"real\", \"v\": " + value + "}";
        } else if (type == "boolean") {
            out += "{\"t\": \"bool\", \"v\": " + value + "}";
        } else if (type == "date") {
            // The last character is dropped unseen, on the understanding that it is the Z:
            // 2009-03-05T00:00:00Z goes out as 2009-03-05T00:00:00.
            out += "{\"t\": \"date\", \"v\": " + jsonText(value.substr(0, value.size() - 1)) + "}";
        } else {
            // For strings and data the element name itself serves as the tag. A type not handled
            // above also ends up here, under its own name.
            out += "{\"t\": " + jsonText(type) + ", \"v\": " + jsonText(value) + "}";
        }
    }
    return out + (node.isArray ? "]}" : "}}");
}

// Ends just after the opening plist tag and its line break, so a case only adds the top dictionary
// and the closing tag.
const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";

} // namespace

TEST(PlistHandEdited, ReadLikePlistlibAndSaveForIt)
{
    // In the expected tree each entry is key:type=value, entries are joined by a bar, and
    // containers put their entries in braces with array elements keyed from 0. An empty top
    // dictionary is therefore the empty string.
    struct Case
    {
        const char *name;
        std::string content;
        std::string tree; // what the program reads
    };
    // A std::string, because two character arrays cannot be joined with a plus sign.
    const std::string h = kHead;
    // The expected values are normalised, not copied: 0x1F is read as 31, -0_7 as -7, 1_0.5 as
    // 10.5, and a bare day gains the time 00:00:00. The real 1.50 keeps its final zero, though,
    // and blanks around a string's text are part of the value.
    const std::vector<Case> cases = {
        {"a comment inside the dict",
         h + "<dict>\n\t<key>DoLog</key>\n\t<true/>\n\t<!-- the server "
             "-->\n\t<key>Port</key>\n\t<integer>2525</integer>\n"
             "\t<!-- two\n\tlines <key>x</key> -->\n\t<key>Name</key>\n\t<string>a<!-- c -->b</string>\n</dict>\n"
             "</plist>\n",
         "DoLog:boolean=true|Port:integer=2525|Name:string=ab"},
        {"indented with blanks",
         h + "<dict>\n    <key>DoLog</key>\n    <true/>\n    <key>Hosts</key>\n    <array>\n        "
             "<string>a</string>\n"
             "        <dict>\n            <key>p</key>\n            <integer>25</integer>\n        </dict>\n"
             "    </array>\n</dict>\n</plist>\n",
         "DoLog:boolean=true|Hosts:array{0:string=a|1:dict{p:integer=25}}"},
        {"closing tags on one line",
         h + "<dict>\n\t<key>DoLog</key>\n\t<false/>\n\t<key>Port</key>\n\t<integer>25</integer>\n</dict></plist>\n",
         "DoLog:boolean=false|Port:integer=25"},
        {"no indentation, blank lines",
         h + "<dict>\n\n<key>a</key>\n<array>\n\n<integer>1</integer>\n\n<integer>2</integer>\n</array>\n</dict>\n"
             "</plist>\n",
         "a:array{0:integer=1|1:integer=2}"},
        {"several elements on a line",
         h + "<dict><key>A</key><string>x</string><key>B</key><integer>1</integer>\n<key>C</key><array><true/>"
             "<false/></array></dict>\n</plist>\n",
         "A:string=x|B:integer=1|C:array{0:boolean=true|1:boolean=false}"},
        {"the whole file on one line, CR LF, other declaration attributes",
         "<?xml version='1.0' encoding='utf-8' standalone=\"yes\" ?>\r\n<plist version=\"1.0\"><dict>"
         "<key>A</key><string>x</string></dict></plist>",
         "A:string=x"},
        {"empty elements in either form",
         h + "<dict>\n<key>s1</key><string/>\n<key>s2</key><string></string>\n<key>d1</key><dict/>\n"
             "<key>d2</key><dict></dict>\n<key>a1</key><array/>\n<key>a2</key><array></array>\n<key/><data/>\n"
             "<key>t</key><true></true>\n</dict>\n</plist>\n",
         "s1:string=|s2:string=|d1:dict{}|d2:dict{}|a1:array{}|a2:array{}|:data=|t:boolean=true"},
        {"an empty top dictionary", h + "<dict/>\n</plist>\n", ""},
        {"the top dictionary indented, trailing blanks",
         h + "  <dict>  \n  <key>a</key>  \n  <true/>  \n  </dict>\n</plist>  \n", "a:boolean=true"},
        {"references, CDATA and blanks in values",
         h + "<dict><key>k&amp;&lt;</key><string>  a &amp; b &#x41;&#66; <![CDATA[<x> & y]]>  </string>"
             "<key>Grüße</key><string>✓</string></dict></plist>",
         "k&<:string=  a & b AB <x> & y  |Grüße:string=✓"},
        {"numbers, dates and data in the forms a strict reader takes",
         h + "<dict><key>hex</key><integer>0x1F</integer><key>pad</key><integer> -0_7 </integer>"
             "<key>big</key><integer>123456789012345678901234567890</integer><key>r1</key><real>1.50</real>"
             "<key>r2</key><real> 2 </real><key>r3</key><real>1_0.5</real><key>day</key><date>2009-03-05Z</date>"
             "<key>b</key><data>\n\tAAEC\n\tAwQ=\n\t</data></dict></plist>",
         "hex:integer=31|pad:integer=-7|big:integer=123456789012345678901234567890|r1:real=1.50|r2:real=2|"
         "r3:real=10.5|day:date=2009-03-05T00:00:00Z|b:data=AAECAwQ="},
        {"a key given twice keeps its place and the later value",
         h + "<dict><key>a</key><dict><key>x</key><true/></dict><key>b</key><string>1</string>"
             "<key>a</key><string>2</string></dict></plist>",
         "a:string=2|b:string=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("x.plist");
        writeBytes(path.toStdString(), c.content);
        // Has to run before Save, which overwrites the same path; afterwards the original content
        // is gone and there would be nothing to compare with.
        const std::string theirs = plisttool({"dump", path});

        plist doc(path.toStdString());
        EXPECT_FALSE(doc.error) << doc.errorMessage;
        EXPECT_EQ(describe(*doc.root), c.tree);
        // Only the exit status counts here: plisttool fails the test when the script ends with
        // anything but 0. The program's tree goes in on standard input.
        plisttool({"equal", path}, QByteArray::fromStdString(tagged(*doc.root)));

        doc.Save();
        // Ends the whole test, so the cases after a failed save do not run.
        ASSERT_FALSE(doc.error) << doc.errorMessage;
        // Compares values as plistlib sees them, not bytes, since a hand-edited layout need not
        // survive the save.
        EXPECT_EQ(plisttool({"dump", path}), theirs);
        // A fresh document, so the tree comes from the saved file and not from the nodes still in
        // memory.
        plist again(path.toStdString());
        EXPECT_EQ(describe(*again.root), c.tree);
    }
}

// A file in the program's own form reads as before, with its oddities, and is written back byte
// for byte: a line break inside a value (read as CR), "double" elements, a three-digit year.
TEST(PlistHandEdited, OwnFilesKeepTheirReadingAndBytes)
{
    // The break inside the Lines value is a bare carriage return, the form in which the program
    // holds it. The expected tree below shows it as a visible backslash and r.
    const std::string own =
        std::string(kHead) +
        "<dict>\n\t<key>Text</key>\n\t<string>Tom &amp; Jerry &lt;t@j&gt;</string>\n"
        "\t<key>Lines</key>\n\t<string>one\rtwo</string>\n\t<key>List</key>\n\t<array>\n"
        "\t\t<double>0.5</double>\n\t</array>\n\t<key>Old</key>\n\t<date>999-01-02T03:04:05Z</date>\n"
        "\t<key>Real</key>\n\t<real>0.10000000000000001</real>\n</dict>\n</plist>\n";
    QTemporaryDir dir;
    const std::string path = dir.filePath("own.plist").toStdString();
    writeBytes(path, own);
    plist doc(path);
    EXPECT_FALSE(doc.error) << doc.errorMessage;
    // The real keeps all its digits because its text is stored; turning it into a number and back
    // could shorten it to 0.1 and change the file.
    EXPECT_EQ(describe(*doc.root), "Text:string=Tom & Jerry <t@j>|Lines:string=one\\rtwo|List:array{0:double=0.5}|"
                                   "Old:date=999-01-02T03:04:05Z|Real:real=0.10000000000000001");
    doc.Save();
    EXPECT_EQ(readBytes(path), own);
}

// The fuzz target's seeds, broken ones included: whatever is read is saved as a file plistlib reads.
TEST(PlistHandEdited, FuzzSeedsAreSavedAsFilesPlistlibReads)
{
    const QDir seeds(testsupport::sourcePath("fuzz/corpus/plist"));
    const QStringList names = seeds.entryList(QDir::Files);
    // With a missing or empty folder the loop would not run once and the test would pass without
    // checking anything.
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir dir;
        const std::string path = dir.filePath("x.plist").toStdString();
        // Works on a copy, since Save writes to the path the document was opened with and would
        // otherwise change the seed.
        writeBytes(path, readBytes(seeds.filePath(name).toStdString()));
        plist doc(path);
        // Reading a broken seed may set the flag. It is cleared so that the check after Save
        // speaks of the save alone.
        doc.error = false;
        doc.Save();
        ASSERT_FALSE(doc.error) << doc.errorMessage;
        // The dump is not looked at; a file that the script cannot read shows up as a failing exit
        // status inside plisttool.
        plisttool({"dump", QString::fromStdString(path)});
    }
}
