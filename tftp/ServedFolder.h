// SPDX-License-Identifier: MIT
// ServedFolder: the files of the served folder, reached by plain names and never through a link
// that leads out of it. A name is served when it is a regular file of the folder itself, or a
// link that names one by its plain name; a peer who can write into the folder must not make the
// server (often root) read or create anything elsewhere. One implementation per OS: on POSIX
// every file is opened relative to the folder's descriptor without following links, so no name
// can be swapped for a link between a check and its use.
#pragma once

#include <QString>
#include <QtGlobal>

class QFile;

namespace tftp {

class ServedFolder
{
public:
    enum class Kind {
        Missing,  // nothing has the name
        File,     // a regular file, or a link naming one of the folder by its plain name
        NotAFile, // a folder, a device, a pipe, the folder itself: no file to serve or replace
        Refused,  // any other link: it would lead out of the folder, or nowhere
    };
    enum class Outcome {
        Done,
        Refused,   // the name is no file of the folder (any more)
        NameTaken, // something has the name
        Failed,    // the system refused; errorString() says why
    };

    // Opens the folder itself, following links on the way to it: the operator chose it.
    explicit ServedFolder(const QString &path);
    ~ServedFolder();
    ServedFolder(const ServedFolder &) = delete;
    ServedFolder &operator=(const ServedFolder &) = delete;

    Kind kind(const QString &name) const;
    // Opens a file of the folder for reading into `file` (not open); its size goes to `size`.
    Outcome openForRead(const QString &name, QFile &file, qint64 *size);
    // Creates a new file of the folder under a name of its own, `temporary`, for writing into
    // `file`. A name that anything already holds, a link too, is never opened.
    Outcome createTemporary(QFile &file, QString *temporary);
    // Writes what `file` holds through to the disc.
    bool syncToDisk(QFile &file);
    // Puts the closed file `temporary` under `name`, unless something has the name by now.
    Outcome store(const QString &temporary, const QString &name);
    void remove(const QString &temporary);

    QString errorString() const { return m_error; }

private:
#ifndef Q_OS_WIN
    Outcome failure(); // from errno
#endif

    QString m_path;
    QString m_error;
#ifdef Q_OS_WIN
    bool m_open = false;
#else
    int m_fd = -1;
#endif
};

} // namespace tftp
