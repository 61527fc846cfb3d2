/*
 * Supplies the interface texts, one function per text, all generated by the macro below. A call
 * hands QCoreApplication::translate the context "Languages", the English text and the function's
 * own name as disambiguation, and gets back the installed translation, or the English text when
 * there is none. The functions keep no state, so a caller that stores a result keeps the old
 * language until it asks again.
 */
#include "core/Languages.h"

#include <QCoreApplication>

// Asked anew on every call: an installed translator may change while the program runs.
#define TESSAVAR_TEXT(name, english)                                                                                   \
    QString name()                                                                                                     \
    {                                                                                                                  \
        return QCoreApplication::translate("Languages", english, #name);                                               \
    }

namespace Languages {

// Both arguments are part of the lookup key: after renaming a function or changing its English
// text, even by the space that ends MnuQuit, a translation entry made for the old pair no longer
// matches. The texts come back with their placeholders unfilled, so a translation has to keep
// them: %s in XAutoStart, and in XMsgSent %d before %s. ListBoxHeader packs several titles into
// one string divided by "|", the first being a single blank, so its translation needs the same
// bars in the same order.
TESSAVAR_TEXT(XSchedule, "Schedule")
TESSAVAR_TEXT(XAT, "At")
TESSAVAR_TEXT(XActive, "Active")
TESSAVAR_TEXT(XEvery, "Every")
TESSAVAR_TEXT(XLastSend, "Last Send:")
TESSAVAR_TEXT(Xhours, "Hours")
TESSAVAR_TEXT(XeveryMonth, "Every Month, on Day")
TESSAVAR_TEXT(XOnceAYear, "Once a Year On")
TESSAVAR_TEXT(Xprogressive, "Progressive: Start Every")
TESSAVAR_TEXT(XDecrease, "Days, Decrease with")
TESSAVAR_TEXT(XPercent, "Percent")
TESSAVAR_TEXT(XStartDate, "Start Date")
TESSAVAR_TEXT(XEndDate, "End Date")
TESSAVAR_TEXT(XSave, "Save")
TESSAVAR_TEXT(XCancel, "Cancel")
TESSAVAR_TEXT(XDay, "Day")
TESSAVAR_TEXT(XWorkday, "Workday")
TESSAVAR_TEXT(ListBoxHeader, " |#|Subject|To|Last Send")
TESSAVAR_TEXT(MnuAbout, "About")
TESSAVAR_TEXT(MnuList, "Message List")
TESSAVAR_TEXT(MnuPreferences, "Preferences")
TESSAVAR_TEXT(MnuQuit, "Quit ")
TESSAVAR_TEXT(MnuShowlog, "Show Log")
TESSAVAR_TEXT(XAddress, "Address:")
TESSAVAR_TEXT(Xport, "Port:")
TESSAVAR_TEXT(XSmtpEnable, "Enable SMTP Server")
TESSAVAR_TEXT(XHttpEnable, "Enable HTTP Server")
TESSAVAR_TEXT(XRemoteSMTPServer, "Remote SMTP Server")
TESSAVAR_TEXT(XLocalServers, "Local Servers")
TESSAVAR_TEXT(XMisc, "Misc")
TESSAVAR_TEXT(XAutoStart, "Auto Start %s at Login")
TESSAVAR_TEXT(XNew, "New")
TESSAVAR_TEXT(Xedit, "Edit")
TESSAVAR_TEXT(XDelete, "Delete")
TESSAVAR_TEXT(XDone, "Done")
TESSAVAR_TEXT(XFrom, "From")
TESSAVAR_TEXT(XTo, "To")
TESSAVAR_TEXT(Xcc, "CC")
TESSAVAR_TEXT(XSubject, "Subject")
TESSAVAR_TEXT(XMessage, "Message")
TESSAVAR_TEXT(XStopped, "Stopped")
TESSAVAR_TEXT(XCreated, "Created")
TESSAVAR_TEXT(XStarted, "Started")
TESSAVAR_TEXT(XBigPort, "Port number must be greater then")
TESSAVAR_TEXT(XNotYet, "Not Yet")
TESSAVAR_TEXT(XHour, "Hour")
TESSAVAR_TEXT(XNEWSAVED, "New Schedule Saved!")
TESSAVAR_TEXT(XCLOSENOW, "You can close this window now.")
TESSAVAR_TEXT(XDoGrowl, "Enable Growl support")
TESSAVAR_TEXT(XUseLog, "Use Log file")
TESSAVAR_TEXT(XTimeOut, "SMTP-connection time out")
TESSAVAR_TEXT(XAllSend, "All Messages Sent")
TESSAVAR_TEXT(XMsgSent, "Message %d To %s Has Been Sent")
TESSAVAR_TEXT(XServerStart, "Server Started. Listening on port")
TESSAVAR_TEXT(XMsgSaved, "Message saved into")
TESSAVAR_TEXT(XMSGQueue, "Message %d added to Queu")
TESSAVAR_TEXT(XGeneral, "(General)")
TESSAVAR_TEXT(XErrors, "(Errors)")
TESSAVAR_TEXT(XAlerts, "Alerts")
TESSAVAR_TEXT(XSetDate, "Reset Message Date")
TESSAVAR_TEXT(XDebugMode, "Debug Mode")

} // namespace Languages
