#pragma once

// A service of the platform that tests and the program can replace (the clock, the clipboard,
// the notifier, ...). Code asks Service::current() for the one in use. setCurrent() puts another
// (not owned) in front; nullptr takes it away again. With nothing put in front, current() is the
// real service, which each service defines beside its implementation and makes on first use:
//
//     class Clock : public Seam<Clock> { ... };
//     template <> Clock &Seam<Clock>::real();                                  // Clock.h
//     template <> Clock &Seam<Clock>::real() { static SystemClock c; return c; } // Clock.cpp
template <class Service> class Seam
{
public:
    static Service &current() { return s_installed ? *s_installed : real(); }
    // Installs service (not owned) in front of the real one; nullptr brings back the real one.
    static void setCurrent(Service *service) { s_installed = service; }
    // Whether setCurrent() has put something in front of the real service.
    static bool isInstalled() { return s_installed != nullptr; }

private:
    static Service &real();

    static inline Service *s_installed = nullptr;
};
