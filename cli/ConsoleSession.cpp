// SPDX-License-Identifier: MIT
#include "cli/ConsoleSession.h"

#include <QTextStream>

bool ConsoleSession::open(const QString &command, const QString &device)
{
    port.setPort(device);
    QString error;
    if (port.open(&error))
        return true;
    QTextStream(stderr) << "modflash " << command << ": cannot open the serial port " << device << ": " << error
                        << Qt::endl;
    return false;
}
