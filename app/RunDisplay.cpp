// SPDX-License-Identifier: MIT
#include "app/RunDisplay.h"

#include "controls/ArGauge.h"
#include "tftp/TftpServer.h"
#include "tftp/Transfer.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ModuleRecord.h"
#include "workflow/RunRecorder.h"
#include "workflow/UpdateRun.h"

#include <QLabel>

// The gauge starts empty on a 0..fillSteps scale and the counters start at 0, 0 and "-". Progress
// and end signals both go to served, so the last block also sets the fill. A dialogue starting, a
// module failing and passes ending all call setFill(0, 1), which gives step 0.
RunDisplay::RunDisplay(Parts parts, QObject *parent) : QObject(parent), m_parts(parts)
{
    m_parts.gauge.setMaxValue(fillSteps);
    m_parts.counters.setText(countersText(0, 0, -1));
    connect(&m_parts.server, &TftpServer::transferProgress, this, &RunDisplay::served);
    connect(&m_parts.server, &TftpServer::transferEnded, this, &RunDisplay::served);
    connect(&m_parts.dialogue, &BootMenuDialogue::started, this, [this] { setFill(0, 1); });
    connect(&m_parts.update, &UpdateRun::moduleFailed, this, [this] { setFill(0, 1); });
    connect(&m_parts.update, &UpdateRun::passesEnded, this, [this] { setFill(0, 1); });
    connect(&m_parts.recorder, &RunRecorder::recorded, this, &RunDisplay::counted);
}

QString RunDisplay::countersText(int updated, int failed, double lastSeconds)
{
    // A negative time means no module has finished yet. Otherwise one decimal is shown, e.g. 12.34
    // gives "12.3 s".
    const QString last = lastSeconds < 0 ? QStringLiteral("-") : tr("%1 s").arg(lastSeconds, 0, 'f', 1);
    return tr("Updated: %1    Failed: %2    Last module: %3").arg(updated).arg(failed).arg(last);
}

void RunDisplay::served(const tftp::Transfer &transfer)
{
    // Only downloads by the shown module count, and only while the dialogue runs.
    // TolerantConversion lets an IPv4-mapped IPv6 peer match the plain IPv4 address.
    if (transfer.direction != tftp::Direction::Read || !m_parts.dialogue.isRunning()
        || !transfer.peer.isEqual(QHostAddress(m_parts.update.shownModuleAddress()), QHostAddress::TolerantConversion))
        return;
    setFill(transfer.bytes, transfer.size);
}

void RunDisplay::setFill(qint64 bytes, qint64 size)
{
    // For example, 512000 of 1024000 bytes gives 5000. A size of 0 gives 0 instead of dividing.
    // The clamp holds bytes beyond the size at fillSteps.
    const qint32 step = size > 0 ? qint32(std::clamp<qint64>(bytes * fillSteps / size, 0, fillSteps)) : 0;
    // Many progress signals fall within one step; only a new step reaches the gauge.
    if (step != m_parts.gauge.Progress())
        m_parts.gauge.setProgress(step);
}

void RunDisplay::counted(const ModuleRecord &record)
{
    // A stopped module counts neither way, and the shown time stays the previous module's.
    if (record.result == ModuleRecord::Result::Stopped)
        return;
    (record.result == ModuleRecord::Result::Updated ? m_updated : m_failed) += 1;
    m_parts.counters.setText(countersText(m_updated, m_failed, record.durationSeconds()));
}
