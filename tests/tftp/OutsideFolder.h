// SPDX-License-Identifier: MIT
// OutsideFolder: a folder beside the served one, holding one file, and a way to tell that
// nothing in it was created or changed: its entries, the file's bytes and modification time.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class OutsideFolder
{
public:
    OutsideFolder();

    QString path() const { return m_dir.path(); }
    QString file() const; // x.bin
    const QByteArray &bytes() const { return m_bytes; }
    // What changed since it was made, in words; empty when nothing did.
    QString changes() const;

private:
    qint64 modified() const;

    QTemporaryDir m_dir;
    QByteArray m_bytes = "outside the served folder: not to be served or replaced";
    qint64 m_modified = 0;
};
