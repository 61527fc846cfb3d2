#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class MainWindow;
class QMimeData;

// The drag messages of MyTracking::Event_Dragging.
enum class DragMessage : int { Enter = 2, Move = 3, Leave = 4, Drop = 5 };

// Turns the window's background light blue while files are dragged over it. It watches the
// whole application, so it sees a drag over any widget of the window before that widget does.
class MyTracking : public QObject
{
    Q_OBJECT
public:
    explicit MyTracking(QObject *parent = nullptr) : QObject(parent) {}

    // Serves window w from now on; true when it does.
    bool AttachWindow(MainWindow *w);

    // The drag enters the window, moves inside, leaves it or ends there (dropped). Returns true.
    bool Event_Dragging(DragMessage message);

    QPointer<MainWindow> w;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Takes the mail files dropped on the window: each ".eml" file is copied into the data folder
// under a new name of its own, logged, announced and stored as a new inactive message of the
// raw-file kind. Anything else dropped is refused with a message and leaves nothing behind.
class MyReceiver : public QObject
{
    Q_OBJECT
public:
    explicit MyReceiver(QObject *parent = nullptr) : QObject(parent) {}

    bool AttachWindow(MainWindow *w);

    // A drop of these local files (absolute paths). The files are taken one per turn of the event
    // loop, so timer ticks and sockets are served between two files. Returns true when at least
    // one of them is a mail file.
    bool Event_Received(const QStringList &paths);
    // Stores one dropped mail file; false (after telling the user) when it could not be stored.
    bool WriteEmail(const QString &path);

    // Whether a file is taken as a mail file: its name ends in ".eml", in any letter case.
    static bool isMailFile(const QString &path);
    // The local files of a drag; empty when it carries none.
    static QStringList localFiles(const QMimeData *mime);

    QPointer<MainWindow> w;

Q_SIGNALS:
    // Every file of a drop has been looked at.
    void dropHandled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void takeNext();

    QStringList m_waiting;
};
