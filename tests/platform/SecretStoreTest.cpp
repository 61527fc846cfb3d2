// The Secret Service store against the session's real secret service (gnome-keyring under
// scripts/test).
#include "platform/SecretStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(SecretStore, RoundTripThroughTheSecretService)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";
    // An application name of its own, so tests running at the same time do not meet.
    const QString app = QStringLiteral("TessavarStoreTest") + QString::number(QCoreApplication::applicationPid());
    LibsecretStore store(app);
    QString value = QStringLiteral("left over");

    ASSERT_EQ(store.read(value), SecretStore::Result::NotFound);
    EXPECT_TRUE(value.isEmpty());
    ASSERT_EQ(store.write(QStringLiteral("first pw ü")), SecretStore::Result::Ok);
    ASSERT_EQ(store.write(QStringLiteral("second pw ü")), SecretStore::Result::Ok);
    ASSERT_EQ(store.read(value), SecretStore::Result::Ok);
    EXPECT_EQ(value, QStringLiteral("second pw ü"));

    // Found by its attributes, as other tools look it up.
    QByteArray out;
    ASSERT_EQ(testsupport::runProgram(QStringLiteral("secret-tool"),
                                      {"lookup", "application", app, "key", "RemotePassword"}, &out),
              0);
    EXPECT_EQ(QString::fromUtf8(out), QStringLiteral("second pw ü"));

    EXPECT_EQ(store.clear(), SecretStore::Result::Ok);
    EXPECT_EQ(store.read(value), SecretStore::Result::NotFound);
    EXPECT_EQ(store.clear(), SecretStore::Result::NotFound);
}
