#pragma once

#include <QString>

// Notifications to the user's desktop. Callers test the preference UseGrowl where they must;
// these functions do not.
namespace Growl {

// Registers the notification names (joined with ";"). The desktop service needs no
// registration, so nothing is sent.
void Register(const QString &names);
// Posts one notification in the application's name.
void Notify(const QString &name, const QString &title, const QString &text, bool sticky, int priority);
// The same, waiting at most a second until the service has taken it (the notice at quit).
void NotifyAndWait(const QString &name, const QString &title, const QString &text, bool sticky, int priority);

} // namespace Growl

namespace MainModule {

// At start-up, when UseGrowl is on: registers the three notification names and posts
// "<display name> Started".
void StartGrowl();

} // namespace MainModule
