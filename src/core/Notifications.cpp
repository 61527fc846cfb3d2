/*
 * Posts desktop notifications through the current Notifier, each under the application's name.
 * Here only StartGrowl tests UseGrowl; the Growl functions post regardless.
 */
#include "core/Notifications.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "platform/Notifier.h"

namespace Growl {

void Register(const QString &names)
{
    Q_UNUSED(names);
}

void Notify(const QString &name, const QString &title, const QString &text, bool sticky, int priority)
{
    Notifier::current().notify({MainModule::applicationName(), name, title, text, sticky, priority});
}

void NotifyAndWait(const QString &name, const QString &title, const QString &text, bool sticky, int priority)
{
    Notifier::current().notifyAndWait({MainModule::applicationName(), name, title, text, sticky, priority});
}

} // namespace Growl

namespace MainModule {

void StartGrowl()
{
    // Preferences must be read before this call: UseGrowl starts out false, and the notice would
    // be skipped.
    if (!Preferences().UseGrowl)
        return;
    Growl::Register(Languages::XGeneral() + QLatin1Char(';') + Languages::XAlerts() + QLatin1Char(';') +
                    Languages::XErrors());
    // Posted under the first of the three names joined above.
    Growl::Notify(Languages::XGeneral(), displayName(), displayName() + QLatin1Char(' ') + Languages::XStarted(), false,
                  0);
}

} // namespace MainModule
