// Node paths, copying, moving and renaming keys, the search and the dump.
#include "PlistTestUtil.h"

#include "platform/Clipboard.h"

#include <gtest/gtest.h>

using namespace plisttest;

namespace {

// A document with a nested tree, read from its own file form.
std::unique_ptr<plist> sampleDocument()
{
    // The path leads to no file, so the tree comes from the reader below. Tests keep the returned
    // document in scope for as long as they use node pointers taken from its root.
    auto doc = std::make_unique<plist>("/nonexistent/sample.plist");
    // The body starts just after the top <dict>, whose opening line is left out, but it does
    // include the closing </dict>. Key order matters: the expected trees and the search hits in
    // the tests follow it, so a key inserted here shifts them.
    plistLineReader reader("<key>s</key>\n<string>text</string>\n<key>n</key>\n<integer>7</integer>\n"
                           "<key>r</key>\n<real>2.5</real>\n<key>b</key>\n<true/>\n"
                           "<key>d</key>\n<dict>\n<key>x</key>\n<string>one</string>\n<key>in</key>\n<dict>\n"
                           "<key>y</key>\n<integer>3</integer>\n</dict>\n</dict>\n"
                           "<key>list</key>\n<array>\n<string>a</string>\n<string>b</string>\n<dict>\n"
                           "<key>z</key>\n<string>deep</string>\n</dict>\n</array>\n"
                           "<key>e</key>\n<dict/>\n</dict>\n");
    doc->root->Load(&reader, "root", false, nullptr, doc.get(), true);
    // Whatever construction or loading left in the error fields is wiped, so an error seen later
    // comes from the test's own action. The restructure cases compare both fields exactly.
    doc->error = false;
    doc->errorMessage.clear();
    return doc;
}

// Stands in for the clipboard while a test runs. Construction registers the object as the current
// clipboard and destruction sets the current one to null, so a test must create it before calling
// Dump and keep just one alive: destroying a second one would unregister the first. Tests seed and
// read held directly.
class MemoryClipboard : public Clipboard
{
public:
    MemoryClipboard() { Clipboard::setCurrent(this); }
    ~MemoryClipboard() override { Clipboard::setCurrent(nullptr); }
    std::string text() const override { return held; }
    // Replaces the whole text. Dump output that ends up behind older text must therefore have been
    // joined with text() before it was set.
    void setText(const std::string &t) override { held = t; }
    std::string held;
};

} // namespace

TEST(PlistPaths, PathsNameEveryNodeFromTheTop)
{
    auto doc = sampleDocument();
    plistDict &r = *doc->root;
    EXPECT_EQ(r.AbsolutePath(), ":root");
    // A path joins the node names from the top with colons. An array element has its position for
    // a name, so the dict that is third in the list ends in 2.
    EXPECT_EQ(r.child("d")->child("in")->AbsolutePath(), ":root:d:in");
    EXPECT_EQ(r.child("list")->index(2)->AbsolutePath(), ":root:list:2");
    // a key named "root" ends the climb: the nodes below it start again at ":root"
    r.AddChild("x");
    r.child("x")->AddChild("root");
    r.child("x")->child("root")->AddChild("y");
    EXPECT_EQ(r.child("x")->child("root")->child("y")->AbsolutePath(), ":root:y");
    // a node outside any document
    plistDict loose;
    loose.name = "alone";
    EXPECT_EQ(loose.AbsolutePath(), ":alone");
}

