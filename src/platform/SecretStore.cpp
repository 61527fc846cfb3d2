/*
 * Keeps one password in the desktop's Secret Service through libsecret's blocking calls, found by
 * the attribute pair application and key. Reading, writing and clearing follow one path: a Call
 * publishes a fresh cancellable, the libsecret call runs, and its error or plain result becomes a
 * Result. The published cancellable is the state shared between threads, guarded by m_lock, so
 * cancel() can reach a call that blocks elsewhere. There is one slot for it, so calls on a store
 * must not overlap.
 */
#include "platform/SecretStore.h"

#include <libsecret/secret.h>

namespace {

const char *const kKey = "RemotePassword";

const SecretSchema *schema()
{
    static const SecretSchema s = [] {
        // Zero-filled so that the unused attribute slots have a null name, which ends the list for
        // libsecret.
        SecretSchema v{};
        v.name = "org.tessavar.RemotePassword";
        // Found by its attributes alone, so other tools (secret-tool) see the same entry.
        v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        v.attributes[0].name = "application";
        v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        v.attributes[1].name = "key";
        v.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return v;
    }();
    return &s;
}

SecretStore::Result failed(GError *error)
{
    // Taken before the error is freed. A cancelled call carries a GIO error, not a SECRET_ERROR,
    // so it comes out as Unavailable.
    const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    g_error_free(error);
    return locked ? SecretStore::Result::Locked : SecretStore::Result::Unavailable;
}

// Whether the default collection (where the entry is written) is locked. A lookup that could not
// unlock it finds nothing and says no more, so a missing entry is told apart from one the store
// keeps locked away this way.
bool defaultCollectionLocked(GCancellable *cancellable)
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
    if (!service) {
        g_clear_error(&error);
        // Without a service the lock state is unknown; false makes read() answer NotFound.
        return false;
    }
    SecretCollection *collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, cancellable, &error);
    g_clear_error(&error);
    // An alias with no collection behind it gives null, which counts as not locked.
    const bool locked = collection && secret_collection_get_locked(collection);
    if (collection)
        g_object_unref(collection);
    g_object_unref(service);
    return locked;
}

} // namespace

template <> SecretStore &Seam<SecretStore>::real()
{
    static LibsecretStore system;
    return system;
}

LibsecretStore::LibsecretStore(QString application) : m_application(application.toUtf8()) {}

LibsecretStore::~LibsecretStore() = default;

void LibsecretStore::cancel()
{
    // Held across the check and the cancel, so that ~Call cannot drop its reference between the
    // two.
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_cancellable)
        g_cancellable_cancel(static_cast<GCancellable *>(m_cancellable));
}

// The cancellable of one call, which cancel() reaches while the call is under way.
class LibsecretStore::Call
{
public:
    explicit Call(LibsecretStore &store) : m_store(store), m_cancellable(g_cancellable_new())
    {
        const std::lock_guard<std::mutex> lock(m_store.m_lock);
        m_store.m_cancellable = m_cancellable;
    }
    ~Call()
    {
        {
            // The pointer is withdrawn before the reference goes, so cancel() cannot find a freed
            // object.
            const std::lock_guard<std::mutex> lock(m_store.m_lock);
            m_store.m_cancellable = nullptr;
        }
        g_object_unref(m_cancellable);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    GCancellable *cancellable() const { return m_cancellable; }

private:
    LibsecretStore &m_store;
    GCancellable *m_cancellable;
};

SecretStore::Result LibsecretStore::read(QString &value)
{
    value.clear();
    const Call call(*this);
    GError *error = nullptr;
    gchar *secret =
        secret_password_lookup_sync(schema(), call.cancellable(), &error, "application", m_application.constData(),
                                    "key", kKey, static_cast<const char *>(nullptr));
    // Checked first: a null secret without an error means that nothing matched.
    if (error)
        return failed(error);
    if (!secret)
        return defaultCollectionLocked(call.cancellable()) ? Result::Locked : Result::NotFound;
    value = QString::fromUtf8(secret);
    secret_password_free(secret);
    return Result::Ok;
}

SecretStore::Result LibsecretStore::write(const QString &value)
{
    QByteArray utf8 = value.toUtf8();
    const Call call(*this);
    GError *error = nullptr;
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, (QByteArray(m_application) + " remote server password").constData(),
        utf8.constData(), call.cancellable(), &error, "application", m_application.constData(), "key", kKey,
        static_cast<const char *>(nullptr));
    // Overwrites this encoded copy before its memory is released, ahead of both ways out.
    utf8.fill('\0');
    if (error)
        return failed(error);
    return ok ? Result::Ok : Result::Unavailable;
}

SecretStore::Result LibsecretStore::clear()
{
    const Call call(*this);
    GError *error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), call.cancellable(), &error, "application", m_application.constData(),
                                   "key", kKey, static_cast<const char *>(nullptr));
    if (error)
        return failed(error);
    return removed ? Result::Ok : Result::NotFound;
}
