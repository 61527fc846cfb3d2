/*
 * Turns blocking store calls into queued ones: run() posts the call to a worker object on its own
 * thread, which posts the answer back to the runner, where done is called. m_pending is raised
 * before the first hop and lowered after the last, which is what waitIdle() and stop() wait on;
 * m_dropping is read by the worker thread and is therefore atomic.
 */
#include "platform/SecretStoreRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

SecretStoreRunner &SecretStoreRunner::instance()
{
    static SecretStoreRunner *runner = new SecretStoreRunner;
    return *runner;
}

SecretStoreRunner::SecretStoreRunner() : m_thread(new QThread), m_worker(new QObject)
{
    m_thread->setObjectName(QStringLiteral("SecretStore"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

void SecretStoreRunner::read(QObject *context, Done done)
{
    // Resolved on the asking thread now; the store must outlive the queued call.
    SecretStore *store = &SecretStore::current();
    run([store](QString &value) { return store->read(value); }, context, std::move(done));
}

void SecretStoreRunner::write(const QString &value, QObject *context, Done done)
{
    SecretStore *store = &SecretStore::current();
    run([store, value](QString &) { return store->write(value); }, context, std::move(done));
}

void SecretStoreRunner::run(std::function<SecretStore::Result(QString &)> call, QObject *context, Done done)
{
    ++m_pending;
    const QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        m_worker,
        [this, call = std::move(call), guard, done = std::move(done)]() mutable {
            QString value;
            const SecretStore::Result result = m_dropping ? SecretStore::Result::Unavailable : call(value);
            // Back on the asking thread; the count drops there, after done has run.
            QMetaObject::invokeMethod(
                this,
                [this, result, value, guard, done = std::move(done)] {
                    if (guard)
                        done(result, value);
                    // Lowered after done: if done asks for another call, the count goes 1, 2, 1
                    // and waitIdle() does not see a false zero.
                    --m_pending;
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

int SecretStoreRunner::pending() const
{
    return m_pending;
}

bool SecretStoreRunner::waitIdle(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (m_pending > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return m_pending == 0;
}

void SecretStoreRunner::stop(int ms)
{
    if (m_pending == 0)
        return;
    // Set before the cancel, so that the call next in the queue is already dropped when the
    // cancelled one returns.
    m_dropping = true;
    SecretStore::current().cancel();
    // A call that does not end within the time is left to the end of the process.
    waitIdle(ms);
    m_dropping = false;
}
