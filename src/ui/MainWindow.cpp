#include "ui/MainWindow.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/Msg.h"
#include "scheduler/Scheduler.h"
#include "ui/AlternatingList.h"
#include "ui/MessageListModel.h"
#include "ui/MessagePage.h"
#include "ui/OvalWidget.h"
#include "ui/PreferencesPage.h"
#include "ui/SchedulePage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <functional>
#include <map>

#ifndef TESSAVAR_VERSION_MAJOR
#define TESSAVAR_VERSION_MAJOR 0
#define TESSAVAR_VERSION_MINOR 0
#define TESSAVAR_VERSION_BUG 0
#define TESSAVAR_VERSION_NONRELEASE 0
#endif

using Controls::Box;
using Controls::Label;
using Controls::ListButton;
using WindowLayout::Control;
using WindowLayout::Kind;

namespace {

const char *const PageNames[WindowLayout::PageCount] = {"AboutPage", "MailListPage", "PreferencesPage", "SchedulePage",
                                                        "MessagePage"};

// The product picture from the Resources folder beside the program, or a null pixmap.
QPixmap productPicture()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    for (const QString &path : {exeDir + QStringLiteral("/../Resources/Tessavar.png"),
                                exeDir + QStringLiteral("/../share/tessavar/Tessavar.png")}) {
        if (QFileInfo::exists(path)) {
            QPixmap pic(path);
            if (!pic.isNull())
                return pic;
        }
    }
    return {};
}

// A date field whose calendar also opens from the keyboard, as a drop-down list does: Alt+Down or
// F4 (the spin box would take Alt+Down as a step of the part under the cursor).
class DateField : public QDateTimeEdit
{
protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        const bool opens = (event->key() == Qt::Key_F4 && mods == Qt::NoModifier) ||
                           (event->key() == Qt::Key_Down && mods == Qt::AltModifier);
        if (!opens || !calendarPopup()) {
            QDateTimeEdit::keyPressEvent(event);
            return;
        }
        event->accept();
        if (isReadOnly())
            return;
        // Opened as a click on the arrow opens it, with the calendar placed and focused the same way.
        QStyleOptionComboBox opt;
        opt.initFrom(this);
        opt.editable = true;
        opt.subControls = QStyle::SC_All;
        const QPoint arrow =
            style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this).center();
        QMouseEvent press(QEvent::MouseButtonPress, arrow, mapToGlobal(arrow), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QDateTimeEdit::mousePressEvent(&press);
    }
};

QString withoutColon(QString text)
{
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text;
}

} // namespace

MainWindow::MainWindow(Scheduler *scheduler, QWidget *parent)
    : QMainWindow(parent), m_scheduler(scheduler), m_transition(std::make_unique<SlideTransition>())
{
    Layout();
    CreateControls();
    const auto showPage = [this](int value) { setPage(value); };
    m_messagePage = new MessagePage(this, m_scheduler, showPage);
    m_schedulePage = new SchedulePage(this, m_scheduler, showPage);
    m_preferencesPage = new PreferencesPage(this, [this] { hideWindow(); });
    if (m_scheduler) {
        connect(m_scheduler, &Scheduler::MsgSChanged, this, &MainWindow::listChanged);
        m_fillLater.setSingleShot(true);
        connect(&m_fillLater, &QTimer::timeout, this, [this] {
            m_sinceFill.start();
            FillListbox();
        });
        connect(m_scheduler, &Scheduler::HasBackColorChanged, this, &MainWindow::paintBackColor);
    }
}

MainWindow::~MainWindow() = default;

// ---- Building ------------------------------------------------------------------------------------

