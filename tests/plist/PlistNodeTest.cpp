// The node tree on its own: the line parser, the writer, typed access and arrays.
#include "PlistTestUtil.h"

#include "platform/Alerts.h"
#include "support/Fakes.h"

#include <gtest/gtest.h>

#include <functional>

using plisttest::describe;
using plisttest::parseBody;
using plisttest::written;

namespace {

// A document whose file does not exist, so its nodes have somewhere to record errors.
struct Doc
{
    // A body is what follows the root's opening tag, so the smallest complete one is the closing
    // tag alone.
    explicit Doc(const std::string &body = "</dict>\n") : doc("/nonexistent-folder/none.plist")
    {
        // The parsed tree takes the place of the root that the constructor made, and is given this
        // document as the one its errors go to. Since that is the address of a member, a Doc has
        // to stay where it was built while its nodes are in use.
        doc.root = parseBody(body, &doc);
        // Opening a missing file, or parsing the body, may leave an error behind. Both fields are
        // cleared last so that a test sees only what its own calls record.
        doc.error = false;
        doc.errorMessage.clear();
    }
    plistDict &root() { return *doc.root; }
    plist doc;
};

} // namespace

TEST(PlistNode, NewNodeIsEmpty)
{
    plistDict node;
    EXPECT_TRUE(node.types.empty());
    EXPECT_TRUE(node.values.empty());
    // Both child lists start with one placeholder, which makes 1 the index of the first real
    // child. Loops over children start there, and a count of children is the size less one.
    EXPECT_EQ(node.childNames().size(), 1u);
    EXPECT_EQ(node.childNodes().size(), 1u);
    // The index of an array's last element, hence -1 while there is none; the first append makes
    // it 0.
    EXPECT_EQ(node.indexOf, -1);
    EXPECT_FALSE(node.isArray);
    EXPECT_EQ(node.parent, nullptr);
}

