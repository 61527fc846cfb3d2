// The desktop side of the application shell, in this process on Qt's offscreen platform (which
// has no status bar): the menu bar and the status-bar entries it carries then, the pictures, and
// mail files dropped on the window.
#include "app/App.h"
#include "app/DropHandlers.h"
#include "app/MenuBar1.h"
#include "app/StatusMenu.h"
#include "core/Database.h"
#include "core/MainModule.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/SecretStore.h"
#include "support/CoreState.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testsupport::TempHome;
using testsupport::waitUntil;

// Gives the log's entries without the first 21 characters of their lines, which is where the time
// stamp stands, so tests can compare bare texts. A file that cannot be opened gives an empty list,
// so call last() on the result only where the log is known to have lines.
QStringList logTexts(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList texts = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &t : texts)
        t = t.mid(21);
    return texts;
}

// Records what the desktop is asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Takes over the "file" scheme for the whole process, so that opening the log ends up in the
    // slot below and not in a real viewer. Qt finds the slot by the name given here: renaming
    // open() means changing this string too.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Qt keeps a bare pointer to the handler, so it has to be taken out before this object goes.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// Runs action inside an event loop and gives the code the program quit with, or -1 when it did
// not quit within a few seconds.
int quitCodeOf(const std::function<void()> &action)
{
    QEventLoop loop;
    // The action waits for the loop to run: an exit asked for before exec() would be lost. Passing
    // the loop as context drops a timer that is still pending when the loop is destroyed, so the
    // five-second one cannot reach a dead loop.
    QTimer::singleShot(0, &loop, action);
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(-1); });
    return loop.exec();
}

class ShellWithoutStatusBar : public ::testing::Test
{
protected:
    // MainModule's state is static and outlives a test, so it is reset on both sides. Google Test
    // runs TearDown before the fixture's members are destroyed, so that the reset still finds the
    // throwaway home and the fakes in place.
    void SetUp() override { MainModule::reset(); }
    void TearDown() override { MainModule::reset(); }

    QString logPath() const { return home.dataFolder() + QStringLiteral("/Tessavar.log"); }

    TempHome home;
    // The order of the members matters: each Scoped object comes right after the fake it refers
    // to, and since C++ destroys members in reverse, it is gone before that fake is.
    MemorySecretStore secrets;
    ScopedSecretStore useSecrets{secrets};
    RecordingAlerts alerts;
    ScopedAlerts useAlerts{alerts};
    RecordingNotifier notes;
    ScopedNotifier useNotes{notes};
};

