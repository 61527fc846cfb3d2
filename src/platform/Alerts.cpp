#include "platform/Alerts.h"

#include <QByteArray>

#include <cstdio>

namespace {

// Standard error only: what remains without the program's message boxes.
class EchoOnlyAlerts : public Alerts
{
protected:
    void present(const QString &) override {}
};

Alerts *g_default = nullptr;
Alerts *g_current = nullptr;

} // namespace

void Alerts::show(const QString &text)
{
    const QByteArray line = QByteArrayLiteral("Tessavar: ") + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    present(text);
}

Alerts &Alerts::current()
{
    static EchoOnlyAlerts echo;
    if (g_current)
        return *g_current;
    return g_default ? *g_default : echo;
}

void Alerts::setDefault(Alerts *a)
{
    g_default = a;
}

void Alerts::setCurrent(Alerts *a)
{
    g_current = a;
}

bool Alerts::isOverridden()
{
    return g_current != nullptr;
}

void Alerts::alert(const QString &text)
{
    current().show(text);
}

void Alerts::beep()
{
    current().ring();
}
