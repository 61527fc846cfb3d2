#pragma once

// Stand-ins for the platform services that tests install in place of the real ones, and the
// scoped installers that put them in place for one test.

#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/Notifier.h"
#include "platform/SecretStore.h"
#include "platform/SecretStoreRunner.h"

#include <QList>
#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>

// A clock for tests: time stands still until set() or advance() moves it.
class FakeClock : public Clock
{
public:
    explicit FakeClock(FwDate localNow = FwDate::fromFields(2024, 3, 5, 9, 7, 3), int utcOffsetSeconds = 0)
        : m_local(localNow), m_utcOffset(utcOffsetSeconds)
    {}

    FwDate now() const override { return m_local; }
    FwDate nowUtc() const override { return FwDate(m_local.totalSeconds() - m_utcOffset); }
    std::int64_t monotonicMs() const override { return m_monotonicMs; }

    void set(FwDate localNow) { m_local = localNow; }
    void setUtcOffset(int seconds) { m_utcOffset = seconds; }
    // Moves local time and the monotonic clock forward together.
    void advance(std::int64_t seconds)
    {
        m_local = FwDate(m_local.totalSeconds() + seconds);
        m_monotonicMs += seconds * 1000;
    }
    void advanceMonotonicMs(std::int64_t ms) { m_monotonicMs += ms; }

private:
    FwDate m_local;
    int m_utcOffset;
    std::int64_t m_monotonicMs = 1000000;
};

// Installs a clock for the lifetime of the object (tests).
class ScopedClock
{
public:
    explicit ScopedClock(Clock &c) { Clock::setCurrent(&c); }
    ~ScopedClock() { Clock::setCurrent(nullptr); }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;
};

// Keeps every notification instead of showing it (tests).
class RecordingNotifier : public Notifier
{
public:
    void notify(const Notification &n) override { notes.append(n); }

    QList<Notification> notes;
};

// Installs a notifier for the lifetime of the object (tests).
class ScopedNotifier
{
public:
    explicit ScopedNotifier(Notifier &n) { Notifier::setCurrent(&n); }
    ~ScopedNotifier() { Notifier::setCurrent(nullptr); }
    ScopedNotifier(const ScopedNotifier &) = delete;
    ScopedNotifier &operator=(const ScopedNotifier &) = delete;
};

// An in-memory store for tests; `available` false makes every call answer Unavailable. Its calls
// come from the store's own thread: look at it after settleSecretStore().
class MemorySecretStore : public SecretStore
{
public:
    Result read(QString &value) override
    {
        ++calls;
        value.clear();
        if (!available)
            return Result::Unavailable;
        if (!stored)
            return Result::NotFound;
        value = *stored;
        return Result::Ok;
    }
    Result write(const QString &value) override
    {
        ++calls;
        if (!available)
            return Result::Unavailable;
        stored = value;
        ++writes;
        return Result::Ok;
    }
    Result clear() override
    {
        if (!available)
            return Result::Unavailable;
        if (!stored)
            return Result::NotFound;
        stored.reset();
        return Result::Ok;
    }

    bool available = true;
    std::optional<QString> stored;
    int writes = 0;
    std::atomic<int> calls{0}; // reads and writes
};

// A store that does not answer until release(), as a keyring whose unlock prompt nobody answers
// (and that does not let go when cancelled); then a read gives `stored` when it is set, and every
// other call answers Unavailable.
class SilentSecretStore : public SecretStore
{
public:
    Result read(QString &value) override
    {
        value.clear();
        const Result r = waitForRelease();
        if (!stored)
            return r;
        value = *stored;
        return Result::Ok;
    }
    Result write(const QString &) override { return waitForRelease(); }
    Result clear() override { return waitForRelease(); }
    void release() { m_gate.release(1 << 20); }

    std::optional<QString> stored; // set before release()
    std::atomic<int> calls{0};

private:
    Result waitForRelease()
    {
        ++calls;
        m_gate.acquire();
        m_gate.release();
        return Result::Unavailable;
    }
    QSemaphore m_gate;
};

// Waits until the secret store has answered every call asked for (they run off the event loop).
inline bool settleSecretStore()
{
    return SecretStoreRunner::instance().waitIdle(10000);
}

// Installs a store for the lifetime of the object (tests); its calls are answered before it goes.
class ScopedSecretStore
{
public:
    explicit ScopedSecretStore(SecretStore &s) { SecretStore::setCurrent(&s); }
    ~ScopedSecretStore()
    {
        settleSecretStore();
        SecretStore::setCurrent(nullptr);
    }
    ScopedSecretStore(const ScopedSecretStore &) = delete;
    ScopedSecretStore &operator=(const ScopedSecretStore &) = delete;
};

// Keeps the texts instead of showing boxes (tests).
class RecordingAlerts : public Alerts
{
public:
    QStringList shown;

protected:
    void present(const QString &text) override { shown.append(text); }
};

// Installs an Alerts for the lifetime of the object (tests).
class ScopedAlerts
{
public:
    explicit ScopedAlerts(Alerts &a) { Alerts::setCurrent(&a); }
    ~ScopedAlerts() { Alerts::setCurrent(nullptr); }
    ScopedAlerts(const ScopedAlerts &) = delete;
    ScopedAlerts &operator=(const ScopedAlerts &) = delete;
};
