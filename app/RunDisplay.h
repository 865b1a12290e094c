// SPDX-License-Identifier: MIT
// RunDisplay: what the window shows of a run besides the status caption: the download's progress
// as the status gauge's fill (bytes served to the module against the file's size), and the run's
// counters (updated, failed, the last module's time) beside the Start and Stop buttons.
#pragma once

#include <QObject>
#include <QString>

class BootMenuDialogue;
class QLabel;
class RunRecorder;
class TArGauge;
class TftpServer;
class UpdateRun;
struct ModuleRecord;
namespace tftp {
struct Transfer;
}

class RunDisplay : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        UpdateRun &update;
        BootMenuDialogue &dialogue;
        TftpServer &server;
        RunRecorder &recorder;
        TArGauge &gauge;
        QLabel &counters;
    };
    // The gauge's fill runs in steps of a ten-thousandth, whatever the file's size.
    static constexpr qint32 fillSteps = 10000;

    explicit RunDisplay(Parts parts, QObject *parent = nullptr);

    static QString countersText(int updated, int failed, double lastSeconds);

private:
    void served(const tftp::Transfer &transfer);
    void counted(const ModuleRecord &record);
    void setFill(qint64 bytes, qint64 size);

    Parts m_parts;
    int m_updated = 0;
    int m_failed = 0;
};
