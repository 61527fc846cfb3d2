#include "app/WindowStartup.h"

#include "core/MainModule.h"
#include "mail/SMTPClientSocket.h"
#include "mail/SMTPServerSocket.h"
#include "scheduler/Scheduler.h"
#include "web/WebInterface.h"

#include <QByteArray>

namespace {

constexpr int kMinTickMs = 100;

bool validPort(int port)
{
    return port >= 1 && port <= 65535;
}

} // namespace

WindowStartup::WindowStartup(QObject *parent)
    : QObject(parent), m_client(std::make_unique<SMTPClientSocket>()),
      m_scheduler(std::make_unique<Scheduler>(m_client.get())),
      // Every connection of a mail program gets a new session from the scheduler, which keeps it
      // for the idle check of its tick.
      m_smtpServer(std::make_unique<SmtpListener>(nullptr, [this] { return m_scheduler->SMTPServer_AddSocket(); })),
      m_web(std::make_unique<WebInterface>())
{}

WindowStartup::~WindowStartup() = default;

int WindowStartup::tickOverrideMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(TickEnvironmentVariable, &ok);
    if (!ok || ms < kMinTickMs || ms > Scheduler::TickIntervalMs)
        return 0;
    return ms;
}

void WindowStartup::Event_Open()
{
    if (const int ms = tickOverrideMs()) {
        m_scheduler->Timer1().setInterval(ms);
        // Connected after the scheduler's own handler: the line comes when the tick is done.
        connect(&m_scheduler->Timer1(), &QTimer::timeout, this,
                [] { MainModule::LogIt(QString::fromLatin1(TestTickLine)); });
    }

    const Prefs &p = MainModule::Preferences();
    if (p.EnableSMTP)
        m_smtpServer->start(p.SMTPPort);
    if (p.EnableHTTP)
        startHTTP(p.HTTPPort);

    if (m_firstList) {
        m_scheduler->adoptList(std::move(*m_firstList));
        m_firstList.reset();
    } else {
        m_scheduler->FillListbox();
    }
}

void WindowStartup::startHTTP(int port)
{
    if (!validPort(port)) {
        MainModule::LogIt(
            QStringLiteral("HTTP server could not listen on port %1: the port is not between 1 and 65535").arg(port));
        return;
    }
    // Registers "/" (the HTML-Stuff folder) and the three pages, listens and logs the outcome.
    m_web->start(port);
}

void WindowStartup::Event_Close()
{
    // Nothing more is queued while the servers stop, and no message is started after the one
    // under way.
    m_scheduler->stopQueueing();
    m_web->stop(); // only when it listens
    // No new message is taken; every message being stored is stored and answered before its
    // session closes.
    m_smtpServer->shutDown();
    // Nothing more is sent; what was stamped and did not go out is set back to be sent again.
    m_scheduler->stopSending();
}
