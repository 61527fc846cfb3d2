/*
 * Reads the system's real-time and monotonic clocks. now() and nowUtc() both go from wallSeconds()
 * to fromTm() and differ only in the conversion between, localtime_r or gmtime_r.
 */
#include "platform/Clock.h"

#include <ctime>

namespace {

FwDate fromTm(const std::tm &tm)
{
    // A leap second (tm_sec 60) carries into the next minute.
    return FwDate::fromFields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::time_t wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

} // namespace

template <> Clock &Seam<Clock>::real()
{
    static SystemClock systemClock;
    return systemClock;
}

FwDate SystemClock::now() const
{
    const std::time_t t = wallSeconds();
    std::tm tm{};
    localtime_r(&t, &tm);
    return fromTm(tm);
}

FwDate SystemClock::nowUtc() const
{
    const std::time_t t = wallSeconds();
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fromTm(tm);
}

std::int64_t SystemClock::monotonicMs() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Rounds down to whole milliseconds: 12 s and 345678901 ns give 12345.
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
