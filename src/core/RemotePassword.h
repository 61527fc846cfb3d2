#pragma once

#include "platform/SecretStore.h"

#include <QObject>
#include <QString>

class plistDict;

// The remote server's password between the preferences and the secret store. The store is asked
// off the event loop (SecretStoreRunner): reading it at start and writing it on a save never hold
// up the program, also while the store asks the user to unlock it. The password is written only
// when it differs from what the program last had, and a store that cannot be used (locked,
// prompt cancelled, none running) is logged once per run, with where the password is kept
// instead: in memory for this run, or in the preferences file it was read from (and again when a
// password saved later replaces that one: it then lasts for this run only).
class RemotePassword : public QObject
{
    Q_OBJECT
public:
    static RemotePassword &instance();

    // Start-up: an old clear-text entry of the preferences file (root, "RemotePassword") becomes
    // the password at once and moves to the store; the entry leaves the file once the store holds
    // it. Without one, the store is read; Preferences().RemotePassword is "" until it answers.
    void load(plistDict &root);
    // A save of the preferences: writes Preferences().RemotePassword to the store when it changed,
    // and keeps root free of any password the store does not hold under that same text.
    void save(plistDict &root);

    // Whether the start-up read has answered (or a new password was saved since).
    bool isKnown() const { return m_known; }

    // Forgets the state of a run (tests start the preferences afresh).
    void reset();

Q_SIGNALS:
    // The start-up read has answered: Preferences().RemotePassword now holds what the store had
    // (unless a new password was saved meanwhile), or stays as it was when the store could not
    // be read.
    void known();

private:
    RemotePassword() = default;
    // What became of the password when the store could not be used.
    enum class Fallback {
        NotRead,     // the start-up read failed: one entered later lives for this run only
        StaysInFile, // the password read from the preferences file stays there
        ThisRunOnly, // a newly saved password lives in memory for this run only
    };
    void reportUnusable(SecretStore::Result result, Fallback fallback);

    bool m_known = true;
    // The password the program last had from the store or gave it; a save of the same text
    // writes nothing.
    QString m_current;
    // Counts the writes asked for: a read that answers after a write has nothing to say.
    int m_writes = 0;
    // The run in which calls were asked for; answers of an earlier run are dropped.
    int m_run = 0;
    bool m_reported = false;
    Fallback m_said = Fallback::NotRead; // what the line said, once m_reported
};
