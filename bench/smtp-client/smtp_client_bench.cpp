// Delivers every .eml file of a folder through Tessavar's SMTP client to a server on 127.0.0.1
// and prints how long it took. Used by bench/smtp-client/run.py.
//
//   bench_smtp_client PORT FOLDER

#include "core/MainModule.h"
#include "mail/SMTPClientSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT FOLDER\n", argv[0]);
        return 2;
    }
    Prefs &prefs = MainModule::Preferences();
    prefs.RemoteAddress = QStringLiteral("127.0.0.1");
    prefs.RemotePort = QString::fromLocal8Bit(argv[1]).toInt();
    prefs.SetDate = false;
    prefs.DoLog = false;
    // With BENCH_TRACE set, the protocol trace goes to standard error (QT_MESSAGE_PATTERN can
    // add times).
    prefs.DebugMode = qEnvironmentVariableIsSet("BENCH_TRACE");

    QDir dir(QString::fromLocal8Bit(argv[2]));
    QList<QByteArray> texts;
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        texts << f.readAll();
    }

    SMTPClientSocket client;
    int sent = 0;
    int failed = 0;
    QObject::connect(&client, &MailSender::MessageSend, [&sent]() { ++sent; });
    QObject::connect(&client, &MailSender::ReplyError, [&failed]() { ++failed; });
    QObject::connect(&client, &MailSender::Error, [&]() {
        std::fprintf(stderr, "socket error %d\n", client.LastErrorCode());
        app.exit(1);
    });
    QObject::connect(&client, &MailSender::MessagesSend, &app, &QCoreApplication::quit);
    QTimer::singleShot(600000, &app, [&app]() { app.exit(1); });

    QElapsedTimer timer;
    timer.start();
    // Everything is queued at once, as the scheduler does when many messages are due together.
    for (qsizetype i = 0; i < texts.size(); ++i)
        client.SendMessage(texts[i], static_cast<qint32>(i + 1));
    const int rc = app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("%d sent, %d failed in %.3f s\n", sent, failed, seconds);
    return rc == 0 && failed == 0 && sent == texts.size() ? 0 : 1;
}
