// What the Schedule page stores from its controls, and what it shows of a stored schedule.
#include "ui/ScheduleValues.h"

#include "support/Fakes.h"
#include "support/Messages.h"

#include <gtest/gtest.h>

namespace {

using testsupport::at;

// A stored message with every schedule field set, so a test sees what Save keeps.
Msg storedMessage(qint32 type)
{
    Msg m;
    m.RecNum = 7;
    m.ScheduleType = type;
    m.ScheduleInterval = 99;
    m.SchedulePercent = 33;
    m.ScheduleTimeDate = at(2020, 6, 6, 6, 6);
    m.LastSend = at(2024, 3, 1, 9, 0);
    return m;
}

// Controls as a fresh page shows them, with a time in each picker.
ScheduleValues page(int selected)
{
    ScheduleValues v;
    v.selectedType = selected;
    v.hours = QStringLiteral("1");
    v.dayKindTime = at(2025, 1, 10, 8, 15);
    v.monthDay = QStringLiteral("1");
    v.monthlyTime = at(2025, 1, 10, 9, 30);
    v.yearlyTime = at(2025, 1, 31, 10, 45);
    v.startDays = QStringLiteral("1");
    v.percent = QStringLiteral("1");
    return v;
}

struct StoreCase
{
    const char *name;
    qint32 storedType;
    std::function<void(ScheduleValues &)> edit;
    qint32 type, interval, percent;
    FwDate timeDate;
};

} // namespace

