#pragma once

#include <QObject>

#include <functional>

class Scheduler;
class Msg;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// The message editor page: filling it, Save and Cancel. The page remembers which record it edits
// (0 for a new message) and keeps no copy of it: Save looks the message up in the scheduler's
// working list at the moment of saving.
class MessagePage : public QObject
{
    Q_OBJECT
public:
    // window holds the page's controls; scheduler (not owned, may be null) holds the working list;
    // showPage switches the window's page.
    MessagePage(QWidget *window, Scheduler *scheduler, std::function<void(int)> showPage);

    // Fills the page from m, or for a new message (the last sender, the rest empty) when m is null.
    void load(const Msg *m);
    // The record number of the message being edited; 0 for a new one.
    qint32 recNum() const { return m_recNum; }

    // Save: stores the page (a new message inactive and idle; an edited one keeps its schedule and
    // is marked never sent), shows the list and remembers the sender in the preferences file.
    void MsgSave_Action();
    // Cancel: shows the list; nothing is stored and the fields keep what was typed.
    void MsgCancel_Action();

private:
    Scheduler *m_scheduler;
    std::function<void(int)> m_showPage;
    QLineEdit *m_from, *m_to, *m_cc, *m_subject;
    QPlainTextEdit *m_text;
    qint32 m_recNum = 0;
};
