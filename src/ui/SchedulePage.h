#pragma once

#include "ui/ScheduleValues.h"

#include <QObject>

#include <array>
#include <functional>

class Scheduler;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QButtonGroup;
class QRadioButton;
class QWidget;

// The Schedule page: whether a message is active, which schedule it follows with that schedule's
// values, and its optional start and end dates. Like the message editor it remembers which record
// it edits and keeps no copy of it: Save looks the message up in the working list at the moment of
// saving.
//
// The six type buttons are one set of radio buttons: Tab stops only at the chosen one (at the first
// shown one while none is chosen), the arrow keys move the choice, and the two that both read
// "Every" are named by what stands beside them (their number of hours, their kind of day).
class SchedulePage : public QObject
{
    Q_OBJECT
public:
    // window holds the page's controls; scheduler (not owned, may be null) holds the working list;
    // showPage switches the window's page.
    SchedulePage(QWidget *window, Scheduler *scheduler, std::function<void(int)> showPage);

    // The day-kind and month lists in the user's language, first row selected (the window's
    // opening runs these once).
    void DayBox2_Open();
    void MonthBox1_Open();

    // Loads the page with m's schedule (the caller shows the page). Only the controls of m's own
    // schedule type change; the other types' controls keep what they showed.
    void load(const Msg &m);
    // The record number of the message whose schedule is shown.
    qint32 recNum() const { return m_recNum; }

    // One button of SchedType was chosen: it stays selected and the five others are cleared.
    void SchedType_Action(int index);
    // Save: writes the page into the message, stores it and shows the list.
    void ScheduleSave_Action();
    // Cancel: shows the list; nothing is written.
    void ScheduleCancel_Action();

    // The controls' values, and setting them (the time and date pickers included).
    ScheduleValues values() const;
    void setValues(const ScheduleValues &v);

private:
    Scheduler *m_scheduler;
    std::function<void(int)> m_showPage;
    std::array<QRadioButton *, 6> m_type{};
    QButtonGroup *m_types; // one group across the six boxes
    // Selects the type button index, or none for -1, and clears the others.
    void selectType(int index);
    void nameTypes();
    QComboBox *m_hours, *m_dayKind, *m_monthDay, *m_month, *m_yearDay, *m_startDays, *m_percent;
    std::array<QDateTimeEdit *, 3> m_time{};
    QDateTimeEdit *m_startDate, *m_endDate;
    QCheckBox *m_active, *m_hasStart, *m_hasEnd;
    QLabel *m_lastSend;
    qint32 m_recNum = 0;
};
