// SPDX-License-Identifier: MIT
// UpdateLog: the console capture saved as "UpdateLog.txt" when the tool closes, with the close
// time stamp on a line of its own. Written byte for byte: no encoding, no byte-order mark.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

class ConsoleCapture;

namespace UpdateLog {

inline const QString fileName = QStringLiteral("UpdateLog.txt");

// The user's short date, one blank, the user's long time. The long time is written without
// its time zone: the zone name depends on the machine's setting, not on the user's format.
QByteArray closeTimeStamp(const QDateTime &now, const QLocale &locale = QLocale::system());
// `format` (a QLocale time format) without its time-zone fields and the blanks before them.
QString withoutTimeZone(const QString &format);

// The program's own directory first, then the user's application data directory: where the
// first cannot be written, and for a program installed in the system's folders (/usr/bin) the
// only one.
QStringList candidateDirectories(const QString &programDir);

struct Result
{
    bool ok = false;
    QString path;  // where the log went, when ok
    QString error; // what failed, for the operator, when not
};

// Adds the close time stamp to the capture, then writes the capture's whole text to the first
// directory of `dirs` that takes it, replacing any earlier log there.
// `name` replaces the file name (one log per station when several run).
Result saveAtClose(ConsoleCapture &capture, const QStringList &dirs,
                   const QDateTime &now = QDateTime::currentDateTime(), const QString &name = fileName);

} // namespace UpdateLog
