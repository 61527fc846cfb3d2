#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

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
// raw-file kind. Anything else dropped (another kind of file, a FIFO, a device, a dangling link,
// a file larger than the local SMTP server takes) is refused with a message and leaves nothing
// behind. The copy runs on a thread of its own, so the event loop serves the servers meanwhile.
class MyReceiver : public QObject
{
    Q_OBJECT
public:
    explicit MyReceiver(QObject *parent = nullptr);
    // A copy under way is cancelled, and its file removed.
    ~MyReceiver() override;

    bool AttachWindow(MainWindow *w);

    // A drop of these local files (absolute paths). The files are taken one per turn of the event
    // loop, so timer ticks and sockets are served between two files. Returns true when at least
    // one of them is a mail file.
    bool Event_Received(const QStringList &paths);
    // Stores one dropped mail file: false (after telling the user) when it is refused at once;
    // true when its copy has started, after which fileDone follows (the user is told of a
    // failure then).
    bool WriteEmail(const QString &path);

    // Whether a file is taken as a mail file: its name ends in ".eml", in any letter case.
    static bool isMailFile(const QString &path);
    // The local files of a drag; empty when it carries none.
    static QStringList localFiles(const QMimeData *mime);

    QPointer<MainWindow> w;

Q_SIGNALS:
    // Every file of a drop has been looked at.
    void dropHandled();
    // A copy that WriteEmail started is over; stored tells whether the message was stored.
    void fileDone(bool stored);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Copy;

    void takeNext();
    void finishCopy();
    // Logs, announces and lists a copied file; head is its beginning, for the parser.
    bool store(const QString &name, const QByteArray &head);

    QStringList m_waiting;
    std::unique_ptr<Copy> m_copy; // the copy under way
};
