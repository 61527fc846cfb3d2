#include "ui/PreferencesPage.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/Numbers.h"
#include "core/RemotePassword.h"
#include "platform/Alerts.h"
#include "platform/Autostart.h"
#include "ui/PageControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr double kLowestLocalPort = 1025;
constexpr double kLowestPort = 1;
constexpr double kHighestPort = 65535;

QLineEdit *field(const QWidget *w, const char *name)
{
    return pageControl<QLineEdit>(w, QString::fromLatin1(name));
}

QCheckBox *box(const QWidget *w, const char *name)
{
    return pageControl<QCheckBox>(w, QString::fromLatin1(name));
}

} // namespace

PreferencesPage::PreferencesPage(QWidget *window, std::function<void()> hideWindow)
    : QObject(window), m_hideWindow(std::move(hideWindow)), m_remoteAddress(field(window, "RemoteAddress")),
      m_remotePort(field(window, "RemotePort")), m_remoteUser(field(window, "RemoteUser")),
      m_remotePassword(field(window, "RemotePassword")), m_smtpPort(field(window, "SMTPPort")),
      m_httpPort(field(window, "HTTPPort")), m_remoteSSL(box(window, "RemoteSSL")),
      m_enableSMTP(box(window, "EnableSMTP")), m_enableHTTP(box(window, "EnableHTTP")),
      m_autoStart(box(window, "AutoStart")), m_useLog(box(window, "UseLog")), m_doGrowl(box(window, "DoGrowl")),
      m_setDate(box(window, "SetDate")), m_debugMode(box(window, "DebugMode")),
      m_remoteType(pageControl<QComboBox>(window, QStringLiteral("RemoteType")))
{
    connect(pageControl<QPushButton>(window, QStringLiteral("PrefsSave")), &QPushButton::clicked, this,
            &PreferencesPage::PrefsSave_Action);
    connect(pageControl<QPushButton>(window, QStringLiteral("PrefsCancel")), &QPushButton::clicked, this,
            &PreferencesPage::PrefsCancel_Action);
    // The password arrives from the secret store after the page was filled; it goes into the field
    // unless the user has typed there meanwhile.
    connect(&RemotePassword::instance(), &RemotePassword::known, this, [this] {
        if (!m_remotePassword->isModified())
            m_remotePassword->setText(MainModule::Preferences().RemotePassword);
    });
}

QString PreferencesPage::portRefusal(QStringView httpPort, QStringView smtpPort, QStringView remotePort)
{
    // Both local ports are tested, whether or not their servers are on: 1024 and below with the
    // program's own text, and no port number can be above 65535. The number is compared as read,
    // fraction and all, before it is made a whole number.
    for (const QStringView text : {httpPort, smtpPort}) {
        const double port = Numbers::readNumber(text);
        if (port < kLowestLocalPort)
            return Languages::XBigPort() + QStringLiteral(" 1024");
        if (port >= kHighestPort + 1)
            return QStringLiteral("Port number must be 65535 or less");
    }
    const double remote = Numbers::readNumber(remotePort);
    if (remote < kLowestPort || remote >= kHighestPort + 1)
        return QStringLiteral("The remote server's port must be a number from 1 to 65535");
    return {};
}

bool PreferencesPage::PrefsSave_Action()
{
    const QString refusal = portRefusal(m_httpPort->text(), m_smtpPort->text(), m_remotePort->text());
    if (!refusal.isEmpty()) {
        // Nothing is written; the page keeps the entries for the user to correct.
        Alerts::alert(refusal);
        return false;
    }

    Prefs &p = MainModule::Preferences();
    p.RemoteAddress = m_remoteAddress->text();
    p.RemoteSSL = m_remoteSSL->isChecked();
    p.RemotePort = Numbers::readInt32(m_remotePort->text());
    p.EnableSMTP = m_enableSMTP->isChecked();
    p.SMTPPort = Numbers::readInt32(m_smtpPort->text());
    p.EnableHTTP = m_enableHTTP->isChecked();
    p.HTTPPort = Numbers::readInt32(m_httpPort->text());
    p.AutoStart = m_autoStart->isChecked();
    p.DoLog = m_useLog->isChecked();
    p.UseGrowl = m_doGrowl->isChecked();
    p.DebugMode = m_debugMode->isChecked();
    p.SetDate = m_setDate->isChecked();
    if (m_remoteType->currentIndex() >= 0)
        p.RemoteType = m_remoteType->currentIndex();
    p.RemoteUser = m_remoteUser->text();
    p.RemotePassword = m_remotePassword->text();
    // From now on the field holds the saved password; a late answer of the store leaves it alone.
    m_remotePassword->setModified(false);

    // Start at login follows the switch on every save. The user is not troubled with a failure;
    // the log keeps it.
    QString error;
    const bool done =
        p.AutoStart ? Autostart::add(QCoreApplication::applicationFilePath(), &error) : Autostart::remove(&error);
    if (!done)
        MainModule::LogIt(QStringLiteral("Auto start could not be %1: %2")
                              .arg(p.AutoStart ? QStringLiteral("turned on") : QStringLiteral("turned off"), error));

    MainModule::WritePreferences();
    m_hideWindow();
    return true;
}

void PreferencesPage::PrefsCancel_Action()
{
    m_hideWindow();
}
