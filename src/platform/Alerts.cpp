/*
 * Sends each text to standard error first and then to present(); EchoOnlyAlerts stands in while
 * g_default is null.
 */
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

} // namespace

void Alerts::show(const QString &text)
{
    const QByteArray line = QByteArrayLiteral("Tessavar: ") + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    // Echo and flush come before present(), so the text is already out whatever the presenting
    // does.
    std::fflush(stderr);
    present(text);
}

template <> Alerts &Seam<Alerts>::real()
{
    static EchoOnlyAlerts echo;
    return g_default ? *g_default : echo;
}

void Alerts::setDefault(Alerts *a)
{
    g_default = a;
}

void Alerts::alert(const QString &text)
{
    current().show(text);
}

void Alerts::beep()
{
    current().ring();
}
