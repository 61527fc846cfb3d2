#pragma once

#include "platform/FwDate.h"

#include <cstdint>

// Where every "now" of the program comes from. The system clock is installed by default; tests
// install a FakeClock to control the local time, the UTC time and the monotonic time.
class Clock
{
public:
    virtual ~Clock() = default;

    // Local wall-clock time.
    virtual FwDate now() const = 0;
    // The same moment as civil UTC time.
    virtual FwDate nowUtc() const = 0;
    // Milliseconds of a clock that never jumps; for idle times and watchdogs.
    virtual std::int64_t monotonicMs() const = 0;

    static Clock &current();
    // Installs c (not owned) as the current clock; nullptr brings back the system clock.
    static void setCurrent(Clock *c);
};

class SystemClock : public Clock
{
public:
    FwDate now() const override;
    FwDate nowUtc() const override;
    std::int64_t monotonicMs() const override;
};

// A clock for tests: time stands still until set() or advance() moves it.
class FakeClock : public Clock
{
public:
    explicit FakeClock(FwDate localNow = FwDate::fromFields(2024, 3, 5, 9, 7, 3), int utcOffsetSeconds = 0);

    FwDate now() const override { return m_local; }
    FwDate nowUtc() const override { return FwDate(m_local.totalSeconds() - m_utcOffset); }
    std::int64_t monotonicMs() const override { return m_monotonicMs; }

    void set(FwDate localNow) { m_local = localNow; }
    void setUtcOffset(int seconds) { m_utcOffset = seconds; }
    // Moves local time and the monotonic clock forward together.
    void advance(std::int64_t seconds)
    {
        m_local = FwDate(m_local.totalSeconds() + seconds);
        m_monotonicMs += seconds * 1000;
    }
    void advanceMonotonicMs(std::int64_t ms) { m_monotonicMs += ms; }

private:
    FwDate m_local;
    int m_utcOffset;
    std::int64_t m_monotonicMs = 1000000;
};

// Installs a clock for the lifetime of the object (tests).
class ScopedClock
{
public:
    explicit ScopedClock(Clock &c) { Clock::setCurrent(&c); }
    ~ScopedClock() { Clock::setCurrent(nullptr); }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;
};