TEST(ScheduleValues, SaveStoresWhatTheControlsOfTheSelectedTypeSay)
{
    FakeClock clock{at(2025, 6, 10, 12, 0)};
    ScopedClock useClock{clock};
    const FwDate kept = at(2020, 6, 6, 6, 6);
    const std::vector<StoreCase> cases = {
        // Idle (a received message): the schedule stays as it was.
        {"idle keeps its schedule", ScheduleIdle, [](ScheduleValues &v) { v.selectedType = 0; }, 0, 99, 33, kept},
        {"no button keeps the stored type", ScheduleMonthly,
         [](ScheduleValues &v) {
             v.selectedType = -1;
             v.monthDay = QStringLiteral("12");
         },
         3, 12, 33, at(2025, 1, 10, 9, 30)},
        {"a stored type outside the codes is kept whole", 9, [](ScheduleValues &v) { v.selectedType = -1; }, 9, 99, 33,
         kept},
        // Every N hours.
        {"hours", ScheduleIdle, [](ScheduleValues &v) { v.hours = QStringLiteral("12"); }, 1, 12, 33, kept},
        {"hours 1.5 truncates", ScheduleIdle, [](ScheduleValues &v) { v.hours = QStringLiteral("1.5"); }, 1, 1, 33,
         kept},
        {"hours abc reads 0", ScheduleIdle, [](ScheduleValues &v) { v.hours = QStringLiteral("abc"); }, 1, 0, 33, kept},
        {"hours beyond Int32 clamp", ScheduleIdle, [](ScheduleValues &v) { v.hours = QStringLiteral("99999999999"); },
         1, 2147483647, 33, kept},
        // Day kinds at a time of day (today's date, which the schedule does not use).
        {"workday at a time", ScheduleIdle, [](ScheduleValues &v) { v.dayKindRow = DayKindWorkday; }, 2, 1, 33,
         at(2025, 6, 10, 8, 15)},
        {"sunday at a time", ScheduleIdle, [](ScheduleValues &v) { v.dayKindRow = DayKindSunday; }, 2, 10, 33,
         at(2025, 6, 10, 8, 15)},
        {"no day-kind row keeps the stored kind", ScheduleDayKind, [](ScheduleValues &v) { v.dayKindRow = -1; }, 2, 99,
         33, at(2025, 6, 10, 8, 15)},
        // Day of month at a time of day: the time picker's date and time as they stand.
        {"day of month", ScheduleIdle, [](ScheduleValues &v) { v.monthDay = QStringLiteral("31"); }, 3, 31, 33,
         at(2025, 1, 10, 9, 30)},
        {"day of month abc", ScheduleIdle, [](ScheduleValues &v) { v.monthDay = QStringLiteral("abc"); }, 3, 0, 33,
         at(2025, 1, 10, 9, 30)},
        // Yearly: month and day from the page, the year and the time of day from the time picker
        // (on 31 January); a day the month lacks carries over like a calendar.
        {"15 January", ScheduleIdle,
         [](ScheduleValues &v) {
             v.monthRow = 0;
             v.yearDay = QStringLiteral("15");
         },
         4, 99, 33, at(2025, 1, 15, 10, 45)},
        {"15 February, month and day set together", ScheduleIdle,
         [](ScheduleValues &v) {
             v.monthRow = 1;
             v.yearDay = QStringLiteral("15");
         },
         4, 99, 33, at(2025, 2, 15, 10, 45)},
        {"29 February in a year without one is 1 March", ScheduleIdle,
         [](ScheduleValues &v) {
             v.monthRow = 1;
             v.yearDay = QStringLiteral("29");
         },
         4, 99, 33, at(2025, 3, 1, 10, 45)},
        {"31 April is 1 May", ScheduleIdle,
         [](ScheduleValues &v) {
             v.monthRow = 3;
             v.yearDay = QStringLiteral("31");
         },
         4, 99, 33, at(2025, 5, 1, 10, 45)},
        {"day abc reads 0, the last day of the month before", ScheduleIdle,
         [](ScheduleValues &v) {
             v.monthRow = 5;
             v.yearDay = QStringLiteral("abc");
         },
         4, 99, 33, at(2025, 5, 31, 10, 45)},
        {"day 1.5 in December", ScheduleIdle,
         [](ScheduleValues &v) {
             v.monthRow = 11;
             v.yearDay = QStringLiteral("1.5");
         },
         4, 99, 33, at(2025, 12, 1, 10, 45)},
        // Progressive: days to hours, then the percentage.
        {"1 day", ScheduleIdle,
         [](ScheduleValues &v) {
             v.startDays = QStringLiteral("1");
             v.percent = QStringLiteral("15");
         },
         5, 24, 15, kept},
        {"30 days", ScheduleIdle, [](ScheduleValues &v) { v.startDays = QStringLiteral("30"); }, 5, 720, 1, kept},
        {"1.5 days", ScheduleIdle, [](ScheduleValues &v) { v.startDays = QStringLiteral("1.5"); }, 5, 36, 1, kept},
        {"abc days and percent", ScheduleIdle,
         [](ScheduleValues &v) {
             v.startDays = QStringLiteral("abc");
             v.percent = QStringLiteral("abc");
         },
         5, 0, 0, kept},
    };

    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        Msg m = storedMessage(c.storedType);
        ScheduleValues v = page(c.type); // the button of the type that is to be stored, unless edit says otherwise
        v.active = true;
        v.hasStart = false;
        v.startDate = at(2025, 2, 1);
        v.hasEnd = true;
        v.endDate = at(2026, 2, 1);
        c.edit(v);

        ScheduleValuesRules::store(v, m);

        EXPECT_EQ(m.ScheduleType, c.type);
        EXPECT_EQ(m.ScheduleInterval, c.interval);
        EXPECT_EQ(m.SchedulePercent, c.percent);
        EXPECT_EQ(m.ScheduleTimeDate.sqlDateTime(), c.timeDate.sqlDateTime());
        // The common part, for every type: the switches, both dates whatever the switches say,
        // and "never sent".
        EXPECT_TRUE(m.Active);
        EXPECT_FALSE(m.HasStartDate);
        EXPECT_EQ(m.StartDate, at(2025, 2, 1));
        EXPECT_TRUE(m.HasEndDate);
        EXPECT_EQ(m.EndDate, at(2026, 2, 1));
        EXPECT_EQ(m.LastSend.totalSeconds(), 0);
        EXPECT_EQ(m.RecNum, 7);
    }
}

