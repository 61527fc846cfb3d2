#pragma once

#include <QObject>

#include <functional>

class Scheduler;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// The message editor page's Save and Cancel. The page keeps no copy of the message: the hidden
// label MsgRecNum holds its record number ("0" for a new one), and Save looks the message up in
// the scheduler's working list at the moment of saving.
class MessagePage : public QObject
{
    Q_OBJECT
public:
    // window holds the page's controls; scheduler (not owned, may be null) holds the working list;
    // showPage switches the window's page.
    MessagePage(QWidget *window, Scheduler *scheduler, std::function<void(int)> showPage);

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
    QLabel *m_recNum;
};
