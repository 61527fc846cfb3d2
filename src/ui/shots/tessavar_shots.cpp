// Renders every page of the main window into PNG files: tessavar_shots OUTDIR.
// Runs on Qt's offscreen platform unless a display platform is chosen, with a throwaway data
// folder holding a few sample messages.

#include "core/MainModule.h"
#include "core/Msg.h"
#include "scheduler/Scheduler.h"
#include "ui/AlternatingList.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Gives the messages one sender, text and workday schedule, so that a caller passes only what
// differs in the list. The message is returned by value: main changes further fields, such as
// MsgType or the schedule, before it hands it to SaveRecord.
Msg sample(const char *subject, const char *to, bool active, FwDate lastSend)
{
    Msg m;
    m.MsgFrom = QStringLiteral("Ann Example <ann@example.org>");
    m.MsgTo = QString::fromUtf8(to);
    m.MsgSubject = QString::fromUtf8(subject);
    m.MsgText = QStringLiteral("Hello,\n\nthe weekly figures are attached.\n\nAnn");
    m.Active = active;
    m.ScheduleType = ScheduleDayKind;
    m.ScheduleInterval = DayKindWorkday;
    m.LastSend = lastSend;
    return m;
}

// Draws the widget as it stands at the moment of the call, so the page, selection and scroll
// position have to be set before. The image format follows from the ".png" at the end of name.
bool save(QWidget &w, const QString &dir, const char *name)
{
    const QString path = dir + QLatin1Char('/') + QString::fromLatin1(name);
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "tessavar_shots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The platform is chosen while QApplication is constructed, so this has to come before it; a
    // variable that is set but empty counts as no choice.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application, scheduler and window, so it is destroyed, and the folder
    // removed, after them.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Nothing of the real user's data is read or written.
    qputenv("HOME", home.path().toLocal8Bit());
    // On Linux these two take precedence over HOME when standard folders are looked up, so
    // changing HOME alone would not be enough.
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessavar"));
    // Fusion is drawn by Qt itself, which keeps the pictures independent of the desktop's own
    // style.
    QApplication::setStyle(QStringLiteral("Fusion"));
    // QApplication has already taken out the options meant for Qt, such as "-platform", so what
    // remains is the program name and OUTDIR.
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tessavar_shots OUTDIR\n");
        return 2;
    }
    const QString out = args.at(1);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "tessavar_shots: cannot make %s\n", qPrintable(out));
        return 1;
    }

    const QString data = home.path() + QStringLiteral("/data/Ordevane/Tessavar");
    QDir().mkpath(data);
    MainModule::setDataFolder(data);
    MainModule::Preferences().RemoteAddress = QStringLiteral("smtp.example.org");
    MainModule::Preferences().RemotePort = 465;
    MainModule::Preferences().RemoteSSL = true;
    MainModule::Preferences().RemoteType = 3;
    MainModule::Preferences().RemoteUser = QStringLiteral("ann");
    MainModule::Preferences().RemotePassword = QStringLiteral("secret");
    MainModule::Preferences().SMTPPort = 2525;
    MainModule::Preferences().HTTPPort = 8080;
    MainModule::Preferences().EnableSMTP = true;
    MainModule::Preferences().DoLog = true;
    MainModule::Preferences().LastFrom = QStringLiteral("Ann Example <ann@example.org>");
    if (!MainModule::OpenDatabase())
        return 1;

    // Declared before the window, which keeps working with this pointer, so that the scheduler is
    // destroyed after it.
    Scheduler scheduler(nullptr);
    // Stopped before the first processEvents, so the timer cannot fire while the pictures are
    // being made.
    scheduler.Timer1().stop();
    MainWindow window(&scheduler);
    window.setTransition(nullptr);
    window.open();

    // The order of the saves matters: the selectRow calls below count rows from 0 in this order,
    // so this is row 0 and the monthly report row 1. A message added in between would shift rows 4
    // and 5.
    MainModule::SaveRecord(sample("Weekly figures", "team@example.org", true, FwDate()));
    MainModule::SaveRecord(sample("Monthly report for the board, with a long subject line", "board@example.com", true,
                                  FwDate::fromFields(2026, 11, 30, 8, 0, 0)));
    Msg raw = sample("Received: meeting notes", "ann@example.org", false, FwDate());
    raw.MsgType = MsgTypeRawFile;
    raw.MsgFile = QStringLiteral("20261201-101500.eml");
    MainModule::SaveRecord(raw);
    MainModule::SaveRecord(
        sample("Birthday greetings", "bob@example.net", false, FwDate::fromFields(2026, 6, 12, 9, 30, 0)));
    // Row 4: a progressive schedule already shortened to 6.5 days, between a start and an end date.
    Msg progressive = sample("Reminder: renew the domain", "admin@example.org", true, FwDate());
    progressive.MsgCC = QStringLiteral("bob@example.net, carol@example.net");
    progressive.ScheduleType = ScheduleProgressive;
    // In hours: 156 / 24 = 6.5 days.
    progressive.ScheduleInterval = 156;
    progressive.SchedulePercent = 15;
    progressive.HasStartDate = true;
    progressive.StartDate = FwDate::fromFields(2026, 12, 1, 0, 0, 0);
    progressive.HasEndDate = true;
    progressive.EndDate = FwDate::fromFields(2027, 3, 31, 0, 0, 0);
    MainModule::SaveRecord(progressive);
    // Row 5: once a year on 29 February at 7:30.
    Msg yearly = sample("Leap day", "team@example.org", true, FwDate::fromFields(2024, 2, 29, 7, 31, 0));
    yearly.ScheduleType = ScheduleYearly;
    // The day exists in leap years only, hence 2024; LastSend above lies one minute after this
    // time.
    yearly.ScheduleTimeDate = FwDate::fromFields(2024, 2, 29, 7, 30, 0);
    MainModule::SaveRecord(yearly);
    // No event loop runs here, so queued events are handled only at calls like this one.
    QCoreApplication::processEvents();

    window.setPage(WindowLayout::PageMailList);
    window.setInitializing(false);
    window.show();
    QCoreApplication::processEvents();

    // "ok &= save(...)" calls save even after a failure, where && would skip it: one unwritable
    // picture makes the exit code 1, but the others are still attempted.
    bool ok = true;
    window.setPage(WindowLayout::PageAbout);
    ok &= save(window, out, "page0-about.png");
    window.setPage(WindowLayout::PageMailList);
    ok &= save(window, out, "page1-list.png");
    // Row 1 has both the long subject and a last-send date, which the scrolled picture then brings
    // into view.
    window.Listbox1()->selectRow(1);
    ok &= save(window, out, "page1-list-selected.png");
    // Brought fully to the right with the keyboard: To and Last Send of the selected row.
    const auto sideways = [&window](Qt::Key key) {
        for (int i = 0; i < 5; ++i) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            // sendEvent returns only once the list has handled the key, so the next save already
            // shows the new position.
            QApplication::sendEvent(window.Listbox1(), &press);
        }
    };
    sideways(Qt::Key_Right);
    ok &= save(window, out, "page1-list-scrolled.png");
    // As many steps back as were made to the right.
    sideways(Qt::Key_Left);
    window.setPage(WindowLayout::PagePreferences);
    ok &= save(window, out, "page2-preferences.png");
    window.setPage(WindowLayout::PageMailList);
    window.BevelButton1_Action(Controls::ListButton::Schedule); // for the selected row
    ok &= save(window, out, "page3-schedule.png");
    window.setPage(WindowLayout::PageMailList);
    window.Listbox1()->selectRow(4);
    window.BevelButton1_Action(Controls::ListButton::Schedule);
    ok &= save(window, out, "page3-schedule-progressive.png");
    window.setPage(WindowLayout::PageMailList);
    window.Listbox1()->selectRow(5);
    window.BevelButton1_Action(Controls::ListButton::Schedule);
    ok &= save(window, out, "page3-schedule-yearly.png");
    window.setPage(WindowLayout::PageMailList);
    window.Listbox1()->selectRow(4);
    window.BevelButton1_Action(Controls::ListButton::Edit);
    ok &= save(window, out, "page4-message.png");
    window.setPage(WindowLayout::PageMailList);
    window.BevelButton1_Action(Controls::ListButton::New); // the last sender, everything else empty
    ok &= save(window, out, "page4-message-new.png");
    return ok ? 0 : 1;
}
