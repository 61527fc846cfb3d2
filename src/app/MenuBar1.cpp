/*
 * Builds the window's menu bar and carries out its entries. Construction fills the File and Edit
 * menus, and each entry's triggered signal leads to a small lambda. An Edit entry hands a command
 * word to editCommand, which finds the focused widget at that moment and calls the slot of that
 * name on it, so the bar holds no link to a particular control.
 */
#include "app/MenuBar1.h"

#include "app/App.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>

MenuBar1::MenuBar1(QWidget *parent) : QMenuBar(parent)
{
    setObjectName(QStringLiteral("MenuBar1"));
    Untitled0();
    Untitled1();
}

void MenuBar1::Untitled0()
{
    QMenu *file = addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    QAction *quit = file->addAction(QStringLiteral("&Quit"));
    quit->setObjectName(QStringLiteral("FileQuit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [] {
        if (App *app = App::instance())
            app->quit(0);
    });
}

void MenuBar1::Untitled1()
{
    QMenu *edit = addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("EditMenu"));
    struct Item
    {
        const char *name;
        const char *text; // nullptr: a separator
        const char *shortcut;
        const char *command;
    };
    // A row with a null text becomes a separator, and its shortcut and command are never read. The
    // empty shortcut of EditClear gives an empty key sequence, so that entry is reached through
    // the menu only.
    static const Item items[] = {
        {"EditUndo", "&Undo", "Ctrl+Z", "undo"},      {"UntitledMenu1", nullptr, nullptr, nullptr},
        {"EditCut", "Cu&t", "Ctrl+X", "cut"},         {"EditCopy", "&Copy", "Ctrl+C", "copy"},
        {"EditPaste", "&Paste", "Ctrl+V", "paste"},   {"EditClear", "&Delete", "", "delete"},
        {"UntitledMenu0", nullptr, nullptr, nullptr}, {"EditSelectAll", "Select &All", "Ctrl+A", "selectAll"},
    };
    for (const Item &item : items) {
        QAction *action = item.text ? edit->addAction(QString::fromLatin1(item.text)) : edit->addSeparator();
        action->setObjectName(QString::fromLatin1(item.name));
        if (!item.text)
            continue;
        // A text control with the focus takes these keys itself before the shortcut does.
        action->setShortcut(QKeySequence(QString::fromLatin1(item.shortcut)));
        const QByteArray command = item.command;
        connect(action, &QAction::triggered, this, [command] { editCommand(command); });
    }
}

QMenu *MenuBar1::menuNamed(const QString &name) const
{
    // addMenu makes each menu a direct child of the bar, so the search need not go deeper.
    return findChild<QMenu *>(name, Qt::FindDirectChildrenOnly);
}

void MenuBar1::editCommand(const QByteArray &command)
{
    QWidget *target = QApplication::focusWidget();
    if (!target)
        return;
    if (command == "delete") {
        // Text controls delete the selection on the Delete key; there is no common slot for it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        return;
    }
    // The lookup wants the full signature, so "undo" is sought as "undo()". It covers inherited
    // methods too and gives -1 when the widget has none.
    const int index = target->metaObject()->indexOfMethod(command + "()");
    if (index >= 0)
        target->metaObject()->method(index).invoke(target, Qt::DirectConnection);
}
