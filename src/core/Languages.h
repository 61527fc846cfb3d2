#pragma once

#include <QString>

// Every text the program shows to a person or writes into its log, one function per text. Each
// returns the translation for the user's language, or the English default when there is none.
// The lookup key is the context "Languages" with the function's name as the disambiguation.
namespace Languages {

QString XSchedule();
QString XAT();
QString XActive();
QString XEvery();
QString XLastSend();
QString Xhours();
QString XeveryMonth();
QString XOnceAYear();
QString Xprogressive();
QString XDecrease();
QString XPercent();
QString XStartDate();
QString XEndDate();
QString XSave();
QString XCancel();
QString XDay();
QString XWorkday();
QString ListBoxHeader();
QString MnuAbout();
QString MnuList();
QString MnuPreferences();
QString MnuQuit();
QString MnuShowlog();
QString XAddress();
QString Xport();
QString XSmtpEnable();
QString XHttpEnable();
QString XRemoteSMTPServer();
QString XLocalServers();
QString XMisc();
QString XAutoStart();
QString XNew();
QString Xedit();
QString XDelete();
QString XDone();
QString XFrom();
QString XTo();
QString Xcc();
QString XSubject();
QString XMessage();
QString XStopped();
QString XCreated();
QString XStarted();
QString XBigPort();
QString XNotYet();
QString XHour();
QString XNEWSAVED();
QString XCLOSENOW();
QString XDoGrowl();
QString XUseLog();
QString XTimeOut();
QString XAllSend();
QString XMsgSent();
QString XServerStart();
QString XMsgSaved();
QString XMSGQueue();
QString XGeneral();
QString XErrors();
QString XAlerts();
QString XSetDate();
QString XDebugMode();

} // namespace Languages
