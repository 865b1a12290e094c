// SPDX-License-Identifier: MIT
#include "cli/StopSignals.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Global because a signal handler can reach only global state. It holds a single pair, so only one
// StopSignals should exist at a time.
int signalPipe[2] = {-1, -1};

extern "C" void modflashStopSignalHandler(int)
{
    const char byte = 1;
    // Only write(), which may be called in a handler. The result is ignored: if the pair is full,
    // a wake-up is already pending.
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

} // namespace

// If socketpair fails, no notifier and no handler are installed, and the destructor then does
// nothing.
StopSignals::StopSignals(std::function<void()> onStop)
{
    // Non-blocking, so that a burst of signals can never stall the handler on a full pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [onStop = std::move(onStop)] {
        char drained[16];
        // Reads up to 16 pending bytes per activation; any bytes left over activate the notifier
        // again.
        [[maybe_unused]] const ssize_t ignored = ::read(signalPipe[0], drained, sizeof drained);
        onStop();
    });
    struct sigaction action = {};
    action.sa_handler = modflashStopSignalHandler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_oldInt);
    sigaction(SIGTERM, &action, &m_oldTerm);
}

StopSignals::~StopSignals()
{
    if (!m_notifier)
        return;
    // The old handlers come back before the pair is closed, so a late signal never writes to a
    // closed descriptor.
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    m_notifier.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}
