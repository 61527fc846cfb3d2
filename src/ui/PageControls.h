#pragma once

#include <QString>
#include <QWidget>

#include <stdexcept>

// The window's controls are found by their object names ("MsgFrom", "SchedType_3"); a name that
// the layout lacks is a programming error, reported at once rather than as a crash later.
template <class T> T *pageControl(const QWidget *window, const QString &name)
{
    T *w = window->findChild<T *>(name);
    if (!w)
        throw std::logic_error("the window has no control " + name.toStdString());
    return w;
}

template <class T> T *pageControl(const QWidget *window, const char *name, int index)
{
    return pageControl<T>(window, QString::fromLatin1(name) + QLatin1Char('_') + QString::number(index));
}
