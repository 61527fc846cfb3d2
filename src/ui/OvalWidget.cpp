#include "ui/OvalWidget.h"

#include <QMouseEvent>
#include <QPainter>

OvalWidget::OvalWidget(QWidget *parent) : QWidget(parent) {}

void OvalWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    // Inset by half the pen so the whole border lies inside the widget.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void OvalWidget::mousePressEvent(QMouseEvent *event)
{
    // Taking the press is what makes the matching release come here.
    m_pressed = true;
    event->accept();
}

void OvalWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_pressed)
        return;
    m_pressed = false;
    if (m_mouseUp) {
        const QPoint pos = event->position().toPoint();
        m_mouseUp(pos.x(), pos.y());
    }
}