TEST_F(ShellWithoutStatusBar, TheWindowStaysReachableAndItsMenusCarryTheStatusBarEntries)
{
    App app;
    ASSERT_TRUE(app.Event_Open());
    EXPECT_FALSE(app.statusBarAvailable());
    EXPECT_EQ(app.s(), nullptr);
    EXPECT_TRUE(logTexts(logPath()).contains(QStringLiteral("NSStatusItem not available.")));
    MainWindow *w = app.window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible()) << "shown at start, since nothing else leads to it";
    EXPECT_EQ(w->page(), WindowLayout::PageMailList);
    EXPECT_EQ(w->contentArea()->size(), QSize(600, 400));
    EXPECT_EQ(w->menuBar(), app.menuBar());

    // The menus: File, Edit, and the status-bar menu's entries with their captions and tags.
    QStringList menus;
    // Written as "object name=caption". Each action of the bar is taken to carry a menu; one
    // without would be a null pointer here.
    for (QAction *a : app.menuBar()->actions())
        menus << a->menu()->objectName() + QLatin1Char('=') + a->text();
    EXPECT_EQ(menus, (QStringList{"FileMenu=&File", "EditMenu=&Edit", "StatusMenu=&Tessavar"}));
    // Each title opens by its own Alt key: Alt+T reaches the status-bar entries.
    QStringList mnemonics;
    for (QAction *a : app.menuBar()->actions())
        mnemonics << QKeySequence::mnemonic(a->text()).toString();
    EXPECT_EQ(mnemonics, (QStringList{"Alt+F", "Alt+E", "Alt+T"}));
    QStringList entries;
    QList<MyNSMenuItemMBS *> commands;
    for (QAction *a : app.menuBar()->menuNamed(QStringLiteral("StatusMenu"))->actions()) {
        auto *entry = qobject_cast<MyNSMenuItemMBS *>(a);
        ASSERT_NE(entry, nullptr);
        // Written as "caption/tag", with "-" for a separator, whose tag is 0. Only real entries go
        // into commands, so the nine rows checked below leave five commands, and commands[i] has
        // the tag i + 1.
        entries << (entry->isSeparator() ? QStringLiteral("-") : entry->text()) + QLatin1Char('/') +
                       QString::number(entry->tag());
        EXPECT_TRUE(entry->shortcut().isEmpty());
        if (!entry->isSeparator())
            commands << entry;
    }
    EXPECT_EQ(entries, (QStringList{"About Tessavar/1", "-/0", "Message List/2", "-/0", "Preferences/3", "-/0",
                                    "Show Log/4", "-/0", "Quit Tessavar/5"}));
    // An assertion that ends the test, since the steps below index into this list.
    ASSERT_EQ(commands.size(), 5);

    // Each entry does its job: the pages, with the window brought back from wherever it was.
    const int pages[] = {WindowLayout::PageAbout, WindowLayout::PageMailList, WindowLayout::PagePreferences};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each round starts from a minimised window, so it proves that the entry brings the window
        // back as well as changing the page.
        w->close(); // closing only hides, which here minimises
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->isMinimized());
        commands[i]->trigger();
        EXPECT_FALSE(w->isMinimized());
        EXPECT_EQ(w->page(), pages[i]);
        // page() has to name the new page at once, while the panel that shows it may follow later
        // and gets up to three seconds.
        EXPECT_TRUE(waitUntil([&] { return w->PagePanel1()->currentIndex() == pages[i]; }, 3000));
    }
    // Has to exist before Show Log is triggered, or the request would go to the real desktop.
    UrlRecorder desktop;
    commands[3]->trigger();
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(logPath())});
    EXPECT_EQ(w->page(), WindowLayout::PagePreferences) << "Show Log leaves the window alone";

    // Quitting ends the event loop with code 0 (once per process: the whole-program test on a
    // desktop quits through the status-bar menu's entry).
    EXPECT_EQ(quitCodeOf([&] { w->findChild<QAction *>(QStringLiteral("FileQuit"))->trigger(); }), 0);
    // Called by hand, before the App object goes out of scope, so that the stop line can be looked
    // for in the log while the test still runs.
    app.shutdown();
    EXPECT_EQ(logTexts(logPath()).last(), QStringLiteral("Tessavar Stopped"));
}

TEST(MenuBar, FileHoldsQuitAndEditTheEditingCommandsWhichActOnTheFocusedField)
{
    MenuBar1 bar;
    QStringList file, edit;
    // Written as "object name|caption|shortcut". An entry without a shortcut ends in a bare "|",
    // as EditClear does below.
    for (QAction *a : bar.menuNamed(QStringLiteral("FileMenu"))->actions())
        file << a->objectName() + QLatin1Char('|') + a->text() + QLatin1Char('|') + a->shortcut().toString();
    for (QAction *a : bar.menuNamed(QStringLiteral("EditMenu"))->actions())
        edit << a->objectName() + QLatin1Char('|') + (a->isSeparator() ? QStringLiteral("-") : a->text()) +
                    QLatin1Char('|') + a->shortcut().toString();
    EXPECT_EQ(file, QStringList{"FileQuit|&Quit|Ctrl+Q"});
    EXPECT_EQ(edit, (QStringList{"EditUndo|&Undo|Ctrl+Z", "UntitledMenu1|-|", "EditCut|Cu&t|Ctrl+X",
                                 "EditCopy|&Copy|Ctrl+C", "EditPaste|&Paste|Ctrl+V", "EditClear|&Delete|",
                                 "UntitledMenu0|-|", "EditSelectAll|Select &All|Ctrl+A"}));

    QWidget window;
    // The window owns the field and deletes it.
    auto *field = new QLineEdit(QStringLiteral("hello world"), &window);
    window.show();
    // A widget gets the keyboard focus only in an active window, and the editing commands act on
    // the focused field, so the test waits for the focus before it triggers one.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }, 3000));
    const auto run = [&](const char *name) { bar.findChild<QAction *>(QString::fromLatin1(name))->trigger(); };
    // Six characters from position 0 are "hello " with its space, so the cut leaves "world" and
    // puts "hello " on the clipboard. Pasting at position 5, the end, then gives "worldhello ",
    // and one undo takes back the paste but not the cut.
    field->setSelection(0, 6);
    run("EditCut");
    EXPECT_EQ(field->text(), QStringLiteral("world"));
    field->setCursorPosition(5);
    run("EditPaste");
    EXPECT_EQ(field->text(), QStringLiteral("worldhello "));
    run("EditUndo");
    EXPECT_EQ(field->text(), QStringLiteral("world"));
    run("EditSelectAll");
    EXPECT_EQ(field->selectedText(), QStringLiteral("world"));
    // Copy has to replace the "hello " still on the clipboard from the cut: without that, the last
    // paste would bring back "hello " and not "world".
    run("EditCopy");
    run("EditClear");
    EXPECT_EQ(field->text(), QString());
    run("EditPaste");
    EXPECT_EQ(field->text(), QStringLiteral("world"));
}

