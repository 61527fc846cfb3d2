#pragma once

#include <QString>

#include <functional>

// The desktop's system log (syslog(3), facility mail). Tests install a recorder instead, since a
// test machine may have no system logger and must never stand in for the machine's own.
namespace SystemLog {

void write(const QString &text);

// Replaces the system log with recorder until it is called with an empty function.
void setRecorder(std::function<void(const QString &)> recorder);

} // namespace SystemLog
