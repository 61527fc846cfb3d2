#include "core/RemotePassword.h"

#include "core/MainModule.h"
#include "platform/SecretStoreRunner.h"
#include "plist/plist.h"
#include "plist/plistDict.h"

namespace {

const char *const kPasswordKey = "RemotePassword";

} // namespace

RemotePassword &RemotePassword::instance()
{
    static RemotePassword *keeper = new RemotePassword;
    return *keeper;
}

void RemotePassword::reset()
{
    ++m_run;
    m_known = true;
    m_current.clear();
    m_writes = 0;
    m_reported = false;
}

void RemotePassword::reportUnusable(SecretStore::Result result, Fallback fallback)
{
    // A call cancelled because the program is ending says nothing about the store.
    if (SecretStoreRunner::instance().stopping())
        return;
    // Said once per run, unless a password saved later no longer lasts where the line said: the
    // one read from the preferences file leaves the file when a new one is saved.
    const bool leavesFile = m_reported && m_said == Fallback::StaysInFile && fallback == Fallback::ThisRunOnly;
    if (m_reported && !leavesFile)
        return;
    m_reported = true;
    m_said = fallback;
    const QString reason = result == SecretStore::Result::Locked
                               ? QStringLiteral("The secret store is locked (a wrong keyring password, or the unlock "
                                                "was refused)")
                               : QStringLiteral("The secret store is not available");
    QString kept;
    switch (fallback) {
    case Fallback::NotRead:
        kept = QStringLiteral("the remote server password could not be read from it, and one entered in the "
                              "preferences is kept for this run only");
        break;
    case Fallback::StaysInFile:
        kept = QStringLiteral("the remote server password read from the preferences file stays there");
        break;
    case Fallback::ThisRunOnly:
        kept = leavesFile ? QStringLiteral("the remote server password saved in the preferences is kept for this run "
                                           "only, in place of the one read from the preferences file")
                          : QStringLiteral("the remote server password is kept for this run only");
        break;
    }
    // Never the password itself.
    MainModule::LogLater(reason + QStringLiteral(": ") + kept);
}

void RemotePassword::load(plistDict &root)
{
    reset();
    Prefs &p = MainModule::Preferences();
    const int run = m_run;
    if (root.Exists(kPasswordKey)) {
        // Written when the password was still kept in the file: it is the password now, and it
        // leaves the file once the store holds it (still the same text by then).
        const QString old = QString::fromStdString(root.GetString(kPasswordKey, std::string()));
        p.RemotePassword = old;
        m_current = old;
        ++m_writes;
        SecretStoreRunner::instance().write(old, this, [this, run, old](SecretStore::Result r, const QString &) {
            if (run != m_run)
                return;
            if (r != SecretStore::Result::Ok) {
                reportUnusable(r, Fallback::StaysInFile);
                return;
            }
            plist *doc = MainModule::PrefList();
            if (doc && doc->root->Exists(kPasswordKey) &&
                QString::fromStdString(doc->root->GetString(kPasswordKey, std::string())) == old) {
                doc->root->Remove(std::string(kPasswordKey));
                doc->Save();
            }
        });
        return;
    }

    m_known = false;
    p.RemotePassword.clear();
    const int writesBefore = m_writes;
    SecretStoreRunner::instance().read(this, [this, run, writesBefore](SecretStore::Result r, const QString &value) {
        if (run != m_run)
            return;
        if (r == SecretStore::Result::Unavailable || r == SecretStore::Result::Locked)
            reportUnusable(r, Fallback::NotRead);
        // A password saved while the store was being read is newer than what it held.
        if (r == SecretStore::Result::Ok && m_writes == writesBefore) {
            m_current = value;
            MainModule::Preferences().RemotePassword = value;
        }
        m_known = true;
        Q_EMIT known();
    });
}

void RemotePassword::save(plistDict &root)
{
    const QString password = MainModule::Preferences().RemotePassword;
    // A clear-text entry left from an older version stays only while it still is the password
    // (its move to the store is under way or can be tried at the next start); no password is
    // ever written to the file anew.
    if (root.Exists(kPasswordKey) && QString::fromStdString(root.GetString(kPasswordKey)) != password)
        root.Remove(std::string(kPasswordKey));
    if (password == m_current)
        return;
    m_current = password;
    m_known = true;
    ++m_writes;
    const int run = m_run;
    SecretStoreRunner::instance().write(password, this, [this, run](SecretStore::Result r, const QString &) {
        if (run == m_run && r != SecretStore::Result::Ok)
            reportUnusable(r, Fallback::ThisRunOnly);
    });
}
