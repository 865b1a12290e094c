// SPDX-License-Identifier: MIT
// ToolSettings: the tool's few settings, in the user's settings file (modflash.ini). The boot
// loader's access word is kept there readable by the user alone and is never printed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ToolSettings {

inline const QByteArray defaultAccessWord = "kvrp";

QByteArray accessWord();
// Four lowercase letters a to z; anything else is refused with the reason.
std::optional<QString> checkAccessWord(const QByteArray &word);
// Stores the word; the settings file is then readable by the user alone. An error text on failure.
std::optional<QString> setAccessWord(const QByteArray &word);

// Serial device paths listed besides the system's own ports.
QStringList serialPorts();

// How long a stage of the boot loader dialogue after the first may last, in seconds (0: no
// limit), and failure lines of the loader besides the built-in ones.
inline constexpr int defaultStageTimeLimitSeconds = 300;
int stageTimeLimitSeconds();
QList<QByteArray> extraFailureLines();
// Where the records of the modules go, when the user moved them; empty for the default.
QString recordsFile();

// The TFTP server's options (RFC 2347): whether it negotiates them at all (`tftpOptions`, on by
// default; off for a loader that cannot take an OACK), and the largest block it grants
// (`tftpMaxBlockSize`, 8 to 65464; by default what fits an Ethernet frame).
inline constexpr int defaultTftpMaxBlockSize = 1468;
bool tftpOptions();
int tftpMaxBlockSize();

QString filePath();

} // namespace ToolSettings
