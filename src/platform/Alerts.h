#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QMessageBox;

// Message boxes for the user. Every text also goes to standard error as "Tessavar: <text>", so
// it is seen when the program runs without a display. Boxes raised from timers, sockets or page
// handlers never block: they are window-modal boxes opened with open(), showing plain text.
class Alerts
{
public:
    virtual ~Alerts() = default;

    // Echoes the text to standard error, then presents it.
    void show(const QString &text);

    static Alerts &current();
    // Installs a (not owned); nullptr brings back the message boxes.
    static void setCurrent(Alerts *a);
    // Alerts::current().show(text).
    static void alert(const QString &text);

protected:
    virtual void present(const QString &text) = 0;
};

// Non-blocking QMessageBox windows. A text that is already showing in an open box brings that box
// to the front instead of opening another one.
class MessageBoxAlerts : public Alerts
{
public:
    // The boxes that are open now.
    QList<QMessageBox *> openBoxes() const;

protected:
    void present(const QString &text) override;

private:
    QList<QPointer<QMessageBox>> m_boxes;
};

// Keeps the texts instead of showing boxes (tests).
class RecordingAlerts : public Alerts
{
public:
    QStringList shown;

protected:
    void present(const QString &text) override { shown.append(text); }
};

// Installs an Alerts for the lifetime of the object (tests).
class ScopedAlerts
{
public:
    explicit ScopedAlerts(Alerts &a) { Alerts::setCurrent(&a); }
    ~ScopedAlerts() { Alerts::setCurrent(nullptr); }
    ScopedAlerts(const ScopedAlerts &) = delete;
    ScopedAlerts &operator=(const ScopedAlerts &) = delete;
};
