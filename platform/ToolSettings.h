// SPDX-License-Identifier: MIT
// ToolSettings: the tool's few settings, in the user's settings file (modflash.ini). The boot
// loader's access word is kept there readable by the user alone and is never printed.
#pragma once

#include <QByteArray>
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

QString filePath();

} // namespace ToolSettings
