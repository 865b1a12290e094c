// SPDX-License-Identifier: MIT
// TransferLink: one entry of the transfer table, the `client_link` record and what the table
// keeps beside it. Invariant: every path that frees a link clears `awaiting_reply` with
// `in_use`, so the retransmission timer only ever counts links in use.
#pragma once

#include "tftp/LinkFile.h"
#include "tftp/TftpPacket.h"
#include "tftp/Transfer.h"

#include <QHostAddress>
#include <QString>

#include <array>
#include <vector>

namespace tftp {

struct client_link
{
    bool in_use = false;
    QHostAddress peer_ip;
    quint16 peer_port = 0;
    qint64 offset = 0; // file bytes moved; for a read link also where the next block starts
    quint16 block = 0; // read: last DATA sent; write: last block acknowledged
    QString file_name; // full path
};

// An exact copy of the last ACK or OACK sent, resent as it stands. (DATA packets are resent from
// the link's block ring, where they were built once.)
struct LastPacket
{
    std::array<char, maxPacketSize> image{};
    int length = 0;
};

struct TransferLink
{
    client_link link;
    LinkFile link_file;
    bool awaiting_reply = false;
    bool at_eof = false; // read links: the short last block is out and the file closed
    int resend_ticks = 0;
    LastPacket last_packet;

    // The link's direction decides which packets it accepts: ACK for a read, DATA for a write,
    // so that no datagram ever writes into a file being served.
    Direction direction = Direction::Read;
    Transfer info;           // what users are told; bytes and result are filled in on the way
    qint64 nextProgress = 0; // offset at which the next progress event falls due

    // What was negotiated (RFC 2347); RFC 1350's values when the request asked for nothing.
    int block_size = blockSize;
    int window_size = 1;
    int resend_every = 3;         // ticks between resends: the timeout option, in seconds
    bool options_pending = false; // the OACK is out; ACK 0 (read) or DATA 1 (write) not yet in
    // The request's first answer (DATA 1, ACK 0 or the OACK) is out and the client has not yet
    // answered it: the same request again from the same port is its repeat, answered with that
    // packet again instead of a link of its own.
    bool first_answer_out = false;
    int repeat_answered_on = -1; // resend_ticks when a repeat was last answered

    // Read links: blocks are read ahead from the file in one call into a ring of packets, each
    // slot a whole DATA packet built in place; a block stays in its slot until acknowledged, so a
    // window is resent from there. Block k (counted from 1 without wrapping) is in slot k % slots.
    std::vector<char> ring; // kept from transfer to transfer: no allocation once large enough
    int ring_slots = 0;
    qint64 acked = 0;    // the last block acknowledged
    qint64 sent = 0;     // the last block sent
    qint64 read = 0;     // the last block in the ring
    qint64 last = -1;    // the file's last block (short, maybe empty), once the read saw the end
    int last_length = 0; // its data bytes

    // Write links with a window: blocks written since the last ACK, and whether a gap in the
    // numbers was already answered (one ACK per gap, not one per block after it).
    int unacknowledged = 0;
    bool gap_answered = false;
};

// An upload that ended with its final ACK. Its link is free at once, as before; this record
// alone answers a repeat of the last DATA, whose sender never got that ACK, with the same ACK
// for as long as the link would have waited (RFC 1350 section 6, the dally on the last ACK).
struct FinishedUpload
{
    QHostAddress peer_ip;
    quint16 peer_port = 0;
    quint16 block = 0; // the last block
    std::array<char, headerSize> ack{};
    int ticks_left = 0; // none when 0
};

} // namespace tftp
