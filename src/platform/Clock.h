#pragma once

#include "platform/FwDate.h"
#include "platform/Seam.h"

#include <cstdint>

// Where every "now" of the program comes from. The system clock is installed by default; tests
// install a FakeClock to control the local time, the UTC time and the monotonic time.
class Clock : public Seam<Clock>
{
public:
    virtual ~Clock() = default;

    // Local wall-clock time.
    virtual FwDate now() const = 0;
    // The same moment as civil UTC time.
    virtual FwDate nowUtc() const = 0;
    // Milliseconds of a clock that never jumps; for idle times and watchdogs.
    virtual std::int64_t monotonicMs() const = 0;
};
// current() while nothing else is installed: the system clock (SystemClock).
template <> Clock &Seam<Clock>::real();

class SystemClock : public Clock
{
public:
    FwDate now() const override;
    FwDate nowUtc() const override;
    std::int64_t monotonicMs() const override;
};
