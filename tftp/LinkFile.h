// SPDX-License-Identifier: MIT
// LinkFile: the file of one link, held open only for its transfer. A read link reads the
// served file in order; a write link writes into a temporary file beside the final name and
// puts it under that name only when the last block is in, so no half-written file is ever
// left where an update could serve it as firmware.
#pragma once

#include "tftp/TftpPacket.h"

#include <QString>

#include <memory>
#include <optional>

class QFile;
class QSaveFile;

namespace tftp {

class LinkFile
{
public:
    LinkFile();
    ~LinkFile();
    LinkFile(const LinkFile &) = delete;
    LinkFile &operator=(const LinkFile &) = delete;

    // Opens an existing file for reading from its start; its size goes to `size`.
    bool openForRead(const QString &path, qint64 *size);
    // Reads up to `max` bytes at the current position; -1 when the read fails.
    qint64 read(char *to, qint64 max);

    // Starts a new file that will be stored as `path`; nothing appears under that name yet.
    bool create(const QString &path);
    bool write(const char *from, qint64 count);
    // Puts the written file under its name. On failure, the error to send to the peer.
    std::optional<WireError> commit();

    bool isOpen() const;
    // Closes a file being read; throws away a file being written that was not committed.
    void close();
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QFile> m_reading;
    std::unique_ptr<QSaveFile> m_writing;
    QString m_error;
};

} // namespace tftp
