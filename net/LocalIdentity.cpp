// SPDX-License-Identifier: MIT
#include "net/LocalIdentity.h"

namespace net {

LocalIdentity::~LocalIdentity() = default;

} // namespace net