TEST(PlistParser, Cases)
{
    struct Case
    {
        const char *name;
        // Starts after the root's opening tag and normally ends with its closing one.
        std::string body;
        // The tree tells an empty value from one never finished: a:string= has an empty text,
        // while b:string without the equals sign has a type but no value, as when the input ends
        // inside the element.
        std::string tree;
        // Whether the root's closing tag was reached. What was read before a premature end is
        // still kept in the tree.
        bool complete = true;
    };
    // This parser goes by lines. The lines of a value are joined by a carriage return, so ab and
    // cd give ab\rcd, and a line of tabs alone adds an empty line; data lines are joined with
    // nothing between. What follows an opening tag on its line belongs to the outer node: in
    // <dict><key>z</key> the z becomes the outer node's current key, so the integer 2 after the
    // inner dict is stored under z. References are decoded in values but not in keys, and an
    // unknown one such as &bogus; stays as it is.
    const std::vector<Case> cases = {
        {"key line then value line", "<key>Port</key>\n<integer>25</integer>\n</dict>\n", "Port:integer=25"},
        {"key and value on one line", "<key>Port</key><integer>25</integer>\n</dict>\n", "Port:integer=25"},
        {"booleans", "<key>a</key>\n<true/>\n<key>b</key>\n<false/>\n</dict>\n", "a:boolean=true|b:boolean=false"},
        {"empty string forms", "<key>a</key>\n<string></string>\n<key>b</key>\n<string/>\n</dict>\n",
         "a:string=|b:string="},
        {"value over two lines", "<key>s</key>\n<string>ab\ncd</string>\n</dict>\n", "s:string=ab\\rcd"},
        {"closing tag on its own line", "<key>s</key>\n<string>ab\n</string>\n</dict>\n", "s:string=ab\\r"},
        {"tabs-only line inside a value", "<key>s</key>\n<string>a\n\t\t\nb</string>\n</dict>\n", "s:string=a\\r\\rb"},
        {"data over several lines", "<key>d</key>\n\t<data>\n\tAAEC\n\tAwQF\n\t</data>\n</dict>\n", "d:data=AAECAwQF"},
        {"references decoded in values only",
         "<key>a&lt;b</key>\n<string>&lt;x&gt; &amp; &quot;&apos; &#65;&#x42; & &bogus;</string>\n</dict>\n",
         "a&lt;b:string=<x> & \"' AB & &bogus;"},
        {"array elements numbered, containers named by index",
         "<key>A</key>\n<array>\n<string>x</string>\n<dict>\n<key>k</key>\n<integer>1</integer>\n</dict>\n<array/>\n"
         "</array>\n<key>after</key>\n<true/>\n</dict>\n",
         "A:array{0:string=x|1:dict{k:integer=1}|2:array{}}|after:boolean=true"},
        {"empty containers and the load goes on",
         "<key>d</key>\n<dict/>\n<key>a</key>\n<array/>\n<key>n</key>\n<integer>3</integer>\n</dict>\n",
         "d:dict{}|a:array{}|n:integer=3"},
        {"element after an opening tag belongs to the outer node",
         "<key>d</key>\n<dict><key>z</key>\n<key>in</key>\n<integer>1</integer>\n</dict>\n<integer>2</integer>\n"
         "</dict>\n",
         "d:dict{in:integer=1}|z:integer=2"},
        {"duplicate key keeps the second value",
         "<key>k</key>\n<string>one</string>\n<key>k</key>\n<integer>2</integer>\n</dict>\n", "k:integer=2"},
        {"empty key", "<key></key>\n<string>v</string>\n</dict>\n", ":string=v"},
        {"leading blanks are not stripped", "<key>a</key>\n  <key>b</key>\n<string>v</string>\n</dict>\n", "a:  <key"},
        {"unknown element names are kept as types", "<key>x</key>\n<double>2.5</double>\n</dict>\n", "x:double=2.5"},
        {"CR LF line ends", "<key>a</key>\r\n<integer>1</integer>\r\n</dict>\r\n", "a:integer=1"},
        {"file ends inside a value", "<key>a</key>\n<integer>1</integer>\n<key>b</key>\n<string>cut",
         "a:integer=1|b:string", false},
        {"file ends inside a child", "<key>d</key>\n<dict>\n<key>x</key>\n<true/>\n", "d:dict{x:boolean=true}", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts false, so a case that expects true also shows that the parser sets it.
        bool complete = false;
        auto root = parseBody(c.body, nullptr, &complete);
        EXPECT_EQ(describe(*root), c.tree);
        EXPECT_EQ(complete, c.complete);
    }
}

// As with scalars, the later of two dicts under one key is kept: two would be written back as
// two values after one key, which no reader accepts.
TEST(PlistParser, DuplicateDictKeysKeepTheLaterChild)
{
    auto root = parseBody("<key>d</key>\n<dict>\n<key>n</key>\n<integer>1</integer>\n</dict>\n"
                          "<key>d</key>\n<dict>\n<key>n</key>\n<integer>2</integer>\n</dict>\n</dict>\n");
    // The placeholder and one child: the first dict has been taken out of the lists, not just
    // hidden behind the second.
    EXPECT_EQ(root->childNames().size(), 2u);
    EXPECT_EQ(root->child("d")->GetInteger("n"), 2);
    EXPECT_EQ(written(*root), "\t<key>d</key>\n\t<dict>\n\t\t<key>n</key>\n\t\t<integer>2</integer>\n\t</dict>\n");
}

TEST(PlistParser, NestingBeyondTheLimitStopsTheRead)
{
    std::string body;
    // Every dict is opened and none is closed, which puts each one inside the one before.
    for (int i = 0; i < 1000; ++i)
        body += "<key>k</key>\n<dict>\n";
    // Starts true, so the check below shows that the parser cleared it.
    bool complete = true;
    auto root = parseBody(body, nullptr, &complete);
    EXPECT_FALSE(complete);
    int depth = 0;
    // Steps down through the first real child of each node until one has only the placeholder
    // left, which counts the levels below the root. This count is what shows the limit at work, as
    // a body without closing tags is incomplete at any depth.
    for (const plistDict *n = root.get(); n->childNodes().size() > 1; n = n->childNodes()[1].get())
        ++depth;
    EXPECT_LE(depth, plistDict::MaxDepth);
}

TEST(PlistWriter, ExampleComesOutExactly)
{
    Doc d;
    plistDict &root = d.root();
    root.SetBoolean("AutoStart", false);
    root.SetInteger("SMTPPort", 2525);
    root.SetString("RemoteUser", "a<b>c");
    // The first use of an unknown key makes a dict there, so Window needs no separate call.
    root.child("Window")->SetInteger("Left", 10);
    // An array has to be added explicitly, because child would make a dict. Once it exists, child
    // returns the array.
    ASSERT_TRUE(root.AddArray("Recent"));
    root.child("Recent")->AppendString("first");
    root.child("Recent")->AppendDict();
    root.SetData("Icon", "AAEC");
    // Without a level the writer indents by one tab, the depth of the root's entries in a file.
    // The base64 line stands at the same depth as its data tags, not one deeper, and the empty
    // dict in the array closes itself.
    EXPECT_EQ(written(root), "\t<key>AutoStart</key>\n"
                             "\t<false/>\n"
                             "\t<key>SMTPPort</key>\n"
                             "\t<integer>2525</integer>\n"
                             "\t<key>RemoteUser</key>\n"
                             "\t<string>a&lt;b&gt;c</string>\n"
                             "\t<key>Window</key>\n"
                             "\t<dict>\n"
                             "\t\t<key>Left</key>\n"
                             "\t\t<integer>10</integer>\n"
                             "\t</dict>\n"
                             "\t<key>Recent</key>\n"
                             "\t<array>\n"
                             "\t\t<string>first</string>\n"
                             "\t\t<dict/>\n"
                             "\t</array>\n"
                             "\t<key>Icon</key>\n"
                             "\t<data>\n"
                             "\tAAEC\n"
                             "\t</data>\n");
}

TEST(PlistWriter, Cases)
{
    struct Case
    {
        const char *name;
        std::string body;
        // The number of tabs before each key and its value. The content of a container gets one
        // more, so level 3 writes the entries of a child dict with four.
        int level;
        // The lines of the entries only; the root's own tags are not written, which is why a node
        // without keys gives no text at all.
        std::string text;
    };
    // The writer checks each text against its type and falls back to a string when a strict reader
    // would refuse it: 12abc is no integer, month 13 no date, and abc no complete base64 group.
    // Booleans do not fall back: a text other than true is written as false. A control character
    // or a byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD. Some literals are
    // split because a hex escape takes in every hex digit after it, so \x02 followed by b would be
    // read as one number.
    const std::vector<Case> cases = {
        {"no keys, no lines", "</dict>\n", 1, ""},
        {"empty containers self-close", "<key>d</key>\n<dict/>\n<key>a</key>\n<array/>\n</dict>\n", 1,
         "\t<key>d</key>\n\t<dict/>\n\t<key>a</key>\n\t<array/>\n"},
        {"array elements have no key lines and nest one level deeper",
         "<key>A</key>\n<array>\n<dict>\n<key>k</key>\n<true/>\n</dict>\n</array>\n</dict>\n", 0,
         "<key>A</key>\n<array>\n\t<dict>\n\t\t<key>k</key>\n\t\t<true/>\n\t</dict>\n</array>\n"},
        {"values and keys encoded", "<key>a<b&c</key>\n<string>x &lt;&amp;&gt; y</string>\n</dict>\n", 1,
         "\t<key>a&lt;b&amp;c</key>\n\t<string>x &lt;&amp;&gt; y</string>\n"},
        {"texts no reader takes as their type are written as strings",
         "<key>i</key>\n<integer>12abc</integer>\n<key>e</key>\n<integer></integer>\n<key>r</key>\n<real>x</real>\n"
         "<key>d</key>\n<date>2021-13-01T00:00:00Z</date>\n<key>b</key>\n<data>abc</data>\n<key>t</key>\n"
         "<plist>v</plist>\n</dict>\n",
         0,
         "<key>i</key>\n<string>12abc</string>\n<key>e</key>\n<string></string>\n<key>r</key>\n<string>x</string>\n"
         "<key>d</key>\n<string>2021-13-01T00:00:00Z</string>\n<key>b</key>\n<string>abc</string>\n<key>t</key>\n"
         "<string>v</string>\n"},
        {"characters XML cannot hold are replaced",
         "<key>k\x01</key>\n<string>a\x02"
         "b\xff</string>\n</dict>\n",
         0,
         "<key>k\xEF\xBF\xBD</key>\n<string>a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD</string>\n"},
        {"a boolean that is not true is false", "<key>b</key>\n<boolean>yes</boolean>\n</dict>\n", 1,
         "\t<key>b</key>\n\t<false/>\n"},
        {"dates are generic elements", "<key>d</key>\n<date>2021-01-31T10:20:30Z</date>\n</dict>\n", 2,
         "\t\t<key>d</key>\n\t\t<date>2021-01-31T10:20:30Z</date>\n"},
        {"line breaks are written as they are", "<key>s</key>\n<string>ab\ncd</string>\n</dict>\n", 1,
         "\t<key>s</key>\n\t<string>ab\rcd</string>\n"},
        {"level 3 indents children by four",
         "<key>d</key>\n<dict>\n<key>x</key>\n<integer>1</integer>\n</dict>\n</dict>\n", 3,
         "\t\t\t<key>d</key>\n\t\t\t<dict>\n\t\t\t\t<key>x</key>\n\t\t\t\t<integer>1</integer>\n\t\t\t</dict>\n"},
        {"a value cut short is written empty", "<key>s</key>\n<string>cut", 1, "\t<key>s</key>\n\t<string></string>\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Goes from text through the tree to text, so a case also depends on how the parser reads
        // its body.
        EXPECT_EQ(written(*parseBody(c.body), c.level), c.text);
    }
}

TEST(PlistWriter, WriteThenReadGivesTheSameTree)
{
    // Mixes scalars, an empty string, an empty key and nested containers, two of them empty, so
    // that the round trip covers both forms of tag.
    const std::string body = "<key>s</key>\n<string>a&amp;b &lt;c&gt;</string>\n<key>n</key>\n<integer>-3</integer>\n"
                             "<key>r</key>\n<real>0.1</real>\n<key>e</key>\n<string/>\n<key>d</key>\n<dict>\n"
                             "<key>arr</key>\n<array>\n<true/>\n<data>AAEC</data>\n<array/>\n<dict/>\n</array>\n"
                             "</dict>\n<key></key>\n<date>2009-03-05T07:08:09Z</date>\n</dict>\n";
    auto first = parseBody(body);
    const std::string text = written(*first);
    // The writer leaves out the root's closing tag, so it is added here for the parser to find the
    // end.
    auto second = parseBody(text + "</dict>\n");
    EXPECT_EQ(describe(*second), describe(*first));
    // The written form is stable: a second pass through parser and writer changes nothing more.
    EXPECT_EQ(written(*second), text);
}

TEST(PlistTypedValues, Cases)
{
    struct Case
    {
        const char *name;
        std::string body;
        // Calls the accessors on the root and returns what it learnt as text, or an empty string
        // if only the tree and the error matter.
        std::function<std::string(plistDict &)> op;
        std::string result;
        std::string error; // the document's errorMessage afterwards ("" = no error)
        // The tree after the call. It shows which calls change the node: a getter given a default
        // stores it under a missing key, while a refused setter leaves the entry as it was.
        std::string tree;
    };
    // Booleans come out as 1 and 0.
    auto str = [](auto v) { return std::to_string(v); };
    const std::string stringPort = "<key>RemotePort</key>\n<string>587</string>\n</dict>\n";
    const std::string dictW = "<key>W</key>\n<dict/>\n</dict>\n";
    // What a failed read returns depends on the cause. As an integer, a dict key gives 0, a date
    // key -1, and a text without digits 0 with no error at all. A date that cannot be parsed
    // records an error but still returns a value, whereas a dict key returns none. Reading does
    // not alter the stored text either: 99999999999 is returned as 2147483647 and stays whole in
    // the tree.
    const std::vector<Case> cases = {
        {"integer default stored", "", [&](plistDict &r) { return str(r.GetInteger("SMTPPort", 2525)); }, "2525", "",
         "SMTPPort:integer=2525"},
        {"one-argument boolean defaults to true", "", [&](plistDict &r) { return str(r.GetBoolean("DoLog")); }, "1", "",
         "DoLog:boolean=true"},
        {"data default makes a string key", "", [&](plistDict &r) { return r.GetData("D", "x"); }, "x", "",
         "D:string=x"},
        {"string of a dict key", dictW, [&](plistDict &r) { return r.GetString("W", "dflt"); }, "",
         "Key W does not exist", "W:dict{}"},
        {"integer of a dict key", dictW, [&](plistDict &r) { return str(r.GetInteger("W", 5)); }, "0",
         "Illegal Type: W is a dict", "W:dict{}"},
        {"setter refuses another type", stringPort,
         [&](plistDict &r) {
             // An existing key keeps its type, so the port remains the string 587. The getter is
             // more lenient and reads that same string as a number.
             r.SetInteger("RemotePort", 25);
             return std::string();
         },
         "", "Type Mismatch: RemotePort is a string", "RemotePort:string=587"},
        {"integer read from a string key", stringPort,
         [&](plistDict &r) { return str(r.GetInteger("RemotePort", 25)); }, "587", "", "RemotePort:string=587"},
        {"boolean of a string key", "<key>F</key>\n<string>true</string>\n</dict>\n",
         [&](plistDict &r) { return str(r.GetBoolean("F", true)); }, "0", "Type Mismatch: F is a string",
         "F:string=true"},
        {"integer of a date key", "<key>D</key>\n<date>2020-01-31T10:20:30Z</date>\n</dict>\n",
         [&](plistDict &r) { return str(r.GetInteger("D", 1)); }, "-1", "Type Mismatch: D is a date",
         "D:date=2020-01-31T10:20:30Z"},
        {"real truncated toward zero", "<key>n</key>\n<real>-2.9</real>\n</dict>\n",
         [&](plistDict &r) { return str(r.GetInteger("n")); }, "-2", "", "n:real=-2.9"},
        {"out of range integer is clamped", "<key>n</key>\n<integer>99999999999</integer>\n</dict>\n",
         [&](plistDict &r) { return str(r.GetInteger("n")); }, "2147483647", "", "n:integer=99999999999"},
        {"text without a number reads 0", "<key>n</key>\n<string>abc</string>\n</dict>\n",
         [&](plistDict &r) { return str(r.GetInteger("n", 7)); }, "0", "", "n:string=abc"},
        {"real with an exponent", "<key>r</key>\n<real>1e+20</real>\n</dict>\n",
         [&](plistDict &r) { return str(r.GetReal("r") == 1e20); }, "1", "", "r:real=1e+20"},
        {"reals stored twice, in the C locale", "",
         [&](plistDict &r) {
             r.SetReal("R", 1.25);
             // The second call meets a key that already has the type real, which the setter has to
             // accept. The decimal point must be a dot whatever the locale, or the file could not
             // be read back.
             r.SetReal("R", 2.5);
             return std::string();
         },
         "", "", "R:real=2.5"},
        {"SetDouble refuses double and integer keys",
         "<key>a</key>\n<double>1</double>\n<key>b</key>\n<integer>1</integer>\n</dict>\n",
         [&](plistDict &r) {
             // This call is refused as well, even though the key is a double. Its message is then
             // replaced by the one for b, because a document holds only the latest error.
             r.SetDouble("a", 2);
             r.SetDouble("b", 2);
             return std::string();
         },
         "", "Type Mismatch: b is a integer", "a:double=1|b:integer=1"},
        {"SetData replaces any type", "<key>n</key>\n<integer>1</integer>\n</dict>\n",
         [&](plistDict &r) {
             // Unlike the other setters here, this one changes the type of an existing key, from
             // integer to data, and records no error.
             r.SetData("n", "AAEC");
             return std::string();
         },
         "", "", "n:data=AAEC"},
        {"zero and negative integers", "",
         [&](plistDict &r) {
             r.SetInteger("z", 0);
             // The setter rounds, giving -42, whereas GetInteger cuts a real off toward zero and
             // reads -2.9 as -2.
             r.SetInteger("m", -41.6);
             return std::string();
         },
         "", "", "z:integer=0|m:integer=-42"},
        {"date without a time part", "<key>D</key>\n<date>2020-01-31</date>\n</dict>\n",
         [&](plistDict &r) { return r.GetDate("D")->sqlDateTime().toStdString(); }, "2020-01-31 00:00:00", "",
         "D:date=2020-01-31"},
        {"date without the final Z", "<key>D</key>\n<date>2020-01-31T10:20:30</date>\n</dict>\n",
         [&](plistDict &r) { return r.GetDate("D")->sqlDateTime().toStdString(); }, "2020-01-31 10:20:30", "",
         "D:date=2020-01-31T10:20:30"},
        {"date that is no date", "<key>D</key>\n<string>yesterday</string>\n</dict>\n",
         [&](plistDict &r) { return str(r.GetDate("D").has_value()); }, "1",
         "Could not create date object from D(yesterday)", "D:string=yesterday"},
        {"impossible day", "<key>D</key>\n<date>2021-02-30T00:00:00Z</date>\n</dict>\n",
         [&](plistDict &r) { return str(r.GetDate("D").has_value()); }, "1",
         "Could not create date object from D(2021-02-30T00:00:00Z)", "D:date=2021-02-30T00:00:00Z"},
        {"date of a dict key", dictW, [&](plistDict &r) { return str(r.GetDate("W").has_value()); }, "0",
         "Illegal Type: W is a dict", "W:dict{}"},
        {"child made once", "",
         [&](plistDict &r) { return str(r.child("c") == r.child("c") && r.child("c") != nullptr); }, "1", "",
         "c:dict{}"},
        {"child of a scalar key is none", "<key>s</key>\n<string>v</string>\n</dict>\n",
         [&](plistDict &r) { return str(r.child("s") == nullptr); }, "1", "Child exists: s already exists",
         "s:string=v"},
        {"AddArray on an existing key", "<key>s</key>\n<string>v</string>\n</dict>\n",
         [&](plistDict &r) { return str(r.AddArray("s")); }, "0", "Array exists: s already exists", "s:string=v"},
        {"index finds elements and makes nothing", "<key>A</key>\n<array>\n<dict/>\n</array>\n</dict>\n",
         [&](plistDict &r) {
             plistDict *a = r.child("A");
             // Element 0 is the child in slot 1, because of the placeholder. Asking for element 5
             // returns null and, unlike child, adds nothing, as the unchanged tree confirms.
             return str(a->index(0) == a->childNodes()[1].get()) + str(a->index(5) == nullptr);
         },
         "11", "", "A:array{0:dict{}}"},
        {"a successful read clears the error", dictW,
         [&](plistDict &r) {
             // Leaves an error on purpose. The successful read that follows has to clear both the
             // flag and the message.
             r.GetInteger("W");
             return str(r.GetInteger("n", 3));
         },
         "3", "", "W:dict{}|n:integer=3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case that starts from nothing still needs the closing tag for its body to be complete.
        Doc d(c.body.empty() ? "</dict>\n" : c.body);
        // Comes first because the operation changes the document; the checks after it look at the
        // state it leaves.
        EXPECT_EQ(c.op(d.root()), c.result);
        EXPECT_EQ(d.doc.errorMessage, c.error);
        // The flag and the message must agree: one is set exactly when the other is not empty.
        EXPECT_EQ(d.doc.error, !c.error.empty());
        EXPECT_EQ(describe(d.root()), c.tree);
    }
}

// With the document's debug switch on, each error recorded is also shown; clearing shows nothing.
TEST(PlistTypedValues, DebugDocumentShowsEachErrorInABox)
{
    RecordingAlerts alerts;
    // Alerts are recorded instead of shown while this object lives.
    ScopedAlerts use(alerts);
    Doc d("<key>F</key>\n<string>true</string>\n<key>W</key>\n<dict/>\n</dict>\n");
    // The same mismatch as below, but with debug off: it is recorded in the document and no alert
    // appears.
    d.root().GetBoolean("F", true);
    EXPECT_TRUE(alerts.shown.isEmpty());

    d.doc.debug = true;
    d.root().GetBoolean("F", true);
    // Succeeds by storing its default, and so clears the error of the call before. That clearing
    // must not add an entry, which is why four calls give three messages.
    d.root().GetInteger("n", 1);
    d.root().GetInteger("W");
    d.root().GetString("W");
    EXPECT_EQ(alerts.shown,
              (QStringList{"Type Mismatch: F is a string", "Illegal Type: W is a dict", "Key W does not exist"}));
}

TEST(PlistTypedValues, DatesKeepTheirLocalFieldsAndShortYears)
{
    Doc d;
    const FwDate when = FwDate::fromFields(987, 3, 5, 7, 8, 9);
    d.root().SetDate("D", when);
    // The year is not padded to four digits, while month, day and time always have two. The fields
    // are written as they are, with a Z after them but no shift between time zones.
    EXPECT_EQ(d.root().GetValue("D"), "987-03-05T07:08:09Z");
    // The three-digit year has to be accepted on reading too, or such a date could not be loaded
    // again.
    EXPECT_EQ(d.root().GetDate("D"), when);
    EXPECT_EQ(plistDict::MakeTwo(9), "09");
    EXPECT_EQ(plistDict::MakeTwo(10), "10");
}

TEST(PlistArrays, Cases)
{
    struct Case
    {
        const char *name;
        // Only the element lines; the loop below puts the key and the array tags around them.
        std::string array; // the elements of array "A"
        std::function<void(plistDict &)> op;
        std::string tree; // of "A"
        std::string error;
    };
    // Removing an element moves all later ones down by one, and the children are renamed to match:
    // without the string at 0, the dict goes from 1 to 0 and the array from 2 to 1. An index below
    // 0 or past the last element records an error and leaves the array alone. Remove takes the
    // position as a number or as the text of the key.
    const std::vector<Case> cases = {
        {"appends number from 0", "",
         [](plistDict &a) {
             a.AppendInteger(-5);
             a.AppendBoolean(false);
             a.AppendDate(FwDate::fromFields(2009, 3, 5, 7, 8, 9));
             a.AppendDouble(2.5);
             a.AppendString("s");
             a.AppendData("AAEC");
             // The last index and not the count: six appends end at 5.
             EXPECT_EQ(a.indexOf, 5);
         },
         "0:integer=-5|1:boolean=false|2:date=2009-03-05T07:08:09Z|3:double=2.5|4:string=s|5:data=AAEC", ""},
        {"AppendDict after two elements", "<string>a</string>\n<string>b</string>\n",
         [](plistDict &a) { a.AppendDict(); }, "0:string=a|1:string=b|2:dict{}", ""},
        {"remove the middle container", "<string>a</string>\n<dict/>\n<string>c</string>\n",
         [](plistDict &a) { a.Remove(1); }, "0:string=a|1:string=c", ""},
        {"remove the first element moves a container down",
         "<string>a</string>\n<dict>\n<key>k</key>\n<true/>\n</dict>\n<array/>\n", [](plistDict &a) { a.Remove("0"); },
         "0:dict{k:boolean=true}|1:array{}", ""},
        {"index past the end", "<string>a</string>\n<string>b</string>\n<string>c</string>\n",
         [](plistDict &a) { a.Remove(3); }, "0:string=a|1:string=b|2:string=c", "Subscript out of range"},
        {"negative index", "<string>a</string>\n", [](plistDict &a) { a.Remove(-1); }, "0:string=a",
         "Subscript out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Doc d("<key>A</key>\n<array>\n" + c.array + "</array>\n</dict>\n");
        // The key is known to exist as an array, so this finds it and does not create a dict.
        plistDict &a = *d.root().child("A");
        c.op(a);
        EXPECT_EQ(describe(a), c.tree);
        EXPECT_EQ(d.doc.errorMessage, c.error);
        // Every container key still has exactly one child of that name, and each child knows it.
        std::size_t containers = 0;
        // Each comparison adds 1 for a container and 0 for a scalar.
        for (const std::string &key : a.types.keys())
            containers += a.types.value(key) == "dict" || a.types.value(key) == "array";
        // One more than the containers because of the placeholder. After the first element is
        // removed from a string, a dict and an array, two containers remain and the size is 3.
        ASSERT_EQ(a.childNames().size(), containers + 1);
        for (std::size_t j = 1; j < a.childNames().size(); ++j) {
            // Each child carries a copy of its name, so renumbering has to update the node as well
            // as the list. If the two differed, lookups and the writer could disagree on which
            // child belongs to which key.
            EXPECT_EQ(a.childNodes()[j]->name, a.childNames()[j]);
            EXPECT_EQ(a.childNodes()[j]->parent, &a);
        }
    }
}

TEST(PlistArrays, DictNodesRefuseAppendsAndRemoveByKey)
{
    // The key 5 looks like a position although the node has only three entries, so treating it as
    // an index would fail.
    Doc d("<key>5</key>\n<string>five</string>\n<key>c</key>\n<dict>\n<key>x</key>\n<true/>\n</dict>\n"
          "<key>s</key>\n<string>v</string>\n</dict>\n");
    plistDict &r = d.root();
    r.AppendString("no");
    // The append is refused before anything is stored, as the tree checked below shows. The
    // message names the node, here the root.
    EXPECT_EQ(d.doc.errorMessage, "root is not an array");
    r.Remove("c");
    r.Remove("5"); // a numeric key of a dict is still a key
    EXPECT_EQ(describe(r), "s:string=v");
    // Only the placeholder is left: removing c took the child node away along with the key.
    EXPECT_EQ(r.childNames().size(), 1u);
}

TEST(PlistArrays, CursorWalksTheKeysInOrder)
{
    // The keys are not in alphabetical order, so the walk shows that they come in the order of the
    // file.
    Doc d("<key>b</key>\n<true/>\n<key>a</key>\n<true/>\n<key>c</key>\n<dict/>\n</dict>\n");
    plistDict &r = d.root();
    std::string seen;
    // The usual loop over a node: MoveFirst clears eof if there is a key, and the MoveNext after
    // the last key sets it.
    for (r.MoveFirst(); !r.eof; r.MoveNext())
        seen += r.CurrentKey();
    EXPECT_EQ(seen, "bac");
    // The cursor is back at the first key once the walk has run off the end, so eof and not the
    // index tells that it is over.
    EXPECT_EQ(r.currentIndex, 0);

    plistDict empty;
    empty.MoveFirst();
    // Already at the end after MoveFirst, so the loop above would not run its body for an empty
    // node.
    EXPECT_TRUE(empty.eof);
    // Reset by hand, so that the check further down shows eof being set again and not left over
    // from MoveFirst.
    empty.eof = false;
    empty.MoveLast();
    // Without keys the current key is an empty string. A dict may also hold an empty key, so eof
    // is what tells the two apart.
    EXPECT_EQ(empty.CurrentKey(), "");
    EXPECT_TRUE(empty.eof);
    EXPECT_EQ(empty.count(), 0);
}
