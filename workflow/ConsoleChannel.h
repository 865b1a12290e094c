// SPDX-License-Identifier: MIT
// ConsoleChannel: the dialogue path to the module's console. It keeps the capture of what the
// module prints, types text at the loader's pace and offers the waits every long operation is
// built from. Each wait is a timer that calls back, so the event loop never stops turning.
#pragma once

#include "base/Clock.h"
#include "workflow/ConsoleCapture.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

class RunFlag;
class SerialPort;

struct ConsoleTiming
{
    // One wait slice. The pacing of typed text is counted in slices: 20 after each byte, 50
    // after the text or instead of it.
    std::chrono::milliseconds slice{10};
};

class ConsoleChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr int slicesAfterByte = 20;
    static constexpr int slicesAfterText = 50;

    // `writeError` is empty when every byte was handed to the port (or nothing was to be sent).
    using SendDone = std::function<void(const std::optional<QString> &writeError)>;

    ConsoleChannel(SerialPort &port, RunFlag &run, Clock &clock, QObject *parent = nullptr);
    ~ConsoleChannel() override;

    void setTiming(ConsoleTiming timing) { m_timing = timing; }
    ConsoleTiming timing() const { return m_timing; }

    ConsoleCapture &capture() { return m_capture; }
    const ConsoleCapture &capture() const { return m_capture; }

    // When on, every CR received is followed by an inserted LF, on screen and in the capture.
    void setAppendLF(bool on) { m_appendLF = on; }
    bool AppendLF() const { return m_appendLF; }

    // The one path of received text: the port's chunks come here. The chunk gets its inserted
    // line feeds, joins the capture (upper-cased) and goes out as received().
    void receive(const QByteArray &chunk);

    // Calls `done` after max(n, 1) slices; the tool closing cuts it short. Stop does not.
    // `done` is dropped if `context` is destroyed first.
    void WaitTicks(int n, QObject *context, std::function<void()> done);

    // Types `text` one byte at a time with a pause of 20 slices after each byte and 50 after
    // the whole text. A closed port or an empty text sends nothing and waits 50 slices. When
    // the run stops or the tool closes, it ends before the next byte and skips the closing pause.
    void SendSlowly(const QByteArray &text, QObject *context, SendDone done);

    // True when some line of the capture holds `prompt` (upper-cased), and only while a run is
    // in progress and the tool is not closing.
    bool ConsoleShows(const QByteArray &prompt) const;

    static QByteArray withInsertedLineFeeds(const QByteArray &chunk);

signals:
    // A chunk exactly as the module sent it, before anything has reacted to it: a record of the
    // console takes it here, so a chunk that ends a dialogue is kept with that dialogue.
    void arrived(const QByteArray &raw);
    // A received chunk as it should be shown (after the inserted line feeds), once the capture
    // holds it: the terminal shows it, the waits look at the capture again.
    void received(const QByteArray &text);

private:
    struct Typing;
    void typeNext(const std::shared_ptr<Typing> &job);
    void cutWaitsShort();

    SerialPort &m_port;
    RunFlag &m_run;
    Clock &m_clock;
    QList<Clock::Id> m_waits; // pending WaitTicks, for closing to cut short
    ConsoleCapture m_capture;
    ConsoleTiming m_timing;
    bool m_appendLF = false;
};
