// SPDX-License-Identifier: MIT
// TransferProgress: how far the module's download is, on the command line. On a terminal one
// line is rewritten in place, into a file or a pipe a line goes out; either at most once a second.
#pragma once

#include "tftp/Transfer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTextStream>

class TransferProgress : public QObject
{
    Q_OBJECT
public:
    explicit TransferProgress(QTextStream &out, QObject *parent = nullptr);

    void begun(const tftp::Transfer &transfer);
    void moved(const tftp::Transfer &transfer);
    void ended(const tftp::Transfer &transfer);
    // Put in front of every line (a station's name when several run); lines are then never
    // rewritten in place, as several stations' downloads interleave.
    void setLinePrefix(const QString &prefix);
    // Finishes a line left open on the terminal.
    void end();

    static QString describe(const tftp::Transfer &transfer, qint64 elapsedMs);

private:
    QTextStream &m_out;
    QString m_prefix;
    QElapsedTimer m_started;
    QElapsedTimer m_lastShown;
    bool m_inPlace = false;
    bool m_lineOpen = false;
};
