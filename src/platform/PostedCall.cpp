/*
 * Folds repeated requests into one queued run: m_posted is set by post() and cleared when the run
 * starts.
 */
#include "platform/PostedCall.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <utility>

PostedCall::PostedCall(QObject *context, std::function<void()> call, int delayMs)
    : m_context(context), m_call(std::move(call)), m_delayMs(delayMs)
{}

void PostedCall::post()
{
    if (m_posted)
        return;
    m_posted = true;
    const auto run = [this] {
        // Cleared before the call, so that m_call can itself post() the next run.
        m_posted = false;
        m_call();
    };
    if (m_delayMs > 0)
        QTimer::singleShot(m_delayMs, m_context, run);
    else
        QMetaObject::invokeMethod(m_context, run, Qt::QueuedConnection);
}
