/*
 * Keeps the texts in a map for lookup and the keys in a vector for their order. set, remove and
 * clear change both together, so a key stands once in each or in neither.
 */
#include "plist/plistTable.h"

#include <algorithm>

const std::string *plistTable::find(std::string_view key) const
{
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : &it->second;
}

std::string plistTable::value(std::string_view key) const
{
    const std::string *v = find(key);
    return v ? *v : std::string();
}

void plistTable::set(const std::string &key, const std::string &text)
{
    auto it = m_map.find(key);
    if (it != m_map.end()) {
        // The key list is not touched, so a changed key keeps its place.
        it->second = text;
        return;
    }
    m_map.emplace(key, text);
    m_keys.push_back(key);
}

bool plistTable::remove(std::string_view key)
{
    auto it = m_map.find(key);
    if (it == m_map.end())
        return false;
    m_map.erase(it);
    m_keys.erase(std::find(m_keys.begin(), m_keys.end(), key));
    return true;
}

void plistTable::clear()
{
    m_keys.clear();
    m_map.clear();
}
