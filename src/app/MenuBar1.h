#pragma once

#include <QMenuBar>

class QMenu;

// The window's menu bar: File with Quit, and Edit with the usual editing commands, which act on
// the control that has the focus. Quit quits the program the same way as the status-bar menu's
// Quit entry.
class MenuBar1 : public QMenuBar
{
    Q_OBJECT
public:
    explicit MenuBar1(QWidget *parent = nullptr);

    // Builds the File menu.
    void Untitled0();
    // Builds the Edit menu.
    void Untitled1();

    // The menu with that object name ("FileMenu", "EditMenu", ...), or nullptr.
    QMenu *menuNamed(const QString &name) const;

    // Runs an editing command on the control that has the focus: "undo", "cut", "copy", "paste",
    // "delete" or "selectAll". A control without that command is left alone.
    static void editCommand(const QByteArray &command);
};
