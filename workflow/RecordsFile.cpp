// SPDX-License-Identifier: MIT
// The file is opened for each record, not held open: at one record a minute that costs nothing,
// and a file moved away by a log rotation gets a new one at the old path instead of records
// vanishing into the moved file.
#include "workflow/RecordsFile.h"

#include "platform/ToolSettings.h"
#include "workflow/ModuleRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

QString texts(const char *text)
{
    return QCoreApplication::translate("RecordsFile", text);
}

// Makes the folder and every missing parent; the system's own reason when it cannot.
QString makeFolder(const QString &folder)
{
    std::error_code error;
    std::filesystem::create_directories(QFileInfo(folder).filesystemAbsoluteFilePath(), error);
    if (error && !QFileInfo(folder).isDir())
        return QString::fromLocal8Bit(error.message());
    return {};
}

// A new file's name is in its folder, not in the file: without this a power cut can take the
// whole file with it. Windows keeps names safe on its own.
void syncFolderOf(const QString &path)
{
#ifndef Q_OS_WIN
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
#else
    Q_UNUSED(path);
#endif
}

// Append mode is O_APPEND on Unix, so every write lands at the end, whoever else appends.
// Unbuffered, so one write() of ours is one write() to the system.
constexpr QIODevice::OpenMode appendMode = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered;

} // namespace

RecordsFile::RecordsFile(QString path) : m_path(std::move(path)) {}

QString RecordsFile::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("records.jsonl"));
}

QString RecordsFile::configuredPath()
{
    const QString moved = ToolSettings::recordsFile();
    return moved.isEmpty() ? defaultPath() : moved;
}

QString RecordsFile::folder() const
{
    return QFileInfo(m_path).absolutePath();
}

bool RecordsFile::syncToDisc(QFile &file)
{
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
#elif defined(Q_OS_DARWIN)
    return ::fsync(file.handle()) == 0;
#else
    // The data and the size, not the times: all a reader after a crash needs.
    return ::fdatasync(file.handle()) == 0;
#endif
}

std::optional<QString> RecordsFile::check() const
{
    const QString shown = QDir::toNativeSeparators(m_path);
    if (const QString error = makeFolder(folder()); !error.isEmpty())
        return texts("The records file %1 cannot be made: its folder %2 cannot be made: %3")
            .arg(shown, QDir::toNativeSeparators(folder()), error);
    const bool isNew = !QFileInfo::exists(m_path);
    QFile file(m_path);
    if (!file.open(appendMode))
        return texts("The records file %1 cannot be opened for appending: %2").arg(shown, file.errorString());
    if (isNew)
        syncFolderOf(m_path);
    return std::nullopt;
}

std::optional<QString> RecordsFile::append(const ModuleRecord &record) const
{
    const QString shown = QDir::toNativeSeparators(m_path);
    const auto fail = [&](const QString &reason) {
        return texts("The record of the module could not be added to %1: %2").arg(shown, reason);
    };
    if (const QString error = makeFolder(folder()); !error.isEmpty())
        return fail(error);
    const bool isNew = !QFileInfo::exists(m_path);
    QFile file(m_path);
    if (!file.open(appendMode))
        return fail(file.errorString());
    if (isNew)
        syncFolderOf(m_path);
    QByteArray line = record.toJsonLine();
#ifndef Q_OS_WIN
    // Another writer (another station's tool) may be in the middle of its line: the end seen
    // below would then be no line's end, and this record would follow an empty line. The lock
    // (a writer killed while it holds it lets it go) makes the look at the end and the write one
    // step; it goes with the file's close.
    ::flock(file.handle(), LOCK_EX);
#endif
    // A line cut short by a power cut stays alone on its line; this record still parses.
    const qint64 size = file.size();
    char last = '\n';
    if (size > 0 && (!file.seek(size - 1) || !file.getChar(&last)))
        return fail(file.errorString());
    if (last != '\n')
        line.prepend('\n');
    if (file.write(line) != line.size())
        return fail(file.errorString());
    if (!syncToDisc(file))
        return fail(qt_error_string());
    return std::nullopt;
}
