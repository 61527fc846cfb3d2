#pragma once

#include "plist/plist.h"

#include <memory>
#include <string>

namespace plisttest {

// A compact picture of a node: "key:type=value" entries joined by "|", a container as
// "key:dict{...}" or "key:array{...}". A carriage return in a value shows as "\r", a scalar key
// without value text as "key:type" with no "=".
inline std::string describe(const plistDict &node)
{
    std::string out;
    for (const std::string &key : node.types.keys()) {
        if (!out.empty())
            out += "|";
        const std::string type = node.types.value(key);
        out += key + ":" + type;
        if (type == "dict" || type == "array") {
            for (std::size_t j = 1; j < node.childNames().size(); ++j)
                if (node.childNames()[j] == key)
                    out += "{" + describe(*node.childNodes()[j]) + "}";
            continue;
        }
        if (const std::string *v = node.values.find(key)) {
            out += "=";
            for (char c : *v)
                out += c == '\r' ? std::string("\\r") : std::string(1, c);
        }
    }
    return out;
}

// Loads body (the lines between the top "<dict>" and its "</dict>", the closing line included
// when the body has it) into a new root node of doc.
inline std::unique_ptr<plistDict> parseBody(const std::string &body, plist *doc = nullptr, bool *complete = nullptr)
{
    auto root = std::make_unique<plistDict>();
    plistLineReader reader(body);
    const bool ok = root->Load(&reader, "root", false, nullptr, doc, true);
    if (complete)
        *complete = ok;
    return root;
}

inline std::string written(const plistDict &node, int level = 1)
{
    plistStringWriter out;
    node.Write(out, level);
    return out.text;
}

} // namespace plisttest
