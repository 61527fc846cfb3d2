// Paths of nodes, copying, moving and renaming keys with their whole values, and the dump.
#include "platform/Clipboard.h"
#include "plist/plist.h"
#include "plist/plistDict.h"

namespace {

bool isContainer(const std::string &type)
{
    return type == "dict" || type == "array";
}

// The type a copied scalar gets in a dict (a "double" element becomes a "real" key) or in an
// array (a "real" key becomes a "double" element, as AppendDouble makes it).
std::string copiedType(const std::string &type, bool intoArray)
{
    if (intoArray)
        return type == "real" ? "double" : type;
    return type == "double" ? "real" : type;
}

} // namespace

// What a copy met on its way: the first refusal (the source is then kept) and the note that a
// container was copied into one that was already there.
struct plistDict::CopyOutcome
{
    std::string failure;
    std::string note;

    void fail(const std::string &message)
    {
        // Later refusals of the same copy are dropped, so the message tells what went wrong first.
        if (failure.empty())
            failure = message;
    }
};

std::string plistDict::AbsolutePath()
{
    // The result is built in the member path, from this node upwards: node "b" in "a" under "root"
    // gives ":b", then ":a:b", then ":root:a:b".
    path = ":" + name;
    BuildPath(parent);
    return path;
}

void plistDict::BuildPath(const plistDict *node)
{
    for (; node; node = node->parent) {
        // The walk ends at the nearest node named "root", or at the node without a parent.
        if (node->name == "root") {
            path = ":root" + path;
            return;
        }
        path = ":" + node->name + path;
    }
}

plistDict *plistDict::firstChild(const std::string &key) const
{
    // Slot 0 of the child lists holds no child, so every walk over them starts at 1. The two lists
    // run in step: the name at j belongs to the node at j.
    for (std::size_t j = 1; j < childrenNames.size(); ++j)
        if (childrenNames[j] == key)
            return children[j].get();
    return nullptr;
}

void plistDict::Move(const std::string &key, plistDict *target, bool move, const std::string &newName)
{
    SetError(false, std::string());
    if (!target) {
        SetError(true, "Destination is nil");
        return;
    }
    if (!Exists(key)) {
        SetError(true, "Source does not exist.");
        return;
    }
    const std::string destination = newName.empty() ? key : newName;
    CopyOutcome outcome;
    // Copying a dict's key onto itself and then removing it would lose the value. An array appends
    // the copy as a new element, so there the same key is allowed.
    if (target == this && !isArray && destination == key)
        outcome.fail("Destination is the source: " + key);
    else
        copyEntry(key, *target, destination, outcome);
    // This return comes before Remove, so a refused move keeps the whole source, even if part of a
    // container has already reached the target.
    if (!outcome.failure.empty()) {
        SetError(true, outcome.failure);
        return;
    }
    if (move)
        Remove(key); // key form on a dict node, index form on an array node
    // The note is reported through the error fields although the copy was made. They are set last,
    // whatever the calls in between left in them.
    if (!outcome.note.empty())
        SetError(true, outcome.note);
    else
        SetError(false, std::string());
}

