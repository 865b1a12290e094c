// SPDX-License-Identifier: MIT
// ConsoleChannel: the dialogue path to the module's console. It keeps the capture of what the
// module prints, types text at the loader's pace and offers the waits every long operation is
// built from. Each wait is a timer that calls back, so the event loop never stops turning.
#pragma once

#include "workflow/Clock.h"
#include "workflow/ConsoleCapture.h"

#include <QByteArray>
#include <QObject>
#include <QList>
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

    // Without a clock of its own, the channel runs on real time.
    ConsoleChannel(SerialPort &port, RunFlag &run, QObject *parent = nullptr, Clock *clock = nullptr);
    ~ConsoleChannel() override;

    void setTiming(ConsoleTiming timing) { m_timing = timing; }
    ConsoleTiming timing() const { return m_timing; }

    ConsoleCapture &mmoBuffer() { return m_capture; }
    const ConsoleCapture &mmoBuffer() const { return m_capture; }

    // When on, every CR received is followed by an inserted LF, on screen and in the capture.
    void setAppendLF(bool on) { m_appendLF = on; }
    bool AppendLF() const { return m_appendLF; }

    // Appends received text to the capture, upper-cased.
    void ctStrRecieved(const QByteArray &text);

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
    // Each received chunk as it should be shown: after the inserted line feeds.
    void strReceived(const QByteArray &text);
    // Received text has been added to the capture.
    void captureGrew();

private:
    struct Typing;
    void onPortData(const QByteArray &chunk);
    void typeNext(const std::shared_ptr<Typing> &job);
    void cutWaitsShort();

    SerialPort &m_port;
    RunFlag &m_run;
    Clock *m_clock = nullptr;
    QList<Clock::Id> m_waits; // pending WaitTicks, for closing to cut short
    ConsoleCapture m_capture;
    ConsoleTiming m_timing;
    bool m_appendLF = false;
};
