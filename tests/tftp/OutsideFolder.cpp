// SPDX-License-Identifier: MIT
#include "OutsideFolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

OutsideFolder::OutsideFolder()
{
    // The temporary folder is fresh, so x.bin is its only entry from the start.
    QFile out(file());
    if (!out.open(QIODevice::WriteOnly) || out.write(m_bytes) != m_bytes.size())
        qFatal("cannot write %s", qPrintable(out.fileName()));
    out.close();
    // The baseline time is read after close, so the write's own modification is part of it.
    m_modified = modified();
}

QString OutsideFolder::file() const
{
    return m_dir.filePath(QStringLiteral("x.bin"));
}

QString OutsideFolder::changes() const
{
    QString said;
    const QStringList entries = QDir(path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot);
    // Any listing other than exactly x.bin, whether an entry was added or x.bin removed, is
    // reported.
    if (entries != QStringList{QStringLiteral("x.bin")})
        said += QStringLiteral("entries now: ") + entries.join(QStringLiteral(", ")) + u';';
    QFile in(file());
    // A missing or unreadable x.bin counts as holding other bytes.
    if (!in.open(QIODevice::ReadOnly) || in.readAll() != m_bytes)
        said += QStringLiteral(" x.bin holds other bytes;");
    if (modified() != m_modified)
        said += QStringLiteral(" x.bin was modified;");
    return said;
}

qint64 OutsideFolder::modified() const
{
    struct stat st = {};
    // -1 on failure, so a deleted file differs from the recorded baseline.
    if (::stat(QFile::encodeName(file()).constData(), &st) != 0)
        return -1;
    // Nanoseconds are kept so a change within the same second still shows: 5 s and 20 ns give
    // 5000000020.
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
