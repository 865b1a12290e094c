#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes the hand-made seed inputs of fuzz/corpus/: whole downloads and uploads, the five-link
# limit, dropped links, names that climb out of the folder, and the console's dialogue and
# replies. Run it again after changing a target's script format; the fuzzer's own finds stay in
# build-fuzz/.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def save(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


# fuzz_transfer_table: op = peer << 4 | kind; kinds 0-1 tick, 2 RRQ, 3 WRQ, 4 DATA, 5 ACK near,
# 6 raw datagram, 7 restart, 8-15 ACK of the last DATA. Name indexes as in the target.
def op(peer, kind):
    return [(peer << 4) | kind]


def rrq(peer, name):
    return op(peer, 2) + [name]


def wrq(peer, name):
    return op(peer, 3) + [name]


def data(peer, length, offset=0):
    return op(peer, 4) + [offset] + list(struct.pack(">H", length))


def ack(peer):
    return op(peer, 8)


def tick(n=1):
    return [0] * n


t = "fuzz_transfer_table"
save(t, "download", rrq(0, 0) + ack(0) * 4)
save(t, "download-small-and-empty", rrq(0, 1) + ack(0) * 2 + rrq(1, 2) + ack(1))
save(t, "upload", wrq(1, 6) + data(1, 512) + data(1, 512) + data(1, 100))
save(t, "upload-repeat-last", wrq(1, 6) + data(1, 512) + data(1, 0) + data(1, 0, 192) + tick(3))
save(t, "upload-dropped", wrq(2, 7) + data(2, 512) + tick(10) + data(2, 10))
save(t, "six-links", sum((rrq(p, 0) for p in range(6)), []) + tick(4) + ack(3))
save(t, "two-uploads-one-name", wrq(1, 6) + wrq(5, 6) + data(5, 3) + data(1, 3))
save(t, "outside", rrq(0, 8) + rrq(1, 4) + rrq(2, 9) + wrq(3, 8) + wrq(4, 4) + wrq(5, 11) + rrq(6, 3) + ack(6) * 4)
save(t, "odd-names", rrq(0, 10) + wrq(1, 12) + wrq(2, 13) + rrq(3, 14) + wrq(4, 15) + wrq(5, 5))
save(t, "raw", op(0, 6) + [0, 6] + [0, 3, 0, 1] + op(1, 6) + [0, 1] + [9] + op(2, 6) + [0, 4] + [0, 5, 0, 0])
save(t, "restart", wrq(1, 6) + data(1, 512) + rrq(2, 0) + op(0, 7) + data(1, 5) + ack(2))
save(t, "ack-wrong", rrq(0, 0) + op(0, 5) + [64] + op(0, 5) + [192] + ack(0) + tick(3) + ack(0) * 3)

# fuzz_icmp_reply: raw bytes.
t = "fuzz_icmp_reply"
reply = [0, 0, 0, 0, 0x12, 0x34, 0, 1] + [ord("#")] * 8
save(t, "echo-reply", reply)
request = [8, 0, 0, 0, 0x12, 0x34, 0, 1]
ip = [0x45, 0, 0, 28, 0, 0, 0, 0, 64, 1, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2]
save(t, "unreachable", [3, 1, 0, 0, 0, 0, 0, 0] + ip + request)
save(t, "time-exceeded", [11, 0, 0, 0, 0, 0, 0, 0] + ip + request)
save(t, "ip-reply", ip + reply)
save(t, "ip-options", [0x46] + ip[1:] + [1, 1, 1, 0] + reply)

# fuzz_console: op % 10: 0 raw chunk (length, bytes), 1 known line (index), 2 advance (ms word),
# 3 start the dialogue, 4 scaler command, 5 run on/off, 6 abort, 7 tick, 8 prompt check, 9 reply
# check. Known lines as in ConsoleRig.
t = "fuzz_console"
adv = lambda ms: [2] + list(struct.pack(">H", ms))
line = lambda i: [1, i]
walk = [3] + adv(60000)
for i in (0, 2, 3, 5, 7, 8, 14):
    walk += line(i) + adv(60000)
save(t, "dialogue", walk)
save(t, "dialogue-prefilled", [3] + adv(60000) + line(0) + adv(60000) + line(2) + adv(60000) + line(4) + adv(60000)
     + line(5) + adv(60000) + line(7) + adv(60000) + line(9) + line(14))
save(t, "scaler-versions", [4, 0] + adv(2000) + line(15) + line(16) + adv(2000) + [9, 1, 9] + list(b" VERSION:") + [9, 2, 0])
save(t, "scaler-adc", [4, 2 + 4] + adv(2000) + line(18) + [7] + [9, 4, 0])
save(t, "garbage", [0, 12] + list(b"\x00\r\r\n\x1b[0mab\x00c") + line(21) + line(22) + [8, 0, 4] + list(b"ABC\x00") + [0, 0])
save(t, "stop-start", [3] + adv(500) + [5] + adv(500) + [5, 3] + line(0) + [6] + adv(100))

# fuzz_loader_lines: a path (length, bytes), then chunks (size - 1, bytes) of the loader's text.
t = "fuzz_loader_lines"


def loader(path, text, size=16):
    out = [len(path)] + list(path)
    for i in range(0, len(text), size):
        piece = text[i:i + size]
        out += [len(piece) - 1] + list(piece)
    return out


save(t, "updated", loader(b"/srv/fw.bin", b"Loading...\r\nBytes transferred = 1500 (5dc hex)\r\nStarting kernel ...\r\n"))
save(t, "short", loader(b"C:\\fw\\fw.bin", b"Bytes transferred = 1499 (5db hex)\r\nStarting kernel ...\r\n", 3))
save(t, "failed", loader(b"fw.bin", b"TFTP error: 'File not found' (1)\r\nStarting again\r\n"))
save(t, "no-count", loader(b"a/b:c", b"Bytes transferred = \r\nStarting kernel\r\n", 1))
save(t, "huge", loader(b"", b"Bytes transferred = 99999999999999999999999\r\nStarting kernel\r\n"))
