/*
 * Sends each text to the installed recorder or, without one, to syslog, which is opened on first
 * use.
 */
#include "platform/SystemLog.h"

#include <syslog.h>

namespace SystemLog {

namespace {

std::function<void(const QString &)> &recorder()
{
    static std::function<void(const QString &)> r;
    return r;
}

} // namespace

void write(const QString &text)
{
    if (recorder()) {
        recorder()(text);
        return;
    }
    static const bool opened = [] {
        openlog("Tessavar", LOG_PID, LOG_MAIL);
        return true;
    }();
    Q_UNUSED(opened);
    // The fixed format keeps percent signs in text from being read as conversions.
    syslog(LOG_INFO, "%s", text.toUtf8().constData());
}

void setRecorder(std::function<void(const QString &)> r)
{
    recorder() = std::move(r);
}

} // namespace SystemLog
