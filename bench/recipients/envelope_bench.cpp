// Prepares the envelope of one message to many recipients the way the scheduler does before it
// hands the message to the SMTP client, and prints how long that took. Used by
// bench/recipients/run.py.
//
//   bench_recipients_envelope file PATH [ROUNDS] [SECONDS]
//       PATH is a raw message file: its envelope is read from its header block, as the client
//       does for a due message file (EmailMsg::createFromFile).
//   bench_recipients_envelope composed PATH [ROUNDS] [SECONDS]
//       PATH holds the recipient list of a composed message (its MsgTo): the text is composed
//       (OutgoingMessage::compose) and its envelope built (EmailMsg::create).
//
// Each round starts afresh; rounds stop after ROUNDS (default 5) or once SECONDS (default 3) have
// been spent, at least one round. Prints one line:
//   recipients=N rounds=R median_ms=M min_ms=M compose_ms=M
// where compose_ms is the median time of the composition alone (0 for a file).

#include "core/MainModule.h"
#include "core/Msg.h"
#include "mail/EmailMsg.h"
#include "platform/Clock.h"
#include "scheduler/OutgoingMessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One round: the envelope's recipient count (-1: no envelope), and the time of the composition.
struct Round
{
    qsizetype recipients = -1;
    double composeMs = 0;
};

Round fileRound(const QString &path)
{
    const std::optional<EmailMsg> msg = EmailMsg::createFromFile(path, 1);
    return {msg ? qsizetype(msg->RecipientList.size()) : -1, 0};
}

Round composedRound(const Msg &m)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray text =
        OutgoingMessage::compose(m, MainModule::applicationName(), MainModule::GetUTCDate(), Clock::current().now());
    const double composeMs = timer.nsecsElapsed() / 1e6;
    const std::optional<EmailMsg> msg = EmailMsg::create(text, m.RecNum);
    return {msg ? qsizetype(msg->RecipientList.size()) : -1, composeMs};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool file = argc >= 3 && std::strcmp(argv[1], "file") == 0;
    if (argc < 3 || (!file && std::strcmp(argv[1], "composed") != 0)) {
        std::fprintf(stderr, "usage: %s file|composed PATH [ROUNDS] [SECONDS]\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const double budgetMs = (argc > 4 ? std::atof(argv[4]) : 3.0) * 1000;
    MainModule::Preferences().DoLog = false;

    Msg composed;
    if (!file) {
        QFile list(path);
        if (!list.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        composed.RecNum = 1;
        composed.MsgType = MsgTypeComposed;
        composed.MsgFrom = QStringLiteral("Bench Sender <bench@example.org>");
        composed.MsgTo = QString::fromUtf8(list.readAll());
        composed.MsgSubject = QStringLiteral("One message to many recipients");
        composed.MsgText = QStringLiteral("The text of a message that goes to many recipients.\n").repeated(20);
    }

    std::vector<double> times;
    std::vector<double> composeTimes;
    qsizetype recipients = -1;
    double spentMs = 0;
    while (int(times.size()) < rounds && (times.empty() || spentMs < budgetMs)) {
        QElapsedTimer timer;
        timer.start();
        const Round r = file ? fileRound(path) : composedRound(composed);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (r.recipients < 0) {
            std::fprintf(stderr, "the message has no envelope (no sender)\n");
            return 1;
        }
        recipients = r.recipients;
        times.push_back(ms);
        composeTimes.push_back(r.composeMs);
        spentMs += ms;
    }
    std::printf("recipients=%lld rounds=%zu median_ms=%.3f min_ms=%.3f compose_ms=%.3f\n",
                static_cast<long long>(recipients), times.size(), median(times),
                *std::min_element(times.begin(), times.end()), median(composeTimes));
    return 0;
}
