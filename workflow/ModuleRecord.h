// SPDX-License-Identifier: MIT
// ModuleRecord: what the records file keeps of one module tried, as one JSON line. A plain value:
// the update run fills it as the module goes, RecordsFile writes it once the module is done.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

struct FirmwareFacts
{
    qint64 size = 0;
    QByteArray sha256; // lower-case hex
};

struct ModuleRecord
{
    enum class Result { Updated, Failed, Stopped };

    QDateTime start;
    QDateTime end;
    QString serialPort;
    QString moduleAddress;
    QString pcAddress;
    QString firmwarePath;
    qint64 firmwareSize = 0;
    QByteArray firmwareSha256;         // lower-case hex
    qint64 bytesServed = 0;            // what the TFTP server sent to this module
    std::optional<qint64> loaderBytes; // the loader's "Bytes transferred", when it printed one
    Result result = Result::Failed;
    QString reason; // empty when updated
    QString toolVersion;
    QString transcript; // file name, relative to the records file's folder

    // From start to end, to the millisecond; 0 while either is unset.
    double durationSeconds() const;
    // Compact JSON and one line feed. Times carry their UTC offset, "+00:00" for UTC too, so a
    // line read on another machine or after a clock change still says when it happened.
    QByteArray toJsonLine() const;

    static QString resultName(Result result);
    static QString timeText(const QDateTime &when);
    // Size and SHA-256 of the file as it is now, read in chunks; nothing, and `error`, when it
    // cannot be read to its end.
    static std::optional<FirmwareFacts> firmwareFacts(const QString &path, QString *error);
};

Q_DECLARE_METATYPE(ModuleRecord)