TEST(Pictures, SqueezedToASquareAndTheStatusPictureIsNeverMissing)
{
    // Neither picture is square, so the corners tell squeezing from fitting. Fitted into 16 by 16
    // with its proportions kept, 32 by 48 would be about 11 wide and leave the corner pixels
    // empty.
    QImage tall(32, 48, QImage::Format_ARGB32);
    tall.fill(Qt::red);
    EXPECT_EQ(Pictures::GetIcon(tall).pixmap(16, 16).size(), QSize(16, 16));
    const QImage icon = Pictures::GetIcon(tall).pixmap(16, 16).toImage();
    EXPECT_EQ(icon.pixelColor(0, 0), QColor(Qt::red)) << "the whole picture, corner to corner";
    EXPECT_EQ(icon.pixelColor(15, 15), QColor(Qt::red));
    QImage wide(100, 50, QImage::Format_ARGB32);
    wide.fill(Qt::blue);
    // With its proportions kept, 100 by 50 would become 64 by 32, and the pixel at (63, 63) would
    // lie outside the picture.
    const QImage square = Pictures::ScalePicture(wide, 64);
    EXPECT_EQ(square.size(), QSize(64, 64));
    EXPECT_EQ(square.pixelColor(63, 63), QColor(Qt::blue));

    EXPECT_FALSE(Pictures::OpenPictureWithMask(QStringLiteral("Logo2")).isNull());
    // An unknown name gives a null picture and no error, so a caller has to check for it; the
    // status picture is the one that must not be null.
    EXPECT_TRUE(Pictures::OpenPictureWithMask(QStringLiteral("NoSuchPicture")).isNull());
    EXPECT_FALSE(Pictures::statusPicture().isNull());
    EXPECT_FALSE(QImage(QStringLiteral(":/tessavar/Logo2.png")).isNull()) << "the built-in copy";
    EXPECT_EQ(Pictures::GetMenuIcon(true).size(), Pictures::Logo().size());
    EXPECT_EQ(MyNSMenuItemMBS::ManualCheck(), QStringLiteral("Forcing Mail Check"));
}