TEST(ScheduleValues, LoadingShowsTheStoredScheduleInTheControlsOfItsType)
{
    const ScheduleValues before = [] {
        ScheduleValues v = page(3);
        v.hours = QStringLiteral("earlier hours");
        v.dayKindRow = 2;
        v.monthDay = QStringLiteral("earlier day");
        v.monthRow = 5;
        v.yearDay = QStringLiteral("earlier year day");
        v.startDays = QStringLiteral("earlier days");
        v.percent = QStringLiteral("earlier percent");
        return v;
    }();

    Msg m = storedMessage(ScheduleEveryNHours);
    m.ScheduleInterval = 12;
    m.Active = true;
    m.HasEndDate = true;
    m.EndDate = at(2027, 1, 1);
    ScheduleValues v = before;
    ScheduleValuesRules::show(m, v);
    EXPECT_EQ(v.selectedType, 1);
    EXPECT_EQ(v.hours, QStringLiteral("12"));
    EXPECT_TRUE(v.active);
    EXPECT_TRUE(v.hasEnd);
    EXPECT_EQ(v.endDate, at(2027, 1, 1));
    // The other types' controls keep what they showed.
    EXPECT_EQ(v.monthDay, before.monthDay);
    EXPECT_EQ(v.startDays, before.startDays);
    EXPECT_EQ(v.dayKindRow, 2);

    m = storedMessage(ScheduleDayKind);
    m.ScheduleInterval = DayKindMonday;
    v = before;
    ScheduleValuesRules::show(m, v);
    EXPECT_EQ(v.dayKindRow, 4);
    EXPECT_EQ(v.dayKindTime, m.ScheduleTimeDate);

    m = storedMessage(ScheduleMonthly);
    m.ScheduleInterval = 28;
    v = before;
    ScheduleValuesRules::show(m, v);
    EXPECT_EQ(v.monthDay, QStringLiteral("28"));
    EXPECT_EQ(v.monthlyTime, m.ScheduleTimeDate);

    m = storedMessage(ScheduleYearly);
    m.ScheduleTimeDate = at(2024, 2, 29, 7, 5);
    v = before;
    ScheduleValuesRules::show(m, v);
    EXPECT_EQ(v.monthRow, 1);
    EXPECT_EQ(v.yearDay, QStringLiteral("29"));
    EXPECT_EQ(v.yearlyTime, m.ScheduleTimeDate);

    for (const auto &[hours, text] : {std::pair{168, "7"}, {36, "1.5"}, {24, "1"}, {156, "6.5"}}) {
        m = storedMessage(ScheduleProgressive);
        m.ScheduleInterval = hours;
        m.SchedulePercent = 20;
        v = before;
        ScheduleValuesRules::show(m, v);
        EXPECT_EQ(v.startDays, QString::fromLatin1(text));
        EXPECT_EQ(v.percent, QStringLiteral("20"));
        EXPECT_EQ(v.hours, before.hours);
    }

    // Idle selects the hidden button and nothing else.
    m = storedMessage(ScheduleIdle);
    v = before;
    ScheduleValuesRules::show(m, v);
    EXPECT_EQ(v.selectedType, 0);
    EXPECT_EQ(v.hours, before.hours);
}

TEST(ScheduleValues, ValuesOutsideTheCodesSelectNothingAndSaveKeepsThem)
{
    // A type and a day kind that only the web form or an old database could have stored.
    Msg m = storedMessage(9);
    ScheduleValues v = page(2);
    ScheduleValuesRules::show(m, v);
    EXPECT_EQ(v.selectedType, -1);
    ScheduleValuesRules::store(v, m);
    EXPECT_EQ(m.ScheduleType, 9);
    EXPECT_EQ(m.ScheduleInterval, 99);

    m = storedMessage(ScheduleDayKind);
    m.ScheduleInterval = 42;
    v = page(0);
    ScheduleValuesRules::show(m, v);
    EXPECT_EQ(v.selectedType, 2);
    EXPECT_EQ(v.dayKindRow, -1);
    ScheduleValuesRules::store(v, m);
    EXPECT_EQ(m.ScheduleInterval, 42);

    m = storedMessage(ScheduleDayKind);
    m.ScheduleInterval = -1;
    v = page(0);
    ScheduleValuesRules::show(m, v);
    EXPECT_EQ(v.dayKindRow, -1);
}

TEST(ScheduleValues, AProgressiveIntervalShownAndSavedUnchangedStaysTheSame)
{
    // Shortened intervals are rarely whole days; a text with too few digits would lose an hour
    // on every save (17 hours as "0.7083333" reads back as 16.99... hours).
    std::vector<qint32> hours;
    for (qint32 h = -500; h <= 100000; ++h)
        hours.push_back(h);
    for (qint32 h : {2147483647, 2147483646, 2147483000, -2147483647 - 1, 123456789})
        hours.push_back(h);
    int wrong = 0;
    for (qint32 h : hours) {
        Msg m = storedMessage(ScheduleProgressive);
        m.ScheduleInterval = h;
        ScheduleValues v;
        ScheduleValuesRules::show(m, v);
        ScheduleValuesRules::store(v, m);
        if (m.ScheduleInterval != h && ++wrong < 5)
            ADD_FAILURE() << h << " hours shown as " << v.startDays.toStdString() << " saved as " << m.ScheduleInterval;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(ScheduleValuesRules::daysText(17), QStringLiteral("0.7083333333333334"));
}

TEST(ScheduleValues, LastSendLine)
{
    Msg m;
    EXPECT_EQ(ScheduleValuesRules::lastSendLine(m), QStringLiteral("Last Send: (Not Yet)"));
    m.LastSend = at(2024, 5, 1, 8, 0);
    EXPECT_EQ(ScheduleValuesRules::lastSendLine(m), QStringLiteral("Last Send: 2024-05-01 08:00:00"));
}
