#pragma once

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QString>

// The commands of the status-bar menu, by the tag of their entry; a separator has None.
enum class MenuCommand : int { None = 0, About = 1, MessageList = 2, Preferences = 3, ShowLog = 4, Quit = 5 };

// One entry of the status-bar menu. Its command is its tag; a separator keeps the tag 0.
class MyNSMenuItemMBS : public QAction
{
    Q_OBJECT
public:
    // A command entry with its caption, enabled, without a keyboard shortcut.
    MyNSMenuItemMBS(const QString &caption, MenuCommand command, QObject *parent = nullptr);
    // A separator.
    explicit MyNSMenuItemMBS(QObject *parent = nullptr);

    int tag() const { return static_cast<int>(m_command); }
    MenuCommand command() const { return m_command; }

    // The user chose the entry: runs its command (App::menuCommand).
    void Event_Action();

    // A localisable text of the menu's own that nothing shows.
    static QString ManualCheck();

private:
    MenuCommand m_command = MenuCommand::None;
};

// The program's pictures, from the Resources folder beside the program.
namespace Pictures {

// The picture of <Resources>/<name>.png with its transparency, or a null image when the file is
// missing or cannot be read.
QImage OpenPictureWithMask(const QString &name);
// A 16 x 16 icon showing the whole picture, squeezed to a square.
QIcon GetIcon(const QImage &picture);
// A size x size picture showing the whole picture, squeezed to a square.
QImage ScalePicture(const QImage &picture, int size);
// A copy of Logo at its own size; a null image while Logo cannot be read.
QImage GetMenuIcon(bool unused);

// The product picture ("Tessavar.png") and "Logo.png": read on first use and kept; while a file
// cannot be read the result is null and the next call tries again.
QImage Tessavar();
QImage Logo();

// The status-bar picture: "Logo2.png" from the Resources folder, or the copy built into the
// program when that file is missing or damaged, so the status-bar item always has a picture.
QImage statusPicture();

} // namespace Pictures
