/*
 * Passes text to and from Qt's clipboard when a GUI application is running, and otherwise to
 * m_fallback.
 */
#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

QClipboard *systemClipboard()
{
    // The cast gives null both without an application object and with a plain QCoreApplication,
    // which has no clipboard.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

template <> Clipboard &Seam<Clipboard>::real()
{
    static SystemClipboard system;
    return system;
}

std::string SystemClipboard::text() const
{
    if (QClipboard *c = systemClipboard())
        return c->text().toStdString();
    return m_fallback;
}

void SystemClipboard::setText(const std::string &text)
{
    if (QClipboard *c = systemClipboard())
        c->setText(QString::fromStdString(text));
    else
        m_fallback = text;
}
