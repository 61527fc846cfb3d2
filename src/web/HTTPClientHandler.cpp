#include "web/HTTPClientHandler.h"

#include <QRandomGenerator>

HTTPClientHandler::HTTPClientHandler(const HTTPURLTable &urls, const Settings &settings, QObject *parent)
    : TcpConnection(parent), m_connection(urls, settings.port, settings.limits),
      m_uid(static_cast<int>(QRandomGenerator::global()->bounded(100, 1000000))), m_serve(this, [this] { serve(); })
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(settings.idleTimeoutMs);
    m_progress.setSingleShot(true);
    m_progress.setInterval(settings.progressDeadlineMs);
    connect(&m_idle, &QTimer::timeout, this, &HTTPClientHandler::idleTimeout);
    connect(&m_progress, &QTimer::timeout, this, &TcpConnection::Close);
    connect(this, &TcpConnection::closed, this, [this] {
        m_idle.stop();
        m_progress.stop();
    });
}

bool HTTPClientHandler::CanYield() const
{
    return m_connection.pending() == 0 && !m_connection.heldBack() && !m_connection.closeRequested() &&
           !m_serve.isPosted() && BytesArrived() == 0 && UntakenBytes() == 0;
}

void HTTPClientHandler::Event_Connected()
{
    restartIdle();
}

void HTTPClientHandler::Event_DataAvailable()
{
    restartIdle();
    serve();
}

void HTTPClientHandler::Event_SendRoom()
{
    restartIdle();
    // Requests held back while the answers waited go on once they have drained.
    scheduleServe();
}

void HTTPClientHandler::restartIdle()
{
    m_untakenAtIdleStart = UntakenBytes();
    m_idle.start();
}

void HTTPClientHandler::idleTimeout()
{
    // A peer that has taken some of an answer since is not idle, however slowly it reads.
    if (IsConnected() && UntakenBytes() < m_untakenAtIdleStart)
        restartIdle();
    else
        Close();
}

void HTTPClientHandler::Event_PeerClosed()
{
    // Everything the peer sent before is answered first.
    closeIfDone();
}

void HTTPClientHandler::scheduleServe()
{
    m_serve.post();
}

void HTTPClientHandler::serve()
{
    if (!IsConnected() || m_connection.closeRequested())
        return;
    const qint64 unsent = BytesToWrite();
    if (unsent >= MaxUnsentBytes)
        return; // Event_SendRoom brings us back
    const QByteArray data = ReadAll();
    // Every byte of a request, head or body, counts toward its rate; an answer is progress.
    NoteBodyBytes(data.size());
    std::vector<HTTPPiece> answers;
    m_connection.feed(std::string_view(data.constData(), static_cast<size_t>(data.size())), answers,
                      static_cast<size_t>(MaxUnsentBytes - unsent));
    if (!answers.empty())
        NoteProgress();
    for (HTTPPiece &piece : answers)
        send(piece);
    if (!IsConnected())
        return;
    if (!answers.empty())
        restartIdle(); // counted from the answers on, so that their going out shows
    SetInBody(m_connection.waitingForRequest());
    // A slow client may not hold its connection with a request that never ends.
    if (m_connection.waitingForRequest()) {
        if (!m_progress.isActive())
            m_progress.start();
    } else {
        m_progress.stop();
    }
    if (m_connection.closeRequested()) {
        Disconnect(); // after the answer has been sent
        return;
    }
    // Held-back requests whose answers the system took at once get no Event_SendRoom: go on here.
    if (m_connection.heldBack() && BytesToWrite() < MaxUnsentBytes)
        scheduleServe();
    closeIfDone();
}

void HTTPClientHandler::send(HTTPPiece &piece)
{
    constexpr std::size_t kLarge = 64 * 1024;
    if (piece.shared)
        Write(std::move(piece.shared));
    else if (piece.bytes.size() > kLarge) // what the system does not take at once is not copied
        Write(std::make_shared<const std::string>(std::move(piece.bytes)));
    else
        Write(piece.bytes.data(), static_cast<qsizetype>(piece.bytes.size()));
}

void HTTPClientHandler::closeIfDone()
{
    if (PeerClosed() && IsConnected() && !m_connection.heldBack() && BytesAvailable() == 0)
        Disconnect();
}
