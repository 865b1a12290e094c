// SPDX-License-Identifier: MIT
// ServedFolder on Windows: names are opened with FILE_FLAG_OPEN_REPARSE_POINT, so that a
// symbolic link or a junction is opened as itself and refused, and what was opened is checked
// through its handle. Device names never get this far: NameRule refuses them.
#include "tftp/ServedFolder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

namespace tftp {

namespace {

// Joins the folder and a name with '/' and turns the separators into backslashes. An empty name
// yields the folder itself, which is how the constructor checks the folder. For example, folder
// "C:/srv" and name "a.bin" give "C:\srv\a.bin".
std::wstring nativePath(const QString &folder, const QString &name)
{
    return QDir::toNativeSeparators(name.isEmpty() ? folder : folder + u'/' + name).toStdWString();
}

// Builds ".tftp-upload." followed by eight characters drawn from the 36 letters and digits. A name
// that already exists is caught by CREATE_NEW in createTemporary, which then draws another.
QString temporaryName()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QStringLiteral(".tftp-upload.");
    // Subtracting one from sizeof leaves out the array's terminating null, so bounded(36) picks an
    // index from 0 to 35.
    for (int i = 0; i < 8; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return name;
}

// Reads the calling thread's last Windows error, so it must run before any other call that could
// overwrite that error.
QString lastError()
{
    return qt_error_string(int(::GetLastError()));
}

// Hands the handle to `file`, which closes it from then on.
bool adopt(HANDLE handle, int crtFlags, QFile &file, QIODevice::OpenMode mode, QString *error)
{
    // Until _open_osfhandle succeeds, the handle is still this function's to close. Once the
    // descriptor exists, the descriptor owns the handle, so closing the descriptor also closes the
    // handle.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
    if (fd < 0) {
        *error = QStringLiteral("no descriptor for the file");
        ::CloseHandle(handle);
        return false;
    }
    // With AutoCloseHandle, closing the file later closes the descriptor and, with it, the handle.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::_close(fd);
        return false;
    }
    return true;
}

} // namespace

// The folder counts as open only if its path exists and is a directory. Otherwise m_error keeps
// the system's reason, and every later call fails or reports Missing without touching the disk.
ServedFolder::ServedFolder(const QString &path) : m_path(path)
{
    const DWORD attributes = ::GetFileAttributesW(nativePath(path, {}).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out before the directory bit is tested.
    m_open = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!m_open)
        m_error = lastError();
}

ServedFolder::~ServedFolder() = default;

ServedFolder::Kind ServedFolder::kind(const QString &name) const
{
    if (!m_open)
        return Kind::Missing;
    // An empty name would name the folder itself.
    if (name.isEmpty())
        return Kind::NotAFile;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The attributes of a link itself, not of what it leads to.
    if (!::GetFileAttributesExW(nativePath(m_path, name).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        // Only "file not found" counts as Missing. Any other failure, such as a missing parent
        // folder or denied access, is NotAFile.
        return error == ERROR_FILE_NOT_FOUND ? Kind::Missing : Kind::NotAFile;
    }
    // The reparse bit is tested before the directory bit, so a junction, which carries both, is
    // Refused rather than NotAFile.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Kind::Refused;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return Kind::NotAFile;
    return Kind::File;
}

ServedFolder::Outcome ServedFolder::openForRead(const QString &name, QFile &file, qint64 *size)
{
    if (!m_open)
        return Outcome::Failed;
    // The share flags let others keep the file open for reading or writing while it is served.
    const HANDLE handle = ::CreateFileW(nativePath(m_path, name).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        m_error = lastError();
        return Outcome::Failed;
    }
    // These checks are made on the handle, so they apply to the object actually opened even if the
    // name changed after kind(). FILE_TYPE_DISK rules out pipes and character devices.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) || ::GetFileType(handle) != FILE_TYPE_DISK
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        ::CloseHandle(handle);
        m_error = QStringLiteral("not a regular file");
        return Outcome::Refused;
    }
    if (!adopt(handle, _O_RDONLY, file, QIODevice::ReadOnly, &m_error))
        return Outcome::Failed;
    // The size comes from two 32-bit halves. For example, high 1 and low 16 give 4294967312.
    if (size)
        *size = qint64(info.nFileSizeHigh) << 32 | qint64(info.nFileSizeLow);
    return Outcome::Done;
}

ServedFolder::Outcome ServedFolder::createTemporary(QFile &file, QString *temporary)
{
    if (!m_open)
        return Outcome::Failed;
    // Only an existing name leads to another draw; any other error ends the call at once. Share
    // mode 0 keeps every other opener out of the temporary while it is being written.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = temporaryName();
        // CREATE_NEW: never a name that exists, a link included.
        const HANDLE handle = ::CreateFileW(nativePath(m_path, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            m_error = lastError();
            return Outcome::Failed;
        }
        // adopt has already closed the handle by this point, so the empty temporary is deleted by
        // name and no stray file stays behind.
        if (!adopt(handle, 0, file, QIODevice::WriteOnly, &m_error)) {
            ::DeleteFileW(nativePath(m_path, name).c_str());
            return Outcome::Failed;
        }
        *temporary = name;
        return Outcome::Done;
    }
    m_error = QStringLiteral("no free temporary name");
    return Outcome::Failed;
}

bool ServedFolder::syncToDisk(QFile &file)
{
    // Goes from the QFile's C runtime descriptor back to its Windows handle, whose system buffers
    // FlushFileBuffers writes to disk.
    if (::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()))))
        return true;
    m_error = lastError();
    return false;
}

// With MOVEFILE_WRITE_THROUGH, the call returns only once the rename has reached the disk.
ServedFolder::Outcome ServedFolder::store(const QString &temporary, const QString &name)
{
    if (!m_open)
        return Outcome::Failed;
    // Without MOVEFILE_REPLACE_EXISTING: whatever took the name during the upload stays.
    if (::MoveFileExW(nativePath(m_path, temporary).c_str(), nativePath(m_path, name).c_str(), MOVEFILE_WRITE_THROUGH))
        return Outcome::Done;
    const DWORD error = ::GetLastError();
    m_error = qt_error_string(int(error));
    // Either "exists" code means another file took the name, and it is reported as NameTaken so
    // the caller can tell it from other failures. The temporary then stays in place for remove().
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Outcome::NameTaken : Outcome::Failed;
}

// Deletes a temporary after an upload that did not end in store. A failed deletion is not
// reported.
void ServedFolder::remove(const QString &temporary)
{
    if (m_open)
        ::DeleteFileW(nativePath(m_path, temporary).c_str());
}

} // namespace tftp
