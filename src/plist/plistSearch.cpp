// The document's search over the values of its tree, and its dump.
#include "platform/Clipboard.h"
#include "plist/plist.h"

namespace {

bool isContainer(const std::string &type)
{
    return type == "dict" || type == "array";
}

} // namespace

bool plist::Find(const std::string &text)
{
    // The old result is cleared first, so after a failed search the found fields are empty.
    foundDict = nullptr;
    foundKey.clear();
    foundValue.clear();
    foundType.clear();
    ClearSearch(root.get());
    lastSearch = text;
    return ReadStructure(root.get(), text);
}

bool plist::FindNext(const std::string &text)
{
    // The marks in searched belong to one text. With the same text they stay, and the search goes
    // on behind the last hit; a new text starts from the top. If nothing more is found, the found
    // fields keep the previous hit.
    if (text != lastSearch) {
        ClearSearch(root.get());
        lastSearch = text;
    }
    return ReadStructure(root.get(), text);
}

void plist::ClearSearch(plistDict *node)
{
    if (!node)
        return;
    // Goes down into containers and resets the mark of each scalar, since only scalars are ever
    // reported.
    for (const std::string &key : node->types.keys()) {
        if (isContainer(node->types.value(key))) {
            for (std::size_t j = 1; j < node->childNames().size(); ++j)
                if (node->childNames()[j] == key)
                    ClearSearch(node->childNodes()[j].get());
        } else {
            node->searched[key] = false;
        }
    }
}

// Depth first, in each node's key order; an empty text matches nothing. The values are read as
// stored, so a search neither creates keys nor touches the error fields.
bool plist::ReadStructure(plistDict *node, const std::string &text)
{
    if (!node || text.empty())
        return false;
    node->MoveFirst();
    while (!node->eof) {
        const std::string key = node->CurrentKey();
        if (node->eof)
            break;
        const std::string type = node->GetType(key);
        if (isContainer(type)) {
            // The first hit ends the walk at every level, so the found fields are not overwritten
            // by a later one.
            for (std::size_t j = 1; j < node->childNames().size(); ++j)
                if (node->childNames()[j] == key && ReadStructure(node->childNodes()[j].get(), text))
                    return true;
        } else {
            const std::string value = node->values.value(key);
            auto mark = node->searched.find(key);
            // A value without a mark counts as not yet reported.
            const bool reported = mark != node->searched.end() && mark->second;
            if (!reported && value.find(text) != std::string::npos) {
                foundDict = node;
                foundKey = key;
                foundType = type;
                foundValue = value;
                // The mark makes the next call pass this value, so it is reported once even if it
                // holds the text several times.
                node->searched[key] = true;
                return true;
            }
        }
        node->MoveNext();
    }
    return false;
}

std::string plist::dumpText() const
{
    std::string out;
    for (const std::string &line : headers) {
        out += line;
        out += '\r';
    }
    // The root writes only its entries, so the end tags of the outer dict and the plist are added
    // here.
    if (root)
        root->dumpText(out, 1);
    out += "</dict>\r</plist>\r";
    return out;
}

void plist::Dump()
{
    // Replaces the clipboard's text, while plistDict::Dump adds to it.
    Clipboard::current().setText(std::string());
    Clipboard::current().setText(dumpText());
}
