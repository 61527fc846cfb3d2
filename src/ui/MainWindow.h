#pragma once

#include "ui/PageTransition.h"
#include "ui/WindowLayout.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

class AlternatingList;
class MessageListModel;
class MessagePage;
class PreferencesPage;
class Scheduler;
class SchedulePage;
class Msg;
class QKeyEvent;
class QPushButton;
class QStackedWidget;

// The members of the control arrays whose index decides what a handler does.
namespace Controls {
// BevelButton1, the buttons under the message list.
enum class ListButton : int { New = 0, Edit = 1, Schedule = 2, Delete = 3, Done = 4 };
constexpr int ListButtonCount = 5;
// GroupBox1 members whose caption is set at opening; the others keep their layout caption.
enum class Box : int {
    MessageList = 1,
    Preferences = 2,
    RemoteServer = 3,
    Schedule = 4,
    Message = 5,
    LocalServers = 6,
    Misc = 7,
};
// StaticText1 members whose text is set at opening; the Preferences page's Mode (19), User Name
// (20) and Password (21) keep their layout text.
enum class Label : int {
    RemoteAddress = 0,
    RemotePort = 1,
    SMTPPort = 2,
    HTTPPort = 3,
    Hours = 4,
    DailyAt = 5,
    MonthlyAt = 6,
    YearlyAt = 7,
    DecreaseDays = 8,
    DecreasePercent = 9,
    ApplicationName = 10,
    From = 14,
    To = 15,
    Subject = 16,
    CC = 17,
};
} // namespace Controls

