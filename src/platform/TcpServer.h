#pragma once

#include "platform/PostedCall.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class QTcpServer;
class QTimer;

// One accepted TCP connection, driven by events on the event-loop thread. A subclass implements
// the Event_ methods; the server gives it its socket with attach().
//
// The connection reads and writes the socket itself, so that it can go on writing after the peer
// has closed its sending side (a mail program that sends its last command and shuts down its
// half of the connection still gets every reply), and so that reading can stop while too much
// waits to be sent to a peer that does not read.
class TcpConnection : public QObject
{
    Q_OBJECT
public:
    explicit TcpConnection(QObject *parent = nullptr);
    ~TcpConnection() override;

    // Takes over an accepted, connected socket descriptor (closing it is ours from now on) and
    // raises Event_Connected.
    void attach(int descriptor);

    bool IsConnected() const;
    // Ends the connection at once; unsent bytes are dropped.
    void Close();
    // Ends the connection once everything written has gone out.
    void Disconnect();
    // Queues bytes in order; an empty text sends nothing.
    void Write(const QByteArray &bytes);
    void Write(const char *bytes, qsizetype size);
    // Queues bytes that others keep too (a page answered to many): what the system does not take
    // at once waits here as the same bytes, not as a copy.
    void Write(std::shared_ptr<const std::string> bytes);
    // Before attach() there is no socket: what is written is kept here instead, for a test or a
    // fuzz target that drives the connection's logic directly.
    QByteArray TakeWritten();
    QByteArray ReadAll();
    qint64 BytesAvailable() const;
    // BytesAvailable() and what the system has received for the socket and not handed over yet:
    // everything the peer has sent so far, whether or not the event loop has come round to it.
    qint64 BytesArrived() const;
    // Bytes written and not yet taken by the system.
    qint64 BytesToWrite() const;
    // Bytes written that the peer has not taken yet: BytesToWrite() and those the system still
    // holds for it. While this shrinks, the peer is taking an answer and is not idle.
    qint64 UntakenBytes() const;
    // True once the peer has closed its sending side; what it sent before is still readable.
    bool PeerClosed() const { return m_peerClosed; }
    // When the peer last sent something, or the connection began: milliseconds of the monotonic
    // clock (Clock::current().monotonicMs()).
    std::int64_t LastReceivedMs() const { return m_lastReceivedMs; }

    // Whether the connection could give its slot to a waiting client now: it is between two
    // requests or transactions, so that ending it breaks off nothing the peer has begun.
    virtual bool CanYield() const { return false; }
    // How long the peer has taken none of an answer that waits for it, in milliseconds of the
    // monotonic clock: 0 while nothing waits. Bytes the peer's system accepts count as taken,
    // whether or not the peer reads them; a fresh answer is timed from when it was written.
    std::int64_t AnswerUntakenForMs() const;
    // Whether the connection keeps its slot whatever its pace: by default while its answer is
    // going out and the peer is taking it (some of it within the last kRateWindowMs). A peer that
    // has stopped taking its answer is not busy, however much it sends. A subclass adds, say, a
    // message being stored.
    virtual bool Busy() const { return UntakenBytes() > 0 && AnswerUntakenForMs() < kRateWindowMs; }
    // Gives the slot up: sends what Event_Yield() returns, reads nothing more, and ends the
    // connection once that has gone out (at the latest after a short while, for a peer that does
    // not take it).
    void Yield();
    // Ends the connection with last words: sends them, reads nothing more, and ends once they
    // have gone out (at the latest after a short while). What arrived unread is dropped.
    void EndWith(const QByteArray &lastWords);
    // True once EndWith() or Yield() has begun to end the connection.
    bool Ending() const { return m_yielding; }

    // Progress of the peer's work, by which a slow connection gives its slot to a waiting client.
    // A step forward (a command that moves a transaction on, a request answered):
    void NoteProgress();
    // Bytes of a body (mail data, a request) arrived: progress, and counted for the body's rate.
    void NoteBodyBytes(qint64 count);
    // A body is coming (or not): while it is, its rate is judged.
    void SetInBody(bool inBody);
    bool InBody() const { return m_inBodySinceMs >= 0; }
    // When the peer last made progress (monotonic milliseconds); at first, when it connected.
    std::int64_t LastProgressMs() const { return m_lastProgressMs; }
    // Body bytes that arrived within the last windowMs before nowMs (the window is at most
    // kRateWindowMs long).
    qint64 BodyBytesWithin(std::int64_t nowMs, std::int64_t windowMs) const;
    // When the current body began (monotonic milliseconds); meaningful while InBody().
    std::int64_t InBodySinceMs() const { return m_inBodySinceMs; }
    static constexpr std::int64_t kRateWindowMs = 10000;
    // Addresses as text; an IPv4 address mapped into IPv6 is given in dotted form.
    QString LocalAddress() const;
    QString RemoteAddress() const;

    // While at least this many written bytes wait to go out, nothing more is read from the peer:
    // a peer that sends without reading the replies stalls instead of making them pile up here.
    qint64 MaxUnsentBytes = 1024 * 1024;

Q_SIGNALS:
    // The connection has ended, whichever side ended it. Raised once.
    void closed();

protected:
    virtual void Event_Connected() {}
    virtual void Event_DataAvailable() {}
    // Everything written so far has gone out. The argument (sending cut short) is always false.
    virtual void Event_SendComplete(bool cutShort) { Q_UNUSED(cutShort); }
    // The unsent bytes have fallen below MaxUnsentBytes again (reading has resumed).
    virtual void Event_SendRoom() {}
    // The peer has closed its sending side. By default the connection ends once every reply has
    // gone out; a subclass that still owes replies ends it itself.
    virtual void Event_PeerClosed() { Disconnect(); }
    // The connection is about to end so that a waiting client gets its slot: the last words to
    // the peer (by default none).
    virtual QByteArray Event_Yield() { return {}; }

private:
    void onReadable();
    void onWritable();
    void sendNow(const char *&bytes, qsizetype &size);
    void announceSent();
    void updateNotifiers();
    void finish();

