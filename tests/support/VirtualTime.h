// SPDX-License-Identifier: MIT
// runClockUntil: drives a test's manual clock, with the simulated modules answering between its
// timers, until a condition holds. Qt's own events (lookups of the PC's name, queued signals) are
// delivered after every step, as the real event loop would.
#pragma once

#include "base/ManualClock.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace virtualtime {

// `answer` plays the modules' side before each step; false from it ends the run. False when
// `done` never held: `answer` failed, nothing was left to run, or `limit` of virtual time passed.
inline bool runClockUntil(ManualClock &clock, const std::function<bool()> &done, const std::function<bool()> &answer,
                          std::chrono::milliseconds limit)
{
    const std::chrono::milliseconds end = clock.now() + limit;
    QCoreApplication::processEvents(); // the lookups of the PC's name answer from the loop
    while (!done()) {
        if (!answer())
            return false;
        if (done())
            break;
        const auto next = clock.nextDue();
        if (!next || *next > end)
            return false;
        clock.runNext();
        QCoreApplication::processEvents();
    }
    return true;
}

} // namespace virtualtime
