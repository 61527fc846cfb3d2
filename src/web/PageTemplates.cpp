/*
 * Finds the resources folder and hands out the page templates, each read from disk once and then
 * served from a cache slot. Both the text functions and require() go through load(), which also
 * records whether the read succeeded. A page that cannot do without its templates calls require()
 * before asking for their text.
 */
#include "web/PageTemplates.h"

#include "core/MainModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>
#include <vector>

QString webResourcesFolder()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    // The first folder that exists wins, so ../Resources hides ../share/tessavar when both are
    // there.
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
    // loaded means a read was tried, readable that it succeeded. The text alone cannot tell, since
    // an empty file and a failed open both leave it empty.
    bool loaded = false;
    bool readable = false;
    QByteArray permaText;
};

QString g_folderOverride;

// These values index both g_cache and kFileNames, so the file names must stand in this same order.
enum Index { MailList1, MailList2, MailList3, Schedule, SubmitForm, Count };

Cached g_cache[Count];

QByteArray load(Index index, const char *fileName)
{
    Cached &c = g_cache[index];
    if (!c.loaded) {
        c.loaded = true; // a failed read is not tried again
        const QString folder = g_folderOverride.isEmpty() ? webResourcesFolder() : g_folderOverride;
        QString problem = QStringLiteral("no resources folder beside the program");
        if (!folder.isEmpty()) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(fileName));
            if (file.open(QIODevice::ReadOnly)) {
                c.permaText = file.readAll();
                c.readable = file.error() == QFileDevice::NoError;
            }
            // Also set after a successful open, but logged only if readable is still false; that
            // way a read error is reported too.
            problem = file.fileName() + QStringLiteral(": ") + file.errorString();
        }
        if (!c.readable)
            MainModule::LogIt(
                QStringLiteral("Web page template %1 cannot be read (%2)").arg(QLatin1String(fileName), problem));
    }
    return c.permaText;
}

const char *const kFileNames[Count] = {"TPL_MailList1.tpl", "TPL_MailList2.tpl", "TPL_MailList3.tpl",
                                       "TPL_Schedule.tpl", "TPL_submitform.tpl"};

} // namespace

QByteArray TPL_MailList1()
{
    return load(MailList1, kFileNames[MailList1]);
}
QByteArray TPL_MailList2()
{
    return load(MailList2, kFileNames[MailList2]);
}
QByteArray TPL_MailList3()
{
    return load(MailList3, kFileNames[MailList3]);
}
QByteArray TPL_Schedule()
{
    return load(Schedule, kFileNames[Schedule]);
}
QByteArray TPL_submitform()
{
    return load(SubmitForm, kFileNames[SubmitForm]);
}

void require(Page page)
{
    std::vector<Index> parts{SubmitForm};
    if (page == Page::MailList)
        parts = {MailList1, MailList2, MailList3};
    else if (page == Page::Schedule)
        parts = {Schedule};
    for (const Index i : parts) {
        // Called to fill the slot; readable is meaningful only after that.
        load(i, kFileNames[i]);
        if (!g_cache[i].readable)
            throw std::runtime_error(std::string("page template missing: ") + kFileNames[i]);
    }
}

void resetForTesting(const QString &folder)
{
    // With loaded cleared, the next call for each template reads again, now from this folder.
    g_folderOverride = folder;
    for (auto &c : g_cache)
        c = Cached{};
}

} // namespace PageTemplates
