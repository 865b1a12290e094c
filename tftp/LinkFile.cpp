// SPDX-License-Identifier: MIT
#include "tftp/LinkFile.h"

#include "tftp/ServedFolder.h"

#include <QFile>
#include <QStorageInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <climits>
#include <sys/uio.h>
#endif

#include <vector>

namespace tftp {

LinkFile::LinkFile() = default;

LinkFile::~LinkFile()
{
    // Destruction goes through close, so an upload that was never committed leaves its temporary
    // file removed.
    close();
}

std::optional<WireError> LinkFile::openForRead(ServedFolder &folder, const QString &name, qint64 *size)
{
    // Reusing a LinkFile drops whatever it held before, including the temporary file of an earlier
    // upload that was not committed.
    close();
    auto file = std::make_unique<QFile>();
    // A refused name answers FileNotFound. NameTaken and Failed both fall through to
    // AccessViolation.
    switch (folder.openForRead(name, *file, size)) {
    case ServedFolder::Outcome::Done:
        m_reading = std::move(file);
        return std::nullopt;
    case ServedFolder::Outcome::Refused:
        m_error = folder.errorString();
        return WireError::FileNotFound;
    case ServedFolder::Outcome::NameTaken:
    case ServedFolder::Outcome::Failed:
        break;
    }
    m_error = folder.errorString();
    return WireError::AccessViolation;
}

qint64 LinkFile::read(char *to, qint64 max)
{
    if (!m_reading)
        return -1;
    const qint64 got = m_reading->read(to, max);
    if (got < 0)
        m_error = m_reading->errorString();
    return got;
}

qint64 LinkFile::readBlocks(char *const *to, int count, qint64 each)
{
    if (!m_reading)
        return -1;
    // The total the caller asks for: for example, 4 buffers of 512 bytes want 2048.
    const qint64 wanted = qint64(count) * each;
    qint64 got = 0;
#ifndef Q_OS_WIN
    // The file was opened on a descriptor of our own and is never read through QFile's buffer.
    thread_local std::vector<iovec> parts;
    // The iovec list is kept per thread and only resized, so repeated calls do not allocate it
    // again.
    parts.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        parts[size_t(i)] = {to[i], size_t(each)};
    int first = 0;
    while (got < wanted) {
        // readv takes at most IOV_MAX buffers per call, so a larger count is read in batches that
        // start at the first unfilled buffer.
        const int batch = std::min(count - first, IOV_MAX);
        const ssize_t n = ::readv(m_reading->handle(), parts.data() + first, batch);
        if (n < 0) {
            // A signal arrived before any byte was read, so the same batch is tried again.
            if (errno == EINTR)
                continue;
            m_error = qt_error_string(errno);
            return -1;
        }
        if (n == 0)
            break; // the end of the file
        got += n;
        // Past the buffers filled; a partly filled one goes on where it stopped.
        qint64 left = n;
        while (left > 0 && first < count) {
            iovec &part = parts[size_t(first)];
            // With 512-byte buffers and n = 700, the first buffer uses 512 and first moves on. The
            // second uses 188, so its base advances by 188 and 324 bytes remain in it.
            const qint64 used = std::min<qint64>(left, qint64(part.iov_len));
            part.iov_base = static_cast<char *>(part.iov_base) + used;
            part.iov_len -= size_t(used);
            left -= used;
            if (part.iov_len == 0)
                ++first;
        }
    }
#else
    // Each buffer is filled through QFile before the next one starts. A read of 0 bytes is the end
    // of the file, and the bytes read so far are returned.
    for (int i = 0; i < count && got < wanted; ++i) {
        qint64 filled = 0;
        while (filled < each) {
            const qint64 n = m_reading->read(to[i] + filled, each - filled);
            if (n < 0) {
                m_error = m_reading->errorString();
                return -1;
            }
            if (n == 0)
                return got + filled;
            filled += n;
        }
        got += filled;
    }
#endif
    return got;
}

bool LinkFile::fits(const QString &folder, qint64 bytes)
{
    const QStorageInfo storage(folder);
    // An invalid volume or an unknown free space counts as fitting, so a check that cannot be made
    // never refuses an upload.
    return !storage.isValid() || storage.bytesAvailable() < 0 || bytes <= storage.bytesAvailable();
}

bool LinkFile::create(std::unique_ptr<ServedFolder> folder, const QString &name)
{
    close();
    auto file = std::make_unique<QFile>();
    if (folder->createTemporary(*file, &m_temporary) != ServedFolder::Outcome::Done) {
        m_error = folder->errorString();
        return false;
    }
    m_writing = std::move(file);
    // The folder is kept from here until commit ends, so that close can remove the temporary file.
    m_folder = std::move(folder);
    m_name = name;
    return true;
}

bool LinkFile::write(const char *from, qint64 count)
{
    if (!m_writing)
        return false;
    // QFileDevice retries short writes itself; anything less than all is a failure.
    if (count > 0 && m_writing->write(from, count) != count) {
        m_error = m_writing->errorString();
        return false;
    }
    return true;
}

std::optional<WireError> LinkFile::commit()
{
    if (!m_writing)
        return WireError::AccessViolation;
    // Both the flush and the sync to disk must succeed. The error text comes from the file if it
    // has one, otherwise from the folder.
    const bool written = m_writing->flush() && m_folder->syncToDisk(*m_writing);
    if (!written)
        m_error = m_writing->error() != QFileDevice::NoError ? m_writing->errorString() : m_folder->errorString();
    m_writing->close();
    // The file is closed before store, which renames or links it by name.
    m_writing.reset();
    if (!written) {
        // m_folder is still set here, so close removes the temporary file.
        close();
        return WireError::DiskFull;
    }
    const ServedFolder::Outcome stored = m_folder->store(m_temporary, m_name);
    if (stored == ServedFolder::Outcome::Done) {
        // Releasing the folder first means a later close does not try to remove the temporary
        // name.
        m_folder.reset();
        return std::nullopt;
    }
    m_error = m_folder->errorString();
    close();
    return stored == ServedFolder::Outcome::NameTaken ? WireError::FileAlreadyExist : WireError::AccessViolation;
}

bool LinkFile::isOpen() const
{
    return m_reading || m_writing;
}

void LinkFile::close()
{
    m_reading.reset();
    m_writing.reset();
    // m_folder is set only between a successful create and the end of commit.
    if (m_folder) {
        m_folder->remove(m_temporary); // a file not stored leaves nothing behind
        m_folder.reset();
    }
}

} // namespace tftp
