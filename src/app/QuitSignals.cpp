/*
 * Carries quit signals from an asynchronous handler to the event loop through a socket pair. The
 * handler writes the signal number to one end; a notifier on the other end calls readSignals,
 * which emits quitRequested for each byte. The descriptors, the previous handlers and the waiting
 * time are shared by the whole process, so install() can run before there is an object.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kCount = std::size(kSignals);

int g_fds[2] = {-1, -1};
volatile sig_atomic_t g_writeFd = -1;
struct sigaction g_previous[kCount];
bool g_installed[kCount] = {};
// When the oldest quit signal not yet served arrived (monotonic milliseconds), 0 when none waits.
std::atomic<long long> g_pendingSinceMs{0};
static_assert(std::atomic<long long>::is_always_lock_free, "used inside a signal handler");

long long monotonicMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

extern "C" void onQuitSignal(int signalNumber)
{
    // Async-signal-safe only: write(), clock_gettime(), sigaction(), raise() and errno.
    const int savedErrno = errno;
    const long long now = monotonicMs();
    long long since = 0;
    // The exchange succeeds only from 0, so the first signal sets the time; otherwise since
    // receives the stored time. With signals at 1000, 4000 and 6000 ms, the second has a wait of
    // 3000 and is just queued, while the third reaches 5000 and ends the program.
    if (!g_pendingSinceMs.compare_exchange_strong(since, now) && now - since >= QuitSignals::kStuckMs) {
        // The event loop has not come to an earlier quit signal for a long time: this one is
        // not kept waiting as well.
        struct sigaction dfl = {};
        // The signal is blocked while its own handler runs, so the raised one takes its default
        // effect once the handler returns.
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(signalNumber, &dfl, nullptr);
        ::raise(signalNumber);
    }
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    // The interrupted code may be about to read errno, which the calls above can change.
    errno = savedErrno;
}

} // namespace

bool QuitSignals::install()
{
    if (g_fds[0] >= 0)
        return true;
    // Non-blocking ends keep the handler from hanging on a full buffer and let readSignals read
    // until nothing is left.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_fds) != 0) {
        g_fds[0] = g_fds[1] = -1;
        return false;
    }
    // Set before the first handler goes in, so that even a signal arriving during the loop below
    // has somewhere to go.
    g_writeFd = g_fds[1];
    g_pendingSinceMs = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
        struct sigaction current = {};
        ::sigaction(kSignals[i], nullptr, &current);
        if (kSignals[i] == SIGHUP && current.sa_handler == SIG_IGN)
            continue; // started under nohup: the terminal's end is not the program's
        struct sigaction sa = {};
        sa.sa_handler = onQuitSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        g_installed[i] = ::sigaction(kSignals[i], &sa, &g_previous[i]) == 0;
    }
    return true;
}

bool QuitSignals::pending()
{
    return g_pendingSinceMs.load() != 0;
}

void QuitSignals::uninstall()
{
    if (g_fds[0] < 0)
        return;
    for (std::size_t i = 0; i < kCount; ++i) {
        if (g_installed[i])
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
    // Reached only after the previous handlers are back, so the descriptors are not closed under a
    // handler still in place.
    g_writeFd = -1;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
    g_pendingSinceMs = 0;
}

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (!install())
        return;
    m_notifier = new QSocketNotifier(g_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
}

QuitSignals::~QuitSignals()
{
    delete m_notifier;
    m_notifier = nullptr;
    uninstall();
}

void QuitSignals::readSignals()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(g_fds[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Cleared before emitting, so a signal that arrives while a slot runs starts a new waiting
        // time.
        g_pendingSinceMs = 0;
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT quitRequested(bytes[i]);
    }
}
