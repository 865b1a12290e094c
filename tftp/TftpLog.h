// SPDX-License-Identifier: MIT
// The TFTP server's diagnostics category, modflash.tftp: developer detail only; what the
// operator must see travels as error values and transfer signals.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTftp)
