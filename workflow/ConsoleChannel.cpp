// SPDX-License-Identifier: MIT
#include "workflow/ConsoleChannel.h"

#include "platform/SerialPort.h"
#include "workflow/RunFlag.h"

#include <algorithm>
#include <memory>

// The state of one SendSlowly call, shared by the chained timer callbacks so it outlives each
// step; `next` is the index of the byte to write next and equals the text's size once every byte
// is out.
struct ConsoleChannel::Typing
{
    QByteArray text;
    qsizetype next = 0;
    QPointer<QObject> context;
    bool bound = false; // a context was given; once it is gone, the typing is abandoned
    SendDone done;
};

ConsoleChannel::ConsoleChannel(SerialPort &port, RunFlag &run, Clock &clock, QObject *parent)
    : QObject(parent), m_port(port), m_run(run), m_clock(clock)
{
    connect(&m_port, &SerialPort::received, this, &ConsoleChannel::receive);
    connect(&m_run, &RunFlag::closingSet, this, &ConsoleChannel::cutWaitsShort);
}

ConsoleChannel::~ConsoleChannel() = default;

QByteArray ConsoleChannel::withInsertedLineFeeds(const QByteArray &chunk)
{
    // Counting first lets a chunk with no CR go back untouched and sizes the copy exactly: A CR B
    // becomes A CR LF B, and a CR LF from the module becomes CR LF LF.
    const qsizetype crs = chunk.count('\r');
    if (crs == 0)
        return chunk;
    QByteArray out;
    out.reserve(chunk.size() + crs);
    for (char c : chunk) {
        out.append(c);
        if (c == '\r')
            out.append('\n');
    }
    return out;
}

void ConsoleChannel::receive(const QByteArray &chunk)
{
    // Emitted before the capture changes, so a listener gets the raw bytes before any wait can see
    // them.
    emit arrived(chunk);
    const QByteArray text = m_appendLF ? withInsertedLineFeeds(chunk) : chunk;
    m_capture.append(text);
    emit received(text);
}

void ConsoleChannel::WaitTicks(int n, QObject *context, std::function<void()> done)
{
    const auto slices = m_run.closing() ? 1 : std::max(n, 1);
    // The id is only known once callAfter returns, so the callback reads it through a shared
    // pointer to take itself off m_waits.
    auto id = std::make_shared<Clock::Id>();
    *id = m_clock.callAfter(m_timing.slice * slices, context, [this, id, done = std::move(done)] {
        m_waits.removeOne(*id);
        if (done)
            done();
    });
    m_waits.append(*id);
}

void ConsoleChannel::cutWaitsShort()
{
    // A wait notices the closing at the end of its current slice. Waits whose caller has gone
    // are forgotten on the way.
    m_waits.removeIf([this](Clock::Id id) { return !m_clock.remaining(id); });
    for (Clock::Id id : std::as_const(m_waits)) {
        // Only waits longer than one slice are shortened: with a 10 ms slice, a wait with 400 ms
        // left fires after 10 ms.
        if (*m_clock.remaining(id) > m_timing.slice)
            m_clock.reschedule(id, m_timing.slice);
    }
}

void ConsoleChannel::SendSlowly(const QByteArray &text, QObject *context, SendDone done)
{
    if (!m_port.Connected() || text.isEmpty()) {
        WaitTicks(slicesAfterText, context, [done = std::move(done)] {
            if (done)
                done(std::nullopt);
        });
        return;
    }
    // `bound` records whether a context was given at all, so a null context types to the end while
    // a destroyed one stops the typing.
    auto job = std::make_shared<Typing>(Typing{text, 0, context, context != nullptr, std::move(done)});
    typeNext(job);
}

void ConsoleChannel::typeNext(const std::shared_ptr<Typing> &job)
{
    // The caller's context is gone, so the job ends here and `done` is never called.
    if (job->bound && !job->context)
        return;
    const auto finish = [this, job](const std::optional<QString> &error) {
        // Always from the clock, so a caller never sees its callback before SendSlowly returned.
        m_clock.callAfter(std::chrono::milliseconds(0), job->context, [job, error] {
            if (job->done)
                job->done(error);
        });
    };
    if (job->next == job->text.size()) {
        WaitTicks(slicesAfterText, job->context, [job] {
            if (job->done)
                job->done(std::nullopt);
        });
        return;
    }
    // A stop or a close ends the typing with no error and without the closing pause.
    if (!m_run.mayContinue())
        return finish(std::nullopt);
    QString error;
    if (!m_port.write(job->text.mid(job->next, 1), &error))
        return finish(error);
    ++job->next;
    // For the text AB: A, 20 slices, B, 20 slices, then the 50-slice pause, 90 slices in all.
    WaitTicks(slicesAfterByte, job->context, [this, job] { typeNext(job); });
}

bool ConsoleChannel::ConsoleShows(const QByteArray &prompt) const
{
    return m_run.mayContinue() && m_capture.showsOnOneLine(prompt);
}
