// SPDX-License-Identifier: MIT
// StopSignals on Windows. The console calls the handler in a thread of its own; the handler
// only queues the call to the receiver, which lives in the event loop's thread.
#include "cli/StopSignals.h"

#include <QMetaObject>
#include <QMutex>

#include <windows.h>

namespace {

QMutex receiverLock;
QObject *receiver = nullptr;
std::function<void()> *stop = nullptr;

BOOL WINAPI modflashConsoleHandler(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE; // closing the console or logging off: the system's default
    const QMutexLocker locker(&receiverLock);
    if (!receiver)
        return FALSE;
    QMetaObject::invokeMethod(
        receiver, [] { (*stop)(); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

StopSignals::StopSignals(std::function<void()> onStop) : m_receiver(std::make_unique<QObject>())
{
    const QMutexLocker locker(&receiverLock);
    receiver = m_receiver.get();
    stop = new std::function<void()>(std::move(onStop));
    SetConsoleCtrlHandler(&modflashConsoleHandler, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(&modflashConsoleHandler, FALSE);
    const QMutexLocker locker(&receiverLock);
    receiver = nullptr;
    // A call already queued dies with the receiver, so the function may go too.
    m_receiver.reset();
    delete std::exchange(stop, nullptr);
}