void MainWindow::Layout()
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Tessavar"));
    // A titled window with close and minimise buttons, no zoom, and a size the user cannot change.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("ContentArea"));
    m_content->setFixedSize(WindowLayout::ContentWidth, WindowLayout::ContentHeight);
    QFont f = m_content->font();
    f.setPixelSize(WindowLayout::DefaultFontPixels);
    m_content->setFont(f);
    setCentralWidget(m_content);
    // The window is as large as its content (and a menu bar, where one is added), never more.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::CreateControls()
{
    m_panel = new QStackedWidget(m_content);
    m_panel->setObjectName(QStringLiteral("PagePanel1"));
    m_panel->setGeometry(WindowLayout::PagePanelBounds);
    QHash<QString, QWidget *> parents;
    for (int i = 0; i < WindowLayout::PageCount; ++i) {
        auto *page = new QWidget;
        page->setObjectName(QString::fromLatin1(PageNames[i]));
        m_panel->addWidget(page);
        page->setGeometry(0, 0, WindowLayout::PagePanelBounds.width(), WindowLayout::PagePanelBounds.height());
        parents.insert(WindowLayout::pageKey(i), page);
    }
    m_panel->setCurrentIndex(WindowLayout::PageAbout);

    for (const Control &c : WindowLayout::controls()) {
        QWidget *parent = parents.value(c.parent, nullptr);
        Q_ASSERT(parent);
        QWidget *w = createControl(c);
        w->setObjectName(c.key());
        w->setParent(parent);
        // Bounds are given in content coordinates whatever the parent.
        w->setGeometry(c.bounds.translated(-parent->mapTo(m_content, QPoint(0, 0))));
        if (c.has(WindowLayout::Hidden))
            w->hide();
        if (c.has(WindowLayout::Disabled))
            w->setEnabled(false);
        m_controls.insert(c.key(), w);
        parents.insert(c.key(), w);
    }
    m_list = control<AlternatingList>(QStringLiteral("Listbox1"));
    m_listModel = new MessageListModel(m_list);
    m_list->setModel(m_listModel);
    // Column 0 keeps its width; the text columns fit their text from these reset widths.
    m_list->setFittedColumns({-1, 20, 100, 100, 100});
    // The list takes the focus by Tab and by click, and its rows are chosen with the arrow keys.
    m_list->setFocusPolicy(Qt::StrongFocus);
    // Tab moves on to the buttons rather than from cell to cell.
    m_list->setTabKeyNavigation(false);
    setTabOrders();
    addPageKeys();

    // Handlers are attached once every control has its properties.
    connect(m_panel, &QStackedWidget::currentChanged, this, [this] { PagePanel1_Change(); });
    control<OvalWidget>(QStringLiteral("Oval1"))->setMouseUpHandler([this](int x, int y) { Oval1_MouseUp(x, y); });
    m_list->setCellClickHandler([this](int r, int c, int x, int y) { return Listbox1_CellClick(r, c, x, y); });
    m_list->setDoubleClickHandler([this] { Listbox1_DoubleClick(); });
    // The buttons follow the selection however it changes (mouse or keyboard).
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::SetButtons);
    for (int i = 0; i < Controls::ListButtonCount; ++i)
        connect(button(ListButton(i)), &QPushButton::clicked, this, [this, i] { BevelButton1_Action(i); });
    connect(control<QPushButton>(QStringLiteral("AboutOK")), &QPushButton::clicked, this, &MainWindow::aboutBack);
    applyAccessibleNames();
}

