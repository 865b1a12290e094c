// SPDX-License-Identifier: MIT
#include "tftp/ServerError.h"

#include "tftp/TftpTexts.h"

#include <QCoreApplication>
#include <QDir>

namespace tftp {

// Builds the message from the kind: the folder in native separators for NoDirectory, a second hint
// line for PortInUse and PortAccess, and for BindFailed (or any other value) the port and the
// system's own words in `detail`.
QString ServerError::text() const
{
    switch (kind) {
    case Kind::NoDirectory:
        return QLatin1String(texts::noDirectory).arg(QDir::toNativeSeparators(detail));
    case Kind::PortInUse:
        return QLatin1String(texts::portInUse) + u'\n' + QLatin1String(texts::portInUseHint).arg(QString::number(port));
    case Kind::PortAccess: {
        // applicationFilePath() needs an application object; without one the hint names the
        // program by a fixed word.
        const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                             : QStringLiteral("modflash");
        return QLatin1String(texts::portAccess).arg(QString::number(port)) + u'\n'
               + QLatin1String(texts::portAccessHint).arg(program);
    }
    case Kind::BindFailed:
        break;
    }
    return QLatin1String(texts::bindFailed).arg(QString::number(port), detail);
}

} // namespace tftp
