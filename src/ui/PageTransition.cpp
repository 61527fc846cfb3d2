/*
 * Decides whether a page change is animated and slides a picture of the old page off the panel.
 * The lastTab returned by one decision is the input for the next, and its option selects the
 * direction in play.
 */
#include "ui/PageTransition.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QWidget>

PageChangeDecision decidePageChange(bool initializing, int lastTab, int value, bool haveWindow)
{
    if (initializing)
        return {0, lastTab};
    if (lastTab == -1)
        return {0, value};
    if (!haveWindow)
        return {0, lastTab};
    return {lastTab < value ? 1 : 2, value};
}

void SlideTransition::play(QWidget *panel, const QPixmap &before, int option)
{
    // Deleting the overlay also deletes its child animation; the QPointer is null if the last
    // slide already cleaned up.
    if (m_overlay)
        delete m_overlay.data();
    if (!panel || before.isNull() || !panel->isVisible() || option == 0)
        return;
    auto *overlay = new QLabel(panel);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setPixmap(before);
    overlay->setGeometry(panel->rect());
    overlay->show();
    overlay->raise();
    m_overlay = overlay;
    auto *slide = new QPropertyAnimation(overlay, "pos", overlay);
    slide->setDuration(DurationMs);
    slide->setStartValue(QPoint(0, 0));
    // On a panel 800 wide, option 1 ends at x = -800.
    slide->setEndValue(QPoint(option == 1 ? -panel->width() : panel->width(), 0));
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(slide, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
    slide->start();
}
