#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reads a text line by line. A line ends at LF, CR LF or a lone CR; the line end is not part of
// the line. Text is kept as the file's bytes (UTF-8).
class plistLineReader
{
public:
    explicit plistLineReader(std::string text) : m_text(std::move(text)) {}

    bool atEnd() const { return m_stopped || m_pos >= m_text.size(); }
    std::string readLine();
    // Ends the reading early: every load that reads from this stream stops as at the end.
    void stop() { m_stopped = true; }
    bool stopped() const { return m_stopped; }

private:
    std::string m_text;
    std::size_t m_pos = 0;
    bool m_stopped = false;
};

// Where the writer hands its lines, one at a time; the sink adds the line end.
class plistLineWriter
{
public:
    virtual ~plistLineWriter() = default;
    virtual void writeLine(std::string_view line) = 0;
};

// Collects the lines in memory, each followed by LF.
class plistStringWriter : public plistLineWriter
{
public:
    void writeLine(std::string_view line) override
    {
        text.append(line);
        text.push_back('\n');
    }
    std::string text;
};