// Runs one action per case on a new sample document, then compares the whole tree, the error
// message and the error flag. Comparing the whole tree also shows that a refused action left no
// partial change and that a successful one touched nothing else.
TEST(PlistRestructure, Cases)
{
    struct Case
    {
        const char *name;
        std::function<void(plistDict &root)> act;
        std::string tree;  // the root afterwards
        std::string error; // the document's error message afterwards
    };
    // Refused actions must leave exactly this picture. It is taken from a separate document, so no
    // case can alter it.
    const std::string untouched = describe(*sampleDocument()->root);
    // Expected trees list keys in stored order, so they also pin positions: a new key goes last in
    // its destination. Move takes the source away by default, but with false as its third argument
    // the source stays, which is why e is still at the root beside the new f in d. Rename acts as
    // a move within the same node: the key goes last, and in an array the new name is ignored, so
    // renaming element 0 of a, b, dict gives b, dict, a.
    const std::vector<Case> cases = {
        {"copy a string into a dict", [](plistDict &r) { r.Copy("s", r.child("d")); },
         "s:string=text|n:integer=7|r:real=2.5|b:boolean=true|d:dict{x:string=one|in:dict{y:integer=3}|s:string=text}|"
         "list:array{0:string=a|1:string=b|2:dict{z:string=deep}}|e:dict{}",
         ""},
        {"move an integer into an array", [](plistDict &r) { r.Move("n", r.child("list")); },
         "s:string=text|r:real=2.5|b:boolean=true|d:dict{x:string=one|in:dict{y:integer=3}}|"
         "list:array{0:string=a|1:string=b|2:dict{z:string=deep}|3:integer=7}|e:dict{}",
         ""},
        {"a real copied into an array is a double, into a dict a real",
         [](plistDict &r) {
             // The list holds elements 0 to 2, so the copied real becomes element 3. That index is
             // then the source key of the second copy and also the key under which the value lands
             // in e, where the type turns from double back to real.
             r.Copy("r", r.child("list"));
             r.child("list")->Copy("3", r.child("e"));
         },
         "s:string=text|n:integer=7|r:real=2.5|b:boolean=true|d:dict{x:string=one|in:dict{y:integer=3}}|"
         "list:array{0:string=a|1:string=b|2:dict{z:string=deep}|3:double=2.5}|e:dict{3:real=2.5}",
         ""},
        {"a dict is copied at every depth", [](plistDict &r) { r.Copy("d", r.child("e")); },
         "s:string=text|n:integer=7|r:real=2.5|b:boolean=true|d:dict{x:string=one|in:dict{y:integer=3}}|"
         "list:array{0:string=a|1:string=b|2:dict{z:string=deep}}|e:dict{d:dict{x:string=one|in:dict{y:integer=3}}}",
         ""},
        {"an array is copied element by element, into an array as one element",
         [](plistDict &r) {
             // The destination already has a list with one element, so the copy appends behind it:
             // "kept" stays at 0 and a, b and the dict become 1, 2 and 3. The last line copies a
             // scalar into the root's list, not the one in d, where it takes index 3.
             r.child("d")->AddArray("list");
             r.child("d")->child("list")->AppendString("kept");
             r.Copy("list", r.child("d"));
             r.child("d")->Copy("x", r.child("list"));
         },
         "s:string=text|n:integer=7|r:real=2.5|b:boolean=true|d:dict{x:string=one|in:dict{y:integer=3}|"
         "list:array{0:string=kept|1:string=a|2:string=b|3:dict{z:string=deep}}}|"
         "list:array{0:string=a|1:string=b|2:dict{z:string=deep}|3:string=one}|e:dict{}",
         ""},
        {"an array copied into itself is refused", [](plistDict &r) { r.Copy("list", r.child("list")); }, untouched,
         "Destination is inside the source: list"},
        {"an empty dict copies as an empty dict", [](plistDict &r) { r.Move("e", r.child("d"), false, "f"); },
         "s:string=text|n:integer=7|r:real=2.5|b:boolean=true|d:dict{x:string=one|in:dict{y:integer=3}|f:dict{}}|"
         "list:array{0:string=a|1:string=b|2:dict{z:string=deep}}|e:dict{}",
         ""},
        {"a dict onto an existing dict merges into it",
         [](plistDict &r) {
             // Both dicts are named in, one at the root with k and one in d with y. The copy adds
             // y behind k, and the document still reports that the child exists: here a set error
             // does not mean that nothing was changed.
             r.AddChild("in");
             r.child("in")->SetString("k", "v");
             r.child("d")->Copy("in", &r);
         },
         "s:string=text|n:integer=7|r:real=2.5|b:boolean=true|d:dict{x:string=one|in:dict{y:integer=3}}|"
         "list:array{0:string=a|1:string=b|2:dict{z:string=deep}}|e:dict{}|in:dict{k:string=v|y:integer=3}",
         "Child exists: in already exists"},
        {"a dict moved into itself is refused and kept", [](plistDict &r) { r.Move("d", r.child("d")->child("in")); },
         untouched, "Destination is inside the source: d"},
        {"a dict copied into itself is refused", [](plistDict &r) { r.Copy("d", r.child("d")); }, untouched,
         "Destination is inside the source: d"},
        {"a key moved onto itself is refused and kept", [](plistDict &r) { r.Move("s", &r); }, untouched,
         "Destination is the source: s"},
        {"a scalar onto a key of another type is refused, the source kept",
         [](plistDict &r) { r.Move("n", &r, true, "s"); }, untouched, "Type Mismatch: s is a string"},
        {"a dict onto a scalar key is refused", [](plistDict &r) { r.Move("e", &r, true, "s"); }, untouched,
         "Type Mismatch: s is a string"},
        {"no destination", [](plistDict &r) { r.Copy("s", nullptr); }, untouched, "Destination is nil"},
        {"no source", [](plistDict &r) { r.Copy("nope", &r); }, untouched, "Source does not exist."},
        {"rename a key: it goes last", [](plistDict &r) { r.Rename("s", "t"); },
         "n:integer=7|r:real=2.5|b:boolean=true|d:dict{x:string=one|in:dict{y:integer=3}}|"
         "list:array{0:string=a|1:string=b|2:dict{z:string=deep}}|e:dict{}|t:string=text",
         ""},
        {"rename onto an existing key", [](plistDict &r) { r.Rename("s", "n"); }, untouched, "Key n already exists."},
        {"rename a missing key", [](plistDict &r) { r.Rename("nope", "t"); }, untouched, "Source does not exist."},
        {"rename to the empty text is a move onto itself", [](plistDict &r) { r.Rename("s", ""); }, untouched,
         "Destination is the source: s"},
        {"rename in an array moves the element to the end", [](plistDict &r) { r.child("list")->Rename("0", "x"); },
         "s:string=text|n:integer=7|r:real=2.5|b:boolean=true|d:dict{x:string=one|in:dict{y:integer=3}}|"
         "list:array{0:string=b|1:dict{z:string=deep}|2:string=a}|e:dict{}",
         ""},
        {"a numeric dict key moves like any other",
         [](plistDict &r) {
             // A key made of digits must not be taken for an array index when its parent is a
             // dict. Here 2024 leaves e empty and arrives in d under the same key.
             r.child("e")->SetInteger("2024", 1);
             r.child("e")->Move("2024", r.child("d"));
         },
         "s:string=text|n:integer=7|r:real=2.5|b:boolean=true|d:dict{x:string=one|in:dict{y:integer=3}|2024:integer=1}|"
         "list:array{0:string=a|1:string=b|2:dict{z:string=deep}}|e:dict{}",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case keeps both the tree and the error of one action out of the
        // next.
        auto doc = sampleDocument();
        c.act(*doc->root);
        // An empty tree text switches the comparison off, so it cannot be used to express a root
        // that should end up empty.
        if (!c.tree.empty()) {
            EXPECT_EQ(describe(*doc->root), c.tree);
        }
        EXPECT_EQ(doc->errorMessage, c.error);
        // The flag has to agree with the message: set when a message is expected, clear when the
        // expected text is empty.
        EXPECT_EQ(doc->error, !c.error.empty());
    }
}

// Moves a dict onto an existing one where one key clashes and another fits. The string x cannot
// replace the integer 5 and is refused, while y is merged into the empty in. Because part was
// refused, the source keeps everything, including the part that did arrive, so y is afterwards
// present in both places.
TEST(PlistRestructure, APartlyRefusedMoveKeepsItsSource)
{
    auto doc = sampleDocument();
    plistDict &r = *doc->root;
    r.AddChild("target");
    // The reference is taken before the move and read after it, so the move has to merge into this
    // node and not put a new one in its place.
    plistDict &t = *r.child("target");
    t.SetInteger("x", 5);
    t.AddChild("in");
    r.Move("d", &r, true, "target");
    EXPECT_EQ(describe(t), "x:integer=5|in:dict{y:integer=3}");
    EXPECT_EQ(doc->errorMessage, "Type Mismatch: x is a integer");
    EXPECT_EQ(describe(*r.child("d")), "x:string=one|in:dict{y:integer=3}");
}

// Follows one search through its states: no match, first match, continuation, end, restart, change
// of text and a value edited halfway. The order of the calls matters, since each FindNext depends
// on what the earlier calls have already reported.
TEST(PlistSearch, FindsValuesInDocumentOrder)
{
    auto doc = sampleDocument();
    plistDict &r = *doc->root;
    EXPECT_FALSE(doc->Find("missing"));
    EXPECT_EQ(doc->foundDict, nullptr);
    // Joining the three texts checks in one go that a failed first search leaves all of them
    // empty.
    EXPECT_EQ(doc->foundKey + doc->foundValue + doc->foundType, "");
    EXPECT_FALSE(doc->Find("list")) << "keys are not searched";
    EXPECT_FALSE(doc->Find(""));

    // A copy of the document's result fields, so an earlier result can be compared after the
    // search has moved on. The node is compared by address, which tells equal keys in different
    // dicts apart.
    struct Hit
    {
        const plistDict *node;
        std::string key, value, type;
    };
    auto found = [&] { return Hit{doc->foundDict, doc->foundKey, doc->foundValue, doc->foundType}; };
    auto same = [](const Hit &a, const Hit &b) {
        return a.node == b.node && a.key == b.key && a.value == b.value && a.type == b.type;
    };
    // The values that contain "e", in document order with nested nodes visited where they stand:
    // text, true, one, deep. For a match inside a dict in an array, the node is that inner dict
    // and the key is its own z, not the array index.
    const std::vector<Hit> hits = {{&r, "s", "text", "string"},
                                   {&r, "b", "true", "boolean"},
                                   {r.child("d"), "x", "one", "string"},
                                   {r.child("list")->index(2), "z", "deep", "string"}};
    ASSERT_TRUE(doc->Find("e"));
    EXPECT_TRUE(same(found(), hits[0]));
    for (std::size_t i = 1; i < hits.size(); ++i) {
        ASSERT_TRUE(doc->FindNext("e")) << i;
        EXPECT_TRUE(same(found(), hits[i])) << i;
    }
    // Running out of matches returns false but leaves the result fields alone, so callers must go
    // by the return value and not by whether the fields are filled.
    EXPECT_FALSE(doc->FindNext("e"));
    EXPECT_TRUE(same(found(), hits[3])) << "the last match stays";
    ASSERT_TRUE(doc->Find("e"));
    EXPECT_TRUE(same(found(), hits[0]));

    // an element of an array is found by its index; a new text starts over
    ASSERT_TRUE(doc->FindNext("b"));
    EXPECT_EQ(doc->foundDict, r.child("list"));
    EXPECT_EQ(doc->foundKey, "1");
    EXPECT_FALSE(doc->FindNext("b"));
    ASSERT_TRUE(doc->FindNext("e"));
    EXPECT_EQ(doc->foundKey, "s");

    // a value changed by a setter is found again
    ASSERT_TRUE(doc->FindNext("e"));
    EXPECT_EQ(doc->foundValue, "true");
    // The search has already passed s when its value is set, yet s comes up next, ahead of "one".
    // The boolean b, reported before and not changed, is not repeated. The search therefore goes
    // by a state kept per value, not by a single position.
    r.SetString("s", "text again");
    ASSERT_TRUE(doc->FindNext("e"));
    EXPECT_EQ(doc->foundValue, "text again");
    ASSERT_TRUE(doc->FindNext("e"));
    EXPECT_EQ(doc->foundValue, "one");

    // integers and booleans are searched as their stored text
    ASSERT_TRUE(doc->Find("tru"));
    EXPECT_EQ(doc->foundKey, "b");
    ASSERT_TRUE(doc->Find("3"));
    EXPECT_EQ(doc->foundKey, "y");
}

TEST(PlistDump, ExampleComesOutExactly)
{
    plist doc("/nonexistent/x.plist");
    plistDict &r = *doc.root;
    plistLineReader reader(
        "<key>Name</key>\n<string>5&gt;3</string>\n<key>List</key>\n<array>\n<integer>1</integer>\n"
        "<integer>2</integer>\n</array>\n<key>Flags</key>\n<dict/>\n<key>On</key>\n<true/>\n</dict>\n");
    r.Load(&reader, "root", false, nullptr, &doc, true);
    // A true entry in searched comes out as <search/>, while the keys that were only loaded come
    // out as <nosearch/>. Array elements get neither a key line nor a search line.
    r.searched["Name"] = true;
    MemoryClipboard clipboard;
    // This text must be gone afterwards: dumping a document replaces the clipboard, whereas
    // dumping a node adds to it.
    clipboard.held = "replaced";
    doc.Dump();
    // Lines end in a bare carriage return. The top dict has no tab, its entries have one and array
    // elements two, and the > in Name is written as an entity.
    EXPECT_EQ(clipboard.held, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r"
                              "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\r"
                              "<plist version=\"1.0\">\r"
                              "<dict>\r"
                              "\t<key>Name</key>\r"
                              "\t<search/>\r"
                              "\t<string>5&gt;3</string>\r"
                              "\t<key>List</key>\r"
                              "\t<nosearch/>\r"
                              "\t<array>\r"
                              "\t\t<integer>1</integer>\r"
                              "\t\t<integer>2</integer>\r"
                              "\t</array>\r"
                              "\t<key>Flags</key>\r"
                              "\t<nosearch/>\r"
                              "\t<dict/>\r"
                              "\t<key>On</key>\r"
                              "\t<nosearch/>\r"
                              "\t<true/>\r"
                              "</dict>\r"
                              "</plist>\r");
}

TEST(PlistDump, NodeDumpAddsToTheClipboard)
{
    auto doc = sampleDocument();
    plistDict &r = *doc->root;
    MemoryClipboard clipboard;
    clipboard.held = "before\r";
    plistDict &d = *r.child("d");
    // x exists already, so setting it changes the value but keeps its place in front of in. The
    // keys written by setters dump as <search/>, the loaded y as <nosearch/>.
    d.SetString("x", "a<b");
    d.SetData("blob", "AAEC");
    d.SetBoolean("no", false);
    // At level 0 the node's own entries have no tab and those of a nested dict have one. The node
    // writes its entries without a surrounding <dict> of its own.
    d.Dump(0);
    EXPECT_EQ(clipboard.held,
              "before\r<key>x</key>\r<search/>\r<string>a&lt;b</string>\r<key>in</key>\r<nosearch/>\r"
              "<dict>\r\t<key>y</key>\r\t<nosearch/>\r\t<integer>3</integer>\r</dict>\r"
              "<key>blob</key>\r<search/>\r<data>\rAAEC\r</data>\r<key>no</key>\r<search/>\r<false/>\r");

    clipboard.held.clear();
    // Starting at -2 puts the nested dict's entries at -1, which still gives no tabs; starting at
    // 0 would indent them by one.
    r.child("list")->Dump(-2); // no tabs for the children either
    EXPECT_EQ(clipboard.held, "<string>a</string>\r<string>b</string>\r<dict>\r<key>z</key>\r<nosearch/>\r"
                              "<string>deep</string>\r</dict>\r");

    plist empty("/nonexistent/y.plist");
    // The value has nine characters and the dump shows eight asterisks, so the mask does not give
    // away the length. The check for "secret" below covers the whole dump, not just this entry.
    empty.root->SetString("RemotePassword", "secret<1>");
    empty.root->AddArray("list");
    empty.root->child("list")->AppendDouble(0.5);
    empty.Dump();
    EXPECT_NE(clipboard.held.find("\t<array>\r\t\t<double>0.5</double>\r\t</array>\r</dict>\r</plist>\r"),
              std::string::npos);
    EXPECT_EQ(clipboard.held.find("secret"), std::string::npos);
    EXPECT_NE(clipboard.held.find("\t<key>RemotePassword</key>\r\t<search/>\r\t<string>********</string>\r"),
              std::string::npos);
    EXPECT_FALSE(empty.error);
}
