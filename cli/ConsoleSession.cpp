// SPDX-License-Identifier: MIT
#include "cli/ConsoleSession.h"

#include "platform/BenchAccess.h"

#include <QTextStream>

bool ConsoleSession::open(const QString &command, const QString &device)
{
    port.setPort(device);
    QString error;
    if (port.open(&error))
        return true;
    reportOpenFailure(command, device, error);
    return false;
}

void ConsoleSession::reportOpenFailure(const QString &command, const QString &device, const QString &error)
{
    QTextStream err(stderr);
    err << "modflash " << command << ": cannot open the serial port " << device << ": " << error << Qt::endl;
    // Where the user's rights stand in the way (most often: not in the group dialout), say what to do.
    if (const std::optional<AccessFinding> access = makeSystemBenchAccess()->serialDevice(device);
        access && !access->ok)
        err << "modflash " << command << ": " << access->finding << ". Fix: " << access->fix << Qt::endl;
}
