// The preferences record and its file: every setting but the password is one key of the top
// dictionary of <config folder>/<application name>.plist; the password lives in the secret store.
#include "core/MainModule.h"

#include "platform/SecretStore.h"
#include "plist/plist.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

namespace MainModule {

namespace {

enum class Kind { Boolean, Integer, String };

struct Key
{
    const char *name;
    Kind kind;
    bool Prefs::*boolean = nullptr;
    int Prefs::*integer = nullptr;
    QString Prefs::*text = nullptr;
    bool defaultBoolean = false;
    int defaultInteger = 0;
};

constexpr Key boolKey(const char *name, bool Prefs::*field, bool dflt)
{
    return {name, Kind::Boolean, field, nullptr, nullptr, dflt, 0};
}
constexpr Key intKey(const char *name, int Prefs::*field, int dflt)
{
    return {name, Kind::Integer, nullptr, field, nullptr, false, dflt};
}
constexpr Key textKey(const char *name, QString Prefs::*field)
{
    return {name, Kind::String, nullptr, nullptr, field, false, 0};
}

const Key kAutoStart = boolKey("AutoStart", &Prefs::AutoStart, false);
const Key kRemotePort = intKey("RemotePort", &Prefs::RemotePort, 25);
const Key kRemoteAddress = textKey("RemoteAddress", &Prefs::RemoteAddress);
const Key kRemoteSSL = boolKey("RemoteSSL", &Prefs::RemoteSSL, false);
const Key kRemoteType = intKey("RemoteType", &Prefs::RemoteType, 0);
const Key kRemoteUser = textKey("RemoteUser", &Prefs::RemoteUser);
const Key kEnableSMTP = boolKey("EnableSMTP", &Prefs::EnableSMTP, false);
const Key kSMTPPort = intKey("SMTPPort", &Prefs::SMTPPort, 2525);
const Key kEnableHTTP = boolKey("EnableHTTP", &Prefs::EnableHTTP, false);
const Key kHTTPPort = intKey("HTTPPort", &Prefs::HTTPPort, 8080);
const Key kLastFrom = textKey("LastFrom", &Prefs::LastFrom);
const Key kDoLog = boolKey("DoLog", &Prefs::DoLog, true);
const Key kUseGrowl = boolKey("UseGrowl", &Prefs::UseGrowl, false);
const Key kSetDate = boolKey("SetDate", &Prefs::SetDate, true);
const Key kDebugMode = boolKey("DebugMode", &Prefs::DebugMode, false);

// The password is read between these two groups and written after RemoteUser.
const Key *const kReadBefore[] = {&kAutoStart, &kRemotePort, &kRemoteAddress, &kRemoteSSL, &kRemoteType, &kRemoteUser};
const Key *const kReadAfter[] = {&kEnableSMTP, &kSMTPPort, &kEnableHTTP, &kHTTPPort, &kLastFrom,
                                 &kDoLog,      &kUseGrowl, &kSetDate,    &kDebugMode};
const Key *const kWriteBefore[] = {&kAutoStart, &kRemoteAddress, &kRemotePort, &kRemoteSSL, &kRemoteType, &kRemoteUser};
const Key *const kWriteAfter[] = {&kSMTPPort, &kHTTPPort, &kEnableSMTP, &kEnableHTTP, &kLastFrom,
                                  &kDoLog,    &kUseGrowl, &kSetDate,    &kDebugMode};

const char *const kPasswordKey = "RemotePassword";

// Whether this run has logged that the secret store cannot be used.
bool g_storeReported = false;

std::string utf8(const QString &s)
{
    return s.toStdString();
}

void readKey(plistDict &root, const Key &k, Prefs &p)
{
    switch (k.kind) {
    case Kind::Boolean:
        p.*k.boolean = root.GetBoolean(k.name, k.defaultBoolean);
        break;
    case Kind::Integer:
        p.*k.integer = root.GetInteger(k.name, k.defaultInteger);
        break;
    case Kind::String:
        p.*k.text = QString::fromStdString(root.GetString(k.name, std::string()));
        break;
    }
}

void writeKey(plistDict &root, const Key &k, const Prefs &p)
{
    // A key stored with another type would refuse the setter and swallow the user's change:
    // it is taken out and written anew. Every key goes to the end, so the file lists the
    // settings in the order they are written here.
    root.Remove(std::string(k.name));
    switch (k.kind) {
    case Kind::Boolean:
        root.SetBoolean(k.name, p.*k.boolean);
        break;
    case Kind::Integer:
        root.SetInteger(k.name, static_cast<double>(p.*k.integer));
        break;
    case Kind::String:
        root.SetString(k.name, utf8(p.*k.text));
        break;
    }
}

// One log line per run when the secret store cannot be used; it never holds the password.
// ReadPreferences runs before start-up has set up the log (and before DoLog is read), so the
// line then waits for the event loop.
void reportStoreUnavailable(bool deferred)
{
    if (g_storeReported)
        return;
    g_storeReported = true;
    const QString line =
        QStringLiteral("The secret store is not available: the remote server password is kept for this run only");
    if (deferred && QCoreApplication::instance() && LogFile().isEmpty())
        QTimer::singleShot(0, QCoreApplication::instance(), [line] { LogIt(line); });
    else
        LogIt(line);
}

QString preferencesPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           applicationName() + QStringLiteral(".plist");
}

} // namespace

void ReadPreferences()
{
    setPrefList(std::make_unique<plist>(QFile::encodeName(preferencesPath()).toStdString()));
    plistDict &root = *PrefList()->root;
    Prefs &p = Preferences();
    SecretStore &store = SecretStore::current();
    g_storeReported = false;
    bool storeFailed = false;

    for (const Key *k : kReadBefore)
        readKey(root, *k, p);

    bool migrated = false;
    if (root.Exists(kPasswordKey)) {
        // Written when the password was still kept in the file: it moves to the secret store,
        // and leaves the file only once the store holds it.
        p.RemotePassword = QString::fromStdString(root.GetString(kPasswordKey, std::string()));
        if (store.write(p.RemotePassword) == SecretStore::Result::Ok) {
            root.Remove(std::string(kPasswordKey));
            migrated = true;
        } else {
            storeFailed = true;
        }
    } else {
        storeFailed = store.read(p.RemotePassword) == SecretStore::Result::Unavailable;
    }

    for (const Key *k : kReadAfter)
        readKey(root, *k, p);

    if (storeFailed)
        reportStoreUnavailable(true);
    if (migrated)
        PrefList()->Save();
}

void WritePreferences()
{
    plist *doc = PrefList();
    if (!doc)
        return;
    plistDict &root = *doc->root;
    const Prefs &p = Preferences();

    for (const Key *k : kWriteBefore)
        writeKey(root, *k, p);

    if (SecretStore::current().write(p.RemotePassword) == SecretStore::Result::Ok) {
        root.Remove(std::string(kPasswordKey));
    } else {
        reportStoreUnavailable(false);
        // An old clear-text entry stays only while it still is the password, so the move to the
        // store can be tried again at the next start; the password is never written anew.
        if (root.Exists(kPasswordKey) && QString::fromStdString(root.GetString(kPasswordKey)) != p.RemotePassword)
            root.Remove(std::string(kPasswordKey));
    }

    for (const Key *k : kWriteAfter)
        writeKey(root, *k, p);

    const QString folder = QFileInfo(preferencesPath()).absolutePath();
    if (!QDir(folder).exists() && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    doc->Save();
}

} // namespace MainModule
