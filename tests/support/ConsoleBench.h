// SPDX-License-Identifier: MIT
// ConsoleBench: the console as the workflow tests meet it. A module on a real pseudo-terminal, the
// port opened on it, a run in progress and the console channel over them, in virtual time unless a
// test asks for the real clock. Tests of what is built on the channel derive from it and add
// their own parts; every byte typed is kept with the moment the port took it.
#pragma once

#include "base/ManualClock.h"
#include "base/QtClock.h"
#include "platform/SerialPort.h"
#include "tools/pty/Pty.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>

struct ConsoleBench
{
    enum class Time { Manual, Real };
    enum class PortState { Open, Closed };

    struct Typed
    {
        char byte;
        std::chrono::milliseconds at;
    };

    explicit ConsoleBench(Time time = Time::Manual, PortState state = PortState::Open);
    ConsoleBench(const ConsoleBench &) = delete;
    ConsoleBench &operator=(const ConsoleBench &) = delete;

    ManualClock clock; // drives the bench unless it runs on real time
    QtClock realClock;
    Pty module;
    SerialPort port;
    RunFlag run;
    ConsoleChannel channel;
    QList<Typed> typed; // every byte handed to the port, with the bench's time then

    // The time on the clock the channel runs on.
    std::chrono::milliseconds now() const { return m_time.now(); }
    QByteArray typedBytes() const;

    // The module prints `text`; true once the channel has taken all of it from the port. Counts
    // the bytes off the port, so a capture cleared meanwhile or line feeds inserted into it do not
    // make the wait end early or never.
    bool print(const QByteArray &text);

    // Manual time only: runs the due calls one at a time until `reached` holds; false when nothing
    // is left to run first.
    bool runUntil(const std::function<bool()> &reached);
    bool runUntilTyped(qsizetype count);

private:
    Clock &m_time;
    qint64 m_received = 0; // bytes the port has read from the module
};
