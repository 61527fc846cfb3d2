#pragma once

#include <functional>

class QObject;

// A call to be made from the event loop, posted at most once at a time: post() while the call is
// still waiting does nothing, so any number of requests in one turn of the loop cost one call.
// The call runs in the context object's thread, after delayMs (0: at the next free turn), and is
// dropped when the context object goes. Owned by the context object (or by what owns it), so
// that the call never outlives its data.
class PostedCall
{
public:
    PostedCall(QObject *context, std::function<void()> call, int delayMs = 0);
    PostedCall(const PostedCall &) = delete;
    PostedCall &operator=(const PostedCall &) = delete;

    void post();
    // Whether the call is posted and has not run yet.
    bool isPosted() const { return m_posted; }

private:
    QObject *m_context;
    std::function<void()> m_call;
    int m_delayMs;
    bool m_posted = false;
};
