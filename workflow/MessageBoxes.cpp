// SPDX-License-Identifier: MIT
#include "workflow/MessageBoxes.h"

MessageBoxes::~MessageBoxes() = default;
