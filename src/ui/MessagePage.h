#pragma once

#include "core/Msg.h"

#include <QObject>

#include <functional>

class Scheduler;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The message editor page: shows one composed message and stores it as a new or an existing row
// of table Messages. It keeps no copy of the message: the hidden label MsgRecNum holds its record
// number, and Save looks the message up in the working list at the moment of saving.
class MessagePage : public QObject
{
    Q_OBJECT
public:
    // window holds the page's controls; showPage switches the window's page.
    MessagePage(QWidget *window, Scheduler &core, std::function<void(int)> showPage);

    // New: empty fields, the last sender saved, record number 0.
    void loadNew();
    // Edit: the fields of m and its record number.
    void load(const Msg &m);

    // Save: stores the page (a new message inactive and idle; an edited one keeps its schedule and
    // is marked never sent), goes back to the list and remembers the sender in the preferences.
    void MsgSave_Action();
    // Cancel: back to the list; nothing is stored and the fields keep what was typed.
    void MsgCancel_Action();

private:
    QString text() const;
    void setText(const QString &text);

    QWidget *m_window;
    Scheduler &m_core;
    std::function<void(int)> m_showPage;
    QLineEdit *m_from, *m_to, *m_cc, *m_subject;
    QWidget *m_text;
    QLabel *m_recNum;
};
