/*
 * Builds the entries of the status-bar menu and loads the program's pictures. A chosen entry goes
 * from QAction::triggered through Event_Action to App::menuCommand with its stored command.
 * Picture files are located by resourceFile; Tessavar and Logo keep theirs in function-local
 * statics through cached, while statusPicture reads its file anew on each call. A failed load
 * travels as a null image, which squeezed turns into a transparent square.
 */
#include "app/StatusMenu.h"

#include "app/App.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>

MyNSMenuItemMBS::MyNSMenuItemMBS(const QString &caption, MenuCommand command, QObject *parent)
    : QAction(caption, parent), m_command(command)
{
    setEnabled(true);
    setShortcut(QKeySequence());
    connect(this, &QAction::triggered, this, &MyNSMenuItemMBS::Event_Action);
}

MyNSMenuItemMBS::MyNSMenuItemMBS(QObject *parent) : QAction(parent)
{
    setSeparator(true);
}

void MyNSMenuItemMBS::Event_Action()
{
    if (App *app = App::instance())
        app->menuCommand(m_command);
}

QString MyNSMenuItemMBS::ManualCheck()
{
    return QCoreApplication::translate("MyNSMenuItemMBS", "Forcing Mail Check", "ManualCheck");
}

namespace Pictures {

namespace {

// <exe dir>/../Resources/<file>, then the installed <exe dir>/../share/tessavar/<file>.
QString resourceFile(const QString &file)
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    for (const QString &folder :
         {exeDir + QStringLiteral("/../Resources"), exeDir + QStringLiteral("/../share/tessavar")}) {
        const QFileInfo info(folder + QLatin1Char('/') + file);
        // Only existence counts here: a damaged file in the first folder still hides a good one in
        // the second.
        if (info.isFile())
            return info.filePath();
    }
    return {};
}

QImage cached(QImage &cache, const QString &file)
{
    // A null image doubles as "not loaded yet", so a failed read leaves nothing behind that would
    // block a later one.
    if (cache.isNull()) {
        const QString path = resourceFile(file);
        if (!path.isEmpty())
            cache = QImage(path);
    }
    return cache;
}

QImage squeezed(const QImage &picture, int size)
{
    QImage out(size, size, QImage::Format_ARGB32);
    // QImage leaves new pixels uninitialised, so they are cleared before anything is blended over
    // them.
    out.fill(Qt::transparent);
    if (picture.isNull())
        return out;
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The proportions are not kept: at size 16, a 64 x 32 picture shrinks four times across but
    // only twice down.
    painter.drawImage(QRect(0, 0, size, size), picture);
    return out;
}

} // namespace

QImage OpenPictureWithMask(const QString &name)
{
    const QString path = resourceFile(name + QStringLiteral(".png"));
    if (path.isEmpty())
        return {};
    QImage picture(path, "PNG");
    if (!picture.isNull() && !picture.hasAlphaChannel())
        picture = picture.convertToFormat(QImage::Format_ARGB32);
    return picture;
}

QIcon GetIcon(const QImage &picture)
{
    return QIcon(QPixmap::fromImage(squeezed(picture, 16)));
}

QImage ScalePicture(const QImage &picture, int size)
{
    return squeezed(picture, size);
}

QImage GetMenuIcon(bool unused)
{
    Q_UNUSED(unused);
    const QImage logo = Logo();
    if (logo.isNull())
        return {};
    QImage out(logo.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawImage(0, 0, logo);
    return out;
}

QImage Tessavar()
{
    static QImage cache;
    return cached(cache, QStringLiteral("Tessavar.png"));
}

QImage Logo()
{
    static QImage cache;
    return cached(cache, QStringLiteral("Logo.png"));
}

QImage statusPicture()
{
    // Null covers both an absent and an undecodable file, so one test leads to the built-in copy.
    QImage picture = OpenPictureWithMask(QStringLiteral("Logo2"));
    if (picture.isNull())
        picture = QImage(QStringLiteral(":/tessavar/Logo2.png"));
    return picture;
}

} // namespace Pictures
