// SPDX-License-Identifier: MIT
// Every text of the TFTP server in one place: the messages of its ERROR packets, which clients
// show to their users, and what the window and the command line say about the server.
#pragma once

namespace tftp::texts {

// ERROR packet messages, sent exactly so.
inline constexpr const char fileNotFound[] = "file not found";
inline constexpr const char maxLinked[] = "max linked";
inline constexpr const char fileAlreadyExist[] = "file already exist";
inline constexpr const char wrongOperation[] = "wrong operation";
// RFC 1350 appendix, error codes 2 and 3.
inline constexpr const char accessViolation[] = "access violation";
inline constexpr const char diskFull[] = "disk full or allocation exceeded";
inline constexpr const char readFailed[] = "file read error";

// Starting the server.
inline constexpr const char portInUse[] = "Could not bind socket. Address and port are already in use.";
inline constexpr const char portInUseHint[] =
    "Another program holds UDP port %1 (another TFTP server, or a second modflash). Stop it, or "
    "serve on another port.";
inline constexpr const char portAccess[] = "Could not bind socket. Permission denied for UDP port %1.";
inline constexpr const char portAccessHint[] =
    "Ports below 1024 need root on Linux. Run modflash as root, give it the capabilities once with "
    "\"sudo setcap cap_net_bind_service,cap_net_raw+ep %1\", or serve on a port above 1023 (modflash serve "
    "DIR --port 6969).";
inline constexpr const char bindFailed[] = "Could not bind socket on UDP port %1: %2";
inline constexpr const char noDirectory[] = "The folder to serve does not exist: %1";

// A resend that the network refused.
inline constexpr const char sendFailed[] = "Could not send to %1: %2";

// How a transfer ended.
inline constexpr const char completed[] = "completed";
inline constexpr const char noAnswer[] = "no answer, dropped";
inline constexpr const char failedWith[] = "failed, sent error %1 \"%2\"";
inline constexpr const char restarted[] = "cut short by a restart of the server";
inline constexpr const char declined[] = "the client turned down the options (ERROR 8)";

} // namespace tftp::texts
