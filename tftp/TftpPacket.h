// SPDX-License-Identifier: MIT
// TftpPacket: the wire layout of RFC 1350 as the server speaks it, the 16-bit helpers and the
// ERROR packets with their exact bytes. Plain functions on byte buffers, no I/O.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace tftp {

// RFC 1350 section 5.
enum class Opcode : quint16 { ReadRequest = 1, WriteRequest = 2, Data = 3, Ack = 4, Error = 5 };

constexpr int headerSize = 4;                         // opcode and block number (or error code)
constexpr int blockSize = 512;                        // data bytes of a full DATA block
constexpr int maxPacketSize = headerSize + blockSize; // 516: longer datagrams are not TFTP here

// The ERROR packets the server sends. The first four are what clients of this server have
// always seen; the rest tell a client why its transfer ended instead of leaving it to time out.
enum class WireError {
    FileNotFound,     // code 1
    MaxLinked,        // code 0
    FileAlreadyExist, // code 0
    WrongOperation,   // code 0
    AccessViolation,  // code 2: the file cannot be opened or created
    DiskFull,         // code 3: a write failed
    ReadFailed,       // code 0
};

quint16 SwapWord(quint16 value);
quint16 BytesToWord(quint8 high, quint8 low);
// The block after 65535 is 0: the server never skips 0 on wrapping.
quint16 NextBlock(quint16 block);

// 16-bit fields travel most significant byte first (RFC 1350 section 5).
void putWord(char *at, quint16 value);
quint16 wordAt(const char *at);

quint16 errorCode(WireError error);
const char *errorMessage(WireError error);
// Writes the whole ERROR packet (opcode, code, message, one zero byte) to `out`, which holds
// at least maxPacketSize bytes, and returns its length.
int buildError(char *out, WireError error);

// The file name of a read or write request: the bytes after the opcode up to the first zero
// byte, or to the end of the datagram when it has none. The mode is not read.
QByteArrayView requestName(QByteArrayView datagram);

} // namespace tftp
