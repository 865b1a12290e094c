// SPDX-License-Identifier: MIT
#include "platform/ToolSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace ToolSettings {

namespace {
// One key for the reader and the writer, so both touch the same entry.
const QString accessWordKey = QStringLiteral("accessWord");
const QString serialPortsKey = QStringLiteral("serialPorts");
} // namespace

QString filePath()
{
    // A default-constructed QSettings uses the application's organisation and name, so every
    // function here reads the same file.
    return QSettings().fileName();
}

QByteArray accessWord()
{
    const QByteArray word = QSettings().value(accessWordKey).toString().toLatin1();
    // No stored word reads as an empty one and is refused like any malformed word, so both cases
    // fall back to the default.
    return checkAccessWord(word) ? defaultAccessWord : word;
}

std::optional<QString> checkAccessWord(const QByteArray &word)
{
    // Example: "abcd" passes, while "abc", "abcde", "Abcd" and "ab1d" are refused.
    const bool fourLetters = word.size() == 4
                             && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (fourLetters)
        return std::nullopt;
    return QCoreApplication::translate("ToolSettings", "The access word must be four lowercase letters a to z.");
}

std::optional<QString> setAccessWord(const QByteArray &word)
{
    // A refused word is never written, so the file keeps its previous word.
    if (auto refused = checkAccessWord(word))
        return refused;
    QSettings settings;
#ifdef Q_OS_UNIX
    // The file is written anew on sync; made under this mask, it is never readable by others,
    // not even for a moment.
    const mode_t oldMask = ::umask(077);
#endif
    settings.setValue(accessWordKey, QString::fromLatin1(word));
    settings.sync();
#ifdef Q_OS_UNIX
    ::umask(oldMask);
#endif
    // The mask only covers a file made anew; this call also narrows a file that already existed
    // with wider rights.
    QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The status is read last, so a failed sync is reported even after the permission change.
    if (settings.status() != QSettings::NoError)
        return QCoreApplication::translate("ToolSettings", "The settings file %1 could not be written.")
            .arg(settings.fileName());
    return std::nullopt;
}

int stageTimeLimitSeconds()
{
    bool ok = false;
    const int seconds = QSettings().value(QStringLiteral("stageTimeLimit"), defaultStageTimeLimitSeconds).toInt(&ok);
    // A non-numeric or negative value gives the default, and 0 is kept. Example: "abc" or -5 gives
    // 300, and 120 stays 120.
    return ok && seconds >= 0 ? seconds : defaultStageTimeLimitSeconds;
}

QList<QByteArray> extraFailureLines()
{
    QList<QByteArray> lines;
    for (const QString &line : QSettings().value(QStringLiteral("failureLines")).toStringList()) {
        // Lines that are blank after trimming are dropped, and the rest are stored trimmed as
        // Latin-1 bytes.
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed().toLatin1());
    }
    return lines;
}

QString recordsFile()
{
    // Surrounding blanks are removed, so a value of blanks alone reads as empty and the default
    // place is used.
    return QSettings().value(QStringLiteral("recordsFile")).toString().trimmed();
}

bool tftpOptions()
{
    // When the key is missing, option negotiation is on.
    return QSettings().value(QStringLiteral("tftpOptions"), true).toBool();
}

int tftpMaxBlockSize()
{
    bool ok = false;
    const int size = QSettings().value(QStringLiteral("tftpMaxBlockSize"), defaultTftpMaxBlockSize).toInt(&ok);
    // Values outside 8 to 65464, and values that are not numbers, give the default. Example: 9000
    // is kept, while 4 or 70000 gives 1468.
    return ok && size >= 8 && size <= 65464 ? size : defaultTftpMaxBlockSize;
}

QStringList serialPorts()
{
    return QSettings().value(serialPortsKey).toStringList();
}

} // namespace ToolSettings
