// SPDX-License-Identifier: MIT
#include "workflow/ModuleRecord.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdlib>

double ModuleRecord::durationSeconds() const
{
    if (!start.isValid() || !end.isValid())
        return 0;
    // For example, 1500 ms from start to end gives 1.5.
    return double(start.msecsTo(end)) / 1000.0;
}

QString ModuleRecord::resultName(Result result)
{
    switch (result) {
    case Result::Updated:
        return QStringLiteral("updated");
    case Result::Failed:
        return QStringLiteral("failed");
    case Result::Stopped:
        return QStringLiteral("stopped");
    }
    // Reached only for a value outside the three named results, which is then written as "failed".
    return QStringLiteral("failed");
}

QString ModuleRecord::timeText(const QDateTime &when)
{
    if (!when.isValid())
        return {};
    // Qt writes a zero offset as "Z"; spelling it out keeps every line's times the same shape.
    const int offset = when.offsetFromUtc();
    const QDateTime shown = when.toOffsetFromUtc(offset);
    // The digits are the time at its own offset, and the offset is added by hand as ±HH:MM: 19800
    // s gives +05:30, -3600 s gives -01:00, 0 gives +00:00.
    const int minutes = std::abs(offset) / 60;
    return shown.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
           + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2")
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray ModuleRecord::toJsonLine() const
{
    // An unset time becomes JSON null rather than an empty string, so a reader can tell it apart
    // from a value.
    const auto timeValue = [](const QDateTime &when) {
        return when.isValid() ? QJsonValue(timeText(when)) : QJsonValue(QJsonValue::Null);
    };
    // QJsonObject keeps its keys sorted, so the line lists them alphabetically; loader_bytes is
    // null rather than 0 when the loader printed no count.
    const QJsonObject object{
        {QStringLiteral("start"), timeValue(start)},
        {QStringLiteral("end"), timeValue(end)},
        {QStringLiteral("duration_s"), durationSeconds()},
        {QStringLiteral("serial_port"), serialPort},
        {QStringLiteral("module_address"), moduleAddress},
        {QStringLiteral("pc_address"), pcAddress},
        {QStringLiteral("firmware_path"), QDir::toNativeSeparators(firmwarePath)},
        {QStringLiteral("firmware_size"), firmwareSize},
        {QStringLiteral("firmware_sha256"), QString::fromLatin1(firmwareSha256)},
        {QStringLiteral("bytes_served"), bytesServed},
        {QStringLiteral("loader_bytes"), loaderBytes ? QJsonValue(*loaderBytes) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("result"), resultName(result)},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("tool_version"), toolVersion},
        {QStringLiteral("transcript"), transcript},
    };
    // Compact JSON holds no line break, since line feeds inside strings are escaped, so the one
    // added here gives exactly one line per record.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<FirmwareFacts> ModuleRecord::firmwareFacts(const QString &path, QString *error)
{
    // Firmware images can be large; a chunk at a time keeps the memory flat.
    static constexpr qint64 chunkSize = 64 * 1024;
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = QCoreApplication::translate("ModuleRecord", "The firmware file %1 cannot be read: %2")
                         .arg(QDir::toNativeSeparators(path), reason);
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    qint64 size = 0;
    // A 150 KiB file is read as 64, 64 and 22 KiB, then a read of 0 ends the loop; the size is
    // what was read.
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunkSize);
        // A read error part way through discards the partial hash and reports the failure.
        if (got < 0)
            return fail(file.errorString());
        if (got == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), got));
        size += got;
    }
    // toHex gives 64 lower-case hex characters.
    return FirmwareFacts{size, hash.result().toHex()};
}
