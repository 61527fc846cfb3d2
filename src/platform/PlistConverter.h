#pragma once

#include "platform/Seam.h"

#include <string>

// Converts a property-list file between its XML and binary forms, in place. The real converter
// runs Debian's plistutil with an argument list (no shell); tests install others.
class PlistConverter : public Seam<PlistConverter>
{
public:
    enum class Format { Xml, Binary };

    virtual ~PlistConverter() = default;
    // Converts the file at path to format, replacing its content. Returns true only when the file
    // afterwards holds that format; on false the file may hold its old content.
    virtual bool convert(const std::string &path, Format format) = 0;
};
// current() while nothing else is installed: plistutil (PlistutilConverter).
template <> PlistConverter &Seam<PlistConverter>::real();

class PlistutilConverter : public PlistConverter
{
public:
    // program: the tool's name (looked up on PATH) or its absolute path.
    explicit PlistutilConverter(std::string program = "plistutil", int timeoutMs = 30000);
    bool convert(const std::string &path, Format format) override;

private:
    std::string m_program;
    int m_timeoutMs;
};

// Whether the file at path starts like a binary property list ("bplist00"), or holds XML of one.
bool looksLikeBinaryPlist(const std::string &path);
bool looksLikeXmlPlist(const std::string &path);
