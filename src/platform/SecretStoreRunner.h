#pragma once

#include "platform/SecretStore.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>

class QThread;

// Makes the secret store's calls on a thread of their own, one at a time in the order they were
// asked for, and hands each answer back to the event loop. A store that waits (a locked keyring
// asking for its password, a service that does not answer) so never holds up the window, the
// scheduler or the local servers.
class SecretStoreRunner : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(SecretStore::Result result, const QString &value)>;

    // The program's one runner (never destroyed: a call may still be waiting when the program ends).
    static SecretStoreRunner &instance();

    // Reads, or writes value to, SecretStore::current() as it is now; done runs on the event loop
    // of context's thread once the store has answered, unless context is gone by then.
    void read(QObject *context, Done done);
    void write(const QString &value, QObject *context, Done done);

    // Calls asked for and not answered yet.
    int pending() const;
    // Waits (running the event loop) until every call asked for so far has answered and its done
    // has run, at most ms milliseconds; whether it came to that.
    bool waitIdle(int ms);
    // The program is ending: the call under way is cancelled where the store can do that, calls
    // that have not started answer Unavailable without reaching the store, and their answers are
    // awaited for at most ms milliseconds.
    void stop(int ms);
    // True while stop() runs: an Unavailable answer then says nothing about the store.
    bool stopping() const { return m_dropping; }

private:
    SecretStoreRunner();
    void run(std::function<SecretStore::Result(QString &)> call, QObject *context, Done done);

    QThread *m_thread;
    QObject *m_worker; // lives on m_thread
    int m_pending = 0;
    std::atomic<bool> m_dropping{false};
};
