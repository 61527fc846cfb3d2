#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// A table of key -> text that lists its keys in the order in which they were first added, so a
// file's keys are written back in the order in which they were read.
class plistTable
{
public:
    bool contains(std::string_view key) const { return m_map.find(key) != m_map.end(); }
    // The text stored under key, or nullptr.
    const std::string *find(std::string_view key) const;
    // The text stored under key, or the empty text.
    std::string value(std::string_view key) const;
    // Replaces the text of an existing key in place; a new key goes to the end.
    void set(const std::string &key, const std::string &text);
    // Returns whether the key was there.
    bool remove(std::string_view key);
    void clear();

    std::size_t size() const { return m_keys.size(); }
    bool empty() const { return m_keys.empty(); }
    const std::vector<std::string> &keys() const { return m_keys; }

private:
    std::vector<std::string> m_keys;
    std::map<std::string, std::string, std::less<>> m_map;
};
