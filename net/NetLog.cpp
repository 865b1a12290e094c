// SPDX-License-Identifier: MIT
#include "net/NetLog.h"

Q_LOGGING_CATEGORY(lcNet, "modflash.net", QtInfoMsg)
