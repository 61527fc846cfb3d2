// Feeds arbitrary bytes to one session of the local SMTP server, whole and in pieces, and checks
// that the replies do not depend on how the bytes arrive. Messages are really stored (a data
// folder and database of its own, in memory-backed storage where the machine has it).
#include "core/MainModule.h"
#include "mail/SMTPServerSocket.h"
#include <cstdio>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void setUp()
{
    static int argc = 1;
    static char name[] = "fuzz_smtp_session";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir folder(base + QStringLiteral("/fuzz-smtp-XXXXXX"));
    check(folder.isValid());
    MainModule::Preferences().DoLog = false;
    MainModule::setDataFolder(folder.path());
    check(MainModule::OpenDatabase());
}

// Runs the event loop until the session has answered the message it is storing (the message is
// stored on other threads, and its answer comes back through the event loop).
void settle(SMTPServerSocket &session)
{
    const QDeadlineTimer deadline(10000);
    while (session.Storing() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (session.Storing())
            QThread::usleep(50);
    }
    check(!session.Storing()); // a store that never ends would hang the mail program
}

// The stored file's name depends on the moment and on the files already there.
QByteArray normalized(QByteArray replies)
{
    static const QRegularExpression saved(QStringLiteral("250 Message saved into [^\\r]*\\r\\n"));
    return QString::fromLatin1(replies).replace(saved, QStringLiteral("250 Message saved\r\n")).toLatin1();
}

QByteArray run(const QByteArray &input, unsigned seed, bool whole)
{
    auto session = std::make_unique<SMTPServerSocket>();
    QByteArray replies;
    if (whole) {
        session->Receive(input);
        settle(*session);
        replies += session->TakeWritten();
    } else {
        qsizetype pos = 0;
        unsigned step = seed | 1;
        while (pos < input.size()) {
            qsizetype n = std::min<qsizetype>(input.size() - pos, 1 + (step % 61));
            // A piece that is exactly "." ends the mail data wherever it comes (that is how the
            // server reads a lone end line), so no split makes one.
            if (n == 1 && input[pos] == '.' && pos + 1 < input.size())
                n = 2;
            // Nor does it leave a lone "." as the last piece.
            if (input.size() - (pos + n) == 1 && input[pos + n] == '.')
                ++n;
            session->Receive(input.mid(pos, n));
            settle(*session);
            replies += session->TakeWritten();
            pos += n;
            step = step * 1103515245u + 12345u;
        }
    }
    return normalized(replies);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    static const bool ready = (setUp(), true);
    check(ready);
    if (size < 1 || size > 64 * 1024)
        return 0;
    const unsigned seed = data[0];
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    // A piece that is exactly "." also comes from the whole input when it follows DATA alone.
    const QByteArray whole = run(input, seed, true);
    const QByteArray pieces = run(input, seed, false);
    if (whole != pieces)
        std::fprintf(stderr, "replies differ\n--- whole:\n%s\n--- in pieces:\n%s\n", whole.constData(),
                     pieces.constData());
    check(whole == pieces);
    return 0;
}
