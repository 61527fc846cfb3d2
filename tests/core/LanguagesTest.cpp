#include "core/Languages.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

struct Text
{
    const char *name;
    QString (*get)();
    const char *english;
};

const Text kTexts[] = {
    {"XSchedule", Languages::XSchedule, "Schedule"},
    {"XAT", Languages::XAT, "At"},
    {"XActive", Languages::XActive, "Active"},
    {"XEvery", Languages::XEvery, "Every"},
    {"XLastSend", Languages::XLastSend, "Last Send:"},
    {"Xhours", Languages::Xhours, "Hours"},
    {"XeveryMonth", Languages::XeveryMonth, "Every Month, on Day"},
    {"XOnceAYear", Languages::XOnceAYear, "Once a Year On"},
    {"Xprogressive", Languages::Xprogressive, "Progressive: Start Every"},
    {"XDecrease", Languages::XDecrease, "Days, Decrease with"},
    {"XPercent", Languages::XPercent, "Percent"},
    {"XStartDate", Languages::XStartDate, "Start Date"},
    {"XEndDate", Languages::XEndDate, "End Date"},
    {"XSave", Languages::XSave, "Save"},
    {"XCancel", Languages::XCancel, "Cancel"},
    {"XDay", Languages::XDay, "Day"},
    {"XWorkday", Languages::XWorkday, "Workday"},
    {"ListBoxHeader", Languages::ListBoxHeader, " |#|Subject|To|Last Send"},
    {"MnuAbout", Languages::MnuAbout, "About"},
    {"MnuList", Languages::MnuList, "Message List"},
    {"MnuPreferences", Languages::MnuPreferences, "Preferences"},
    {"MnuQuit", Languages::MnuQuit, "Quit "},
    {"MnuShowlog", Languages::MnuShowlog, "Show Log"},
    {"XAddress", Languages::XAddress, "Address:"},
    {"Xport", Languages::Xport, "Port:"},
    {"XSmtpEnable", Languages::XSmtpEnable, "Enable SMTP Server"},
    {"XHttpEnable", Languages::XHttpEnable, "Enable HTTP Server"},
    {"XRemoteSMTPServer", Languages::XRemoteSMTPServer, "Remote SMTP Server"},
    {"XLocalServers", Languages::XLocalServers, "Local Servers"},
    {"XMisc", Languages::XMisc, "Misc"},
    {"XAutoStart", Languages::XAutoStart, "Auto Start %s at Login"},
    {"XNew", Languages::XNew, "New"},
    {"Xedit", Languages::Xedit, "Edit"},
    {"XDelete", Languages::XDelete, "Delete"},
    {"XDone", Languages::XDone, "Done"},
    {"XFrom", Languages::XFrom, "From"},
    {"XTo", Languages::XTo, "To"},
    {"Xcc", Languages::Xcc, "CC"},
    {"XSubject", Languages::XSubject, "Subject"},
    {"XMessage", Languages::XMessage, "Message"},
    {"XStopped", Languages::XStopped, "Stopped"},
    {"XCreated", Languages::XCreated, "Created"},
    {"XStarted", Languages::XStarted, "Started"},
    {"XBigPort", Languages::XBigPort, "Port number must be greater then"},
    {"XNotYet", Languages::XNotYet, "Not Yet"},
    {"XHour", Languages::XHour, "Hour"},
    {"XNEWSAVED", Languages::XNEWSAVED, "New Schedule Saved!"},
    {"XCLOSENOW", Languages::XCLOSENOW, "You can close this window now."},
    {"XDoGrowl", Languages::XDoGrowl, "Enable Growl support"},
    {"XUseLog", Languages::XUseLog, "Use Log file"},
    {"XTimeOut", Languages::XTimeOut, "SMTP-connection time out"},
    {"XAllSend", Languages::XAllSend, "All Messages Sent"},
    {"XMsgSent", Languages::XMsgSent, "Message %d To %s Has Been Sent"},
    {"XServerStart", Languages::XServerStart, "Server Started. Listening on port"},
    {"XMsgSaved", Languages::XMsgSaved, "Message saved into"},
    {"XMSGQueue", Languages::XMSGQueue, "Message %d added to Queu"},
    {"XGeneral", Languages::XGeneral, "(General)"},
    {"XErrors", Languages::XErrors, "(Errors)"},
    {"XAlerts", Languages::XAlerts, "Alerts"},
    {"XSetDate", Languages::XSetDate, "Reset Message Date"},
    {"XDebugMode", Languages::XDebugMode, "Debug Mode"},
};

TEST(Languages, EnglishDefaultsByteForByte)
{
    for (const Text &t : kTexts)
        EXPECT_EQ(t.get().toUtf8(), QByteArray(t.english)) << t.name;
}

// Answers every lookup of context "Languages" with the key it was asked for.
class KeyEcho : public QTranslator
{
public:
    QString translate(const char *context, const char *, const char *disambiguation, int) const override
    {
        if (QByteArray(context) != "Languages" || !disambiguation)
            return QString();
        return QStringLiteral("Languages.") + QString::fromLatin1(disambiguation);
    }
    bool isEmpty() const override { return false; }
};

TEST(Languages, LookupKeyIsTheExactNameAndIsAskedOnEveryCall)
{
    KeyEcho echo;
    ASSERT_TRUE(QCoreApplication::installTranslator(&echo));
    for (const Text &t : kTexts)
        EXPECT_EQ(t.get(), QStringLiteral("Languages.") + QLatin1String(t.name));
    QCoreApplication::removeTranslator(&echo);
    EXPECT_EQ(Languages::Xhours(), QStringLiteral("Hours"));
    EXPECT_EQ(Languages::XNEWSAVED(), QStringLiteral("New Schedule Saved!"));
}

} // namespace
