// SPDX-License-Identifier: MIT
// ScalerCommands: the service commands for the unit's four scaler inputs, sent as text lines over
// the module's console: read versions, reset all, VGA ADC adjustment and scaler firmware update.
// Each command is a chain of console waits and capture looks; it never blocks. The window and the
// command line show the per-input outcome from labelChanged, and the operator's boxes go through
// the message-box seam.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

class Clock;
class ConsoleChannel;
class MessageBoxes;
class RunFlag;
class SerialPort;

class ScalerCommands : public QObject
{
    Q_OBJECT
public:
    enum class Command { Versions, Reset, AdcAdjust, FirmwareUpdate };
    Q_ENUM(Command)
    // Unknown shows black, Ok green, Fail red.
    enum class LabelState { Unknown, Ok, Fail };
    Q_ENUM(LabelState)

    // The owner's seconds counter: its 1-second timer advances it, and calls ticksAdvanced().
    struct TickCounter
    {
        std::function<qint32()> read;
        std::function<void()> reset;
    };

    struct Parts
    {
        ConsoleChannel &channel;
        SerialPort &port;
        RunFlag &run;
        MessageBoxes &boxes;
        Clock &clock;
        TickCounter ticks;
    };

    struct Reply
    {
        bool found = false;
        QByteArray line;
    };

    static constexpr int inputs = 4;
    static constexpr int replyWaitSlices = 100;
    static constexpr qint32 pollLimitTicks = 60;
    static constexpr qint32 adcLimitTicks = 1;

    explicit ScalerCommands(Parts parts, QObject *parent = nullptr);

    // Each starts a command and returns true, or returns false and does nothing while another
    // command (or its confirmation) is still under way, or for an input outside 1 to 4.
    bool readVersions();
    bool resetSettings();
    bool adjustAdc(int n);
    bool updateFirmware(int n);
    bool isRunning() const { return m_step != Step::Idle; }

    // The owner's timer has advanced the counter; an ADC adjustment waiting for it looks again.
    void ticksAdvanced();

    // The first capture line, divided at CR LF only, holding "[" + (n - 1) + suffix upper-cased.
    Reply FindScalerReply(int n, const QByteArray &suffix) const;
    // What follows the line's first ':', without surrounding blanks and control characters.
    static QString versionValue(const QByteArray &line);

signals:
    void labelChanged(ScalerCommands::Command command, int input, ScalerCommands::LabelState state,
                      const QString &caption);
    // After the last label of a command; `allOk` is false for any FAIL, a refused write or a No.
    void finished(ScalerCommands::Command command, bool allOk);

private:
    enum class Step { Idle, Confirming, Busy, AdcLooking };
    using Next = std::function<void()>;

    bool begin(Command command, int input);
    void confirmThen(const QString &question, Next next);
    void setLabel(int input, LabelState state, const QString &caption);
    void setAllUnknown();
    bool write(const QByteArray &command);
    void writeThenWait(const QByteArray &command, Next next);
    void clearWriteThenWait(const QByteArray &command, Next next);
    bool pollsMayStop() const;
    void end(bool allOk);

    void showVersions();
    void showResetReplies();
    void resetPoll();
    void resetPolled();
    void adcLook();
    void updatePowerCycled();
    void updatePoll();

    ConsoleChannel &m_channel;
    SerialPort &m_port;
    RunFlag &m_run;
    MessageBoxes &m_boxes;
    Clock &m_clock;
    TickCounter m_ticks;

    Step m_step = Step::Idle;
    Command m_command = Command::Versions;
    int m_input = 0; // 1 to 4 for the commands of one input
    std::array<bool, inputs> m_found{};
};
