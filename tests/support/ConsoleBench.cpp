// SPDX-License-Identifier: MIT
#include "support/ConsoleBench.h"

#include <QTest>

ConsoleBench::ConsoleBench(Time time, PortState state)
    : channel(port, run, time == Time::Real ? static_cast<Clock &>(realClock) : clock),
      m_time(time == Time::Real ? static_cast<Clock &>(realClock) : clock)
{
    port.setPort(module.portName());
    if (state == PortState::Open) {
        QString error;
        if (!port.open(&error))
            qFatal("cannot open the pseudo-terminal: %s", qPrintable(error));
    }
    // Connected after the channel's own connection, so by the time a chunk is counted here the
    // channel has already taken it (Qt calls the slots of one signal in connection order).
    QObject::connect(&port, &SerialPort::received, &port,
                     [this](const QByteArray &chunk) { m_received += chunk.size(); });
    QObject::connect(&port, &SerialPort::sent, &port, [this](const QByteArray &bytes) {
        for (char c : bytes)
            typed.append({c, m_time.now()});
    });
    run.setInProgress(true);
}

QByteArray ConsoleBench::typedBytes() const
{
    QByteArray bytes;
    for (const Typed &t : typed)
        bytes.append(t.byte);
    return bytes;
}

bool ConsoleBench::print(const QByteArray &text)
{
    const qint64 until = m_received + text.size();
    module.send(text);
    return QTest::qWaitFor([&] { return m_received >= until; }, 5000);
}

bool ConsoleBench::runUntil(const std::function<bool()> &reached)
{
    while (!reached()) {
        if (!clock.runNext())
            return false;
    }
    return true;
}

bool ConsoleBench::runUntilTyped(qsizetype count)
{
    return runUntil([&] { return typed.size() >= count; });
}
