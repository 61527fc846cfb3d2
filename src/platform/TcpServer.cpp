#include "platform/TcpServer.h"

#include "platform/Clock.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString addressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return address.toString();
}

QString socketAddress(int fd, bool peer)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto *address = reinterpret_cast<sockaddr *>(&storage);
    if (fd < 0 || (peer ? ::getpeername(fd, address, &length) : ::getsockname(fd, address, &length)) != 0)
        return {};
    return addressText(QHostAddress(address));
}

// How much one read notification takes from the system at most, so that one busy peer cannot
// keep the event loop to itself.
constexpr qsizetype kReadChunk = 64 * 1024;
// How long a connection that gives its slot up may take to hand its last words to the system.
constexpr int kFarewellMs = 2000;
// How often the connections are looked at again while clients wait for a slot.
constexpr int kWaitingCheckMs = 200;
// Body bytes are counted in slices of this length for the rate over the last window.
constexpr std::int64_t kSliceMs = 500;

// True when the client on an accepted descriptor has gone: closed, or reset.
bool departed(int fd)
{
    char probe = 0;
    const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A listening socket that hands over the descriptors it accepts instead of making sockets of
// them: the connection objects read and write the descriptors themselves.
class DescriptorServer : public QTcpServer
{
public:
    explicit DescriptorServer(std::function<void(int)> take, QObject *parent)
        : QTcpServer(parent), m_take(std::move(take))
    {}

protected:
    void incomingConnection(qintptr descriptor) override { m_take(static_cast<int>(descriptor)); }

private:
    std::function<void(int)> m_take;
};

} // namespace

// ---- TcpConnection -------------------------------------------------------------------------------

TcpConnection::TcpConnection(QObject *parent)
    : QObject(parent), m_lastReceivedMs(Clock::current().monotonicMs()), m_lastProgressMs(m_lastReceivedMs),
      m_sent(this, [this] {
          if (IsConnected() && BytesToWrite() == 0 && !m_closeWhenSent)
              Event_SendComplete(false);
      })
{}

TcpConnection::~TcpConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TcpConnection::attach(int descriptor)
{
    m_fd = descriptor;
    m_attached = true;
    m_unattached.clear();
    m_lastReceivedMs = m_lastProgressMs = Clock::current().monotonicMs();
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    // Replies go out as soon as they are written; no waiting to coalesce small segments.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TcpConnection::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TcpConnection::onWritable);
    Event_Connected();
}

bool TcpConnection::IsConnected() const
{
    return m_fd >= 0 && !m_closedRaised;
}

void TcpConnection::Close()
{
    m_out.clear();
    m_outBytes = 0;
    finish();
}

void TcpConnection::Disconnect()
{
    if (!IsConnected())
        return;
    if (BytesToWrite() == 0)
        finish();
    else
        m_closeWhenSent = true;
}

void TcpConnection::Yield()
{
    if (!IsConnected() || m_yielding)
        return;
    EndWith(Event_Yield());
}

void TcpConnection::EndWith(const QByteArray &lastWords)
{
    if (!IsConnected() || m_yielding)
        return;
    m_yielding = true;
    // What the peer sent and nobody read is taken away first: closing a socket that still holds
    // unread bytes resets the connection, and the reset can cost the peer the last words.
    m_in.clear();
    for (qsizetype taken = 0; taken < kReadChunk;) {
        char buffer[16 * 1024];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            taken += n;
        else if (n == 0 || errno != EINTR)
            break;
    }
    Write(lastWords);
    Disconnect();
    if (IsConnected())
        QTimer::singleShot(kFarewellMs, this, &TcpConnection::Close);
}

void TcpConnection::Write(const QByteArray &bytes)
{
    Write(bytes.constData(), bytes.size());
}

void TcpConnection::Write(const char *bytes, qsizetype size)
{
    if (!m_attached && !m_closedRaised && size > 0) {
        m_unattached.append(bytes, size);
        return;
    }
    if (size <= 0 || !IsConnected() || m_closeWhenSent)
        return;
    noteTaken();
    m_writtenBytes += size;
    // While nothing waits, the bytes go straight to the system, which spares a copy; what the
    // system does not take now is queued behind, in order.
    if (BytesToWrite() == 0) {
        sendNow(bytes, size);
        if (size == 0 && IsConnected())
            announceSent();
    }
    if (size > 0 && IsConnected()) {
        if (m_out.empty() || m_out.back().shared) {
            m_out.push_back({QByteArray(bytes, size), nullptr, 0});
        } else {
            OutChunk &last = m_out.back();
            if (last.pos > 0 && last.pos >= last.own.size() / 2) {
                last.own.remove(0, last.pos);
                last.pos = 0;
            }
            last.own.append(bytes, size);
        }
        m_outBytes += size;
    }
    updateNotifiers();
}