QWidget *MainWindow::createControl(const Control &c)
{
    QWidget *w = nullptr;
    switch (c.kind) {
    case Kind::GroupBox:
        w = new QGroupBox(c.text);
        break;
    case Kind::Oval:
        w = new OvalWidget;
        break;
    case Kind::Canvas: {
        auto *canvas = new QLabel;
        canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        canvas->setPixmap(productPicture());
        canvas->setFocusPolicy(Qt::NoFocus);
        w = canvas;
        break;
    }
    case Kind::Label: {
        auto *label = new QLabel(c.text);
        // Texts from outside (subjects, addresses, server replies) never turn into markup.
        label->setTextFormat(Qt::PlainText);
        Qt::Alignment a = Qt::AlignLeft;
        if (c.has(WindowLayout::AlignCenter))
            a = Qt::AlignHCenter;
        else if (c.has(WindowLayout::AlignRight))
            a = Qt::AlignRight;
        label->setAlignment(a | Qt::AlignVCenter);
        w = label;
        break;
    }
    case Kind::List:
        w = new AlternatingList;
        break;
    case Kind::Button: {
        auto *b = new QPushButton(c.text);
        // Reached by Tab like every other control. A focused button leaves Return to its page,
        // which presses that button (addPageKeys); Space presses it directly.
        b->setFocusPolicy(Qt::StrongFocus);
        b->setAutoDefault(false);
        w = b;
        break;
    }
    case Kind::TextField: {
        auto *field = new QLineEdit;
        if (c.has(WindowLayout::Masked))
            field->setEchoMode(QLineEdit::Password);
        w = field;
        break;
    }
    case Kind::CheckBox:
        w = new QCheckBox(c.text);
        break;
    case Kind::Popup:
    case Kind::ChoiceBox:
    case Kind::ComboBox: {
        auto *box = new QComboBox;
        if (c.kind == Kind::ComboBox) {
            box->setEditable(true);
            // Typed text is read as it stands; Enter must not add it as a new row.
            box->setInsertPolicy(QComboBox::NoInsert);
            box->setCompleter(nullptr);
        }
        box->addItems(c.rows);
        box->setCurrentIndex(0);
        w = box;
        break;
    }
    case Kind::Radio: {
        // Grouped across their boxes by the Schedule page, which also allows "none chosen".
        w = new QRadioButton(c.text);
        break;
    }
    case Kind::TextArea: {
        auto *area = new QPlainTextEdit;
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Tab moves on to the next control rather than typing a tab character.
        area->setTabChangesFocus(true);
        w = area;
        break;
    }
    case Kind::TimePicker: {
        auto *time = new QDateTimeEdit;
        time->setDisplayFormat(QStringLiteral("H:mm"));
        time->setDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
        w = time;
        break;
    }
    case Kind::DatePicker: {
        auto *date = new DateField;
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        date->setCalendarPopup(true);
        date->setDateTime(QDateTime(QDate(2009, 1, 7), QTime(0, 0)));
        w = date;
        break;
    }
    }
    if (c.fontPixels > 0 || !c.fontFamily.isEmpty()) {
        QFont f = w->font();
        if (c.fontPixels > 0)
            f.setPixelSize(c.fontPixels);
        if (!c.fontFamily.isEmpty())
            f.setFamily(c.fontFamily);
        w->setFont(f);
    }
    return w;
}