// Mail files dragged onto the window.
class Drops : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The data folder comes first, since the database opened further down lives there. Logging
        // and notifications are switched on because the tests read both; a test that wants them
        // off changes the preference itself.
        folder = testsupport::freshDataFolder(home);
        ASSERT_FALSE(folder.isEmpty());
        MainModule::Preferences().DoLog = true;
        MainModule::Preferences().UseGrowl = true;
        ASSERT_TRUE(MainModule::OpenDatabase());
        ASSERT_TRUE(tracker.AttachWindow(&window));
        ASSERT_TRUE(receiver.AttachWindow(&window));
        window.show();
        // Kept apart from the data folder, so that storedFiles() counts the copies the program
        // made and not the files that were dropped.
        drops = home.path() + QStringLiteral("/desktop");
        QDir().mkpath(drops);
    }
    void TearDown() override { MainModule::reset(); }

    // Makes the file in the drop folder, replacing one of the same name, and gives its full path.
    // The file is closed when f goes out of scope on return.
    QString dropFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = drops + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    // The caller owns the result: dragAndDrop() deletes what it is given, and a test that sends
    // its own events has to hold it itself.
    static QMimeData *filesMime(const QStringList &paths)
    {
        auto *mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        mime->setUrls(urls);
        return mime;
    }

    // A whole drag over target: enter, move, then a drop; returns the drop's acceptance.
    bool dragAndDrop(QWidget *target, QMimeData *mime)
    {
        const QPoint at(10, 10);
        // sendEvent() runs the handlers before it returns, so the colour read between the enter
        // and the drop is the one shown during the drag. The events only point at the mime data,
        // which has to outlive them.
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        highlightedDuringDrag = window.HasBackColor();
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        const bool accepted = drop.isAccepted();
        // The spy is set up after the drop event has been handled. It relies on the files being
        // worked through later, from the event loop: a signal sent inside the drop itself would be
        // missed, and the wait would run its full five seconds.
        QSignalSpy done(&receiver, &MyReceiver::dropHandled);
        if (accepted)
            done.wait(5000);
        // Ends the life of the caller's object, so a test needs new mime data for each drag.
        delete mime;
        return accepted;
    }

    QStringList storedFiles() const
    {
        // Sorted by name and not by time of arrival, so "-2.eml" comes before ".eml": "-" sorts
        // before ".".
        return QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }

    TempHome home;
    QString folder;
    QString drops;
    // The stored names come from this time, its fields joined without padding: 2009, 3, 5, 8, 7
    // and 6 give Msg200935876.
    FakeClock clock{FwDate::fromFields(2009, 3, 5, 8, 7, 6)};
    ScopedClock useClock{clock};
    RecordingAlerts alerts;
    ScopedAlerts useAlerts{alerts};
    RecordingNotifier notes;
    ScopedNotifier useNotes{notes};
    // Declared before the tracker and the receiver that attach to it, so it is destroyed after
    // them.
    MainWindow window{nullptr};
    MyTracking tracker;
    MyReceiver receiver;
    bool highlightedDuringDrag = false;
};

