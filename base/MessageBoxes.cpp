// SPDX-License-Identifier: MIT
#include "base/MessageBoxes.h"

MessageBoxes::~MessageBoxes() = default;
