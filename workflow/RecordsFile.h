// SPDX-License-Identifier: MIT
// RecordsFile: one JSON line per module tried, appended and never rewritten, so a production
// line can follow it with `tail -f` and a crash loses at most the module in progress. The
// console transcripts go in the same folder; each record names its transcript relative to it.
#pragma once

#include <QString>

#include <optional>

class QFile;
struct ModuleRecord;

class RecordsFile
{
public:
    explicit RecordsFile(QString path = defaultPath());

    // The application data folder, where the console log goes when beside the program fails.
    static QString defaultPath();
    // The setting recordsFile when the user moved the records, else defaultPath().
    static QString configuredPath();

    QString path() const { return m_path; }
    QString folder() const;

    // Makes the folder and the file when missing, leaving an existing file as it is; the error
    // names the path and what is wrong. Meant for Start, before any module is tried.
    std::optional<QString> check() const;
    // Writes the record's line in one write and waits until it is on the disc.
    std::optional<QString> append(const ModuleRecord &record) const;

    // Waits until what was written to `file` is on the disc; false, with errno (GetLastError on
    // Windows) set, when the system says it may not be.
    static bool syncToDisc(QFile &file);

private:
    QString m_path;
};
