// SPDX-License-Identifier: MIT
// OptionSettings: how far the server goes on the options of RFC 2347 that a client asks for.
// Off, every request is served as RFC 1350 has it, whatever it asks (for a loader that cannot
// take an OACK).
#pragma once

#include "tftp/TftpPacket.h"

namespace tftp {

struct OptionSettings
{
    bool negotiate = true;
    // The largest block granted: by default one that fits an Ethernet frame without fragments.
    int maxBlockSize = ethernetBlockSize;
    // The largest window granted (RFC 7440); a link keeps this many blocks for resending.
    int maxWindowSize = 64;
};

} // namespace tftp
