/*
 * Describes the window as data: one fixed table with a row for each control, giving its parent,
 * page, bounds, tab number, texts and label. The table is written with a small builder type,
 * stripped down to plain Control values, and built once, on the first call of controls(). find()
 * lays a hash of pointers over that same table, so both hand out the same objects, which stay
 * unchanged for the life of the program. Rows refer to each other by key strings, which nothing
 * here checks: a renamed control must be renamed wherever a parent or label string uses it.
 */
#include "ui/WindowLayout.h"

#include <QHash>

namespace WindowLayout {

namespace {

// Both ends are included: numberRows(1, 24) gives 24 rows, "1" to "24". A from above to gives an
// empty list.
QStringList numberRows(int from, int to)
{
    QStringList rows;
    for (int n = from; n <= to; ++n)
        rows << QString::number(n);
    return rows;
}

// One table row. r(...) keeps the table below readable: name, index, kind, parent, page, bounds,
// tab, text, then the optional parts.
struct Row
{
    // The finished part of the row. build() moves it out at the end, so nothing of Row itself
    // reaches the callers.
    Control c;
    // Takes what every row must have; what the chained calls below do not set keeps Control's own
    // default. An index of -1 marks a control that is the only one of its name. Names are read as
    // Latin-1 because they serve as keys, the visible text as UTF-8.
    Row(const char *name, int index, Kind kind, const QString &parent, int page, QRect bounds, int tab,
        const char *text = "")
    {
        c.name = QString::fromLatin1(name);
        c.index = index;
        c.kind = kind;
        c.parent = parent;
        c.page = page;
        c.bounds = bounds;
        c.tab = tab;
        c.text = QString::fromUtf8(text);
    }
    // The size is in pixels. Like the other setters it returns the row itself, so that calls can
    // be chained in any order within one push_back.
    Row &font(int pixels, const char *family = "")
    {
        c.fontPixels = pixels;
        c.fontFamily = QString::fromLatin1(family);
        return *this;
    }
    Row &flags(unsigned f)
    {
        // Adds to the flags already set, so a second call does not undo the first; the other
        // setters replace their value.
        c.flags |= f;
        return *this;
    }
    Row &rows(const QStringList &r)
    {
        c.rows = r;
        return *this;
    }
    // The name for screen readers, stored as given. The form "@" plus a control's key, as in
    // "@StaticText1_0", is not resolved or checked here.
    Row &a11y(const char *name)
    {
        c.accessible = QString::fromUtf8(name);
        return *this;
    }
    // Takes the key of the control that labels this one. It is only stored, so it may name a row
    // further down the table, as HourBox1 does with StaticText1_4.
    Row &label(const char *key)
    {
        c.labelledBy = QString::fromLatin1(key);
        return *this;
    }
};

// Lists the rows page by page, each parent row ahead of its children. Bounds are not relative to
// the parent: EndDate has y 313 inside a box that starts at y 306 and is 36 high. So moving a box
// means moving everything in it too. Tab numbers count among the children of one parent; they may
// have gaps but do not repeat there.
std::vector<Control> build()
{
    using K = Kind;
    // Parents of the outermost rows. These keys belong to no row of the table, so find() returns
    // null for them. A row's page number is passed separately from its parent, so moving a control
    // to another page means changing both.
    const QString p0 = pageKey(PageAbout), p1 = pageKey(PageMailList), p2 = pageKey(PagePreferences),
                  p3 = pageKey(PageSchedule), p4 = pageKey(PageMessage);
    // arg() returns a new string and leaves the pattern as it is: gb.arg(3) is "GroupBox1_3", the
    // key of the row with that name and index.
    const QString gb = QStringLiteral("GroupBox1_%1");
    constexpr int pt12 = 12;
    // Eleven rows, as many as DayKindRows, with the separator counting as row 3: SchedulePage
    // takes the row number as the stored day-kind code, so a row added or dropped here would shift
    // the codes after it. DayBox2_Open() replaces these texts with the user's language.
    const QStringList dayRows{QStringLiteral("Day"),        QStringLiteral("Workday"),  QStringLiteral("Sat & Sun"),
                              QStringLiteral("----------"), QStringLiteral("Monday"),   QStringLiteral("Tuesday"),
                              QStringLiteral("Wednesday"),  QStringLiteral("Thursday"), QStringLiteral("Friday"),
                              QStringLiteral("Saturday"),   QStringLiteral("Sunday")};
    // January must be row 0, since store() adds 1 to the row: May is row 4 and becomes month 5.
    // MonthBox1_Open() refills the list in the same order.
    const QStringList monthRows{QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
                                QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
                                QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
                                QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
    // Suggestions, not limits: the box is set by its text, so a stored 12 percent, which is not
    // among these 17 rows, can still be shown.
    QStringList percentRows = numberRows(1, 10);
    percentRows << QStringLiteral("15") << QStringLiteral("20") << QStringLiteral("25") << QStringLiteral("30")
                << QStringLiteral("35") << QStringLiteral("40") << QStringLiteral("50");

    std::vector<Row> t;
    // About page.
    t.push_back(Row("GroupBox1", 0, K::GroupBox, p0, 0, {9, 0, 582, 384}, 0, "About..."));
    t.push_back(Row("Oval1", -1, K::Oval, gb.arg(0), 0, {15, 22, 570, 356}, 0));
    t.push_back(Row("Canvas1", -1, K::Canvas, QStringLiteral("Oval1"), 0, {235, 130, 130, 124}, 0));
    t.push_back(Row("StaticText1", 10, K::Label, QStringLiteral("Oval1"), 0, {107, 73, 386, 45}, 1)
                    .font(40, "Times")
                    .flags(AlignCenter));
    t.push_back(Row("VersionText", -1, K::Label, QStringLiteral("Oval1"), 0, {107, 114, 386, 20}, 2, "Version 1.0.0")
                    .flags(AlignCenter));
    // The page's one control that takes the focus: it goes back where the user came from, as
    // Escape does.
    t.push_back(Row("AboutOK", -1, K::Button, QStringLiteral("Oval1"), 0, {250, 300, 100, 22}, 3, "OK"));

    // Mail List page.
    t.push_back(Row("GroupBox1", 1, K::GroupBox, p1, 1, {9, 0, 582, 384}, 0, "Mail List"));
    t.push_back(Row("Listbox1", -1, K::List, gb.arg(1), 1, {14, 23, 574, 322}, 0).a11y("Message List"));
    // Left edges for widths of 104. The gaps between buttons alternate between 13 and 14 so that
    // the five fill the list's width, from 14 to 588.
    const int buttonX[] = {14, 131, 249, 366, 484};
    for (int i = 0; i < 5; ++i) {
        // A named row instead of one chained expression, because the flag depends on the index.
        // The tab number starts at 1, after the list's 0.
        Row b("BevelButton1", i, K::Button, gb.arg(1), 1, {buttonX[i], 351, 104, 22}, i + 1);
        if (i >= 1 && i <= 3)
            b.flags(Disabled);
        t.push_back(b);
    }

    // Preferences page, up to DebugMode.
    t.push_back(Row("GroupBox1", 2, K::GroupBox, p2, 2, {9, 0, 582, 384}, 0));
    // Group box indexes are identities only and follow neither order nor depth: box 16 lies in box
    // 2 and itself holds 3, 6 and 7.
    t.push_back(Row("GroupBox1", 16, K::GroupBox, gb.arg(2), 2, {20, 21, 560, 315}, 0));
    t.push_back(Row("GroupBox1", 3, K::GroupBox, gb.arg(16), 2, {32, 27, 536, 126}, 0));
    t.push_back(Row("StaticText1", 0, K::Label, gb.arg(3), 2, {45, 55, 100, 12}, 0).font(pt12).flags(AlignRight));
    t.push_back(Row("StaticText1", 1, K::Label, gb.arg(3), 2, {45, 78, 100, 12}, 1).font(pt12).flags(AlignRight));
    t.push_back(Row("RemoteAddress", -1, K::TextField, gb.arg(3), 2, {149, 49, 410, 20}, 2)
                    .a11y("@StaticText1_0")
                    .label("StaticText1_0"));
    t.push_back(Row("RemotePort", -1, K::TextField, gb.arg(3), 2, {149, 76, 80, 20}, 3)
                    .a11y("@StaticText1_1")
                    .label("StaticText1_1"));
    t.push_back(Row("RemoteSSL", -1, K::CheckBox, gb.arg(3), 2, {238, 78, 124, 14}, 4, "SSL").font(pt12).a11y("SSL"));
    t.push_back(
        Row("StaticText1", 19, K::Label, gb.arg(3), 2, {368, 78, 100, 12}, 5, "Mode:").font(pt12).flags(AlignRight));
    t.push_back(Row("RemoteType", -1, K::Popup, gb.arg(3), 2, {473, 76, 86, 14}, 6)
                    .rows({QStringLiteral("SSLv2:"), QStringLiteral("SSLv23"), QStringLiteral("SSLv3"),
                           QStringLiteral("TLSv1")})
                    .font(pt12)
                    .a11y("@StaticText1_19")
                    .label("StaticText1_19"));
    t.push_back(Row("StaticText1", 20, K::Label, gb.arg(3), 2, {45, 107, 100, 12}, 7, "User Name:")
                    .font(pt12)
                    .flags(AlignRight));
    t.push_back(Row("RemoteUser", -1, K::TextField, gb.arg(3), 2, {149, 103, 234, 20}, 8)
                    .a11y("@StaticText1_20")
                    .label("StaticText1_20"));
    t.push_back(Row("StaticText1", 21, K::Label, gb.arg(3), 2, {45, 129, 100, 12}, 9, "Password:")
                    .font(pt12)
                    .flags(AlignRight));
    t.push_back(Row("RemotePassword", -1, K::TextField, gb.arg(3), 2, {149, 125, 234, 20}, 10)
                    .flags(Masked)
                    .a11y("@StaticText1_21")
                    .label("StaticText1_21"));
    t.push_back(Row("GroupBox1", 6, K::GroupBox, gb.arg(16), 2, {32, 163, 389, 65}, 1));
    t.push_back(Row("EnableSMTP", -1, K::CheckBox, gb.arg(6), 2, {46, 186, 209, 14}, 0).font(pt12));
    t.push_back(Row("EnableHTTP", -1, K::CheckBox, gb.arg(6), 2, {46, 206, 209, 14}, 1).font(pt12));
    t.push_back(Row("StaticText1", 2, K::Label, gb.arg(6), 2, {274, 186, 52, 12}, 2).font(pt12).flags(AlignRight));
    t.push_back(Row("StaticText1", 3, K::Label, gb.arg(6), 2, {274, 206, 52, 12}, 3).font(pt12).flags(AlignRight));
    // Both labels read "Port:", so the fields get names that tell them apart.
    t.push_back(Row("SMTPPort", -1, K::TextField, gb.arg(6), 2, {332, 184, 80, 20}, 4)
                    .font(pt12)
                    .a11y("SMTP port")
                    .label("StaticText1_2"));
    t.push_back(Row("HTTPPort", -1, K::TextField, gb.arg(6), 2, {332, 204, 80, 20}, 5)
                    .font(pt12)
                    .a11y("HTTP port")
                    .label("StaticText1_3"));
    t.push_back(Row("GroupBox1", 7, K::GroupBox, gb.arg(16), 2, {32, 239, 536, 88}, 2));
    t.push_back(Row("AutoStart", -1, K::CheckBox, gb.arg(7), 2, {45, 263, 284, 14}, 0).font(pt12));
    t.push_back(Row("UseLog", -1, K::CheckBox, gb.arg(7), 2, {46, 284, 284, 14}, 1).font(pt12));
    t.push_back(Row("DoGrowl", -1, K::CheckBox, gb.arg(7), 2, {45, 305, 284, 14}, 2).font(pt12));
    t.push_back(Row("SetDate", -1, K::CheckBox, gb.arg(7), 2, {341, 263, 218, 14}, 3).font(pt12));
    t.push_back(Row("DebugMode", -1, K::CheckBox, gb.arg(7), 2, {342, 284, 218, 14}, 4).font(pt12));

    // Schedule page.
    t.push_back(Row("GroupBox1", 4, K::GroupBox, p3, 3, {9, 0, 582, 384}, 0, "Schedule"));
    t.push_back(Row("GroupBox1", 8, K::GroupBox, gb.arg(4), 3, {20, 29, 210, 36}, 3));
    t.push_back(Row("IsActive", -1, K::CheckBox, gb.arg(8), 3, {26, 37, 119, 20}, 0, "Active"));
    t.push_back(Row("GroupBox1", 10, K::GroupBox, gb.arg(4), 3, {20, 75, 560, 36}, 4));
    t.push_back(Row("HourBox1", -1, K::ComboBox, gb.arg(10), 3, {89, 84, 56, 20}, 1)
                    .rows(numberRows(1, 24))
                    .a11y("@StaticText1_4")
                    .label("StaticText1_4"));
    t.push_back(Row("StaticText1", 4, K::Label, gb.arg(10), 3, {157, 84, 100, 20}, 2, "Hours").flags(AlignLeft));
    // The index is the schedule type that SchedulePage stores when this button is chosen, so the
    // six SchedType rows cannot be renumbered. Buttons 1 and 2 get no accessible name here because
    // nameTypes() composes it from the box beside them.
    t.push_back(Row("SchedType", 1, K::Radio, gb.arg(10), 3, {26, 84, 59, 20}, 3, "Every"));
    t.push_back(
        Row("RecNumText", -1, K::Label, gb.arg(10), 3, {441, 85, 127, 20}, 4, "RecNum").flags(AlignLeft | Hidden));
    t.push_back(Row("GroupBox1", 11, K::GroupBox, gb.arg(4), 3, {20, 121, 560, 36}, 6));
    // The three time pickers sit beside labels that all read "At": their names say which is which.
    t.push_back(Row("TimeControl1", 0, K::TimePicker, gb.arg(11), 3, {232, 127, 77, 23}, 1)
                    .a11y("Time of day")
                    .label("StaticText1_5"));
    t.push_back(Row("SchedType", 2, K::Radio, gb.arg(11), 3, {26, 130, 59, 20}, 2, "Every"));
    t.push_back(Row("DayBox2", -1, K::ChoiceBox, gb.arg(11), 3, {89, 130, 93, 20}, 3)
                    .rows(dayRows)
                    .a11y("Days")
                    .label("SchedType_2"));
    t.push_back(Row("StaticText1", 5, K::Label, gb.arg(11), 3, {187, 130, 43, 20}, 4, "At").flags(AlignCenter));
    t.push_back(Row("GroupBox1", 12, K::GroupBox, gb.arg(4), 3, {20, 167, 560, 36}, 7));
    // SchedulePage reads the pickers by index: 0 for the day kind, 1 for monthly, 2 for yearly.
    // Swapping indexes would store one type's time under another.
    t.push_back(Row("TimeControl1", 1, K::TimePicker, gb.arg(12), 3, {295, 173, 77, 23}, 0)
                    .a11y("Time of day, monthly")
                    .label("StaticText1_6"));
    t.push_back(Row("SchedType", 3, K::Radio, gb.arg(12), 3, {26, 176, 156, 20}, 1, "Every Month, on Day"));
    t.push_back(Row("StaticText1", 6, K::Label, gb.arg(12), 3, {250, 176, 43, 20}, 3, "At").flags(AlignCenter));
    t.push_back(Row("DayBox3", -1, K::ComboBox, gb.arg(12), 3, {187, 176, 56, 20}, 4)
                    .rows(numberRows(1, 31))
                    .a11y("Day")
                    .label("SchedType_3"));
    t.push_back(Row("GroupBox1", 13, K::GroupBox, gb.arg(4), 3, {20, 213, 560, 36}, 8));
    t.push_back(Row("SchedType", 4, K::Radio, gb.arg(13), 3, {26, 222, 125, 20}, 0, "Once a Year On"));
    t.push_back(Row("StaticText1", 7, K::Label, gb.arg(13), 3, {341, 222, 43, 20}, 2, "At").flags(AlignCenter));
    t.push_back(Row("TimeControl1", 2, K::TimePicker, gb.arg(13), 3, {386, 219, 77, 23}, 3)
                    .a11y("Time of day, yearly")
                    .label("StaticText1_7"));
    t.push_back(Row("MonthBox1", -1, K::ChoiceBox, gb.arg(13), 3, {157, 220, 116, 20}, 4)
                    .rows(monthRows)
                    .a11y("Month")
                    .label("SchedType_4"));
    t.push_back(Row("DayBox4", -1, K::ComboBox, gb.arg(13), 3, {279, 221, 56, 20}, 5)
                    .rows(numberRows(1, 31))
                    .a11y("Day of the month")
                    .label("SchedType_4"));
    t.push_back(Row("GroupBox1", 14, K::GroupBox, gb.arg(4), 3, {20, 259, 560, 36}, 9));
    t.push_back(Row("SchedType", 5, K::Radio, gb.arg(14), 3, {26, 267, 176, 20}, 0, "Progressive: Start Every"));
    // Whole days are offered, but the text may be a fraction: an interval of 36 hours is shown as
    // "1.5".
    t.push_back(Row("StartBox4", -1, K::ComboBox, gb.arg(14), 3, {205, 267, 56, 20}, 1)
                    .rows(numberRows(1, 30))
                    .a11y("Start every, days")
                    .label("StaticText1_8"));
    t.push_back(
        Row("StaticText1", 8, K::Label, gb.arg(14), 3, {270, 267, 149, 20}, 2, "Days, Decrease with").flags(AlignLeft));
    t.push_back(Row("PercentBox5", -1, K::ComboBox, gb.arg(14), 3, {424, 267, 56, 20}, 3)
                    .rows(percentRows)
                    .a11y("@StaticText1_9")
                    .label("StaticText1_9"));
    t.push_back(Row("StaticText1", 9, K::Label, gb.arg(14), 3, {489, 267, 71, 20}, 4, "Percent").flags(AlignLeft));
    t.push_back(Row("GroupBox1", 15, K::GroupBox, gb.arg(4), 3, {20, 306, 560, 36}, 10));
    t.push_back(
        Row("StartDate", -1, K::DatePicker, gb.arg(15), 3, {136, 313, 107, 23}, 0).a11y("@HasStart").label("HasStart"));
    t.push_back(
        Row("EndDate", -1, K::DatePicker, gb.arg(15), 3, {461, 313, 107, 23}, 1).a11y("@HasEnd").label("HasEnd"));
    // This box and HasEnd also serve as the labels of the date pickers beside them, so their text
    // names the pickers as well.
    t.push_back(Row("HasStart", -1, K::CheckBox, gb.arg(15), 3, {26, 316, 100, 20}, 2, "Start Date"));
    t.push_back(Row("HasEnd", -1, K::CheckBox, gb.arg(15), 3, {357, 316, 100, 20}, 3, "End Date"));
    t.push_back(Row("ScheduleSave", -1, K::Button, gb.arg(4), 3, {469, 352, 111, 22}, 11, "Save"));
    t.push_back(Row("ScheduleCancel", -1, K::Button, gb.arg(4), 3, {20, 352, 111, 22}, 12, "Cancel"));
    t.push_back(Row("GroupBox1", 9, K::GroupBox, gb.arg(4), 3, {234, 29, 346, 36}, 13));
    // The text stands until SchedulePage::load() replaces it with the message's own last-send
    // line.
    t.push_back(
        Row("LastSend", -1, K::Label, gb.arg(9), 3, {240, 37, 328, 20}, 0, "Last Send: (Not Yet)").flags(AlignRight));
    // Hidden, yet needed: SchedulePage looks up all six buttons, and an idle message is shown by
    // checking this one, which leaves the visible five cleared.
    t.push_back(
        Row("SchedType", 0, K::Radio, QStringLiteral("LastSend"), 3, {262, 37, 59, 20}, 0, "Idle").flags(Hidden));

    // Message page.
    t.push_back(Row("GroupBox1", 5, K::GroupBox, p4, 4, {9, 0, 582, 384}, 0, "Message"));
    t.push_back(Row("GroupBox1", 17, K::GroupBox, gb.arg(5), 4, {18, 22, 564, 113}, 0));
    t.push_back(Row("StaticText1", 14, K::Label, gb.arg(17), 4, {27, 32, 89, 20}, 0, "From:").flags(AlignRight));
    t.push_back(Row("StaticText1", 15, K::Label, gb.arg(17), 4, {27, 57, 89, 20}, 1, "To:").flags(AlignRight));
    t.push_back(Row("StaticText1", 16, K::Label, gb.arg(17), 4, {27, 108, 89, 20}, 2, "Subject:").flags(AlignRight));
    t.push_back(Row("StaticText1", 17, K::Label, gb.arg(17), 4, {27, 82, 89, 20}, 3, "CC:").flags(AlignRight));
    t.push_back(Row("MsgFrom", -1, K::TextField, gb.arg(17), 4, {123, 30, 276, 22}, 4)
                    .a11y("@StaticText1_14")
                    .label("StaticText1_14"));
    t.push_back(Row("MsgTo", -1, K::TextField, gb.arg(17), 4, {123, 55, 276, 22}, 5)
                    .a11y("@StaticText1_15")
                    .label("StaticText1_15"));
    // The label indexes do not follow the screen: CC is StaticText1_17 and stands above Subject,
    // which is 16.
    t.push_back(Row("MsgCC", -1, K::TextField, gb.arg(17), 4, {123, 80, 450, 22}, 6)
                    .a11y("@StaticText1_17")
                    .label("StaticText1_17"));
    t.push_back(Row("MsgSubject", -1, K::TextField, gb.arg(17), 4, {123, 106, 450, 22}, 7)
                    .a11y("@StaticText1_16")
                    .label("StaticText1_16"));
    t.push_back(
        Row("MsgRecNum", -1, K::Label, gb.arg(5), 4, {445, 33, 127, 20}, 1, "RecNum").flags(AlignLeft | Hidden));
    t.push_back(Row("MsgSave", -1, K::Button, gb.arg(5), 4, {469, 355, 111, 22}, 2, "Save"));
    t.push_back(Row("MsgCancel", -1, K::Button, gb.arg(5), 4, {20, 355, 111, 22}, 3, "Cancel"));
    t.push_back(Row("GroupBox1", 18, K::GroupBox, gb.arg(5), 4, {18, 141, 564, 206}, 4));
    // The "-" is no row's key, so find() returns null for it.
    t.push_back(Row("MsgText", -1, K::TextArea, gb.arg(18), 4, {24, 145, 553, 198}, 0).a11y("Message text").label("-"));

    // The Preferences page's buttons lie on the page itself and come after pages 3 and 4.
    t.push_back(Row("PrefsCancel", -1, K::Button, p2, 2, {20, 346, 111, 22}, 1));
    // Both buttons have the page as parent, so their tab numbers 1 and 2 follow GroupBox1_2, which
    // has 0, although the rows stand at the table's end.
    t.push_back(Row("PrefsSave", -1, K::Button, p2, 2, {469, 346, 111, 22}, 2));

    std::vector<Control> out;
    out.reserve(t.size());
    // The reference must be non-const, or std::move would copy each Control. The rows in t are
    // spent afterwards.
    for (Row &r : t)
        out.push_back(std::move(r.c));
    return out;
}

} // namespace

// The static is built on the first call, and C++ makes other threads wait until it is ready. The
// vector never changes afterwards, so references and pointers into it stay valid.
const std::vector<Control> &controls()
{
    static const std::vector<Control> table = build();
    return table;
}

// Returns null for an unknown key. The pointer leads into the table of controls() and is not the
// caller's to delete.
const Control *find(const QString &key)
{
    // Its initialiser calls controls(), so the table is complete before the hash is and is
    // destroyed after it.
    static const QHash<QString, const Control *> byKey = [] {
        QHash<QString, const Control *> h;
        // insert() replaces an existing entry: if two rows shared a key, only the later one could
        // be found.
        for (const Control &c : controls())
            h.insert(c.key(), &c);
        return h;
    }();
    return byKey.value(key, nullptr);
}

// pageKey(3) gives "page:3".
QString pageKey(int page)
{
    return QStringLiteral("page:") + QString::number(page);
}

} // namespace WindowLayout
