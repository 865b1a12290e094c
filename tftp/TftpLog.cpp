// SPDX-License-Identifier: MIT
#include "tftp/TftpLog.h"

// Info messages and more severe ones are on by default; debug ones need the category enabled.
Q_LOGGING_CATEGORY(lcTftp, "modflash.tftp", QtInfoMsg)
