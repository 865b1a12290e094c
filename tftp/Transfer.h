// SPDX-License-Identifier: MIT
// Transfer: what the server tells its users about one transfer (a link of the table): who,
// which file, how far, and how it ended. A plain value, copied into every signal.
#pragma once

#include "tftp/TftpPacket.h"

#include <QHostAddress>
#include <QMetaType>
#include <QString>

namespace tftp {

enum class Direction { Read, Write }; // a read request serves a file; a write request stores one

enum class TransferResult {
    InProgress,
    Completed,
    NoAnswer,  // dropped after nine ticks without an answer
    Failed,    // the file failed; `error` was sent to the peer
    Restarted, // the server was started anew while the link was held
    Declined,  // the client turned down the options granted (its ERROR 8)
};

struct Transfer
{
    quint64 id = 0; // unique for the server's lifetime
    int link = 0;   // entry number, 1 to 5
    Direction direction = Direction::Read;
    QHostAddress peer;
    quint16 port = 0;
    QString name;     // as requested
    QString path;     // where it is read from or stored
    qint64 bytes = 0; // moved so far
    qint64 size = -1; // the file's size for a read, -1 when unknown (writes)
    TransferResult result = TransferResult::InProgress;
    WireError error = WireError::AccessViolation; // meaningful for TransferResult::Failed only

    // Percent of `size` moved, or -1 when the size is unknown.
    int percent() const;
    // "127.0.0.1:1234"
    QString peerText() const;
    // How it ended, in words: "completed", "no answer, dropped", ...
    QString resultText() const;
};

} // namespace tftp

Q_DECLARE_METATYPE(tftp::Transfer)
