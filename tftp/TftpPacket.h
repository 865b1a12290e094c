// SPDX-License-Identifier: MIT
// TftpPacket: the wire layout of RFC 1350 as the server speaks it, the 16-bit helpers and the
// ERROR packets with their exact bytes. Plain functions on byte buffers, no I/O.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <array>
#include <optional>

namespace tftp {

// RFC 1350 section 5; OptionAck from RFC 2347.
enum class Opcode : quint16 { ReadRequest = 1, WriteRequest = 2, Data = 3, Ack = 4, Error = 5, OptionAck = 6 };

constexpr int headerSize = 4;                         // opcode and block number (or error code)
constexpr int blockSize = 512;                        // data bytes of a full DATA block
constexpr int maxPacketSize = headerSize + blockSize; // 516: the longest request, ACK or plain DATA

// The options of RFC 2347 the server negotiates, and their ranges on the wire.
constexpr int minBlockSize = 8;            // RFC 2348
constexpr int maxBlockSize = 65464;        // RFC 2348
constexpr int ethernetBlockSize = 1468;    // 1500-byte MTU less IPv4, UDP and TFTP headers
constexpr int minTimeout = 1;              // RFC 2349, seconds
constexpr int maxTimeout = 255;            // RFC 2349
constexpr int maxWindowSizeOnWire = 65535; // RFC 7440
constexpr quint16 optionsRefusedCode = 8;  // RFC 2347: a client's ERROR that turns down an OACK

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

// The options of a read or write request that the server knows (names in any case), each as
// the number it carries. Syntax only: a value that is not a plain decimal number, or an option
// without its value, is left out; the first of two options of one name counts. `order` lists
// the options found in the order they came, for the OACK.
enum class OptionName { BlockSize, Timeout, TransferSize, WindowSize };
struct RequestOptions
{
    std::optional<qint64> blksize;
    std::optional<qint64> timeout;
    std::optional<qint64> tsize;
    std::optional<qint64> windowsize;
    std::array<OptionName, 4> order{};
    int count = 0;

    bool any() const { return count > 0; }
};
RequestOptions requestOptions(QByteArrayView datagram);

// The options the server grants, as one OACK names them (`order` as in RequestOptions).
struct GrantedOptions
{
    std::optional<int> blksize;
    std::optional<int> timeout;
    std::optional<qint64> tsize;
    std::optional<int> windowsize;
    std::array<OptionName, 4> order{};
    int count = 0;

    bool any() const { return count > 0; }
};
// Writes the OACK packet to `out`, which holds at least maxPacketSize bytes; its length.
int buildOptionAck(char *out, const GrantedOptions &granted);

// The file name of a read or write request: the bytes after the opcode up to the first zero
// byte, or to the end of the datagram when it has none. The mode is not read.
QByteArrayView requestName(QByteArrayView datagram);

} // namespace tftp