TEST_F(Drops, MailFilesAreStoredUnderNewNamesLoggedAnnouncedAndListedAsInactiveMessages)
{
    // The two messages differ on purpose: CRLF against LF line ends, an encoded against a plain
    // subject, two recipients against one. The stored copies must match byte for byte, so line
    // ends may not be changed on the way.
    const QByteArray first = "From: Ann Example <ann@example.org>\r\nTo: <bob@example.net>, <carl@example.net>\r\n"
                             "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n\r\nBody one\r\n";
    const QByteArray second = "From: dan@example.org\nTo: eve@example.net\nSubject: Second\n\nBody two\n";
    // "Note.EML" shows that the ending is matched without regard to case.
    const QStringList paths = {dropFile(QStringLiteral("Note.EML"), first), dropFile(QStringLiteral("b.eml"), second)};
    // Dropped on a text field of the window: the window takes the files, not the field.
    auto *field = window.findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(dragAndDrop(field, filesMime(paths)));
    EXPECT_TRUE(highlightedDuringDrag);
    EXPECT_FALSE(window.HasBackColor()) << "the colour goes with the drop";
    EXPECT_TRUE(field->text().isEmpty());

    // Both taken within one second: the second name gets "-2" instead of replacing the first.
    ASSERT_EQ(storedFiles(), (QStringList{"Msg200935876-2.eml", "Msg200935876.eml"}));
    QFile a(folder + QStringLiteral("/Msg200935876.eml")), b(folder + QStringLiteral("/Msg200935876-2.eml"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), first);
    EXPECT_EQ(b.readAll(), second);
    // Neither the group nor others may read the stored mail.
    EXPECT_EQ(a.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // The log follows the order of the drop, unlike the sorted list of files above.
    EXPECT_EQ(logTexts(MainModule::LogFile()),
              (QStringList{"Message saved into Msg200935876.eml", "Message saved into Msg200935876-2.eml"}));
    ASSERT_EQ(notes.notes.size(), 2);
    EXPECT_EQ(notes.notes[0].name, QStringLiteral("Alerts"));
    EXPECT_EQ(notes.notes[0].title, MainModule::displayName());
    EXPECT_EQ(notes.notes[0].text, QStringLiteral("Message saved into Msg200935876.eml"));
    EXPECT_FALSE(notes.notes[0].sticky);
    EXPECT_EQ(notes.notes[0].priority, 0);

    const std::vector<Msg> rows = MainModule::RealDB()->loadMessages();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].MsgFile, QStringLiteral("Msg200935876.eml"));
    EXPECT_EQ(rows[0].MsgSubject, QStringLiteral("Grüße"));
    // From is cut down to the bare address, without the name and the angle brackets.
    EXPECT_EQ(rows[0].MsgFrom, QStringLiteral("ann@example.org"));
    // Two addresses: the To header is kept whole.
    EXPECT_EQ(rows[0].MsgTo, QStringLiteral("<bob@example.net>, <carl@example.net>"));
    EXPECT_EQ(rows[1].MsgSubject, QStringLiteral("Second"));
    for (const Msg &m : rows) {
        EXPECT_FALSE(m.Active);
        EXPECT_EQ(m.MsgType, MsgTypeRawFile);
        EXPECT_EQ(m.ScheduleType, ScheduleIdle);
        // The body stays in the stored file, which the row names in MsgFile, so the text column is
        // empty.
        EXPECT_TRUE(m.MsgCC.isEmpty() && m.MsgText.isEmpty());
    }
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_TRUE(QFile::exists(paths[0])) << "the dropped file itself is only read";
}

TEST_F(Drops, OtherAndUnreadableFilesAreRefusedWithAMessageAndLeaveNothingBehind)
{
    MainModule::Preferences().UseGrowl = false;
    QDir().mkpath(drops + QStringLiteral("/folder.eml"));
    // Two files with the wrong ending, a directory, a path where nothing exists, and one good file
    // at the end, which shows that the refusals before it do not stop the rest.
    const QStringList paths = {dropFile(QStringLiteral("note.eml.txt"), "From: a@b\n\nx\n"),
                               dropFile(QStringLiteral("note.em"), "x"), drops + QStringLiteral("/folder.eml"),
                               drops + QStringLiteral("/gone.eml"),
                               dropFile(QStringLiteral("ok.eml"), "Subject: ok\n\n")};
    ASSERT_TRUE(dragAndDrop(&window, filesMime(paths)));
    // Five paths, three alerts: the two wrong endings share one, while the directory and the
    // missing file get one each. value() below gives an empty string if there are fewer, so a
    // wrong count does not crash the test.
    EXPECT_EQ(alerts.shown.size(), 3);
    EXPECT_EQ(alerts.shown.value(0),
              QStringLiteral("Only mail files (.eml) can be dropped here; not taken: note.eml.txt, note.em"));
    EXPECT_EQ(alerts.shown.value(1),
              QStringLiteral("The mail file folder.eml could not be added: it is a directory, not a regular file"));
    EXPECT_EQ(
        alerts.shown.value(2),
        QStringLiteral("The mail file gone.eml could not be added: it cannot be read (No such file or directory)"));
    // The plain name without "-2" also shows that the refused files used up no name.
    EXPECT_EQ(storedFiles(), QStringList{"Msg200935876.eml"}) << "only the good file";
    EXPECT_EQ(MainModule::RealDB()->loadMessages().size(), 1u);
    EXPECT_TRUE(notes.notes.isEmpty()) << "notifications are off";

    // Text or pictures alone: not files, so the window neither lights up nor takes them.
    alerts.shown.clear();
    auto *text = new QMimeData;
    text->setText(QStringLiteral("just text"));
    // The flag is set anew in each drag, so the check after this line does not see the earlier
    // one's value.
    dragAndDrop(&window, text);
    EXPECT_FALSE(highlightedDuringDrag);
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_EQ(MainModule::RealDB()->loadMessages().size(), 1u);
}

