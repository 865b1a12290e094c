// SPDX-License-Identifier: MIT
// LinkFile: the file of one link, held open only for its transfer. A read link reads the
// served file in order; a write link writes into a temporary file beside the final name and
// puts it under that name only when the last block is in, so no half-written file is ever
// left where an update could serve it as firmware; and only if nothing took the name meanwhile,
// so no file is ever replaced. Every file is reached through ServedFolder.
#pragma once

#include "tftp/TftpPacket.h"

#include <QString>

#include <memory>
#include <optional>

class QFile;

namespace tftp {

class ServedFolder;

class LinkFile
{
public:
    LinkFile();
    ~LinkFile();
    LinkFile(const LinkFile &) = delete;
    LinkFile &operator=(const LinkFile &) = delete;

    // Opens the file `name` of `folder` for reading from its start; its size goes to `size`.
    // On failure, the error to send to the peer.
    std::optional<WireError> openForRead(ServedFolder &folder, const QString &name, qint64 *size);
    // Reads up to `max` bytes at the current position; -1 when the read fails.
    qint64 read(char *to, qint64 max);
    // Reads on into `count` buffers of `each` bytes, in one system call where the system allows,
    // filling each before the next: all of them, or fewer bytes at the end of the file. The bytes
    // read, or -1 when the read fails.
    qint64 readBlocks(char *const *to, int count, qint64 each);
    // Whether the free space where the file would be stored holds `bytes`; true when unknown.
    static bool fits(const QString &folder, qint64 bytes);

    // Starts a new file that will be stored as `name` in `folder`; nothing appears under that
    // name yet. The folder stays with the file, so that it is stored where it was begun.
    bool create(std::unique_ptr<ServedFolder> folder, const QString &name);
    bool write(const char *from, qint64 count);
    // Puts the written file under its name; "file already exist" when the name was taken during
    // the upload. On failure, the error to send to the peer.
    std::optional<WireError> commit();

    bool isOpen() const;
    // Closes a file being read; throws away a file being written that was not committed.
    void close();
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QFile> m_reading;
    std::unique_ptr<QFile> m_writing;
    std::unique_ptr<ServedFolder> m_folder; // of the file being written
    QString m_temporary;                    // its name until it is stored
    QString m_name;                         // the name it is stored under
    QString m_error;
};

} // namespace tftp
