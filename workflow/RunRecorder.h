// SPDX-License-Identifier: MIT
// RunRecorder: the record of every module an update run tries, and its console transcript. It
// listens to the run, the dialogue, the file server and the console channel and writes nothing
// but the records file (one JSON line per module, when the module ends) and one transcript per
// module (chunk by chunk, as the module prints). The run itself knows nothing of it.
#pragma once

#include "workflow/ModuleRecord.h"
#include "workflow/RecordsFile.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class BootMenuDialogue;
class Clock;
class ConsoleChannel;
class ConsoleTranscript;
class RunFlag;
class TftpServer;
class UpdateRun;
namespace tftp {
struct Transfer;
}

class RunRecorder : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        UpdateRun &update;
        BootMenuDialogue &dialogue;
        TftpServer &server;
        ConsoleChannel &channel;
        RunFlag &run;
        Clock &clock;
    };

    RunRecorder(Parts parts, RecordsFile records, QObject *parent = nullptr);
    ~RunRecorder() override;

    // The serial port named in the records; the firmware as Start was given it.
    void setSerialPort(const QString &port) { m_serialPort = port; }
    void setFirmwarePath(const QString &path) { m_firmwarePath = path; }
    const RecordsFile &records() const { return m_records; }

    // Whether records can be written; an error text naming the file and the reason if not.
    // Called at Start, so a bad records file is an error before the first module, not after it.
    std::optional<QString> check() const { return m_records.check(); }

signals:
    // A record could not be written (the text names the file and the reason).
    void recordFailed(const QString &error);
    void recorded(const ModuleRecord &record);

private:
    void moduleBegins();
    void served(const tftp::Transfer &transfer);
    void moduleEnds(ModuleRecord::Result result, const QString &reason);

    Parts m_parts;
    RecordsFile m_records;
    QString m_serialPort;
    QString m_firmwarePath;
    std::optional<ModuleRecord> m_current;
    std::unique_ptr<ConsoleTranscript> m_transcript;
};
