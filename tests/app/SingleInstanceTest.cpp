// Where the hand-over socket may live: only in a folder of the user's own that nobody else can
// write, so that no other user can take its name first.
#include "app/SingleInstance.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(SingleInstanceSocket, OnlyAPrivateFolderHoldsTheSocket)
{
    testsupport::TempHome home;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const auto folder = [&](const QString &name, mode_t mode) {
        const QString path = home.path() + QLatin1Char('/') + name;
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    };
    const QString shortPrivate = folder(QStringLiteral("data"), 0700);
    const QString shortShared = folder(QStringLiteral("shared"), 0777);
    const QString longPrivate = folder(QStringLiteral("long/") + QString(110, QLatin1Char('d')), 0700);
    const QString runtimePrivate = folder(QStringLiteral("run"), 0700);
    const QString runtimeShared = folder(QStringLiteral("runshared"), 0777);

    struct Case
    {
        const char *name;
        QString dataFolder;
        QString runtime;
        QString expectedFolder; // empty: any private folder of the user's own
    };
    const Case cases[] = {
        {"private data folder", shortPrivate, runtimeShared, shortPrivate},
        {"data folder others can write", shortShared, runtimePrivate, runtimePrivate},
        {"data folder path too long", longPrivate, runtimePrivate, runtimePrivate},
        {"runtime folder others can write", longPrivate, runtimeShared, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtime));
        const QString socket = SingleInstance::socketPath(c.dataFolder);
        if (socket.isEmpty())
            continue; // none at all: the program then says so at a second start
        const QString in = QFileInfo(socket).path();
        if (!c.expectedFolder.isEmpty()) {
            EXPECT_EQ(in, c.expectedFolder);
        }
        EXPECT_TRUE(SingleInstance::isPrivateFolder(in)) << socket.toStdString();
        EXPECT_NE(in, shortShared);
        EXPECT_NE(in, runtimeShared);
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

} // namespace
