// SPDX-License-Identifier: MIT
// LoaderScript: a boot loader's side of one whole update, for tests that play the module on a
// pseudo-terminal in virtual time: each part is printed once the tool has typed what it answers.
// "@module" and "@pc" stand for the addresses the tool types, whichever its search chose.
#pragma once

#include <QByteArray>
#include <QList>

namespace loaderscript {

inline const QByteArray menu = "\r\n1: Boot\r\n2: Update kernel\r\nPlease choose the operation: ";

struct Exchange
{
    QByteArray after;  // what the tool must have typed last; empty: printed at once
    QByteArray output; // what the loader then prints
};

inline const QList<Exchange> wholeUpdate{
    {"kvrp", menu},
    {"2", "2\r\nAre you sure? (Y/N) "},
    {"Y", "Y\r\nInput device IP (==:192.168.0.50): "},
    {"@module\n", "@module\r\nInput server IP (==:10.0.0.9): "},
    {"@pc\n", "@pc\r\nInput Linux Kernel filename (): "},
    {"fw.bin\n", "fw.bin\r\nLoading: ####\r\nBytes transferred = 6 (6 hex)\r\n"},
    {{}, "Starting kernel ...\r\n"},
};

// `text` with the addresses put in.
inline QByteArray filled(QByteArray text, const QByteArray &moduleAddress, const QByteArray &pcAddress)
{
    return text.replace("@module", moduleAddress).replace("@pc", pcAddress);
}

} // namespace loaderscript
