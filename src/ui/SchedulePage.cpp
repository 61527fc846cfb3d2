#include "ui/SchedulePage.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "scheduler/Scheduler.h"
#include "ui/PageControls.h"
#include "ui/WindowLayout.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The pickers hold plain wall-clock values: they run in UTC so that no daylight-saving rule of
// the local zone can shift or refuse a time.
FwDate fromPicker(const QDateTimeEdit *e)
{
    const QDateTime t = e->dateTime();
    return FwDate::fromFields(t.date().year(), t.date().month(), t.date().day(), t.time().hour(), t.time().minute(),
                              t.time().second());
}

void toPicker(QDateTimeEdit *e, const FwDate &d)
{
    e->setDateTime(QDateTime(QDate(d.year(), d.month(), d.day()), QTime(d.hour(), d.minute(), d.second()), Qt::UTC));
}

QComboBox *combo(const QWidget *w, const char *name)
{
    return pageControl<QComboBox>(w, QString::fromLatin1(name));
}

QDateTimeEdit *picker(QDateTimeEdit *e)
{
    e->setTimeSpec(Qt::UTC);
    return e;
}

} // namespace

SchedulePage::SchedulePage(QWidget *window, Scheduler *scheduler, std::function<void(int)> showPage)
    : QObject(window), m_scheduler(scheduler), m_showPage(std::move(showPage)), m_hours(combo(window, "HourBox1")),
      m_dayKind(combo(window, "DayBox2")), m_monthDay(combo(window, "DayBox3")), m_month(combo(window, "MonthBox1")),
      m_yearDay(combo(window, "DayBox4")), m_startDays(combo(window, "StartBox4")),
      m_percent(combo(window, "PercentBox5")),
      m_startDate(picker(pageControl<QDateTimeEdit>(window, QStringLiteral("StartDate")))),
      m_endDate(picker(pageControl<QDateTimeEdit>(window, QStringLiteral("EndDate")))),
      m_active(pageControl<QCheckBox>(window, QStringLiteral("IsActive"))),
      m_hasStart(pageControl<QCheckBox>(window, QStringLiteral("HasStart"))),
      m_hasEnd(pageControl<QCheckBox>(window, QStringLiteral("HasEnd"))),
      m_lastSend(pageControl<QLabel>(window, QStringLiteral("LastSend")))
{
    // Each button sits in a box of its own: one group makes them a set of radio buttons (to the
    // keyboard and to screen readers as well), and selectType() can also show "none selected" (a
    // stored type outside the codes).
    m_types = new QButtonGroup(this);
    for (int i = 0; i < 6; ++i) {
        m_type[size_t(i)] = pageControl<QRadioButton>(window, "SchedType", i);
        m_types->addButton(m_type[size_t(i)], i);
        connect(m_type[size_t(i)], &QRadioButton::clicked, this, [this, i] { SchedType_Action(i); });
    }
    for (int i = 0; i < 3; ++i)
        m_time[size_t(i)] = picker(pageControl<QDateTimeEdit>(window, "TimeControl1", i));
    selectType(-1);
    connect(m_hours, &QComboBox::currentTextChanged, this, &SchedulePage::nameTypes);
    connect(m_dayKind, &QComboBox::currentTextChanged, this, &SchedulePage::nameTypes);
    nameTypes();

    connect(pageControl<QPushButton>(window, QStringLiteral("ScheduleSave")), &QPushButton::clicked, this,
            &SchedulePage::ScheduleSave_Action);
    connect(pageControl<QPushButton>(window, QStringLiteral("ScheduleCancel")), &QPushButton::clicked, this,
            &SchedulePage::ScheduleCancel_Action);
}

void SchedulePage::DayBox2_Open()
{
    // Row numbers are the stored day-kind codes: the separator is a row of its own (code 3).
    m_dayKind->clear();
    m_dayKind->addItem(Languages::XDay());
    m_dayKind->addItem(Languages::XWorkday());
    m_dayKind->addItem(MainModule::DayShortName(7) + QStringLiteral(" & ") + MainModule::DayShortName(1));
    m_dayKind->insertSeparator(m_dayKind->count());
    for (int i = 1; i <= 7; ++i)
        m_dayKind->addItem(MainModule::DayLongName(i));
    m_dayKind->setCurrentIndex(0);
}

void SchedulePage::MonthBox1_Open()
{
    m_month->clear();
    for (int i = 1; i <= 12; ++i)
        m_month->addItem(MainModule::MonthLongName(i));
    m_month->setCurrentIndex(0);
}

