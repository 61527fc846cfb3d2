#pragma once

#include "core/MessageIntake.h"

#include <atomic>
#include <functional>

// The intake's test points for one test, installed for the lifetime of the object: onStep runs at
// every step of a batch (on the thread that stores it), and wakeUpFailure, when not 0, is the error
// with which the wake-up of the writers made from then on fails.
class ScopedIntakePoints : public MessageIntake::TestPoints
{
public:
    ScopedIntakePoints() { setCurrent(this); }
    ~ScopedIntakePoints() override { setCurrent(nullptr); }
    ScopedIntakePoints(const ScopedIntakePoints &) = delete;
    ScopedIntakePoints &operator=(const ScopedIntakePoints &) = delete;

    void reached(MessageIntake::Step step) override
    {
        if (onStep)
            onStep(step);
    }
    int wakeUpFailure() const override { return failure; }

    std::function<void(MessageIntake::Step)> onStep;
    std::atomic<int> failure{0};
};
