// SPDX-License-Identifier: MIT
#include "tftp/LinkFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tftp {

LinkFile::LinkFile() = default;

LinkFile::~LinkFile()
{
    close();
}

bool LinkFile::openForRead(const QString &path, qint64 *size)
{
    close();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        m_error = file->errorString();
        return false;
    }
    if (size)
        *size = file->size();
    m_reading = std::move(file);
    return true;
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

bool LinkFile::create(const QString &path)
{
    close();
    // A directory or device of that name would be replaced by the rename at the end.
    if (QFileInfo info(path); info.exists() && !info.isFile()) {
        m_error = QStringLiteral("not a regular file");
        return false;
    }
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        m_error = file->errorString();
        return false;
    }
    m_writing = std::move(file);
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
    const bool stored = m_writing->commit();
    const QFileDevice::FileError why = m_writing->error();
    m_error = m_writing->errorString();
    m_writing.reset();
    if (stored)
        return std::nullopt;
    return why == QFileDevice::WriteError ? WireError::DiskFull : WireError::AccessViolation;
}

bool LinkFile::isOpen() const
{
    return m_reading || m_writing;
}

void LinkFile::close()
{
    m_reading.reset();
    if (m_writing) {
        m_writing->cancelWriting();
        m_writing.reset(); // an uncommitted QSaveFile removes its temporary file
    }
}

} // namespace tftp
