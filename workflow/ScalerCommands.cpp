// SPDX-License-Identifier: MIT
// Invariants: m_step is Idle exactly when no command runs. Every command clears the capture
// before it writes, so a look only ever sees the unit's replies to this command. Polls test their
// limits after each poll, so at least one runs; a refused write ends the command at once with the
// error box, leaving every label as it stood.
#include "workflow/ScalerCommands.h"

#include "base/Clock.h"
#include "base/MessageBoxes.h"
#include "platform/SerialPort.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"
#include "workflow/ScalerTexts.h"

#include <QPointer>

#include <algorithm>
#include <chrono>

namespace {

// The cast to unsigned char matters: with a signed char, a byte above 127 would be negative and
// count as blank. Here only bytes 0 to 32 (controls and the space) count as blank.
bool isBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

ScalerCommands::ScalerCommands(Parts parts, QObject *parent)
    : QObject(parent), m_channel(parts.channel), m_port(parts.port), m_run(parts.run), m_boxes(parts.boxes),
      m_clock(parts.clock), m_ticks(std::move(parts.ticks))
{
    // The ADC reply is looked for whenever something could have changed the answer.
    const auto lookAgain = [this] {
        if (m_step == Step::AdcLooking)
            adcLook();
    };
    // Each received chunk and the closing flag wake a waiting ADC adjustment. A reply that arrives
    // ends the command at once, without waiting for the next tick, and closing ends it as a FAIL.
    connect(&m_channel, &ConsoleChannel::received, this, lookAgain);
    connect(&m_run, &RunFlag::closingSet, this, lookAgain);
}

void ScalerCommands::ticksAdvanced()
{
    if (m_step == Step::AdcLooking)
        adcLook();
}

// The unit tags its inputs from 0, so n is shifted down by one. For n = 2 and the version suffix
// "]Ver:", the pattern is "[1]VER:" upper-cased. Only the first matching line is returned; with
// none, the default Reply has found false and an empty line.
ScalerCommands::Reply ScalerCommands::FindScalerReply(int n, const QByteArray &suffix) const
{
    const QByteArray pattern = ConsoleCapture::upperCased("[" + QByteArray::number(n - 1) + suffix);
    const QList<QByteArray> lines = m_channel.capture().lines();
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const QByteArray &line) { return line.contains(pattern); });
    if (found == lines.end())
        return {};
    return {true, *found};
}

// Example: "[0]Ver: 1.23\r" gives " 1.23\r", which trims to "1.23". A line with no colon gives an
// empty value. So does a value that is all blanks, where the forward search ends past the backward
// one and first < last fails.
QString ScalerCommands::versionValue(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
    const auto first = std::find_if_not(value.begin(), value.end(), isBlankOrControl);
    const auto last = std::find_if_not(value.rbegin(), value.rend(), isBlankOrControl).base();
    value = first < last ? QByteArray(first, last - first) : QByteArray();
    return QString::fromLatin1(value);
}

bool ScalerCommands::readVersions()
{
    if (!begin(Command::Versions, 0))
        return false;
    // The labels go Unknown before the write, so a FAIL or version from an earlier command never
    // stands beside this one's results.
    setAllUnknown();
    clearWriteThenWait(ScalerTexts::versionsCommand(), [this] { showVersions(); });
    return true;
}

bool ScalerCommands::resetSettings()
{
    if (!begin(Command::Reset, 0))
        return false;
    setAllUnknown();
    clearWriteThenWait(ScalerTexts::resetCommand(), [this] { showResetReplies(); });
    return true;
}

bool ScalerCommands::adjustAdc(int n)
{
    // The label stays as it was until the operator says Yes. A No ends the command with nothing
    // written.
    if (!begin(Command::AdcAdjust, n))
        return false;
    confirmThen(ScalerTexts::adcConfirmation(n), [this] {
        setLabel(m_input, LabelState::Unknown, ScalerTexts::unknown());
        clearWriteThenWait(ScalerTexts::adcCommand(m_input), [this] {
            // The counter is reset only after the reply wait, and the step is set before the first
            // look, so received data, closing and ticks can all wake it. With adcLimitTicks of 1,
            // the look gives up at the owner's first tick after the reset.
            m_ticks.reset();
            m_step = Step::AdcLooking;
            adcLook();
        });
    });
    return true;
}

bool ScalerCommands::updateFirmware(int n)
{
    if (!begin(Command::FirmwareUpdate, n))
        return false;
    confirmThen(ScalerTexts::updateConfirmation(n), [this] {
        setLabel(m_input, LabelState::Unknown, ScalerTexts::unknown());
        // The power-on write does not clear the capture. Each later version poll clears it before
        // writing, so only the polls' replies are judged.
        clearWriteThenWait(ScalerTexts::powerOffCommand(),
                           [this] { writeThenWait(ScalerTexts::powerOnCommand(), [this] { updatePowerCycled(); }); });
    });
    return true;
}

// Versions and Reset take input 0; the two per-input commands need 1 to inputs. Setting Busy here
// makes isRunning true from now on, including while the confirmation box waits.
bool ScalerCommands::begin(Command command, int input)
{
    const bool perInput = command == Command::AdcAdjust || command == Command::FirmwareUpdate;
    if (isRunning() || (perInput && (input < 1 || input > inputs)))
        return false;
    m_command = command;
    m_input = input;
    m_found.fill(false);
    m_step = Step::Busy;
    return true;
}