void plistDict::copyEntry(const std::string &key, plistDict &target, const std::string &destination,
                          CopyOutcome &outcome)
{
    const std::string type = types.value(key);
    if (!isContainer(type)) {
        const std::string text = values.value(key);
        if (target.isArray) {
            target.appendScalar(copiedType(type, true), text);
            return;
        }
        const std::string wanted = copiedType(type, false);
        if (wanted == "data") {
            // SetData replaces a container too, but never one that holds the source.
            for (const plistDict *n = this; n; n = n->parent) {
                // Finds out whether the entry to be replaced is this node or one above it. With
                // the source in root:a:b, writing data to key "a" of root would delete the node
                // being read.
                if (n->parent == &target && n->name == destination) {
                    outcome.fail("Destination is inside the source: " + key);
                    return;
                }
            }
            target.SetData(destination, text);
            return;
        }
        // A scalar replaces just a scalar of its own type, compared after copiedType: a "double"
        // element may overwrite a "real" key, but an "integer" may not overwrite a "string".
        const std::string *existing = target.types.find(destination);
        if (existing && *existing != wanted) {
            outcome.fail("Type Mismatch: " + destination + " is a " + *existing);
            return;
        }
        target.storeScalar(destination, wanted, text);
        return;
    }

    plistDict *source = firstChild(key);
    if (!source)
        return; // a container key without its node holds nothing to copy
    // A target at or below the source would grow while it is being read, so the target's ancestors
    // are searched for the source.
    for (const plistDict *n = &target; n; n = n->parent) {
        if (n == source) {
            outcome.fail("Destination is inside the source: " + key);
            return;
        }
    }
    plistDict *into = nullptr;
    const bool array = type == "array";
    if (target.isArray) {
        // The new element is found by its index: with 3 elements before, it is index 3. If the
        // count has not grown, into stays null and the copy is refused below.
        const int before = target.count();
        array ? target.AppendArray() : target.AppendDict();
        if (target.count() > before)
            into = target.index(before);
    } else if (const std::string *existing = target.types.find(destination)) {
        // An existing dict or array is filled further, whichever of the two the source is; only a
        // scalar in its place is refused.
        if (!isContainer(*existing)) {
            outcome.fail("Type Mismatch: " + destination + " is a " + *existing);
            return;
        }
        into = target.firstChild(destination);
        // Nested containers can meet existing ones too; the note names the first.
        if (outcome.note.empty())
            outcome.note = (array ? "Array exists: " : "Child exists: ") + destination + " already exists";
    } else {
        // Both arms of a conditional expression must be void if one is, hence the cast.
        array ? static_cast<void>(target.AddArray(destination)) : target.AddChild(destination);
        into = target.firstChild(destination);
    }
    if (!into) {
        outcome.fail("Nesting too deep: " + destination);
        return;
    }
    // The walk above began at the target, so a child of the target that is itself the source is
    // caught only here.
    for (const plistDict *n = into; n; n = n->parent) {
        if (n == source) {
            outcome.fail("Destination is inside the source: " + key);
            return;
        }
    }
    // The walk uses the source's own cursor; each nested container has another, so the recursion
    // does not disturb this one.
    source->MoveFirst();
    while (!source->eof) {
        const std::string k = source->CurrentKey();
        // CurrentKey may end the walk, so eof is looked at again before the key is used.
        if (source->eof)
            break;
        // Keys keep their names below the top level. A refusal does not end the loop, so the
        // remaining keys are still copied.
        source->copyEntry(k, *into, k, outcome);
        source->MoveNext();
    }
}

void plistDict::Rename(const std::string &key, const std::string &newName)
{
    SetError(false, std::string());
    // Renaming an existing key to its own name ends here as well.
    if (Exists(newName)) {
        SetError(true, "Key " + newName + " already exists.");
        return;
    }
    Move(key, this, true, newName);
}

// ---- Dump -----------------------------------------------------------------------------------

void plistDict::Dump(int level) const
{
    // The dump is added behind the text already on the clipboard, so dumps of several nodes can be
    // collected.
    std::string text = Clipboard::current().text();
    dumpText(text, level);
    Clipboard::current().setText(text);
}

void plistDict::dumpText(std::string &out, int level) const
{
    // A level of zero or less gives no indent.
    const std::string indent(level > 0 ? static_cast<std::size_t>(level) : 0, '\t');
    auto line = [&](const std::string &text) {
        out += indent;
        out += text;
        out += '\r';
    };
    for (const std::string &key : types.keys()) {
        const std::string type = types.value(key);
        // Array elements have no names, so they are written as bare values.
        if (!isArray) {
            line("<key>" + key + "</key>");
            line(searched.contains(key) ? "<search/>" : "<nosearch/>");
        }
        if (isContainer(type)) {
            for (std::size_t j = 1; j < childrenNames.size(); ++j) {
                if (childrenNames[j] != key)
                    continue;
                const plistDict &c = *children[j];
                // A container without entries is written as one self-closing tag.
                if (c.types.empty()) {
                    line("<" + type + "/>");
                } else {
                    line("<" + type + ">");
                    c.dumpText(out, level + 1);
                    line("</" + type + ">");
                }
            }
            continue;
        }
        // The clipboard is readable by every program of the session: the password never goes there.
        const std::string value = key == "RemotePassword" ? std::string("********") : BracketsToCode(values.value(key));
        if (type == "data") {
            line("<data>");
            line(value);
            line("</data>");
        } else if (type == "boolean") {
            // Any stored text other than "true" is written as false.
            line(values.value(key) == "true" ? "<true/>" : "<false/>");
        } else {
            line("<" + type + ">" + value + "</" + type + ">");
        }
    }
}