void TcpConnection::Write(std::shared_ptr<const std::string> bytes)
{
    if (!bytes || bytes->empty())
        return;
    const char *data = bytes->data();
    qsizetype size = qsizetype(bytes->size());
    if (!m_attached || !IsConnected() || m_closeWhenSent) {
        Write(data, size); // kept as a copy until the connection is attached, or dropped
        return;
    }
    noteTaken();
    m_writtenBytes += size;
    // Bytes still waiting go first; the shared ones queue behind them as they are.
    if (BytesToWrite() == 0)
        sendNow(data, size);
    if (!IsConnected())
        return;
    if (size == 0) {
        announceSent();
    } else {
        const qsizetype sent = qsizetype(data - bytes->data());
        m_out.push_back({QByteArray(), std::move(bytes), sent});
        m_outBytes += size;
    }
    updateNotifiers();
}

void TcpConnection::announceSent()
{
    // As with bytes that went out later: the news comes from the event loop, never from inside
    // Write(), so a subclass finishes what it is doing first.
    m_sent.post();
}

void TcpConnection::sendNow(const char *&bytes, qsizetype &size)
{
    while (size > 0 && m_fd >= 0) {
        const ssize_t n = ::send(m_fd, bytes, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes += n;
            size -= n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            // The peer is gone (reset, or closed for good): nothing more can reach it.
            size = 0;
            Close();
            return;
        }
    }
}

QByteArray TcpConnection::TakeWritten()
{
    QByteArray out;
    if (!m_attached)
        out.swap(m_unattached);
    return out;
}

QByteArray TcpConnection::ReadAll()
{
    QByteArray out;
    out.swap(m_in);
    updateNotifiers();
    return out;
}

qint64 TcpConnection::BytesAvailable() const
{
    return m_in.size();
}

qint64 TcpConnection::BytesArrived() const
{
    int waiting = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &waiting) != 0)
        waiting = 0;
    return BytesAvailable() + waiting;
}

qint64 TcpConnection::BytesToWrite() const
{
    return m_outBytes;
}

qint64 TcpConnection::UntakenBytes() const
{
    int inSystem = 0;
    if (m_fd < 0 || ::ioctl(m_fd, TIOCOUTQ, &inSystem) != 0)
        inSystem = 0;
    return BytesToWrite() + inSystem;
}

void TcpConnection::noteTaken() const
{
    // Called before each write too: an answer written while the peer owed nothing is timed from
    // its writing.
    const qint64 untaken = UntakenBytes();
    const qint64 taken = m_writtenBytes - untaken;
    if (untaken == 0 || taken != m_takenSeen) {
        m_takenSeen = taken;
        m_takenAtMs = Clock::current().monotonicMs();
    }
}

std::int64_t TcpConnection::AnswerUntakenForMs() const
{
    noteTaken();
    if (m_takenSeen == m_writtenBytes)
        return 0;
    return std::max<std::int64_t>(0, Clock::current().monotonicMs() - m_takenAtMs);
}

void TcpConnection::NoteProgress()
{
    m_lastProgressMs = Clock::current().monotonicMs();
}

void TcpConnection::NoteBodyBytes(qint64 count)
{
    if (count <= 0)
        return;
    const std::int64_t now = Clock::current().monotonicMs();
    m_lastProgressMs = now;
    if (!m_bodySlices.empty() && now - m_bodySlices.back().startMs < kSliceMs && now >= m_bodySlices.back().startMs)
        m_bodySlices.back().bytes += count;
    else
        m_bodySlices.push_back({now, count});
    while (!m_bodySlices.empty() && now - m_bodySlices.front().startMs > kRateWindowMs)
        m_bodySlices.pop_front();
}

void TcpConnection::SetInBody(bool inBody)
{
    if (inBody == InBody())
        return;
    m_inBodySinceMs = inBody ? Clock::current().monotonicMs() : -1;
    if (!inBody)
        m_bodySlices.clear();
}

qint64 TcpConnection::BodyBytesWithin(std::int64_t nowMs, std::int64_t windowMs) const
{
    qint64 total = 0;
    for (const BodySlice &slice : m_bodySlices)
        if (nowMs - slice.startMs < std::min(windowMs, kRateWindowMs))
            total += slice.bytes;
    return total;
}

QString TcpConnection::LocalAddress() const
{
    return socketAddress(m_fd, false);
}

QString TcpConnection::RemoteAddress() const
{
    return socketAddress(m_fd, true);
}

void TcpConnection::updateNotifiers()
{
    if (!m_readNotifier)
        return;
    const bool open = IsConnected();
    const bool full = BytesToWrite() >= MaxUnsentBytes;
    m_readNotifier->setEnabled(open && !m_peerClosed && !full && m_in.size() < kReadChunk);
    m_writeNotifier->setEnabled(open && BytesToWrite() > 0);
    if (full)
        m_wasFull = true;
}

