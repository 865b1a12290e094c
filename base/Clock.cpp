// SPDX-License-Identifier: MIT
#include "base/Clock.h"

Clock::~Clock() = default;
