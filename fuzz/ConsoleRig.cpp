// SPDX-License-Identifier: MIT
#include "fuzz/ConsoleRig.h"

// The loader and scaler lines include split values, an overlong number, control bytes and escape
// sequences. The zero-byte entry is built with an explicit length of 3 because a plain literal
// would end at its first zero.
const std::array<QByteArray, 24> ConsoleRig::lines{{
    "Please choose the operation:\r\n",
    "ERR CHOOSE\r\n",
    "Are you sure?",
    "Input device IP (192.168.1.2) ==:",
    "Input device IP ==:192.168.1.2",
    "Input server IP ==:192.168.1.1",
    "Input server IP ==:",
    "Input Linux Kernel filename ==:",
    "Bytes transferred = 1500\r\n",
    "Bytes transferred = 1499 (5db hex)\r\n",
    "Bytes transferred =",
    " 99999999999999999999999\r\n",
    "TFTP ERROR\r\n",
    "Retry count exceeded; starting again\r\n",
    "Starting kernel ...\r\n",
    "[0] version: 1.02\r\n",
    "[1] VERSION:\t\x01 2.0 \r\n",
    "[2] reset OK\r\n",
    "[3] ADC OK\r\n",
    "\r",
    "\n",
    "\x1b[2J\x1b[H\x1b]0;title\x07",
    QByteArray("\0\0\0", 3),
    "\x08\x08\x08",
}};

ConsoleRig::ConsoleRig()
{
    // The run starts in progress so the dialogue and commands can act from the first step.
    run.setInProgress(true);
}

bool ConsoleRig::hook()
{
    // hook() runs from the initializer of `hooked`, which is declared before `dialogue` and
    // `scaler`. This connection is therefore made first, and its slot runs before theirs on each
    // chunk.
    QObject::connect(&channel, &ConsoleChannel::received, &channel, [this] {
        if (firstLook)
            firstLook();
    });
    return true;
}
