#include "core/Languages.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// Every text of the program by its name. The English texts themselves are checked where the user
// sees them (the window's captions, the log, the notifications, the web pages).
struct Text
{
    const char *name;
    QString (*get)();
};

const Text kTexts[] = {
    {"XSchedule", Languages::XSchedule},
    {"XAT", Languages::XAT},
    {"XActive", Languages::XActive},
    {"XEvery", Languages::XEvery},
    {"XLastSend", Languages::XLastSend},
    {"Xhours", Languages::Xhours},
    {"XeveryMonth", Languages::XeveryMonth},
    {"XOnceAYear", Languages::XOnceAYear},
    {"Xprogressive", Languages::Xprogressive},
    {"XDecrease", Languages::XDecrease},
    {"XPercent", Languages::XPercent},
    {"XStartDate", Languages::XStartDate},
    {"XEndDate", Languages::XEndDate},
    {"XSave", Languages::XSave},
    {"XCancel", Languages::XCancel},
    {"XDay", Languages::XDay},
    {"XWorkday", Languages::XWorkday},
    {"ListBoxHeader", Languages::ListBoxHeader},
    {"MnuAbout", Languages::MnuAbout},
    {"MnuList", Languages::MnuList},
    {"MnuPreferences", Languages::MnuPreferences},
    {"MnuQuit", Languages::MnuQuit},
    {"MnuShowlog", Languages::MnuShowlog},
    {"XAddress", Languages::XAddress},
    {"Xport", Languages::Xport},
    {"XSmtpEnable", Languages::XSmtpEnable},
    {"XHttpEnable", Languages::XHttpEnable},
    {"XRemoteSMTPServer", Languages::XRemoteSMTPServer},
    {"XLocalServers", Languages::XLocalServers},
    {"XMisc", Languages::XMisc},
    {"XAutoStart", Languages::XAutoStart},
    {"XNew", Languages::XNew},
    {"Xedit", Languages::Xedit},
    {"XDelete", Languages::XDelete},
    {"XDone", Languages::XDone},
    {"XFrom", Languages::XFrom},
    {"XTo", Languages::XTo},
    {"Xcc", Languages::Xcc},
    {"XSubject", Languages::XSubject},
    {"XMessage", Languages::XMessage},
    {"XStopped", Languages::XStopped},
    {"XCreated", Languages::XCreated},
    {"XStarted", Languages::XStarted},
    {"XBigPort", Languages::XBigPort},
    {"XNotYet", Languages::XNotYet},
    {"XHour", Languages::XHour},
    {"XNEWSAVED", Languages::XNEWSAVED},
    {"XCLOSENOW", Languages::XCLOSENOW},
    {"XDoGrowl", Languages::XDoGrowl},
    {"XUseLog", Languages::XUseLog},
    {"XTimeOut", Languages::XTimeOut},
    {"XAllSend", Languages::XAllSend},
    {"XMsgSent", Languages::XMsgSent},
    {"XServerStart", Languages::XServerStart},
    {"XMsgSaved", Languages::XMsgSaved},
    {"XMSGQueue", Languages::XMSGQueue},
    {"XGeneral", Languages::XGeneral},
    {"XErrors", Languages::XErrors},
    {"XAlerts", Languages::XAlerts},
    {"XSetDate", Languages::XSetDate},
    {"XDebugMode", Languages::XDebugMode},
};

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
