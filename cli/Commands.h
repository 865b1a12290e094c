// SPDX-License-Identifier: MIT
// The subcommands, each defined in a file of its own under cli/.
#pragma once

#include <QStringList>

namespace cli {
int runServe(const QStringList &arguments);       // ServeCommand.cpp
int runFreeAddress(const QStringList &arguments); // FreeAddressCommand.cpp
} // namespace cli
