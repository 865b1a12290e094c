// SPDX-License-Identifier: MIT
// The address discovery's diagnostics category, modflash.net: developer detail only; what the
// operator must see travels as error values and the probe's status reports. Debug lines are off
// unless QT_LOGGING_RULES="modflash.net.debug=true" asks for them.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcNet)
