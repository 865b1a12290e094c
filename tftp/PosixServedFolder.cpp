// SPDX-License-Identifier: MIT
// ServedFolder on POSIX: every name is opened relative to the folder's descriptor with
// O_NOFOLLOW, and what was opened is checked with fstat, never the name again.
#include "tftp/ServedFolder.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tftp {

namespace {

// A link target with a separator leads out of the folder or into a folder of it.
bool isPlainName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

QByteArray encoded(const QString &name)
{
    // An empty name is the folder itself, as it would be in a path.
    return name.isEmpty() ? QByteArrayLiteral(".") : QFile::encodeName(name);
}

QByteArray temporaryName()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = QByteArrayLiteral(".tftp-upload.");
    for (int i = 0; i < 8; ++i)
        name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return name;
}

// The entry a name stands for: the name itself, or the plain name its link holds. One step only:
// the entry is opened without following links, so a link to a link ends there. None for a link
// that leads anywhere else.
std::optional<QByteArray> entryOf(int fd, const QByteArray &name)
{
    struct stat st = {};
    if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return name;
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(fd, name.constData(), target.data(), size_t(target.size()));
    if (length <= 0 || length >= target.size())
        return std::nullopt;
    target.truncate(length);
    if (!isPlainName(target))
        return std::nullopt;
    return target;
}

} // namespace

ServedFolder::ServedFolder(const QString &path) : m_path(path)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        m_error = qt_error_string(errno);
}

ServedFolder::~ServedFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ServedFolder::Kind ServedFolder::kind(const QString &name) const
{
    if (m_fd < 0)
        return Kind::Missing;
    const QByteArray own = encoded(name);
    const std::optional<QByteArray> entry = entryOf(m_fd, own);
    if (!entry)
        return Kind::Refused;
    const bool throughLink = *entry != own;
    struct stat st = {};
    if (::fstatat(m_fd, entry->constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (throughLink)
            return Kind::Refused;
        return errno == ENOENT ? Kind::Missing : Kind::NotAFile;
    }
    if (S_ISREG(st.st_mode))
        return Kind::File;
    return throughLink || S_ISLNK(st.st_mode) ? Kind::Refused : Kind::NotAFile;
}

ServedFolder::Outcome ServedFolder::openForRead(const QString &name, QFile &file, qint64 *size)
{
    if (m_fd < 0)
        return Outcome::Failed;
    const std::optional<QByteArray> entry = entryOf(m_fd, encoded(name));
    if (!entry)
        return Outcome::Refused;
    // O_NONBLOCK: a pipe put under the name must not hold the server until someone writes.
    const int fd = ::openat(m_fd, entry->constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        m_error = qt_error_string(error);
        return error == ELOOP ? Outcome::Refused : Outcome::Failed;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_error = QStringLiteral("not a regular file");
        return Outcome::Refused;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        m_error = file.errorString();
        ::close(fd);
        return Outcome::Failed;
    }
    if (size)
        *size = st.st_size;
    return Outcome::Done;
}

ServedFolder::Outcome ServedFolder::createTemporary(QFile &file, QString *temporary)
{
    if (m_fd < 0)
        return Outcome::Failed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = temporaryName();
        // O_EXCL: never a name that exists, and never through a link planted under it.
        const int fd = ::openat(m_fd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            m_error = qt_error_string(errno);
            return Outcome::Failed;
        }
        if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            m_error = file.errorString();
            ::close(fd);
            ::unlinkat(m_fd, name.constData(), 0);
            return Outcome::Failed;
        }
        *temporary = QFile::decodeName(name);
        return Outcome::Done;
    }
    m_error = QStringLiteral("no free temporary name");
    return Outcome::Failed;
}

bool ServedFolder::syncToDisk(QFile &file)
{
    if (::fdatasync(file.handle()) == 0)
        return true;
    m_error = qt_error_string(errno);
    return false;
}

ServedFolder::Outcome ServedFolder::store(const QString &temporary, const QString &name)
{
    if (m_fd < 0)
        return Outcome::Failed;
    // Whatever took the name during the upload stays: an operator may have copied firmware
    // there meanwhile. None of these calls follows a link under the name.
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = encoded(name);
#ifdef RENAME_NOREPLACE
    if (::renameat2(m_fd, from.constData(), m_fd, to.constData(), RENAME_NOREPLACE) == 0)
        return Outcome::Done;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return failure();
#endif
    // A file system without that flag: a second name for the file is never made over another.
    if (::linkat(m_fd, from.constData(), m_fd, to.constData(), 0) == 0) {
        ::unlinkat(m_fd, from.constData(), 0);
        return Outcome::Done;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return failure();
    // Nor hard links (FAT and the like): a look just before the rename is the best there is.
    struct stat st = {};
    if (::fstatat(m_fd, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return Outcome::NameTaken;
    if (errno != ENOENT || ::renameat(m_fd, from.constData(), m_fd, to.constData()) != 0)
        return failure();
    return Outcome::Done;
}

ServedFolder::Outcome ServedFolder::failure()
{
    const int error = errno;
    m_error = qt_error_string(error);
    return error == EEXIST ? Outcome::NameTaken : Outcome::Failed;
}

void ServedFolder::remove(const QString &temporary)
{
    if (m_fd >= 0)
        ::unlinkat(m_fd, QFile::encodeName(temporary).constData(), 0);
}

} // namespace tftp
