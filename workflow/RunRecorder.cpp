// SPDX-License-Identifier: MIT
// Invariants: m_current is set from a dialogue's start until its module ends (updated, failed
// or stopped), and the transcript is open exactly as long; each record is appended once, whole.
#include "workflow/RunRecorder.h"

#include "tftp/TftpServer.h"
#include "tftp/Transfer.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/ConsoleTranscript.h"
#include "workflow/RunFlag.h"
#include "workflow/UpdateRun.h"

#include <QCoreApplication>
#include <QDateTime>

// The recorder only listens: a dialogue's start opens a record, raw chunks feed its transcript,
// transfers update the served count, and the outcome, a stop or closing ends it.
RunRecorder::RunRecorder(Parts parts, RecordsFile records, QObject *parent)
    : QObject(parent), m_parts(parts), m_records(std::move(records))
{
    connect(&m_parts.dialogue, &BootMenuDialogue::started, this, &RunRecorder::moduleBegins);
    // Between modules the transcript is null, so console output there is not kept.
    connect(&m_parts.channel, &ConsoleChannel::arrived, this, [this](const QByteArray &raw) {
        if (m_transcript)
            m_transcript->append(raw);
    });
    connect(&m_parts.server, &TftpServer::transferProgress, this, &RunRecorder::served);
    connect(&m_parts.server, &TftpServer::transferEnded, this, &RunRecorder::served);
    connect(&m_parts.update, &UpdateRun::moduleUpdated, this,
            [this] { moduleEnds(ModuleRecord::Result::Updated, {}); });
    connect(&m_parts.update, &UpdateRun::moduleFailed, this,
            [this](const QString &, const QString &reason) { moduleEnds(ModuleRecord::Result::Failed, reason); });
    // After a module updated or failed, m_current is already empty, so a later stop writes nothing
    // twice.
    connect(&m_parts.run, &RunFlag::inProgressChanged, this, [this](bool running) {
        if (!running)
            moduleEnds(ModuleRecord::Result::Stopped, tr("stopped"));
    });
    connect(&m_parts.run, &RunFlag::closingSet, this,
            [this] { moduleEnds(ModuleRecord::Result::Stopped, tr("the tool was closed")); });
}

RunRecorder::~RunRecorder()
{
    // A module still open when the recorder goes is written as stopped.
    moduleEnds(ModuleRecord::Result::Stopped, tr("the tool was closed"));
}

void RunRecorder::moduleBegins()
{
    // A dialogue that starts while a module is open means the last one was dropped unseen.
    moduleEnds(ModuleRecord::Result::Stopped, tr("stopped"));
    ModuleRecord record;
    record.start = QDateTime::currentDateTime();
    record.serialPort = m_serialPort;
    record.moduleAddress = m_parts.update.shownModuleAddress();
    record.pcAddress = m_parts.update.shownLocalAddress();
    record.firmwarePath = m_firmwarePath;
    QString error;
    // An unreadable firmware file leaves size 0 and an empty hash; the error goes unreported.
    if (const auto facts = ModuleRecord::firmwareFacts(m_firmwarePath, &error)) {
        record.firmwareSize = facts->size;
        record.firmwareSha256 = facts->sha256;
    }
    record.toolVersion = QCoreApplication::applicationVersion();
    m_transcript = std::make_unique<ConsoleTranscript>(m_parts.clock);
    // A transcript that cannot be made is reported, and the record goes on with an empty
    // transcript name.
    if (const auto failed = m_transcript->open(m_records.folder(), record.start, m_serialPort)) {
        emit recordFailed(*failed);
        m_transcript.reset();
    } else {
        record.transcript = m_transcript->fileName();
    }
    m_current = record;
}

void RunRecorder::served(const tftp::Transfer &transfer)
{
    // Only reads from the module's own address count; TolerantConversion lets an IPv4 address
    // match its IPv4-mapped IPv6 form.
    if (!m_current || transfer.direction != tftp::Direction::Read
        || !transfer.peer.isEqual(QHostAddress(m_current->moduleAddress), QHostAddress::TolerantConversion))
        return;
    m_current->bytesServed = transfer.bytes;
}

void RunRecorder::moduleEnds(ModuleRecord::Result result, const QString &reason)
{
    if (!m_current)
        return;
    // m_current is cleared before anything is emitted, so a handler that leads back here finds
    // nothing and each record is appended once.
    ModuleRecord record = *std::exchange(m_current, std::nullopt);
    record.end = QDateTime::currentDateTime();
    record.result = result;
    record.reason = reason;
    record.loaderBytes = m_parts.dialogue.loaderBytes();
    if (m_transcript)
        m_transcript->close();
    m_transcript.reset();
    // recorded() follows even when appending failed, after recordFailed().
    if (const auto failed = m_records.append(record))
        emit recordFailed(*failed);
    emit recorded(record);
}
