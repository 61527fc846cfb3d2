// The preferences record and its file: every setting but the password is one key of the top
// dictionary of <config folder>/<application name>.plist; the password lives in the secret store.
#include "core/MainModule.h"

#include "core/RemotePassword.h"
#include "plist/plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    int minimum = 0; // the range an integer setting must lie in
    int maximum = 0;
};

constexpr Key boolKey(const char *name, bool Prefs::*field, bool dflt)
{
    return {name, Kind::Boolean, field, nullptr, nullptr, dflt, 0, 0, 0};
}
constexpr Key intKey(const char *name, int Prefs::*field, int dflt, int minimum, int maximum)
{
    return {name, Kind::Integer, nullptr, field, nullptr, false, dflt, minimum, maximum};
}
constexpr Key portKey(const char *name, int Prefs::*field, int dflt)
{
    return intKey(name, field, dflt, 1, 65535);
}
constexpr Key textKey(const char *name, QString Prefs::*field)
{
    return {name, Kind::String, nullptr, nullptr, field, false, 0, 0, 0};
}

const Key kAutoStart = boolKey("AutoStart", &Prefs::AutoStart, false);
const Key kRemotePort = portKey("RemotePort", &Prefs::RemotePort, 25);
const Key kRemoteAddress = textKey("RemoteAddress", &Prefs::RemoteAddress);
const Key kRemoteSSL = boolKey("RemoteSSL", &Prefs::RemoteSSL, false);
const Key kRemoteType = intKey("RemoteType", &Prefs::RemoteType, 0, 0, 3);
const Key kRemoteUser = textKey("RemoteUser", &Prefs::RemoteUser);
const Key kEnableSMTP = boolKey("EnableSMTP", &Prefs::EnableSMTP, false);
const Key kSMTPPort = portKey("SMTPPort", &Prefs::SMTPPort, 2525);
const Key kEnableHTTP = boolKey("EnableHTTP", &Prefs::EnableHTTP, false);
const Key kHTTPPort = portKey("HTTPPort", &Prefs::HTTPPort, 8080);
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

std::string utf8(const QString &s)
{
    return s.toStdString();
}

// What is wrong with the settings, said once reading is over (DoLog is known then).
QStringList g_settingReports;

// Says what is wrong with the settings: on standard error at once when the program runs in a
// terminal, and in the log once the settings are read.
void reportSetting(const QString &text)
{
    if (::isatty(STDERR_FILENO))
        fprintf(stderr, "%s: %s\n", qPrintable(applicationName()), text.toLocal8Bit().constData());
    g_settingReports.append(text);
}

