// SPDX-License-Identifier: MIT
// StopSignals: Ctrl-C (SIGINT) and SIGTERM as a call in the event loop. The handler only writes
// one byte to a socket pair; the loop reads it and calls back, so no work runs in the handler.
#pragma once

#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <memory>

class StopSignals
{
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_oldInt = {};
    struct sigaction m_oldTerm = {};
};
