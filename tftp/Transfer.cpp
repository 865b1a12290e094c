// SPDX-License-Identifier: MIT
#include "tftp/Transfer.h"

#include "tftp/TftpTexts.h"

namespace tftp {

int Transfer::percent() const
{
    // An unknown size gives -1 and an empty file gives 100, with no division by zero. 300 of 1200
    // bytes gives 25; integer division rounds down, so the value stays at 99 until the last byte.
    if (size < 0)
        return -1;
    if (size == 0)
        return 100;
    return int(bytes * 100 / size);
}

QString Transfer::peerText() const
{
    return peer.toString() + u':' + QString::number(port);
}

QString Transfer::resultText() const
{
    switch (result) {
    case TransferResult::InProgress:
        return {};
    case TransferResult::Completed:
        return QLatin1String(texts::completed);
    case TransferResult::NoAnswer:
        return QLatin1String(texts::noAnswer);
    case TransferResult::Failed:
        // The code and the exact message sent: AccessViolation gives failed, sent error 2 "access
        // violation".
        return QLatin1String(texts::failedWith)
            .arg(QString::number(errorCode(error)), QLatin1String(errorMessage(error)));
    case TransferResult::Restarted:
        return QLatin1String(texts::restarted);
    case TransferResult::Declined:
        return QLatin1String(texts::declined);
    }
    return {};
}

} // namespace tftp