ScheduleValues SchedulePage::values() const
{
    ScheduleValues v;
    for (int i = 0; i < 6 && v.selectedType < 0; ++i)
        if (m_type[size_t(i)]->isChecked())
            v.selectedType = i;
    v.hours = m_hours->currentText();
    v.dayKindRow = m_dayKind->currentIndex();
    v.dayKindTime = fromPicker(m_time[0]);
    v.monthDay = m_monthDay->currentText();
    v.monthlyTime = fromPicker(m_time[1]);
    v.monthRow = m_month->currentIndex();
    v.yearDay = m_yearDay->currentText();
    v.yearlyTime = fromPicker(m_time[2]);
    v.startDays = m_startDays->currentText();
    v.percent = m_percent->currentText();
    v.active = m_active->isChecked();
    v.hasStart = m_hasStart->isChecked();
    v.startDate = fromPicker(m_startDate);
    v.hasEnd = m_hasEnd->isChecked();
    v.endDate = fromPicker(m_endDate);
    return v;
}

void SchedulePage::setValues(const ScheduleValues &v)
{
    selectType(v.selectedType);
    // Typed boxes get their text, so a value that is not one of their rows still shows.
    m_hours->setCurrentText(v.hours);
    m_dayKind->setCurrentIndex(v.dayKindRow);
    toPicker(m_time[0], v.dayKindTime);
    m_monthDay->setCurrentText(v.monthDay);
    toPicker(m_time[1], v.monthlyTime);
    m_month->setCurrentIndex(v.monthRow);
    m_yearDay->setCurrentText(v.yearDay);
    toPicker(m_time[2], v.yearlyTime);
    m_startDays->setCurrentText(v.startDays);
    m_percent->setCurrentText(v.percent);
    m_active->setChecked(v.active);
    m_hasStart->setChecked(v.hasStart);
    m_hasEnd->setChecked(v.hasEnd);
    toPicker(m_startDate, v.startDate);
    toPicker(m_endDate, v.endDate);
}

void SchedulePage::load(const Msg &m)
{
    m_recNum = m.RecNum;
    ScheduleValues v = values();
    ScheduleValuesRules::show(m, v);
    setValues(v);
    m_lastSend->setText(ScheduleValuesRules::lastSendLine(m));
}

void SchedulePage::SchedType_Action(int index)
{
    selectType(index);
}

void SchedulePage::selectType(int index)
{
    // An exclusive group refuses to clear its selected button; it lets go for the moment.
    m_types->setExclusive(false);
    for (int i = 0; i < 6; ++i)
        m_type[size_t(i)]->setChecked(i == index);
    m_types->setExclusive(true);
    // Tab stops at the chosen button only, and at the first shown one while none is (the idle
    // type is never shown), as the group does itself when one of them takes the focus.
    const int stop = index >= 1 && index < 6 ? index : 1;
    for (int i = 0; i < 6; ++i) {
        QRadioButton *b = m_type[size_t(i)];
        b->setFocusPolicy(i == stop ? Qt::StrongFocus : Qt::FocusPolicy(b->focusPolicy() & ~Qt::TabFocus));
    }
}

void SchedulePage::nameTypes()
{
    // "Every 4 Hours", "Every Workday": what the line reads beside the button.
    const QString every = Languages::XEvery();
    m_type[1]->setAccessibleName(every + QLatin1Char(' ') + m_hours->currentText().trimmed() + QLatin1Char(' ') +
                                 Languages::Xhours());
    m_type[2]->setAccessibleName((every + QLatin1Char(' ') + m_dayKind->currentText()).trimmed());
}

void SchedulePage::ScheduleSave_Action()
{
    const qint32 n = m_recNum;
    // The message as last loaded, looked up now: the list may have been reloaded since the page
    // was filled, and the fields Save keeps come from the row as it is now.
    const std::shared_ptr<Msg> loaded = m_scheduler ? m_scheduler->findMessage(n) : nullptr;
    if (loaded) {
        Msg m = *loaded;
        ScheduleValuesRules::store(values(), m);
        MainModule::SaveRecord(m);
    } else {
        MainModule::LogIt(QStringLiteral("Message %1 is no longer in the list: its schedule was not stored").arg(n));
    }
    m_showPage(WindowLayout::PageMailList);
}

void SchedulePage::ScheduleCancel_Action()
{
    m_showPage(WindowLayout::PageMailList);
}