// The preferences file while it holds the password in clear text (a file written by hand, often
// 0644): made readable and writable by the user alone. A link or anything but a regular file is
// left alone.
void keepPasswordPrivate(plistDict &root, const QString &path)
{
    if (!root.Exists("RemotePassword"))
        return;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07177) != 0 && ::fchmod(fd, 0600) != 0) {
        reportSetting(QStringLiteral("Preferences: %1 holds the remote server password and cannot be made private: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::close(fd);
}

// "a string", "an integer".
QString withArticle(const QString &word)
{
    static const QString vowels = QStringLiteral("aeiou");
    return (vowels.contains(word.left(1)) ? QStringLiteral("an ") : QStringLiteral("a ")) + word;
}

QString typeName(Kind kind)
{
    switch (kind) {
    case Kind::Boolean:
        return QStringLiteral("boolean");
    case Kind::Integer:
        return QStringLiteral("integer");
    case Kind::String:
        return QStringLiteral("string");
    }
    return {};
}

// Whether a stored type can be read as the setting's kind (a whole number may be written as a
// real).
bool typeFits(Kind kind, const std::string &type)
{
    switch (kind) {
    case Kind::Boolean:
        return type == "boolean";
    case Kind::Integer:
        return type == "integer" || type == "real";
    case Kind::String:
        return type == "string";
    }
    return false;
}

// "true", "yes" and "1" are true, "false", "no" and "0" false, in any letter case; any other text
// gives dflt.
bool booleanFromText(const QString &text, bool dflt)
{
    const QString word = text.toLower();
    if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("1"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("0"))
        return false;
    return dflt;
}

QString valueText(const Key &k, const Prefs &p)
{
    switch (k.kind) {
    case Kind::Boolean:
        return p.*k.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Integer:
        return QString::number(p.*k.integer);
    case Kind::String:
        return QLatin1Char('"') + p.*k.text + QLatin1Char('"');
    }
    return {};
}

// Reads one setting. A value stored with another type is read as well as the getters can, and a
// number outside the setting's range is replaced by the setting's default; either is reported
// with the value used instead. The file keeps what it holds until the settings are saved.
void readKey(plistDict &root, const Key &k, Prefs &p)
{
    const bool wrongType = root.Exists(k.name) && !typeFits(k.kind, root.GetType(k.name));
    const std::string type = root.GetType(k.name);
    const bool container = type == "dict" || type == "array";
    // Only a value that is there and not a container is looked at (GetValue records an error
    // otherwise).
    const QString stored =
        root.Exists(k.name) && !container ? QString::fromStdString(root.GetValue(k.name)) : QString();
    bool outOfRange = false;
    switch (k.kind) {
    case Kind::Boolean:
        // A true/false written as text is read as the words say; anything else that is not a
        // boolean gives the setting's default, never a silent false.
        p.*k.boolean = !wrongType ? root.GetBoolean(k.name, k.defaultBoolean)
                                  : booleanFromText(type == "string" ? stored : QString(), k.defaultBoolean);
        break;
    case Kind::Integer:
        p.*k.integer = root.GetInteger(k.name, k.defaultInteger);
        outOfRange = p.*k.integer < k.minimum || p.*k.integer > k.maximum;
        if (outOfRange)
            p.*k.integer = k.defaultInteger;
        break;
    case Kind::String:
        p.*k.text = QString::fromStdString(root.GetString(k.name, std::string()));
        break;
    }
    const QString name = QString::fromLatin1(k.name);
    if (wrongType) {
        const QString shown = container ? QString() : QStringLiteral(" (\"%1\")").arg(stored);
        reportSetting(QStringLiteral("Preferences: %1 holds %2%3 where %4 belongs; using %5 instead")
                          .arg(name, withArticle(QString::fromStdString(type)), shown, withArticle(typeName(k.kind)),
                               valueText(k, p)));
    } else if (outOfRange) {
        reportSetting(QStringLiteral("Preferences: %1 is %2, outside %3 to %4; using %5 instead")
                          .arg(name, stored)
                          .arg(k.minimum)
                          .arg(k.maximum)
                          .arg(valueText(k, p)));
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

QString preferencesPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           applicationName() + QStringLiteral(".plist");
}

} // namespace

void ReadPreferences()
{
    const QString path = preferencesPath();
    setPrefList(std::make_unique<plist>(QFile::encodeName(path).toStdString()));
    if (!PrefList()->readProblem.empty()) {
        // Not read (a folder, a FIFO, a device, too large, no permission): left as it is, and
        // kept aside as "<file> unreadable" when the settings are next saved.
        reportSetting(QStringLiteral("Preferences: %1 %2; using the default settings")
                          .arg(path, QString::fromStdString(PrefList()->readProblem)));
    } else if (PrefList()->error && QFileInfo::exists(path)) {
        reportSetting(QStringLiteral("Preferences: %1 is not a property list; using the default settings").arg(path));
    }
    plistDict &root = *PrefList()->root;
    Prefs &p = Preferences();

    for (const Key *k : kReadBefore)
        readKey(root, *k, p);

    // The password: from the secret store, which answers later (or moved there from the file).
    RemotePassword::instance().load(root);
    keepPasswordPrivate(root, path);

    for (const Key *k : kReadAfter)
        readKey(root, *k, p);

    for (const QString &text : std::exchange(g_settingReports, {}))
        LogLater(text);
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

    // Only a changed password goes to the secret store, off the event loop.
    RemotePassword::instance().save(root);

    for (const Key *k : kWriteAfter)
        writeKey(root, *k, p);

    const QString folder = QFileInfo(preferencesPath()).absolutePath();
    if (!QDir(folder).exists() && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    doc->Save();
    keepPasswordPrivate(root, preferencesPath());
    for (const QString &text : std::exchange(g_settingReports, {}))
        LogIt(text);
}

} // namespace MainModule
