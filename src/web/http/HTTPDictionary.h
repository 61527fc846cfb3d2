#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// A dictionary of text keys to text values that keeps the order in which keys were first added.
// Keys match without regard to ASCII letter case: the one rule for every dictionary of the web
// server (request headers, cookies, variables, response headers, session values). Lookups are
// hashed, so a request with many variables costs linear time.
class HTTPDictionary
{
public:
    bool HasKey(std::string_view key) const { return find(key) != nullptr; }
    // The value under key; the empty text when there is none.
    std::string Value(std::string_view key) const
    {
        const std::string *v = find(key);
        return v ? *v : std::string();
    }
    // Adds the key or replaces its value (the key keeps its first spelling and place).
    void setValue(std::string_view key, std::string value)
    {
        if (std::string *v = find(key)) {
            *v = std::move(value);
            return;
        }
        m_index.emplace(folded(key), m_entries.size());
        m_entries.emplace_back(std::string(key), std::move(value));
    }
    // The stored value under key, or nullptr.
    std::string *find(std::string_view key)
    {
        auto it = m_index.find(folded(key));
        return it == m_index.end() ? nullptr : &m_entries[it->second].second;
    }
    const std::string *find(std::string_view key) const
    {
        auto it = m_index.find(folded(key));
        return it == m_index.end() ? nullptr : &m_entries[it->second].second;
    }
    void remove(std::string_view key)
    {
        auto it = m_index.find(folded(key));
        if (it == m_index.end())
            return;
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(it->second));
        m_index.clear();
        for (size_t i = 0; i < m_entries.size(); ++i)
            m_index.emplace(folded(m_entries[i].first), i);
    }
    int Count() const { return static_cast<int>(m_entries.size()); }
    const std::string &Key(int index) const { return m_entries.at(static_cast<size_t>(index)).first; }
    const std::string &valueAt(int index) const { return m_entries.at(static_cast<size_t>(index)).second; }
    void clear()
    {
        m_entries.clear();
        m_index.clear();
    }

    static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
    static std::string folded(std::string_view s)
    {
        std::string out(s);
        for (char &c : out)
            c = lower(c);
        return out;
    }
    static bool equalNoCase(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (lower(a[i]) != lower(b[i]))
                return false;
        return true;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
    std::unordered_map<std::string, size_t> m_index;
};
