#pragma once

#include "platform/Seam.h"

#include <string>

// The desktop's clipboard, as plain UTF-8 text. The real one is the system clipboard of the
// running Qt application; tests install others.
class Clipboard : public Seam<Clipboard>
{
public:
    virtual ~Clipboard() = default;
    virtual std::string text() const = 0;
    virtual void setText(const std::string &text) = 0;
};
// current() while nothing else is installed: the system clipboard (SystemClipboard).
template <> Clipboard &Seam<Clipboard>::real();

// QGuiApplication's clipboard. Without a running QGuiApplication the text is kept in memory.
class SystemClipboard : public Clipboard
{
public:
    std::string text() const override;
    void setText(const std::string &text) override;

private:
    std::string m_fallback;
};
