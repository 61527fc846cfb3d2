// Sends one message file through Tessavar's SMTP client to a server on 127.0.0.1 and prints how
// long it took and how much the process's memory grew meanwhile. Used by
// bench/smtp-client-large/run.py.
//
//   bench_smtp_client_file PORT FILE [--in-memory]
//
// By default the client reads the text from the file as it goes out, as the scheduler hands it a
// raw message; --in-memory reads the file first and queues its text (a composed message's way).

#include "core/MainModule.h"
#include "mail/SMTPClientSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT FILE [--in-memory]\n", argv[0]);
        return 2;
    }
    const bool inMemory = argc > 3 && std::strcmp(argv[3], "--in-memory") == 0;
    Prefs &prefs = MainModule::Preferences();
    prefs.RemoteAddress = QStringLiteral("127.0.0.1");
    prefs.RemotePort = QString::fromLocal8Bit(argv[1]).toInt();
    prefs.SetDate = false;
    prefs.DoLog = false;
    const QString path = QString::fromLocal8Bit(argv[2]);

    SMTPClientSocket client;
    bool sent = false;
    QObject::connect(&client, &MailSender::MessageSend, [&sent]() { sent = true; });
    QObject::connect(&client, &MailSender::ReplyError, [&app](const QString &reply) {
        std::fprintf(stderr, "refused: %s\n", qPrintable(reply));
        app.exit(1);
    });
    QObject::connect(&client, &MailSender::Error, [&]() {
        std::fprintf(stderr, "socket error %d\n", client.LastErrorCode());
        app.exit(1);
    });
    QObject::connect(&client, &MailSender::MessagesSend, &app, &QCoreApplication::quit);
    QTimer::singleShot(600000, &app, [&app]() { app.exit(1); });

    const long before = statusKb("VmRSS");
    QElapsedTimer timer;
    timer.start();
    bool queued = false;
    if (inMemory) {
        QFile f(path);
        queued = f.open(QIODevice::ReadOnly) && client.SendMessage(f.readAll(), 1);
    } else {
        queued = client.SendMessageFile(path, 1);
    }
    if (!queued) {
        std::fprintf(stderr, "not queued\n");
        return 1;
    }
    const int rc = app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("seconds %.3f rss_before_kb %ld peak_kb %ld sent %d\n", seconds, before, statusKb("VmHWM"),
                sent ? 1 : 0);
    return rc == 0 && sent ? 0 : 1;
}
