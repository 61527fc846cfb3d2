#pragma once

#include "core/Msg.h"
#include "mail/SmtpListener.h"
#include "scheduler/Scheduler.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class SMTPClientSocket;
class WebInterface;

// What the main window runs when it opens and when it finally closes, apart from its widgets:
// the outgoing SMTP client, the scheduler (working message list and 30-second timer), the local
// SMTP server and the web interface. The servers start in Event_Open only, once per run, and
// stop in Event_Close; saving the preferences does not restart them.
//
// The program's main window is three classes, so that each part can run without the others:
// - Scheduler (scheduler/Scheduler.h): the messages and the work on them, without widgets:
//   MsgS, FillListbox (reloading MsgS), UpdateList, Timer1 and Timer1_Action, SendMessage,
//   SMTPServer_AddSocket, the SMTP client's events (SMTPClient_...) and the HasBackColor state.
// - WindowStartup (app/WindowStartup.h): what the window starts when it opens and stops when it
//   finally closes: the SMTP client, the local SMTP server and the web interface (Event_Open,
//   Event_Close).
// - MainWindow (ui/MainWindow.h): the widgets: the pages and their controls with their handlers,
//   Listbox1 and its FillListbox (the rows of MsgS), SetButtons, the window's own opening and
//   close, and the drawing of HasBackColor.
class WindowStartup : public QObject
{
    Q_OBJECT
public:
    // Test-only: a whole-program test may shorten the scheduler's period (milliseconds, 100 to
    // 30000) through this environment variable; it is read once, in Event_Open. Anything else
    // leaves the 30-second period. With a shortened period every tick ends with the log line
    // TestTickLine, so that such a test can wait for ticks instead of for a time.
    static constexpr const char *TickEnvironmentVariable = "TESSAVAR_TICK_MS";
    static constexpr const char *TestTickLine = "Test tick";

    // Creates the SMTP client and the scheduler; the scheduler's timer runs from here on.
    explicit WindowStartup(QObject *parent = nullptr);
    ~WindowStartup() override;

    // The window's opening, after its placing and title: starts the local SMTP server when
    // EnableSMTP is on, the web interface with its URL table when EnableHTTP is on (each logs
    // its start, or why it could not listen), then loads the message list.
    void Event_Open();
    // The rows of table Messages as start-up read them (texts left unread); Event_Open takes them
    // as the message list instead of reading the table again.
    void setFirstList(Scheduler::MessageList rows) { m_firstList = std::move(rows); }
    // The window's real close, at quit: each server that listens stops listening; the local SMTP
    // server's sessions take no new transaction, and those storing a message answer it before
    // they close; then the scheduler stops sending and sets back the messages it stamped that did
    // not go out. Web connections end with the program.
    void Event_Close();

    Scheduler &scheduler() { return *m_scheduler; }
    SMTPClientSocket &SMTPClient() { return *m_client; }
    SmtpListener &SMTPServer() { return *m_smtpServer; }
    // Its page handlers stay empty unless the HTTP server was started.
    WebInterface &web() { return *m_web; }

    // The scheduler's period from TickEnvironmentVariable, or 0 when it is unset or not valid.
    static int tickOverrideMs();

private:
    void startHTTP(int port);

    // Declared in this order so that the scheduler goes before the client it talks to.
    std::unique_ptr<SMTPClientSocket> m_client;
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<SmtpListener> m_smtpServer;
    std::unique_ptr<WebInterface> m_web;
    std::optional<Scheduler::MessageList> m_firstList;
};
