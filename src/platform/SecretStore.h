#pragma once

#include "platform/Seam.h"

#include <QString>

#include <mutex>
#include <optional>

// The one entry of the platform's secret store that holds the remote server's password. The real
// store is the Secret Service (libsecret; attributes application=<name>, key=RemotePassword); tests
// install a MemorySecretStore. The calls wait for the store (and for any prompt it opens), so the
// program makes them through SecretStoreRunner, off the event loop.
class SecretStore : public Seam<SecretStore>
{
public:
    enum class Result {
        Ok,
        NotFound,    // read: no entry; clear: nothing to remove
        Unavailable, // no secret service answered, or it refused
        Locked,      // the collection is locked and was not unlocked (a wrong keyring password,
                     // an unlock prompt that was cancelled or could not be shown)
    };

    virtual ~SecretStore() = default;
    // value becomes the stored text, or the empty text unless the result is Ok.
    virtual Result read(QString &value) = 0;
    // Creates the entry or replaces its text.
    virtual Result write(const QString &value) = 0;
    virtual Result clear() = 0;
    // Ends the call that is under way (waiting for a prompt, say) with Unavailable; any thread.
    virtual void cancel() {}
};
// current() while nothing else is installed: the Secret Service store (LibsecretStore).
template <> SecretStore &Seam<SecretStore>::real();

class LibsecretStore : public SecretStore
{
public:
    explicit LibsecretStore(QString application = QStringLiteral("Tessavar"));
    Result read(QString &value) override;
    Result write(const QString &value) override;
    Result clear() override;
    void cancel() override;
    ~LibsecretStore() override;

private:
    class Call;
    QByteArray m_application;
    std::mutex m_lock;
    void *m_cancellable = nullptr; // the GCancellable of the call under way
};
