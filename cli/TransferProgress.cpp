// SPDX-License-Identifier: MIT
#include "cli/TransferProgress.h"

#include <unistd.h>

namespace {
// Once a second at most: a terminal line that changes faster cannot be read, and a log of a
// production line should not grow by a line per block.
constexpr qint64 terminalEveryMs = 1000;
constexpr qint64 logEveryMs = 1000;
} // namespace

// Progress is rewritten on one line in place only when standard output is a terminal.
TransferProgress::TransferProgress(QTextStream &out, QObject *parent)
    : QObject(parent), m_out(out), m_inPlace(::isatty(STDOUT_FILENO) == 1)
{
}

void TransferProgress::setLinePrefix(const QString &prefix)
{
    m_prefix = prefix;
    // Prefixed output is always printed as whole lines, never rewritten in place.
    m_inPlace = false;
}

QString TransferProgress::describe(const tftp::Transfer &transfer, qint64 elapsedMs)
{
    // For example, 524288 bytes of 1048576 after 2000 ms gives "524288 bytes of 1048576 (50 %),
    // 256.0 KiB/s". A negative percent drops the size part, and an elapsed time of 0 drops the
    // rate, which avoids a division by zero.
    QString text = QStringLiteral("%1 bytes").arg(transfer.bytes);
    if (transfer.percent() >= 0)
        text += QStringLiteral(" of %1 (%2 %)").arg(transfer.size).arg(transfer.percent());
    if (elapsedMs > 0)
        text +=
            QStringLiteral(", %1 KiB/s").arg(double(transfer.bytes) / 1024.0 / (double(elapsedMs) / 1000.0), 0, 'f', 1);
    return text;
}

void TransferProgress::begun(const tftp::Transfer &transfer)
{
    // Closes any line left open in place by an earlier transfer, so this line starts on a fresh
    // one.
    end();
    m_started.start();
    m_lastShown.start();
    m_out << m_prefix << "transfer: " << transfer.peerText()
          << (transfer.direction == tftp::Direction::Read ? " reads \"" : " writes \"") << transfer.name << '"'
          << Qt::endl;
}

void TransferProgress::moved(const tftp::Transfer &transfer)
{
    // Progress is shown at most once per interval; calls in between are dropped.
    if (m_lastShown.elapsed() < (m_inPlace ? terminalEveryMs : logEveryMs))
        return;
    m_lastShown.restart();
    const QString line = describe(transfer, m_started.elapsed());
    if (m_inPlace) {
        // \r goes back to the start of the line and ESC[K erases what is left, so a shorter line
        // leaves no tail. m_lineOpen makes the next whole line start on a new one.
        m_out << "\r  " << line << "\x1b[K" << Qt::flush;
        m_lineOpen = true;
    } else {
        m_out << m_prefix << "  " << line << Qt::endl;
    }
}

void TransferProgress::ended(const tftp::Transfer &transfer)
{
    // The open progress line is finished before the result, so the result does not overwrite it.
    end();
    m_out << m_prefix << "transfer " << transfer.resultText() << ": " << describe(transfer, m_started.elapsed())
          << Qt::endl;
}

void TransferProgress::end()
{
    if (m_lineOpen)
        m_out << Qt::endl;
    m_lineOpen = false;
}
