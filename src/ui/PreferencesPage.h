#pragma once

#include <QObject>
#include <QString>
#include <QStringView>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

// The Preferences page's Save and Cancel. The page's controls are filled from the preferences
// once, when the window opens, and are the only copy of the user's edits from then on: Save copies
// them into the preferences, Cancel leaves them as they are. The local servers pick up a saved
// change at the next start of the program.
class PreferencesPage : public QObject
{
    Q_OBJECT
public:
    // hideWindow hides the main window (or minimises it where it could not be shown again).
    PreferencesPage(QWidget *window, std::function<void()> hideWindow);

    // What Save says about the ports as typed, or "" when it accepts them: a local port must read
    // as a number from 1025 to 65535, the remote port as one from 1 to 65535; the fraction counts
    // (1024.5 is refused, 1025.9 accepted and stored as 1025).
    static QString portRefusal(QStringView httpPort, QStringView smtpPort, QStringView remotePort);

    // Save: refuses ports out of range with a message box and writes nothing; otherwise copies
    // the page into the preferences, adds or removes the autostart entry, writes the preferences
    // (the password to the secret store) and hides the window. Returns whether it saved.
    bool PrefsSave_Action();
    // Cancel: hides the window; nothing is written and the controls keep the edits.
    void PrefsCancel_Action();

private:
    std::function<void()> m_hideWindow;
    QLineEdit *m_remoteAddress, *m_remotePort, *m_remoteUser, *m_remotePassword, *m_smtpPort, *m_httpPort;
    QCheckBox *m_remoteSSL, *m_enableSMTP, *m_enableHTTP, *m_autoStart, *m_useLog, *m_doGrowl, *m_setDate, *m_debugMode;
    QComboBox *m_remoteType;
};
