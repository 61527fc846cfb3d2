#include "app/DropHandlers.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "core/Msg.h"
#include "core/Notifications.h"
#include "mail/SMTPServerSocket.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/PosixFile.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>

#include <unistd.h>

namespace {

// A dropped file is taken up to the size that the local SMTP server takes for one message.
constexpr qint64 kMaxBytes = SMTPServerSocket::kMaxMessageSize;

// Whether an event of a drag was sent to the window or to a widget inside it.
bool insideWindow(QObject *watched, const MainWindow *w)
{
    const auto *widget = qobject_cast<QWidget *>(watched);
    return w && widget && widget->window() == w;
}

} // namespace

// ---- Tracker ----------------------------------------------------------------------------------

bool MyTracking::AttachWindow(MainWindow *window)
{
    if (!window)
        return false;
    w = window;
    window->setAcceptDrops(true);
    qApp->installEventFilter(this);
    return true;
}

bool MyTracking::Event_Dragging(DragMessage message)
{
    if (!w)
        return true;
    if (message == DragMessage::Enter)
        w->setHasBackColor(true);
    else if (message == DragMessage::Leave || message == DragMessage::Drop)
        w->setHasBackColor(false);
    return true;
}

bool MyTracking::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
        if (insideWindow(watched, w) &&
            !MyReceiver::localFiles(static_cast<QDragEnterEvent *>(event)->mimeData()).isEmpty())
            Event_Dragging(DragMessage::Enter);
        break;
    case QEvent::DragLeave:
        // Qt also sends a leave when the drag moves from one widget of the window to another;
        // the enter of the next widget follows at once and turns the colour back on.
        if (insideWindow(watched, w))
            Event_Dragging(DragMessage::Leave);
        break;
    case QEvent::Drop:
        if (insideWindow(watched, w))
            Event_Dragging(DragMessage::Drop);
        break;
    default:
        break;
    }
    return false;
}

// ---- Receiver ---------------------------------------------------------------------------------

// One file being copied into the data folder. The thread alone touches target, head and stored
// until it has finished.
struct MyReceiver::Copy
{
    QString shown; // the dropped file's name, for messages
    int source = -1;
    MessageFiles::NewFile target;
    QByteArray head;
    bool stored = false;
    std::atomic<bool> cancel{false};
    QThread *thread = nullptr;

    ~Copy()
    {
        if (thread) {
            cancel = true;
            thread->wait();
            delete thread;
        }
        if (source >= 0)
            ::close(source);
    }
};

MyReceiver::MyReceiver(QObject *parent) : QObject(parent) {}

MyReceiver::~MyReceiver() = default;

bool MyReceiver::AttachWindow(MainWindow *window)
{
    if (!window)
        return false;
    w = window;
    window->setAcceptDrops(true);
    // On the window and on each of its widgets, so that a text field under the pointer does not
    // take the files for text. These filters run after the application-wide one of the tracker,
    // which therefore sees every drag first.
    window->installEventFilter(this);
    for (QWidget *child : window->findChildren<QWidget *>())
        child->installEventFilter(this);
    return true;
}

bool MyReceiver::isMailFile(const QString &path)
{
    return path.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive);
}

QStringList MyReceiver::localFiles(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

bool MyReceiver::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) || !insideWindow(watched, w))
        return false;
    auto *drop = static_cast<QDropEvent *>(event);
    const QStringList paths = localFiles(drop->mimeData());
    if (paths.isEmpty())
        return false; // not files: the widget under the pointer decides
    // Files are the window's, wherever they are dropped on it.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop)
        Event_Received(paths);
    return true;
}

bool MyReceiver::Event_Received(const QStringList &paths)
{
    bool any = false;
    QStringList refused;
    for (const QString &path : paths) {
        if (isMailFile(path)) {
            m_waiting << path;
            any = true;
        } else {
            refused << QFileInfo(path).fileName();
        }
    }
    if (!refused.isEmpty())
        Alerts::alert(QStringLiteral("Only mail files (.eml) can be dropped here; not taken: ") +
                      refused.join(QStringLiteral(", ")));
    if (any && !m_copy)
        QTimer::singleShot(0, this, &MyReceiver::takeNext);
    else if (!any)
        Q_EMIT dropHandled();
    return any;
}

