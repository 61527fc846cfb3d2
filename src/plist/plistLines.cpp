/*
 * Cuts the next line out of the held text and leaves m_pos behind its line end, so repeated calls
 * walk the text once.
 */
#include "plist/plistLines.h"

std::string plistLineReader::readLine()
{
    if (atEnd())
        return {};
    const std::size_t end = m_text.find_first_of("\r\n", m_pos);
    if (end == std::string::npos) {
        std::string line = m_text.substr(m_pos);
        m_pos = m_text.size();
        return line;
    }
    std::string line = m_text.substr(m_pos, end - m_pos);
    m_pos = end + 1;
    // CR LF counts as one line end; otherwise the LF would read as an empty line.
    if (m_text[end] == '\r' && m_pos < m_text.size() && m_text[m_pos] == '\n')
        ++m_pos;
    return line;
}
