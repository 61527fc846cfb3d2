#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running copy per data folder: two copies would both send every due message. The first copy
// holds an exclusive lock on a file in the data folder for as long as it runs (the system drops
// it when the process ends, however it ends, so a crashed copy never blocks a new start) and
// listens on a local socket; a later start finds the lock taken and asks that copy, through the
// socket, to show its window. The guard fails closed: a lock that cannot be taken for any reason
// but a running copy, or a data folder that cannot be written, ends the start.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        First,                   // this copy holds the lock and listens for later starts
        HandedOver,              // another copy runs with this folder and was asked to show its window
        HandedOverWithoutWindow, // another copy runs with this folder, on no display: nothing to show
        NoAnswer,                // another copy holds the lock but did not answer in time
        NoSocket,                // another copy holds the lock, and no private folder can hold the socket
        Unguarded,               // there is no data folder; start-up reports that and ends
        Refused,                 // the lock cannot be taken or the data folder cannot be written: problem()
    };

    // How long a later start waits for the running copy's answer.
    static constexpr int AnswerTimeoutMs = 5000;

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    Outcome claim();
    // Whether this copy runs without a display, so that a later start's request to show the
    // window is answered with "nothing to show".
    void setWindowless(bool windowless) { m_windowless = windowless; }
    // For Refused: what could not be done, with the path and the system's reason.
    QString problem() const { return m_problem; }

    // The local socket for a data folder, only ever in a folder that the user owns and nobody
    // else can write: the data folder itself when the path fits a socket address, else the
    // runtime folder ($XDG_RUNTIME_DIR), else a short private folder of the user's own in the
    // system's temporary folder, under a name made from the data folder's path. Empty when there
    // is none.
    static QString socketPath(const QString &dataFolder);
    // True for a folder (not a link) that the user owns and that neither group nor others can write.
    static bool isPrivateFolder(const QString &path);

Q_SIGNALS:
    // A later start asked this copy to show its window.
    void showRequested();

private:
    void answer();

    Outcome refuse(const QString &problem);

    QString m_folder;
    QString m_problem;
    int m_lockFd = -1;
    bool m_windowless = false;
    QLocalServer *m_server = nullptr;
};
