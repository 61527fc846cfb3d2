#include "web/PageTemplates.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString webResourcesFolder()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    for (const QString &candidate :
         {exeDir + QStringLiteral("/../Resources"), exeDir + QStringLiteral("/../share/tessavar")}) {
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return QString();
}

namespace PageTemplates {

namespace {

struct Cached
{
    bool loaded = false;
    QByteArray permaText;
};

QString g_folderOverride;

enum Index { MailList1, MailList2, MailList3, Schedule, SubmitForm, Count };

Cached g_cache[Count];

QByteArray load(Index index, const char *fileName)
{
    Cached &c = g_cache[index];
    if (!c.loaded) {
        c.loaded = true; // a failed read is not tried again
        const QString folder = g_folderOverride.isEmpty() ? webResourcesFolder() : g_folderOverride;
        if (!folder.isEmpty()) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(fileName));
            if (file.open(QIODevice::ReadOnly))
                c.permaText = file.readAll();
        }
    }
    return c.permaText;
}

} // namespace

QByteArray TPL_MailList1()
{
    return load(MailList1, "TPL_MailList1.tpl");
}
QByteArray TPL_MailList2()
{
    return load(MailList2, "TPL_MailList2.tpl");
}
QByteArray TPL_MailList3()
{
    return load(MailList3, "TPL_MailList3.tpl");
}
QByteArray TPL_Schedule()
{
    return load(Schedule, "TPL_Schedule.tpl");
}
QByteArray TPL_submitform()
{
    return load(SubmitForm, "TPL_submitform.tpl");
}

void resetForTesting(const QString &folder)
{
    g_folderOverride = folder;
    for (auto &c : g_cache)
        c = Cached{};
}

} // namespace PageTemplates