void TcpConnection::onReadable()
{
    if (!IsConnected())
        return;
    const qsizetype before = m_in.size();
    bool ended = false;
    for (qsizetype taken = 0; before + taken < kReadChunk;) {
        char buffer[16 * 1024];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            taken += n;
            // After Yield() nothing that arrives is taken up.
            if (!m_yielding)
                m_in.append(buffer, n);
        } else if (n == 0) {
            ended = true;
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            Close(); // reset by the peer
            return;
        }
    }
    if (ended)
        m_peerClosed = true;
    if (m_in.size() > before)
        m_lastReceivedMs = Clock::current().monotonicMs();
    updateNotifiers();
    QPointer<TcpConnection> self(this);
    if (m_in.size() > before)
        Event_DataAvailable();
    if (self && ended && IsConnected())
        Event_PeerClosed();
}

void TcpConnection::onWritable()
{
    // The queued chunks go out together, as many as one call takes (a large page is queued as
    // many shared pieces).
    constexpr int kGather = 64;
    while (!m_out.empty() && m_fd >= 0) {
        iovec parts[kGather];
        int count = 0;
        qsizetype offered = 0;
        for (auto c = m_out.cbegin(); c != m_out.cend() && count < kGather; ++c, ++count) {
            parts[count].iov_base = const_cast<char *>(c->data());
            parts[count].iov_len = static_cast<size_t>(c->left());
            offered += c->left();
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            // The peer is gone (reset, or closed for good): nothing more can reach it.
            Close();
            return; // closed, and everything queued dropped
        }
        m_outBytes -= n;
        for (qsizetype sent = qsizetype(n); sent > 0;) {
            OutChunk &front = m_out.front();
            const qsizetype taken = std::min(sent, front.left());
            front.pos += taken;
            sent -= taken;
            if (front.left() == 0)
                m_out.pop_front();
        }
        if (qsizetype(n) < offered)
            break; // the system takes no more for now
    }
    if (!IsConnected())
        return;
    updateNotifiers();
    QPointer<TcpConnection> self(this);
    if (m_wasFull && BytesToWrite() < MaxUnsentBytes) {
        m_wasFull = false;
        Event_SendRoom();
    }
    if (!self || BytesToWrite() > 0)
        return;
    if (m_closeWhenSent) {
        finish();
        return;
    }
    Event_SendComplete(false);
}

void TcpConnection::finish()
{
    if (m_closedRaised)
        return;
    m_closedRaised = true;
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = m_writeNotifier = nullptr;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    Q_EMIT closed();
}

// ---- TcpServer -----------------------------------------------------------------------------------

TcpServer::TcpServer(QObject *parent) : QObject(parent), m_waitingCheck(new QTimer(this))
{
    m_waitingCheck->setInterval(kWaitingCheckMs);
    connect(m_waitingCheck, &QTimer::timeout, this, &TcpServer::serveWaiting);
}

TcpServer::~TcpServer()
{
    StopListening();
}

QTcpServer *TcpServer::makeServer()
{
    return new DescriptorServer(
        [this](int fd) {
            m_waiting.append(fd);
            serveWaiting();
        },
        this);
}

bool TcpServer::Listen()
{
    if (IsListening())
        return true;
    m_error.clear();
    QTcpServer *v4 = makeServer();
    if (!v4->listen(QHostAddress::LocalHost, Port)) {
        m_error = v4->errorString();
        delete v4;
        return false;
    }
    m_servers.append(v4);
    QTcpServer *v6 = makeServer();
    if (v6->listen(QHostAddress::LocalHostIPv6, v4->serverPort()))
        m_servers.append(v6);
    else
        delete v6; // no IPv6 loopback here, or the port is taken there: 127.0.0.1 serves alone
    return true;
}

bool TcpServer::start(int port, const QString &protocol, const QString &failureSubject, const Log &log, bool anyPort)
{
    QString reason;
    if (port < (anyPort ? 0 : 1) || port > 65535) {
        reason = QStringLiteral("the port is not between 1 and 65535");
    } else {
        Port = static_cast<quint16>(port);
        if (!Listen())
            reason = errorString();
    }
    // The start line only when the server really listens; otherwise why it does not.
    if (!reason.isEmpty()) {
        if (log.write)
            log.write(QStringLiteral("%1 could not listen on port %2: %3").arg(failureSubject).arg(port).arg(reason));
        return false;
    }
    if (log.write)
        log.write(protocol + QLatin1Char(' ') + log.startedPhrase + QLatin1Char(' ') + QString::number(serverPort()));
    return true;
}

