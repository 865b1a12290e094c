// SPDX-License-Identifier: MIT
// StopSignals: Ctrl-C (SIGINT) and SIGTERM as a call in the event loop. The handler only writes
// one byte to a socket pair; the loop reads it and calls back, so no work runs in the handler.
// On Windows: Ctrl-C and Ctrl-Break of the console, whose handler runs in a thread of its own
// and only queues the call to the loop (WindowsStopSignals.cpp).
#pragma once

#include <QObject>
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
#ifdef Q_OS_WIN
    std::unique_ptr<QObject> m_receiver; // lives in the loop's thread; the handler queues to it
#else
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_oldInt = {};
    struct sigaction m_oldTerm = {};
#endif
};
