#pragma once

#include <QPixmap>
#include <QPointer>

class QWidget;

// What a change of the page panel does with the transition bookkeeping: whether a transition
// plays, in which direction, and the page recorded for the next change.
struct PageChangeDecision
{
    // 0: no transition; 1: towards a higher page number; 2: any other move (lower or the same).
    int option = 0;
    // The last recorded page after this change.
    int lastTab = -1;

    bool operator==(const PageChangeDecision &) const = default;
};

// The decision for a change to page value. While the window is initialising nothing happens and
// nothing is recorded; the first change after that only records the page; with no window to
// animate nothing plays and nothing is recorded; otherwise the transition plays and the page is
// recorded.
PageChangeDecision decidePageChange(bool initializing, int lastTab, int value, bool haveWindow);

// Plays the animation of a page change. It must return at once: the event loop keeps running
// (timer ticks, sockets) while an animation is under way.
class PageTransition
{
public:
    virtual ~PageTransition() = default;
    // panel has already switched to its new page; before is a picture of the page it left (may be
    // null when none could be taken).
    virtual void play(QWidget *panel, const QPixmap &before, int option) = 0;
};

// Slides a picture of the old page out of the panel (to the left for option 1, to the right for
// option 2) over the new page; the animation runs on the event loop and returns at once. A change
// that comes while a slide runs ends that slide first.
class SlideTransition : public PageTransition
{
public:
    static constexpr int DurationMs = 250;
    void play(QWidget *panel, const QPixmap &before, int option) override;

private:
    QPointer<QWidget> m_overlay;
};