void MyReceiver::takeNext()
{
    // One file per turn of the event loop; a file being copied holds the next one back.
    while (!m_copy && !m_waiting.isEmpty()) {
        if (WriteEmail(m_waiting.takeFirst()))
            return; // finishCopy goes on
        if (!m_waiting.isEmpty()) {
            QTimer::singleShot(0, this, &MyReceiver::takeNext);
            return;
        }
    }
    if (!m_copy && m_waiting.isEmpty())
        Q_EMIT dropHandled();
}

bool MyReceiver::WriteEmail(const QString &path)
{
    const QString shown = QFileInfo(path).fileName();
    const auto refuse = [&](const QString &why) {
        Alerts::alert(QStringLiteral("The mail file %1 could not be added: %2").arg(shown, why));
        return false;
    };
    if (MainModule::DataFolder().isEmpty())
        return refuse(QStringLiteral("there is no data folder"));
    if (m_copy)
        return refuse(QStringLiteral("another file is being copied"));

    // Opened without blocking: a FIFO or a device is refused for what it is.
    const PosixFile::ReadableFile source = PosixFile::openRegular(QFile::encodeName(path).constData());
    if (source.fd < 0)
        return refuse(QStringLiteral("it ") + QString::fromStdString(source.problem));
    if (source.size > kMaxBytes) {
        ::close(source.fd);
        return refuse(QStringLiteral("it is larger than %1 MiB, the most that the local SMTP server takes for one "
                                     "message (%2 bytes)")
                          .arg(kMaxBytes / (1024 * 1024))
                          .arg(source.size));
    }

    // A new file of its own: an earlier message's file is never overwritten. It carries its staging
    // name while it is copied, so a copy cut short by a crash is tidied away at the next start.
    MainModule::RemakeDataFolder(); // removed meanwhile: made anew, as at start
    if (MainModule::GaveWay()) {
        ::close(source.fd);
        return refuse(MainModule::whyNoIntake());
    }
    MessageFiles::NewFile target = MessageFiles::NewFile::create(MainModule::DataFolder(), Clock::current().now(),
                                                                 MessageFiles::NewFile::Naming::Staged);
    if (!target.isOpen()) {
        ::close(source.fd);
        return refuse(target.errorString());
    }

    m_copy = std::make_unique<Copy>();
    Copy *c = m_copy.get();
    c->shown = shown;
    c->source = source.fd;
    c->target = std::move(target);
    c->thread = QThread::create([c] {
        // The head for the parser (the headers come first), then the whole file, on disk.
        QByteArray head(MessageFiles::kHeadBytes, Qt::Uninitialized);
        const ssize_t n = ::pread(c->source, head.data(), std::size_t(head.size()), 0);
        head.truncate(n > 0 ? qsizetype(n) : 0);
        c->head = head;
        c->stored = c->target.copyFrom(c->source, kMaxBytes, c->cancel) && c->target.commit();
    });
    connect(c->thread, &QThread::finished, this, &MyReceiver::finishCopy);
    c->thread->start();
    return true;
}

void MyReceiver::finishCopy()
{
    if (!m_copy)
        return;
    const std::unique_ptr<Copy> c = std::move(m_copy);
    c->thread->wait();
    const bool stored = c->stored && store(c->target.name(), c->head);
    if (stored && !c->target.publish())
        Alerts::alert(QStringLiteral("The mail file %1 was stored, but its file keeps its staging name until the "
                                     "next start: %2")
                          .arg(c->shown, c->target.errorString()));
    if (!c->stored) {
        const QString why = c->target.errorString();
        c->target.discard();
        Alerts::alert(QStringLiteral("The mail file %1 could not be added: %2").arg(c->shown, why));
    }
    Q_EMIT fileDone(stored);
    if (m_waiting.isEmpty())
        Q_EMIT dropHandled();
    else
        QTimer::singleShot(0, this, &MyReceiver::takeNext);
}

bool MyReceiver::store(const QString &name, const QByteArray &head)
{
    const QString saved = Languages::XMsgSaved() + QLatin1Char(' ') + name;
    MainModule::LogIt(saved);
    if (MainModule::Preferences().UseGrowl)
        Growl::Notify(Languages::XAlerts(), MainModule::displayName(), saved, false, 0);

    // The row first, then the final name: a stop in between is finished at the next start.
    return MainModule::SaveRecord(MessageFiles::rawFileMessage(name, head)) != 0;
}
