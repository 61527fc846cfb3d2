/*
 * Fills a new message from one clock reading, so its start, schedule and end dates share one base.
 */
#include "core/Msg.h"

#include "platform/Clock.h"

Msg::Msg()
{
    const FwDate now = Clock::current().now();
    HasStartDate = false;
    StartDate = now;
    HasEndDate = false;
    EndDate = now;
    EndDate.setYear(EndDate.year() + 1); // 29 February carries into 1 March
    ScheduleTimeDate = now;
    LastSend = FwDate(0);
    RecNum = 0;
    Active = false;
}