// The application's only window: five pages in a page panel (About, Mail List, Preferences,
// Schedule, Message) on a fixed 600 x 400 content area. Built in two steps: the constructor lays
// out every control from WindowLayout's table; open() runs the controls' opening handlers and the
// window's own opening (placing, title, Preferences page, list rows). The window shows the
// scheduler's working list and follows its reloads; it does not own the scheduler.
//
// The program's main window is three classes, so that each part can run without the others:
// - Scheduler (scheduler/Scheduler.h): the messages and the work on them, without widgets:
//   MsgS, FillListbox (reloading MsgS), UpdateList, Timer1 and Timer1_Action, SendMessage,
//   SMTPServer_AddSocket, the SMTP client's events (SMTPClient_...) and the HasBackColor state.
// - WindowStartup (app/WindowStartup.h): what the window starts when it opens and stops when it
//   finally closes: the SMTP client, the local SMTP server and the web interface (Event_Open,
//   Event_Close).
// - MainWindow (ui/MainWindow.h): the widgets: the pages and their controls with their handlers,
//   Listbox1 and its FillListbox (the rows of MsgS), SetButtons, the window's own opening and
//   close, and the drawing of HasBackColor.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // scheduler (not owned, may be null for a window without messages) provides MsgS.
    explicit MainWindow(Scheduler *scheduler, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The second building step: the controls' opening handlers, then the window's opening.
    void open();
    bool isOpen() const { return m_open; }

    // ---- Controls by name --------------------------------------------------------------------
    // The control with that name, or that member of a control array; nullptr when there is none.
    QWidget *control(const QString &name, int index = -1) const;
    template <class T> T *control(const QString &name, int index = -1) const
    {
        return qobject_cast<T *>(control(name, index));
    }
    QWidget *contentArea() const { return m_content; }
    QStackedWidget *PagePanel1() const { return m_panel; }
    AlternatingList *Listbox1() const { return m_list; }

    // ---- Pages and visibility ------------------------------------------------------------------
    int page() const;
    // Shows page value (WindowLayout::Page) with the focus on its first field (the list on the
    // list page); a change of page plays the page transition when it is due.
    void setPage(int value);
    // Shows the window (showWindow) on page value, as a command of the status-bar menu does.
    void showPage(int value);
    // The field that takes the focus when page value opens (OK on the About page).
    QWidget *firstField(int value) const;
    // OK and Escape on the About page: back to the page shown before it, or the window hidden
    // again when it was hidden before.
    void aboutBack();
    // True from construction until start-up has finished; no transition plays meanwhile.
    bool Initializing() const { return m_initializing; }
    void setInitializing(bool on) { m_initializing = on; }
    // The page the transition bookkeeping recorded last; -1 until the first change after start-up.
    int LastTab() const { return m_lastTab; }
    // Replaces the page animation (tests install a recorder; nullptr plays none).
    void setTransition(std::unique_ptr<PageTransition> transition);

    // Centres the window, with its menu bar where it has one, on the main screen.
    void centreOnScreen();
    // Shows the window in front with the focus (the status-bar menu, a second start).
    void showWindow();
    // Hides the window, or minimises it while hiding would leave it unreachable (no status bar).
    void hideWindow();
    void setHideMinimises(bool on) { m_hideMinimises = on; }
    bool hideMinimises() const { return m_hideMinimises; }
    // The application is quitting: a close request then really closes the window.
    void setQuitting(bool on) { m_quitting = on; }
    // A close request: while not quitting the window is hidden and the close cancelled (true).
    bool Event_CancelClose(bool quitting);

    // The drag highlight: the window's background colour shows while it is on. Every scheduler
    // tick turns it off.
    void setHasBackColor(bool on);
    bool HasBackColor() const;
    static QColor backColor() { return QColor(0xC9, 0xE9, 0xF2); }

    // ---- About page -----------------------------------------------------------------------------
    // "Version " and the four numbers joined by ".".
    static QString versionLine(int major, int minor, int bug, int nonRelease);

    // ---- Mail List page -------------------------------------------------------------------------
    // Brings the rows in line with the scheduler's MsgS, then fits the columns and sets the
    // buttons. Only rows whose message was added, removed or replaced are touched; the result is
    // the same as building every row anew.
    void FillListbox();
    // A change of MsgS is shown at once, but during a burst of changes (mail programs handing
    // over messages all the time) at most every ListRefreshMs, so that the list is not drawn
    // again for every batch.
    static constexpr int ListRefreshMs = 50;
    void listChanged();
    // Another spacing for tests; a change waiting to be shown is shown when it is next due.
    void setListRefreshMs(int ms);
    void SetColumnWith();
    void SetButtons();
    bool Listbox1_CellClick(int row, int column, int x, int y);
    void Listbox1_DoubleClick();
    void BevelButton1_Action(int index);
    void BevelButton1_Action(Controls::ListButton b) { BevelButton1_Action(static_cast<int>(b)); }
    // Opens the Schedule page for the selected row's message.
    void SetSchedule();
    // The message of the selected row, or null.
    std::shared_ptr<const Msg> selectedMessage() const;

    // ---- Editor pages ---------------------------------------------------------------------------
    // Fills the Message page from m, or for a new message when m is null.
    void loadMessagePage(const Msg *m);
    // Fills the Schedule page from m.
    void loadSchedulePage(const Msg &m);
    // Puts the preferences into the Preferences page.
    void fillPreferencesPage();
    MessagePage *messagePage() const { return m_messagePage; }
    SchedulePage *schedulePage() const { return m_schedulePage; }

Q_SIGNALS:
    // The rows were rebuilt from MsgS.
    void listFilled();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Return and Escape that the focused control left to its page.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Layout();
    void CreateControls();
    QWidget *createControl(const WindowLayout::Control &c);
    void setTabOrders();
    void runOpenHandlers();
    void applyAccessibleNames();
    void applyLabelRelations();
    void addPageKeys();
    bool pageKey(QWidget *page, QKeyEvent *event);
    void paintBackColor(bool on);

    void PagePanel1_Change();
    void GroupBox1_Open(int index);
    void StaticText1_Open(int index);
    void VersionText_Open();
    void Listbox1_Open();
    void BevelButton1_Open(int index);
    void Oval1_MouseUp(int x, int y);

    QPushButton *button(Controls::ListButton b) const;

    Scheduler *m_scheduler = nullptr;
    MessagePage *m_messagePage = nullptr; // the editor pages' own handlers, owned as children
    SchedulePage *m_schedulePage = nullptr;
    PreferencesPage *m_preferencesPage = nullptr;
    QWidget *m_content = nullptr;
    QStackedWidget *m_panel = nullptr;
    AlternatingList *m_list = nullptr;
    MessageListModel *m_listModel = nullptr; // owned by m_list
    QHash<QString, QWidget *> m_controls;
    // Per page: the controls in keyboard order, and the buttons Return and Escape press.
    QList<QWidget *> m_tabChain[WindowLayout::PageCount];
    struct PageButtons
    {
        QPushButton *enter = nullptr;
        QPushButton *escape = nullptr;
    };
    QHash<const QObject *, PageButtons> m_pageButtons;
    std::unique_ptr<PageTransition> m_transition;
    QPixmap m_leaving; // the page being left, for the transition
    bool m_initializing = true;
    int m_lastTab = -1;
    int m_aboutReturn = -1; // the page that the About page goes back to; -1: hide the window
    bool m_open = false;
    bool m_hideMinimises = true;
    bool m_quitting = false;
    bool m_hasBackColor = false;

    QElapsedTimer m_sinceFill; // since the last change of MsgS was shown
    QTimer m_fillLater;
    bool m_filling = false;
    int m_listRefreshMs = ListRefreshMs;
};
