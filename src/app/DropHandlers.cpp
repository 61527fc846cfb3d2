#include "app/DropHandlers.h"

#include "core/Languages.h"
#include "core/MainModule.h"
#include "core/MessageFiles.h"
#include "core/Msg.h"
#include "core/Notifications.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace {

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
    if (any)
        QTimer::singleShot(0, this, &MyReceiver::takeNext);
    else
        Q_EMIT dropHandled();
    return any;
}

void MyReceiver::takeNext()
{
    if (m_waiting.isEmpty())
        return;
    WriteEmail(m_waiting.takeFirst());
    if (m_waiting.isEmpty())
        Q_EMIT dropHandled();
    else
        QTimer::singleShot(0, this, &MyReceiver::takeNext); // one file per turn of the event loop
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
    QFile source(path);
    if (!QFileInfo(path).isFile() || !source.open(QIODevice::ReadOnly))
        return refuse(source.errorString().isEmpty() ? QStringLiteral("it is not a readable file")
                                                     : source.errorString());
    // Only the head is parsed (the headers come first), so a huge file does not fill the memory;
    // the stored copy is the whole file.
    const QByteArray head = source.read(MessageFiles::kHeadBytes);
    source.close();

    // A new file of its own: an earlier message's file is never overwritten.
    MessageFiles::NewFile target = MessageFiles::NewFile::create(MainModule::DataFolder(), Clock::current().now());
    if (!target.isOpen())
        return refuse(target.errorString());
    if (!target.copyFrom(path) || !target.commit()) {
        const QString why = target.errorString();
        target.discard();
        return refuse(why);
    }

    const QString saved = Languages::XMsgSaved() + QLatin1Char(' ') + target.name();
    MainModule::LogIt(saved);
    if (MainModule::Preferences().UseGrowl)
        Growl::Notify(Languages::XAlerts(), MainModule::displayName(), saved, false, 0);

    MainModule::SaveRecord(MessageFiles::rawFileMessage(target.name(), head));
    return true;
}
