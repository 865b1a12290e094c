// SPDX-License-Identifier: MIT
// The program's subcommands: the same core as the window, without a display. Each command
// lives in a file of its own and is listed once in the table of CommandLine.cpp.
#pragma once

#include <QStringList>

#include <optional>

namespace cli {

// Runs the subcommand that argv names, in a QCoreApplication of its own, and returns its exit
// status; std::nullopt when argv names none, so that the window opens instead.
std::optional<int> runSubcommand(int argc, char **argv);

// The commands, one aligned line each ("  name  summary"), for the program's help and for the
// answer to an unknown command.
QString commandList();
QStringList commandNames();

// Every command is a function of its arguments: arguments.first() is "modflash <command>", the
// rest are the command's own, as QCommandLineParser::process() takes them.
using Command = int (*)(const QStringList &arguments);

} // namespace cli
