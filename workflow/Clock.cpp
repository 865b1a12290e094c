// SPDX-License-Identifier: MIT
#include "workflow/Clock.h"

Clock::~Clock() = default;
