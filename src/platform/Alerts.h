#pragma once

#include "platform/Seam.h"

#include <QString>

// Messages for the user, and the short sound that marks a wait. Every text also goes to standard
// error as "Tessavar: <text>", so it is seen when the program runs without a display. How a text
// is presented is up to the program: it installs its message boxes at start (setDefault); until
// then, and in a command-line helper, standard error is all there is. Presenting never blocks.
class Alerts : public Seam<Alerts>
{
public:
    virtual ~Alerts() = default;

    // Echoes the text to standard error, then presents it.
    void show(const QString &text);

    // The program's own alerts (not owned), which current() gives while nothing is put in
    // front with setCurrent() (for a stretch of the run, start-up, or a test); nullptr leaves
    // standard error only.
    static void setDefault(Alerts *a);
    // Whether setCurrent has put something in front of the default.
    static bool isOverridden() { return isInstalled(); }
    // Alerts::current().show(text).
    static void alert(const QString &text);
    // Alerts::current().ring().
    static void beep();

protected:
    virtual void present(const QString &text) = 0;
    // Nothing unless the program provides a sound.
    virtual void ring() {}
};
// current() while nothing else is installed: the default, or standard error only.
template <> Alerts &Seam<Alerts>::real();
