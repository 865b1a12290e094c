// SPDX-License-Identifier: MIT
// ConsoleTranscript: everything one module printed on its console, byte for byte as it arrived
// (not the upper-cased capture), in a file of its own beside the records file. Each chunk is
// handed to the system at once, so a crash of the tool loses none of it; the wait for the disc
// is batched on the clock, because a sync per chunk would take the event loop's whole time.
#pragma once

#include "base/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <chrono>
#include <optional>

class ConsoleTranscript
{
public:
    // At most this long between a chunk's write and its sync to the disc.
    static constexpr std::chrono::milliseconds syncDelay{100};

    explicit ConsoleTranscript(Clock &clock);
    ~ConsoleTranscript();
    ConsoleTranscript(const ConsoleTranscript &) = delete;
    ConsoleTranscript &operator=(const ConsoleTranscript &) = delete;

    // The start time and the port's last path part, e.g. "20261216-084001.123_ttyUSB0.log".
    // Only [A-Za-z0-9._-] from the port, so no port name can reach outside the folder.
    static QString fileNameFor(const QDateTime &start, const QString &port);
    // The port's last path part with every character a file name may not safely hold as '_'.
    static QString portPart(const QString &port);

    // Makes a new file in `folder` (and the folder when missing). An existing file is never
    // reused: a clash gets "-2", "-3", ... before ".log". Closes a transcript still open.
    std::optional<QString> open(const QString &folder, const QDateTime &start, const QString &port);
    void append(const QByteArray &chunk);
    // Syncs what is left to the disc and closes; nothing happens when not open.
    void close();

    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_path; }
    QString fileName() const;
    // The first failed write, empty while all went well. Chunks after it are dropped, so the
    // transcript stays a whole beginning of what the module said, with no gap inside.
    QString writeError() const { return m_writeError; }

private:
    void sync();

    Clock &m_clock;
    QFile m_file;
    QString m_path;
    QString m_writeError;
    std::optional<Clock::Id> m_pendingSync;
    std::optional<std::chrono::milliseconds> m_lastSync;
};
