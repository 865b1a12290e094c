// SPDX-License-Identifier: MIT
// ConsoleRig: the console channel with the boot-menu dialogue and the scaler commands over it,
// in virtual time, for the console fuzz targets. The port stays closed: typing sends nothing
// and only waits, so the dialogue walks on what the script makes the module print.
#pragma once

#include "base/ManualClock.h"
#include "base/MessageBoxes.h"
#include "platform/SerialPort.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RunFlag.h"
#include "workflow/ScalerCommands.h"

#include <QByteArray>

#include <array>

// Every box closes at once; a question gets Yes.
class YesBoxes : public MessageBoxes
{
public:
    void information(const QString &, std::function<void()> closed) override
    {
        if (closed)
            closed();
    }
    void error(const QString &, std::function<void()> closed) override
    {
        if (closed)
            closed();
    }
    void confirm(const QString &, std::function<void(bool)> answered) override { answered(true); }
};

struct ConsoleRig
{
    ConsoleRig();

    // Text a loader and a scaler print, for scripts to pick from.
    static const std::array<QByteArray, 24> lines;

    ManualClock clock;
    SerialPort port;
    RunFlag run;
    YesBoxes boxes;
    ConsoleChannel channel{port, run, clock};
    // Called on every received chunk before the dialogue and the commands react to it.
    std::function<void()> firstLook;
    bool hooked = hook();
    BootMenuDialogue dialogue{channel, run, clock};
    qint32 ticks = 0;
    ScalerCommands scaler{{channel, port, run, boxes, clock, {[this] { return ticks; }, [this] { ticks = 0; }}}};

    bool hook();

    BootMenuDialogue::Answers answers{"ACCESS", "192.168.1.50", "192.168.1.1", "/srv/fw.bin", 1500};
};
