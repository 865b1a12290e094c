// SPDX-License-Identifier: MIT
// The subcommands, each defined in a file of its own under cli/.
#pragma once

#include <QStringList>

namespace cli {
int runServe(const QStringList &arguments);       // ServeCommand.cpp
int runFreeAddress(const QStringList &arguments); // FreeAddressCommand.cpp
int runUpdate(const QStringList &arguments);      // UpdateCommand.cpp
int runAccessWord(const QStringList &arguments);  // AccessWordCommand.cpp
int runScaler(const QStringList &arguments);      // ScalerCommand.cpp
int runCheck(const QStringList &arguments);       // CheckCommand.cpp
} // namespace cli