void ScalerCommands::confirmThen(const QString &question, Next next)
{
    m_step = Step::Confirming;
    QPointer<ScalerCommands> self(this);
    // The QPointer drops an answer that arrives after this object is gone. The step check drops
    // one that arrives once the command is no longer confirming.
    m_boxes.confirm(question, [self, next = std::move(next)](bool yes) {
        if (!self || self->m_step != Step::Confirming)
            return;
        if (!yes) {
            // Nothing is touched: no write, no clearing, the label keeps what it showed.
            self->end(false);
            return;
        }
        self->m_step = Step::Busy;
        next();
    });
}

void ScalerCommands::setLabel(int input, LabelState state, const QString &caption)
{
    emit labelChanged(m_command, input, state, caption);
}

void ScalerCommands::setAllUnknown()
{
    for (int n = 1; n <= inputs; ++n)
        setLabel(n, LabelState::Unknown, ScalerTexts::unknown());
}

// A refused write shows the port's error text and ends the command as failed. The caller's chain
// then stops, because writeThenWait schedules no wait.
bool ScalerCommands::write(const QByteArray &command)
{
    QString error;
    if (m_port.write(command, &error))
        return true;
    m_boxes.error(error);
    end(false);
    return false;
}

void ScalerCommands::writeThenWait(const QByteArray &command, Next next)
{
    if (write(command))
        m_channel.WaitTicks(replyWaitSlices, this, std::move(next));
}

void ScalerCommands::clearWriteThenWait(const QByteArray &command, Next next)
{
    m_channel.capture().clear();
    writeThenWait(command, std::move(next));
}

// The counter is reset when the polls begin, so 60 owner ticks are counted from there. Closing the
// run also stops the polls, after the poll under way.
bool ScalerCommands::pollsMayStop() const
{
    return m_ticks.read() >= pollLimitTicks || m_run.closing();
}

void ScalerCommands::end(bool allOk)
{
    // The step goes Idle before finished is emitted, so a slot on finished can start the next
    // command without begin refusing it.
    m_step = Step::Idle;
    emit finished(m_command, allOk);
}

void ScalerCommands::showVersions()
{
    bool allOk = true;
    for (int n = 1; n <= inputs; ++n) {
        const Reply reply = FindScalerReply(n, ScalerTexts::versionReply());
        if (reply.found)
            setLabel(n, LabelState::Ok, versionValue(reply.line));
        else
            setLabel(n, LabelState::Fail, ScalerTexts::fail());
        allOk = allOk && reply.found;
    }
    end(allOk);
}

void ScalerCommands::showResetReplies()
{
    for (int n = 1; n <= inputs; ++n) {
        if (FindScalerReply(n, ScalerTexts::resetReply()).found)
            setLabel(n, LabelState::Ok, ScalerTexts::resetting());
        else
            setLabel(n, LabelState::Fail, ScalerTexts::fail());
    }
    // The 60-tick poll limit is counted from the reset replies, not from the start of the command.
    m_ticks.reset();
    resetPoll();
}

void ScalerCommands::resetPoll()
{
    // Each poll starts from the event loop, so the chain never grows the stack.
    m_clock.callAfter(std::chrono::milliseconds(0), this,
                      [this] { clearWriteThenWait(ScalerTexts::versionsCommand(), [this] { resetPolled(); }); });
}

void ScalerCommands::resetPolled()
{
    for (int n = 1; n <= inputs; ++n)
        m_found[std::size_t(n - 1)] = FindScalerReply(n, ScalerTexts::versionReply()).found;
    const bool allFound = std::all_of(m_found.begin(), m_found.end(), [](bool f) { return f; });
    // Example: at tick 30, inputs 1, 2 and 4 answer, so another poll is sent. If at tick 60 the
    // same three answer, the labels read OK, OK, FAIL, OK and finished reports false.
    if (!allFound && !pollsMayStop())
        return resetPoll();
    // Only the last poll counts: an input seen earlier but silent now has failed.
    for (int n = 1; n <= inputs; ++n) {
        if (m_found[std::size_t(n - 1)])
            setLabel(n, LabelState::Ok, ScalerTexts::ok());
        else
            setLabel(n, LabelState::Fail, ScalerTexts::fail());
    }
    end(allFound);
}

void ScalerCommands::adcLook()
{
    const bool found = FindScalerReply(m_input, ScalerTexts::adcReply()).found;
    // Returning here leaves the step at AdcLooking. Only a found reply, the tick limit or closing
    // ends the command.
    if (!found && m_ticks.read() < adcLimitTicks && !m_run.closing())
        return; // the next capture change, tick or closing looks again
    if (found)
        setLabel(m_input, LabelState::Ok, ScalerTexts::ok());
    else
        setLabel(m_input, LabelState::Fail, ScalerTexts::fail());
    end(found);
}

void ScalerCommands::updatePowerCycled()
{
    // "Updating..." shows as Ok, green, while the unit restarts. The counter reset starts the
    // 60-tick limit for the version polls.
    setLabel(m_input, LabelState::Ok, ScalerTexts::updating());
    m_ticks.reset();
    updatePoll();
}

// This works like the reset polls but for one input. It ends at the first poll that finds that
// input's version reply, or with FAIL once the limit or closing is reached.
void ScalerCommands::updatePoll()
{
    m_clock.callAfter(std::chrono::milliseconds(0), this, [this] {
        clearWriteThenWait(ScalerTexts::versionsCommand(), [this] {
            const bool found = FindScalerReply(m_input, ScalerTexts::versionReply()).found;
            if (!found && !pollsMayStop())
                return updatePoll();
            if (found)
                setLabel(m_input, LabelState::Ok, ScalerTexts::ok());
            else
                setLabel(m_input, LabelState::Fail, ScalerTexts::fail());
            end(found);
        });
    });
}
