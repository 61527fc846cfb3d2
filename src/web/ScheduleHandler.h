#pragma once

#include "web/http/HTTPRequestHandler.h"

#include "platform/FwDate.h"

#include <QByteArray>

// "/schedule.html?recnum=N": the schedule form of one message, or 404.
class ScheduleHandler : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &context) override;
    // "07:05"
    static QByteArray STime(const FwDate &date);
    // "2011-03-09"
    static QByteArray SDate(const FwDate &date);
};
