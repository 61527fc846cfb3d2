#pragma once

#include <QObject>
#include <QString>

#include <sys/types.h>

class QLocalSocket;
class QSocketNotifier;

// One running copy per data folder: two copies would both send every due message. The first copy
// holds an exclusive lock on a file in the data folder for as long as it runs (the system drops
// it when the process ends, however it ends, so a crashed copy never blocks a new start) and
// listens on a local socket; a later start finds the lock taken and asks that copy, through the
// socket, to show its window. The guard fails closed: a lock that cannot be taken for any reason
// but a running copy, or a data folder that cannot be written, ends the start.
//
// The lock is a file's, so it goes with the folder: a folder removed while the program runs and
// made anew, or a lock file removed, has a new lock file that nobody holds. renew() looks before
// every write and every sending whether the lock at the path is still this copy's; when it is not,
// it takes the new one at once (and listens on the socket there), or finds that another copy
// was started meanwhile and holds it.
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

    // The lock of a running copy, looked at again (renew).
    enum class Hold {
        Held,          // the lock at the path is still this copy's
        TakenAgain,    // the lock file at the path was new (the folder or the file made anew): this copy took it
        HeldByAnother, // another copy holds the lock at the path now
        NotHeld,       // the lock at the path cannot be taken (no folder, a link in its place ...): problem()
    };

    // How long a later start waits for the running copy's answer.
    static constexpr int AnswerTimeoutMs = 5000;

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    // Lets go of the lock; the socket file goes only while it is still this copy's own.
    ~SingleInstance() override;

    Outcome claim();
    // After claim() gave First: whether this copy still holds the lock at the path, taking it anew
    // when the file there is new and free. A socket file of this copy's that is gone is made again.
    Hold renew();
    // Whether this copy runs without a display, so that a later start's request to show the
    // window is answered with "nothing to show".
    void setWindowless(bool windowless) { m_windowless = windowless; }
    // For Refused and NotHeld: what could not be done, with the path and the system's reason.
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
    QString lockPath() const;
    // Opens and locks the lock file: the descriptor, or -1 with *error set (EWOULDBLOCK: another
    // copy holds it) and m_problem saying what failed.
    int takeLock(int *error);
    void keepLock(int fd);
    // Listens on path, in place of any socket file there (the caller holds the lock).
    void listen(const QString &path);
    // Stops listening; the socket file is removed only while it is still the one this copy made.
    void stopListening();
    bool socketInPlace() const;
    void acceptPeers();
    void answer(QLocalSocket *peer);

    Outcome refuse(const QString &problem);

    QString m_folder;
    QString m_problem;
    int m_lockFd = -1;
    dev_t m_lockDevice = 0; // of the file m_lockFd has open
    ino_t m_lockInode = 0;
    bool m_windowless = false;
    int m_listenFd = -1;
    QString m_socketPath;
    dev_t m_socketDevice = 0; // of the socket file this copy made
    ino_t m_socketInode = 0;
    QSocketNotifier *m_listening = nullptr;
};
