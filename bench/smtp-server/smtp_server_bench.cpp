// Runs the local SMTP server on its own, over a data folder and database of its own, for the
// benchmark script: prints READY once it listens, serves until its standard input closes, then
// prints its peak resident memory.
//
//   bench_smtp_server --folder DIR --port PORT [--prefill N]
//
// --prefill stores N messages (file and record) before listening, so that the cost of a message
// can be compared with few and with many messages already stored.

#include "core/Database.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "core/Msg.h"
#include "mail/SmtpListener.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool prefill(int count)
{
    // Earlier messages only have to be there: written without flushing, recorded in one commit.
    const QByteArray body = QByteArray("Subject: stored earlier\r\n\r\n") + QByteArray(10 * 1024, 'p');
    const qint64 start = Clock::current().now().totalSeconds() - 10LL * count;
    if (!MainModule::RealDB()->exec(QStringLiteral("BEGIN")))
        return false;
    for (int i = 0; i < count; ++i) {
        QString name = MessageFiles::nameFor(FwDate(start + 10LL * i));
        QFile f(MainModule::DataFolder() + QLatin1Char('/') + name);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (f.write(body) != body.size())
                return false;
        } else { // two moments whose digits run together the same way
            MessageFiles::NewFile nf =
                MessageFiles::NewFile::create(MainModule::DataFolder(), FwDate(start + 10LL * i));
            if (!nf.isOpen() || !nf.write(body) || !nf.commit())
                return false;
            name = nf.name();
        }
        Msg m;
        m.MsgFile = name;
        m.MsgSubject = QStringLiteral("stored earlier");
        m.MsgType = MsgTypeRawFile;
        if (MainModule::SaveRecord(m) == 0)
            return false;
    }
    return MainModule::RealDB()->exec(QStringLiteral("COMMIT"));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessavar"));

    QString folder;
    quint16 port = 0;
    int prefillCount = 0;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--folder"))
            folder = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            port = quint16(args[i + 1].toUInt());
        else if (args[i] == QLatin1String("--prefill"))
            prefillCount = args[i + 1].toInt();
    }
    if (folder.isEmpty() || port == 0) {
        std::fprintf(stderr, "usage: bench_smtp_server --folder DIR --port PORT [--prefill N]\n");
        return 2;
    }

    QDir().mkpath(folder);
    MainModule::setDataFolder(folder);
    MainModule::setLogFile(folder + QStringLiteral("/Tessavar.log"));
    MainModule::Preferences().DoLog = true;
    if (!MainModule::OpenDatabase() || !prefill(prefillCount)) {
        std::fprintf(stderr, "could not prepare the data folder\n");
        return 1;
    }

    SmtpListener listener;
    if (!listener.start(port))
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QApplication::quit();
    });
    app.exec();
    listener.stop();
    std::printf("peak_rss_kb %ld\n", peakRssKb());
    std::fflush(stdout);
    MainModule::reset();
    return 0;
}
