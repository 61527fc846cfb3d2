#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

Clipboard *g_current = nullptr;

QClipboard *systemClipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

Clipboard &Clipboard::current()
{
    static SystemClipboard system;
    return g_current ? *g_current : system;
}

void Clipboard::setCurrent(Clipboard *c)
{
    g_current = c;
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
