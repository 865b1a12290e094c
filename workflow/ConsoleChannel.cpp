// SPDX-License-Identifier: MIT
#include "workflow/ConsoleChannel.h"

#include "platform/SerialPort.h"
#include "workflow/RunFlag.h"

#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <memory>

struct ConsoleChannel::Typing
{
    QByteArray text;
    qsizetype next = 0;
    QPointer<QObject> context;
    bool bound = false; // a context was given; once it is gone, the typing is abandoned
    SendDone done;
};

ConsoleChannel::ConsoleChannel(SerialPort &port, RunFlag &run, QObject *parent)
    : QObject(parent), m_port(port), m_run(run)
{
    connect(&m_port, &SerialPort::received, this, &ConsoleChannel::onPortData);
    connect(&m_run, &RunFlag::closingSet, this, &ConsoleChannel::cutWaitsShort);
}

ConsoleChannel::~ConsoleChannel() = default;

QByteArray ConsoleChannel::withInsertedLineFeeds(const QByteArray &chunk)
{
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

void ConsoleChannel::onPortData(const QByteArray &chunk)
{
    const QByteArray text = m_appendLF ? withInsertedLineFeeds(chunk) : chunk;
    emit strReceived(text);
    ctStrRecieved(text);
}

void ConsoleChannel::ctStrRecieved(const QByteArray &text)
{
    m_capture.append(text);
}

void ConsoleChannel::WaitTicks(int n, QObject *context, std::function<void()> done)
{
    // Every wait is a child timer of the channel, so that closing can find and end them all.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setProperty("consoleWait", true);
    connect(timer, &QTimer::timeout, context ? context : this, [timer, done = std::move(done)] {
        timer->deleteLater();
        if (done)
            done();
    });
    if (context)
        connect(context, &QObject::destroyed, timer, &QObject::deleteLater);
    const auto slices = m_run.closing() ? 1 : std::max(n, 1);
    timer->start(m_timing.slice * slices);
}

void ConsoleChannel::cutWaitsShort()
{
    // The waits notice the closing at the end of their current slice.
    const auto waits = findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
    for (QTimer *timer : waits) {
        if (timer->property("consoleWait").toBool() && timer->isActive())
            timer->start(std::min<std::chrono::milliseconds>(m_timing.slice,
                                                             std::chrono::milliseconds(timer->remainingTime())));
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
    auto job = std::make_shared<Typing>(Typing{text, 0, context, context != nullptr, std::move(done)});
    typeNext(job);
}

void ConsoleChannel::typeNext(const std::shared_ptr<Typing> &job)
{
    if (job->bound && !job->context)
        return;
    const auto finish = [this, job](const std::optional<QString> &error) {
        // Always through the event loop, so a caller never sees its callback before
        // SendSlowly has returned.
        QObject *receiver = job->context ? job->context.data() : this;
        QTimer::singleShot(0, receiver, [job, error] {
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
    if (!m_run.mayContinue())
        return finish(std::nullopt);
    QString error;
    if (!m_port.write(job->text.mid(job->next, 1), &error))
        return finish(error);
    ++job->next;
    WaitTicks(slicesAfterByte, job->context, [this, job] { typeNext(job); });
}

bool ConsoleChannel::ConsoleShows(const QByteArray &prompt) const
{
    return m_run.mayContinue() && m_capture.showsOnOneLine(prompt);
}
