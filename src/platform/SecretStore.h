#pragma once

#include "platform/Seam.h"

#include <QString>

#include <optional>

// The one entry of the platform's secret store that holds the remote server's password. The real
// store is the Secret Service (libsecret, synchronous calls; attributes application=<name>,
// key=RemotePassword); tests install a MemorySecretStore.
class SecretStore : public Seam<SecretStore>
{
public:
    enum class Result {
        Ok,
        NotFound,    // read: no entry; clear: nothing to remove
        Unavailable, // no secret service answered, or it refused
    };

    virtual ~SecretStore() = default;
    // value becomes the stored text, or the empty text unless the result is Ok.
    virtual Result read(QString &value) = 0;
    // Creates the entry or replaces its text.
    virtual Result write(const QString &value) = 0;
    virtual Result clear() = 0;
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

private:
    QByteArray m_application;
};