void TcpServer::StopListening()
{
    for (QTcpServer *server : std::as_const(m_servers)) {
        server->close();
        server->deleteLater();
    }
    m_servers.clear();
    for (int fd : std::as_const(m_waiting))
        ::close(fd);
    m_waiting.clear();
    m_waitingCheck->stop();
}

bool TcpServer::IsListening() const
{
    return !m_servers.isEmpty();
}

quint16 TcpServer::serverPort() const
{
    return m_servers.isEmpty() ? 0 : m_servers.first()->serverPort();
}

void TcpServer::serveWaiting()
{
    dropDepartedWaiters();
    do {
        while (connectedCount() < MaximumSocketsConnected && !m_waiting.isEmpty()) {
            const int fd = m_waiting.takeFirst();
            // A client that gave up while it waited (closed with nothing sent) takes no slot.
            TcpConnection *connection = departed(fd) || !AddSocket ? nullptr : AddSocket();
            if (!connection) {
                ::close(fd);
                continue;
            }
            connection->setParent(this);
            m_connections.append(connection);
            connect(connection, &QObject::destroyed, this, [this](QObject *gone) { release(gone); });
            connect(connection, &TcpConnection::closed, this, [this, connection] {
                release(connection);
                connection->deleteLater();
            });
            connection->attach(fd);
            if (connection->IsConnected())
                Q_EMIT connectionAdded(connection);
        }
    } while (!m_waiting.isEmpty() && yieldOneSlot());
    updateAccepting();
}

void TcpServer::dropDepartedWaiters()
{
    m_waiting.removeIf([](int fd) {
        if (!departed(fd))
            return false;
        ::close(fd);
        return true;
    });
}

bool TcpServer::yieldOneSlot()
{
    // A connection that has made too little progress for too long goes first; failing that, the
    // one silent the longest among those between requests. Any other is never asked.
    TcpConnection *chosen = slowestStalled();
    if (!chosen) {
        for (QObject *object : std::as_const(m_connections)) {
            auto *connection = static_cast<TcpConnection *>(object);
            if (connection->IsConnected() && connection->CanYield() &&
                (!chosen || connection->LastReceivedMs() < chosen->LastReceivedMs()))
                chosen = connection;
        }
    }
    if (!chosen)
        return false;
    m_connections.removeOne(chosen);
    Q_EMIT connectionEnded();
    chosen->Yield();
    return true;
}

TcpConnection *TcpServer::slowestStalled() const
{
    // A connection that is not busy gives way when it has made no progress for NoProgressMs, when
    // its peer has taken none of its answer for that long, or when its body has been coming for
    // that long and less of it arrived over that time than the minimum rate asks for. Of those,
    // the one with the fewest body bytes in that time, then the one whose last progress is oldest.
    const std::int64_t now = Clock::current().monotonicMs();
    const qint64 minimum = MinBodyBytesPerSecond * NoProgressMs / 1000;
    TcpConnection *slowest = nullptr;
    qint64 slowestBytes = 0;
    for (QObject *object : std::as_const(m_connections)) {
        auto *connection = static_cast<TcpConnection *>(object);
        if (!connection->IsConnected() || connection->Ending() || connection->Busy())
            continue;
        const qint64 bytes = connection->InBody() ? connection->BodyBytesWithin(now, NoProgressMs) : 0;
        // A peer that takes none of its answers makes no progress, whatever else it sends.
        const bool stalled =
            now - connection->LastProgressMs() >= NoProgressMs || connection->AnswerUntakenForMs() >= NoProgressMs;
        const bool tooSlow =
            connection->InBody() && now - connection->InBodySinceMs() >= NoProgressMs && bytes < minimum;
        if (!stalled && !tooSlow)
            continue;
        if (!slowest || bytes < slowestBytes ||
            (bytes == slowestBytes && connection->LastProgressMs() < slowest->LastProgressMs())) {
            slowest = connection;
            slowestBytes = bytes;
        }
    }
    return slowest;
}

void TcpServer::release(QObject *connection)
{
    if (!m_connections.removeOne(connection))
        return;
    Q_EMIT connectionEnded();
    serveWaiting();
}

void TcpServer::updateAccepting()
{
    // With every slot taken and enough clients waiting here, stop taking connections: the system
    // keeps further ones waiting.
    const bool full = connectedCount() >= MaximumSocketsConnected && m_waiting.size() >= MaximumWaiting;
    for (QTcpServer *server : std::as_const(m_servers)) {
        if (full)
            server->pauseAccepting();
        else
            server->resumeAccepting();
    }
    if (m_waiting.isEmpty())
        m_waitingCheck->stop();
    else if (!m_waitingCheck->isActive())
        m_waitingCheck->start();
}