    int m_fd = -1;
    bool m_attached = false;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_in;
    // What waits to go out, in order: bytes of its own (later small writes join the last of
    // these) or bytes shared with their writer.
    struct OutChunk
    {
        QByteArray own;
        std::shared_ptr<const std::string> shared;
        qsizetype pos = 0; // sent so far
        const char *data() const { return (shared ? shared->data() : own.constData()) + pos; }
        qsizetype left() const { return (shared ? qsizetype(shared->size()) : own.size()) - pos; }
    };
    std::deque<OutChunk> m_out;
    qint64 m_outBytes = 0;
    QByteArray m_unattached; // written before attach()
    bool m_peerClosed = false;
    bool m_closeWhenSent = false;
    bool m_closedRaised = false;
    bool m_wasFull = false;
    bool m_yielding = false;
    // Looks at how much of what was written the peer has taken so far, and when that last grew.
    void noteTaken() const;
    qint64 m_writtenBytes = 0;            // every byte ever queued for the peer
    mutable qint64 m_takenSeen = 0;       // of those, taken by the peer when last looked at
    mutable std::int64_t m_takenAtMs = 0; // when the peer was last seen taking (or owed nothing)
    std::int64_t m_lastReceivedMs = 0;
    std::int64_t m_lastProgressMs = 0;
    std::int64_t m_inBodySinceMs = -1;
    // Body bytes by the time slice in which they arrived, oldest first, none older than
    // kRateWindowMs.
    struct BodySlice
    {
        std::int64_t startMs;
        qint64 bytes;
    };
    std::deque<BodySlice> m_bodySlices;
    PostedCall m_sent; // Event_SendComplete after a Write() that left nothing unsent
};

// A listening socket on the loopback interface (127.0.0.1, and ::1 where the machine has it)
// that serves at most MaximumSocketsConnected connections at a time. Clients beyond that wait,
// connected but unanswered: up to MaximumWaiting of them here, the rest in the system's queue.
// While one waits, a connection gives its slot up to it (Yield): among those that are not Busy(),
// one that has made no progress for NoProgressMs, whose peer has taken none of its answer for
// NoProgressMs, or whose body has come slower than MinBodyBytesPerSecond over the last
// NoProgressMs, the slowest first; failing that, the one silent longest among those between
// requests (CanYield). Any other connection keeps its slot. A slot is held by a
// connection object as long as it lives with an open socket; a client that went away while it waited never takes one.
// Every accepted connection gets a new object from AddSocket; the server owns it, and deletes it (deleteLater) once its
// connection has ended.
class TcpServer : public QObject
{
    Q_OBJECT
public:
    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    // Makes the object that serves the next connection. Must be set before Listen().
    std::function<TcpConnection *()> AddSocket;
    quint16 Port = 0; // 0 picks a free port; serverPort() tells which
    int MaximumSocketsConnected = 10;
    // Clients accepted and held while every slot is taken; further ones stay in the system's queue.
    int MaximumWaiting = 10;
    // While a client waits: how long a connection may go without progress, and how fast its
    // body must come (judged over that time), before it gives way.
    std::int64_t NoProgressMs = TcpConnection::kRateWindowMs;
    qint64 MinBodyBytesPerSecond = 64 * 1024;
    // Clients accepted and waiting for a slot.
    int waitingCount() const { return static_cast<int>(m_waiting.size()); }

    // Listens on 127.0.0.1 (required) and ::1 (when available) on Port. Returns false, with
    // errorString() set, when 127.0.0.1 cannot be bound.
    bool Listen();
    void StopListening();
    bool IsListening() const;
    QString errorString() const { return m_error; }
    quint16 serverPort() const;
    int connectedCount() const { return static_cast<int>(m_connections.size()); }

    // Where start() writes its outcome, and the phrase of its line when listening works.
    struct Log
    {
        std::function<void(const QString &)> write;
        QString startedPhrase;
    };
    // Listens on port and logs "<protocol> <startedPhrase> <port>" (the port bound), or
    // "<failureSubject> could not listen on port <port>: <reason>" and returns false. Port 0 lets
    // the system pick one when anyPort is set, and is refused otherwise.
    bool start(int port, const QString &protocol, const QString &failureSubject, const Log &log, bool anyPort = false);

Q_SIGNALS:
    // A new connection object has been given its connection.
    void connectionAdded(TcpConnection *connection);
    // A connection has ended, or is ending after giving its slot to a waiting client, and its
    // slot is free again.
    void connectionEnded();

private:
    QTcpServer *makeServer();
    void serveWaiting();
    void dropDepartedWaiters();
    bool yieldOneSlot();
    TcpConnection *slowestStalled() const;
    void release(QObject *connection);
    void updateAccepting();

    QList<QTcpServer *> m_servers;
    QList<QObject *> m_connections;
    QList<int> m_waiting; // accepted descriptors that wait for a free slot
    // While clients wait, the connections are looked at again now and then: one that has just
    // finished its request may give its slot up.
    QTimer *m_waitingCheck = nullptr;
    QString m_error;
};
