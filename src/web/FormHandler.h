#pragma once

#include "web/http/HTTPRequestHandler.h"

#include "platform/FwDate.h"

#include <string_view>

// "/submitform.html": stores the schedule that the form posts, resets the last-send time, answers
// the confirmation page and refreshes the main window's list.
class FormHandler : public HTTPRequestHandler
{
public:
    void HandleRequest(HTTPRequestContext &context) override;
    // date gets the year, month and day of "Y-M-D" (exactly three fields, a real calendar day,
    // year 1904 to 9999), all at once; any other text leaves it unchanged.
    static FwDate &GDate(std::string_view text, FwDate &date);
    // date gets the hour and minute of "H:M" (exactly two fields, 0-23 and 0-59) and second 0;
    // any other text leaves it unchanged.
    static FwDate &GTime(std::string_view text, FwDate &date);
};
