// SPDX-License-Identifier: MIT
// ConsoleSession: what every console command of the command line starts from: the real clock,
// the run flag, the module's serial port opened at its line settings, and the console channel.
#pragma once

#include "base/QtClock.h"
#include "platform/SerialPort.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"

#include <QString>

struct ConsoleSession
{
    QtClock clock;
    RunFlag run;
    SerialPort port;
    ConsoleChannel channel{port, run, clock};

    // Opens `device`; on failure says so on standard error for `command` and returns false.
    bool open(const QString &command, const QString &device);

    // Says on standard error that `device` could not be opened for `command`, and why, with
    // what to do where the user's rights stand in the way.
    static void reportOpenFailure(const QString &command, const QString &device, const QString &error);
};