// What is no regular mail file the local SMTP server would take is refused for what it is; a file
// of exactly the limit is taken, copied off the event loop.
TEST_F(Drops, FilesOverTheMessageLimitAndSpecialFilesAreRefusedWithTheirReason)
{
    // 33554432 bytes. One byte more, the 33554433 named in the alert, is already too large, while
    // exactly the limit is taken.
    constexpr qint64 limit = 32 * 1024 * 1024;
    // A short header followed by zero bytes: resize() stretches the file to the wanted size, so
    // the test need not write 32 MiB itself.
    const auto sparse = [&](const QString &name, qint64 size) {
        const QString path = dropFile(name, "Subject: big\r\n\r\n");
        QFile(path).resize(size);
        return path;
    };
    const QString fifo = drops + QStringLiteral("/pipe.eml");
    // An ordinary open of a FIFO for reading waits until someone writes to it, and nobody does
    // here, so the kind of file has to be known before such an open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = drops + QStringLiteral("/link.eml");
    // The first argument is the target, which is not there, so the link dangles. The alert has to
    // name that target.
    ASSERT_TRUE(QFile::link(drops + QStringLiteral("/moved.eml"), dangling));
    const QStringList paths = {sparse(QStringLiteral("big.eml"), limit + 1), fifo, dangling,
                               sparse(QStringLiteral("full.eml"), limit)};
    ASSERT_TRUE(dragAndDrop(&window, filesMime(paths)));
    EXPECT_EQ(alerts.shown, (QStringList{
                                "The mail file big.eml could not be added: it is larger than 32 MiB, the most that the "
                                "local SMTP server takes for one message (33554433 bytes)",
                                "The mail file pipe.eml could not be added: it is a FIFO, not a regular file",
                                "The mail file link.eml could not be added: it is a link to " + drops +
                                    "/moved.eml, which does not exist",
                            }));
    ASSERT_EQ(storedFiles(), QStringList{"Msg200935876.eml"});
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/Msg200935876.eml")).size(), limit);
    EXPECT_EQ(MainModule::RealDB()->loadMessages().size(), 1u);
    // The subject is "big" although the file is full.eml, since both large files are made with the
    // same header.
    EXPECT_EQ(MainModule::RealDB()->loadMessages()[0].MsgSubject, QStringLiteral("big"));

    // The copy is not made inside the call: the message is stored when it is done.
    QSignalSpy done(&receiver, &MyReceiver::fileDone);
    ASSERT_TRUE(receiver.WriteEmail(paths.last()));
    // Still the one row from the drop, since the event loop has not run since the call; the second
    // appears only after the wait.
    EXPECT_EQ(MainModule::RealDB()->loadMessages().size(), 1u);
    ASSERT_TRUE(done.wait(10000));
    // The signal's first argument tells whether the file was stored.
    EXPECT_TRUE(done.first().first().toBool());
    EXPECT_EQ(MainModule::RealDB()->loadMessages().size(), 2u);
}

TEST_F(Drops, TheBackgroundIsLightBlueOnlyWhileFilesAreOverTheWindow)
{
    // The events are sent by hand here, without dragAndDrop(), so the test owns the mime data.
    // Declared before the events that point to it, it is destroyed after them.
    std::unique_ptr<QMimeData> mime(filesMime({dropFile(QStringLiteral("a.eml"), "x")}));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(window.HasBackColor());
    EXPECT_EQ(window.contentArea()->palette().color(QPalette::Window), QColor(0xC9, 0xE9, 0xF2));
    QDragMoveEvent move(QPoint(20, 20), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    EXPECT_TRUE(window.HasBackColor());
    // The drag ends without a drop, the other way in which the colour has to go.
    QDragLeaveEvent leave;
    QApplication::sendEvent(&window, &leave);
    EXPECT_FALSE(window.HasBackColor());
}

} // namespace

#include "ShellTest.moc"
