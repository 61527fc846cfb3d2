#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running copy per data folder: two copies would both send every due message. The first copy
// holds an exclusive lock on a file in the data folder for as long as it runs (the system drops
// it when the process ends, however it ends, so a crashed copy never blocks a new start) and
// listens on a local socket; a later start finds the lock taken and asks that copy, through the
// socket, to show its window.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        First,      // this copy holds the lock and listens for later starts
        HandedOver, // another copy runs with this folder and was asked to show its window
        NoAnswer,   // another copy holds the lock but did not answer in time
        Unguarded,  // the lock file cannot be made (no data folder); start-up reports the rest
    };

    // How long a later start waits for the running copy's answer.
    static constexpr int AnswerTimeoutMs = 5000;

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    Outcome claim();

    // The local socket for a data folder: inside the folder when the path fits a socket address,
    // otherwise in the user's runtime folder under a name made from the folder's path.
    static QString socketPath(const QString &dataFolder);

Q_SIGNALS:
    // A later start asked this copy to show its window.
    void showRequested();

private:
    void answer();

    QString m_folder;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
};