void MainWindow::setTabOrders()
{
    // Within each parent the keyboard order follows the table's tab ranks; parents are walked
    // depth first, so a box's fields come together.
    std::map<QString, std::vector<const Control *>> children;
    for (const Control &c : WindowLayout::controls())
        children[c.parent].push_back(&c);
    for (auto &[parent, list] : children)
        std::stable_sort(list.begin(), list.end(), [](const Control *a, const Control *b) { return a->tab < b->tab; });
    QList<QWidget *> chain;
    std::function<void(const QString &)> walk = [&](const QString &parent) {
        const auto it = children.find(parent);
        if (it == children.end())
            return;
        for (const Control *c : it->second) {
            QWidget *w = m_controls.value(c->key());
            if (w->focusPolicy() & Qt::TabFocus)
                chain.append(w);
            walk(c->key());
        }
    };
    for (int i = 0; i < WindowLayout::PageCount; ++i) {
        const qsizetype from = chain.size();
        walk(WindowLayout::pageKey(i));
        m_tabChain[i] = chain.mid(from);
    }
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void MainWindow::applyAccessibleNames()
{
    for (const Control &c : WindowLayout::controls()) {
        if (c.accessible.isEmpty())
            continue;
        QString name = c.accessible;
        if (name.startsWith(QLatin1Char('@'))) {
            QWidget *source = m_controls.value(name.mid(1));
            if (auto *label = qobject_cast<QLabel *>(source))
                name = withoutColon(label->text());
            else if (auto *check = qobject_cast<QCheckBox *>(source))
                name = check->text();
        }
        m_controls.value(c.key())->setAccessibleName(name);
    }
    applyLabelRelations();
}

void MainWindow::applyLabelRelations()
{
    for (const Control &c : WindowLayout::controls()) {
        if (c.labelledBy.isEmpty())
            continue;
        QWidget *w = m_controls.value(c.key());
        if (auto *label = qobject_cast<QLabel *>(m_controls.value(c.labelledBy))) {
            label->setBuddy(w);
            continue;
        }
        // A radio button, a check box or nothing stands beside the control: a label that is never
        // shown carries the caption, so the relation names the control all the same.
        const QString key = c.key() + QStringLiteral("_label");
        auto *hidden = w->parentWidget()->findChild<QLabel *>(key, Qt::FindDirectChildrenOnly);
        if (!hidden) {
            hidden = new QLabel(w->parentWidget());
            hidden->setObjectName(key);
            hidden->setTextFormat(Qt::PlainText);
            hidden->hide();
            hidden->setBuddy(w);
        }
        const auto *button = qobject_cast<QAbstractButton *>(m_controls.value(c.labelledBy));
        hidden->setText(button ? button->text() : w->accessibleName());
    }
}

void MainWindow::addPageKeys()
{
    // Return presses the page's Save (Edit on the message list, OK on the About page), Escape its
    // Cancel (Done on the list, OK on the About page). The page sees a key only when the focused
    // control left it: the message text keeps Return for its line breaks, and a popup, calendar or
    // completer, a window of its own, keeps both keys.
    const struct
    {
        int page;
        const char *enter, *escape;
    } keys[] = {
        {WindowLayout::PageAbout, "AboutOK", "AboutOK"},
        {WindowLayout::PageMailList, "BevelButton1_1", "BevelButton1_4"},
        {WindowLayout::PagePreferences, "PrefsSave", "PrefsCancel"},
        {WindowLayout::PageSchedule, "ScheduleSave", "ScheduleCancel"},
        {WindowLayout::PageMessage, "MsgSave", "MsgCancel"},
    };
    for (const auto &k : keys) {
        QWidget *page = m_panel->widget(k.page);
        m_pageButtons.insert(page, {control<QPushButton>(QString::fromLatin1(k.enter)),
                                    control<QPushButton>(QString::fromLatin1(k.escape))});
        page->installEventFilter(this);
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto it = m_pageButtons.constFind(watched);
        if (it != m_pageButtons.constEnd() && pageKey(static_cast<QWidget *>(watched), static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::pageKey(QWidget *page, QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier || QApplication::activePopupWidget())
        return false;
    const PageButtons buttons = m_pageButtons.value(page);
    QPushButton *target = nullptr;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // The focused button, as Space would press it; otherwise the page's own.
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        target = focused && page->isAncestorOf(focused) ? focused : buttons.enter;
        break;
    }
    case Qt::Key_Escape:
        target = buttons.escape;
        break;
    default:
        return false;
    }
    // A disabled button (Edit without a row) is not pressed; the key is used up all the same.
    if (target->isEnabled())
        target->click();
    return true;
}

QWidget *MainWindow::control(const QString &name, int index) const
{
    return m_controls.value(index >= 0 ? name + QLatin1Char('_') + QString::number(index) : name, nullptr);
}

QPushButton *MainWindow::button(ListButton b) const
{
    return control<QPushButton>(QStringLiteral("BevelButton1"), static_cast<int>(b));
}

// ---- Opening -------------------------------------------------------------------------------------

void MainWindow::open()
{
    if (m_open)
        return;
    runOpenHandlers();
    applyAccessibleNames();
    centreOnScreen();
    setWindowTitle(MainModule::applicationName());
    FillListbox();
    fillPreferencesPage();
    m_open = true;
}

void MainWindow::runOpenHandlers()
{
    // The captions that the opening puts in, from the user-interface strings.
    const QString app = MainModule::applicationName();
    const QHash<QString, QString> captions{
        {QStringLiteral("EnableSMTP"), Languages::XSmtpEnable()},
        {QStringLiteral("EnableHTTP"), Languages::XHttpEnable()},
        {QStringLiteral("AutoStart"), Languages::XAutoStart().replace(QStringLiteral("%s"), app)},
        {QStringLiteral("UseLog"), Languages::XUseLog()},
        {QStringLiteral("DoGrowl"), Languages::XDoGrowl()},
        {QStringLiteral("SetDate"), Languages::XSetDate()},
        {QStringLiteral("DebugMode"), Languages::XDebugMode()},
        {QStringLiteral("IsActive"), Languages::XActive()},
        {QStringLiteral("SchedType_1"), Languages::XEvery()},
        {QStringLiteral("SchedType_2"), Languages::XEvery()},
        {QStringLiteral("SchedType_3"), Languages::XeveryMonth()},
        {QStringLiteral("SchedType_4"), Languages::XOnceAYear()},
        {QStringLiteral("SchedType_5"), Languages::Xprogressive()},
        {QStringLiteral("HasStart"), Languages::XStartDate()},
        {QStringLiteral("HasEnd"), Languages::XEndDate()},
        {QStringLiteral("ScheduleSave"), Languages::XSave()},
        {QStringLiteral("ScheduleCancel"), Languages::XCancel()},
        {QStringLiteral("MsgSave"), Languages::XSave()},
        {QStringLiteral("MsgCancel"), Languages::XCancel()},
        {QStringLiteral("PrefsSave"), Languages::XSave()},
        {QStringLiteral("PrefsCancel"), Languages::XCancel()},
    };
    // Each control's opening handler, in creation order.
    for (const Control &c : WindowLayout::controls()) {
        if (c.name == QLatin1String("GroupBox1"))
            GroupBox1_Open(c.index);
        else if (c.name == QLatin1String("StaticText1"))
            StaticText1_Open(c.index);
        else if (c.name == QLatin1String("VersionText"))
            VersionText_Open();
        else if (c.name == QLatin1String("Listbox1"))
            Listbox1_Open();
        else if (c.name == QLatin1String("BevelButton1"))
            BevelButton1_Open(c.index);
        else if (c.name == QLatin1String("DayBox2"))
            m_schedulePage->DayBox2_Open();
        else if (c.name == QLatin1String("MonthBox1"))
            m_schedulePage->MonthBox1_Open();
        else if (const auto it = captions.find(c.key()); it != captions.end())
            m_controls.value(c.key())->setProperty("text", it.value());
    }
}

void MainWindow::GroupBox1_Open(int index)
{
    QString caption;
    switch (Box(index)) {
    case Box::MessageList:
        caption = Languages::MnuList();
        break;
    case Box::Preferences:
        caption = Languages::MnuPreferences();
        break;
    case Box::RemoteServer:
        caption = Languages::XRemoteSMTPServer();
        break;
    case Box::Schedule:
        caption = Languages::XSchedule();
        break;
    case Box::Message:
        caption = Languages::XMessage();
        break;
    case Box::LocalServers:
        caption = Languages::XLocalServers();
        break;
    case Box::Misc:
        caption = Languages::XMisc();
        break;
    default:
        return; // the About box and the frames keep their layout caption
    }
    control<QGroupBox>(QStringLiteral("GroupBox1"), index)->setTitle(caption);
}

void MainWindow::StaticText1_Open(int index)
{
    QString text;
    switch (Label(index)) {
    case Label::RemoteAddress:
        text = Languages::XAddress();
        break;
    case Label::RemotePort:
    case Label::SMTPPort:
    case Label::HTTPPort:
        text = Languages::Xport();
        break;
    case Label::Hours:
        text = Languages::Xhours();
        break;
    case Label::DailyAt:
    case Label::MonthlyAt:
    case Label::YearlyAt:
        text = Languages::XAT();
        break;
    case Label::DecreaseDays:
        text = Languages::XDecrease();
        break;
    case Label::DecreasePercent:
        text = Languages::XPercent();
        break;
    case Label::ApplicationName:
        text = MainModule::applicationName();
        break;
    case Label::From:
        text = Languages::XFrom();
        break;
    case Label::To:
        text = Languages::XTo();
        break;
    case Label::Subject:
        text = Languages::XSubject();
        break;
    case Label::CC:
        text = Languages::Xcc();
        break;
    default:
        return; // the Preferences page's Mode, User Name and Password keep theirs
    }
    control<QLabel>(QStringLiteral("StaticText1"), index)->setText(text);
}

QString MainWindow::versionLine(int major, int minor, int bug, int nonRelease)
{
    return QStringLiteral("Version %1.%2.%3.%4").arg(major).arg(minor).arg(bug).arg(nonRelease);
}

void MainWindow::VersionText_Open()
{
    control<QLabel>(QStringLiteral("VersionText"))
        ->setText(versionLine(TESSAVAR_VERSION_MAJOR, TESSAVAR_VERSION_MINOR, TESSAVAR_VERSION_BUG,
                              TESSAVAR_VERSION_NONRELEASE));
}

void MainWindow::Listbox1_Open()
{
    // The check-box column has a blank heading and the number column a sign; a screen reader
    // names them.
    m_listModel->setHeadings(Languages::ListBoxHeader().split(QLatin1Char('|')),
                             {Languages::XActive(), QStringLiteral("Number")});
    QHeaderView *header = m_list->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(1);
    m_list->setColumnWidth(0, 20);
    m_list->setColumnWidth(1, 30);
}

void MainWindow::BevelButton1_Open(int index)
{
    static QString (*const captions[])() = {Languages::XNew, Languages::Xedit, Languages::XSchedule, Languages::XDelete,
                                            Languages::XDone};
    button(ListButton(index))->setText(captions[index]());
}

void MainWindow::centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The window takes its fixed size from its content only when its layout runs.
    layout()->activate();
    const QRect s = screen->geometry();
    // Halved in real arithmetic and truncated toward zero.
    const int left = static_cast<int>((s.width() - width()) / 2.0);
    const int top = static_cast<int>((s.height() - height()) / 2.0);
    move(s.x() + left, s.y() + top);
}

void MainWindow::fillPreferencesPage()
{
    const Prefs &p = MainModule::Preferences();
    const auto text = [this](const char *name, const QString &value) {
        control<QLineEdit>(QString::fromLatin1(name))->setText(value);
    };
    const auto check = [this](const char *name, bool on) {
        control<QCheckBox>(QString::fromLatin1(name))->setChecked(on);
    };
    text("RemoteAddress", p.RemoteAddress);
    text("RemotePort", QString::number(p.RemotePort));
    check("RemoteSSL", p.RemoteSSL);
    check("EnableSMTP", p.EnableSMTP);
    text("SMTPPort", QString::number(p.SMTPPort));
    check("EnableHTTP", p.EnableHTTP);
    text("HTTPPort", QString::number(p.HTTPPort));
    check("AutoStart", p.AutoStart);
    check("DoGrowl", p.UseGrowl);
    check("UseLog", p.DoLog);
    check("SetDate", p.SetDate);
    check("DebugMode", p.DebugMode);
    control<QComboBox>(QStringLiteral("RemoteType"))->setCurrentIndex(p.RemoteType);
    text("RemoteUser", p.RemoteUser);
    text("RemotePassword", p.RemotePassword);
}

// ---- Pages and visibility --------------------------------------------------------------------------

int MainWindow::page() const
{
    return m_panel->currentIndex();
}

void MainWindow::setPage(int value)
{
    if (value == WindowLayout::PageAbout && m_panel->currentIndex() != WindowLayout::PageAbout)
        m_aboutReturn = m_panel->currentIndex();
    if (value != m_panel->currentIndex()) {
        // A picture of the page being left, for the slide; only a page on the screen has one.
        m_leaving = m_transition && m_panel->isVisible() ? m_panel->currentWidget()->grab() : QPixmap();
        m_panel->setCurrentIndex(value);
        m_leaving = QPixmap();
    }
    // Also when the page was shown already (a menu command): the user starts at its top.
    if (QWidget *first = firstField(value))
        first->setFocus(Qt::OtherFocusReason);
}

void MainWindow::showPage(int value)
{
    const bool wasShown = isVisible() && !isMinimized();
    showWindow();
    setPage(value);
    // About over a hidden window: going back hides it again.
    if (value == WindowLayout::PageAbout && !wasShown)
        m_aboutReturn = -1;
}

void MainWindow::aboutBack()
{
    if (m_aboutReturn >= 0 && m_aboutReturn != WindowLayout::PageAbout)
        setPage(m_aboutReturn);
    else
        hideWindow();
}

QWidget *MainWindow::firstField(int value) const
{
    if (value < 0 || value >= WindowLayout::PageCount)
        return nullptr;
    for (QWidget *w : m_tabChain[value])
        if (w->isEnabled() && !w->isHidden())
            return w;
    return nullptr;
}

void MainWindow::setTransition(std::unique_ptr<PageTransition> transition)
{
    m_transition = std::move(transition);
}

void MainWindow::PagePanel1_Change()
{
    // The window object always exists here, so only the first two rules can hold a change back.
    const PageChangeDecision d = decidePageChange(m_initializing, m_lastTab, m_panel->currentIndex(), true);
    if (d.option != 0 && m_transition)
        m_transition->play(m_panel, m_leaving, d.option);
    m_lastTab = d.lastTab;
}

void MainWindow::showWindow()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::hideWindow()
{
    if (m_hideMinimises)
        setWindowState(windowState() | Qt::WindowMinimized);
    else
        hide();
}

bool MainWindow::Event_CancelClose(bool quitting)
{
    if (quitting)
        return false;
    hideWindow();
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (Event_CancelClose(m_quitting))
        event->ignore();
    else
        event->accept();
}

void MainWindow::setHasBackColor(bool on)
{
    // The scheduler keeps the switch (its tick turns it off) and tells the window to paint.
    if (m_scheduler)
        m_scheduler->setHasBackColor(on);
    else
        paintBackColor(on);
}

bool MainWindow::HasBackColor() const
{
    return m_hasBackColor;
}

void MainWindow::paintBackColor(bool on)
{
    if (on == m_hasBackColor)
        return;
    m_hasBackColor = on;
    QPalette pal = m_content->palette();
    if (on)
        pal.setColor(QPalette::Window, backColor());
    else
        pal = QPalette();
    m_content->setAutoFillBackground(on);
    m_content->setPalette(pal);
    m_content->update();
}

void MainWindow::Oval1_MouseUp(int, int)
{
    hideWindow();
}

// ---- Mail List page --------------------------------------------------------------------------------

void MainWindow::listChanged()
{
    // While the list is being filled, it reads MsgS after bringing it up to date.
    if (m_filling || m_fillLater.isActive())
        return;
    const qint64 since = m_sinceFill.isValid() ? m_sinceFill.elapsed() : m_listRefreshMs;
    if (since >= m_listRefreshMs) {
        m_sinceFill.start();
        FillListbox();
    } else {
        m_fillLater.start(int(m_listRefreshMs - since));
    }
}

void MainWindow::setListRefreshMs(int ms)
{
    m_listRefreshMs = ms;
    if (m_fillLater.isActive())
        m_fillLater.start(std::max<qint64>(0, ms - m_sinceFill.elapsed()));
}

void MainWindow::FillListbox()
{
    m_fillLater.stop();
    const QScopedValueRollback<bool> filling(m_filling, true);
    // No row stays selected or current, as after building every row anew.
    m_list->clearSelection();
    m_list->setCurrentIndex(QModelIndex());
    static const Scheduler::MessageList none;
    // Only rows whose message was added, removed or replaced change; their cells are read and
    // measured when they are shown.
    m_listModel->setMessages(m_scheduler ? m_scheduler->MsgS() : none);
    // The rows stay in ascending record number: sorting on the check-box column, whose cells
    // carry no text, would leave every row where it is.
    SetColumnWith();
    SetButtons();
    Q_EMIT listFilled();
}

void MainWindow::SetColumnWith()
{
    // Each column as wide as its widest text, or its reset width when that is wider.
    m_list->fitColumns();
}

void MainWindow::SetButtons()
{
    const int row = m_list->ListIndex();
    for (const ListButton b : {ListButton::Edit, ListButton::Schedule, ListButton::Delete})
        button(b)->setEnabled(row >= 0);
    const std::shared_ptr<const Msg> m = m_listModel->message(row);
    if (m && m->MsgType == MsgTypeRawFile)
        button(ListButton::Edit)->setEnabled(false);
}

bool MainWindow::Listbox1_CellClick(int, int column, int, int)
{
    SetButtons();
    // A click in the check-box column neither toggles the box nor selects the row.
    return column == 0;
}

void MainWindow::Listbox1_DoubleClick()
{
    if (m_list->ListIndex() >= 0)
        SetSchedule();
}

std::shared_ptr<const Msg> MainWindow::selectedMessage() const
{
    // The rows hold the messages of MsgS as last shown; every reload clears the selection.
    return m_listModel->message(m_list->ListIndex());
}

void MainWindow::SetSchedule()
{
    const std::shared_ptr<const Msg> m = selectedMessage();
    if (!m)
        return;
    loadSchedulePage(*m);
    setPage(WindowLayout::PageSchedule);
}

void MainWindow::BevelButton1_Action(int index)
{
    switch (ListButton(index)) {
    case ListButton::New:
        loadMessagePage(nullptr);
        setPage(WindowLayout::PageMessage);
        break;
    case ListButton::Edit:
        if (const std::shared_ptr<const Msg> m = selectedMessage()) {
            loadMessagePage(m.get());
            setPage(WindowLayout::PageMessage);
        }
        break;
    case ListButton::Schedule:
        if (m_list->ListIndex() >= 0)
            SetSchedule();
        break;
    case ListButton::Delete: // without a question
        if (const std::shared_ptr<const Msg> m = selectedMessage())
            MainModule::DeleteRecord(*m);
        break;
    case ListButton::Done:
        hideWindow();
        break;
    default:
        break;
    }
}

// ---- Editor pages ----------------------------------------------------------------------------------

void MainWindow::loadMessagePage(const Msg *m)
{
    m_messagePage->load(m);
}

void MainWindow::loadSchedulePage(const Msg &m)
{
    m_schedulePage->load(m);
}
