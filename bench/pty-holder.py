#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Holds the module end of a pseudo-terminal for the idle-window benchmark: the program under
# measurement opens the device end (through a symbolic link) as its serial port.
# Usage: pty-holder.py LINK_PATH  -- prints the device path, then waits; SIGUSR1 sends a
# short greeting to the program, SIGUSR2 prints how many bytes the program has not read yet
# ("unread N"), SIGTERM ends it and removes the link.
import fcntl
import os
import select
import signal
import struct
import sys
import termios
import tty


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: pty-holder.py LINK_PATH", file=sys.stderr)
        return 2
    link = sys.argv[1]
    master, slave = os.openpty()
    tty.setraw(slave)
    # The device end stays open here as well: while no one has it open (before the window opens
    # its port, or after it closes it) the master reports a hang-up on every poll, and a holder
    # waiting on it would spin instead of sleeping.
    device = os.ttyname(slave)
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(device, link)

    # Signals only set flags; the wait below wakes on the self-pipe, so the loop never spins.
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    pending = {"greet": 0, "report": 0, "stop": False}

    def on_greet(_signo, _frame):
        pending["greet"] += 1

    def on_report(_signo, _frame):
        pending["report"] += 1

    def on_stop(_signo, _frame):
        pending["stop"] = True

    signal.signal(signal.SIGUSR1, on_greet)
    signal.signal(signal.SIGUSR2, on_report)
    signal.signal(signal.SIGTERM, on_stop)
    signal.signal(signal.SIGINT, on_stop)

    print(device, flush=True)
    received = 0
    try:
        while not pending["stop"]:
            try:
                ready, _, _ = select.select([master, wake_r], [], [])
            except InterruptedError:
                ready = []
            if wake_r in ready:
                os.read(wake_r, 64)
            if master in ready:
                received += len(os.read(master, 4096))
            while pending["greet"] > 0:
                pending["greet"] -= 1
                os.write(master, b"modflash bench: hello from the module end\r\n")
            while pending["report"] > 0:
                pending["report"] -= 1
                # What the greeting left in the device end's input queue: 0 once the program read it.
                queued = fcntl.ioctl(slave, termios.TIOCINQ, struct.pack("i", 0))
                print(f"unread {struct.unpack('i', queued)[0]}", flush=True)
    finally:
        if os.path.islink(link):
            os.remove(link)
        os.close(master)
        os.close(slave)
    print(f"received {received} bytes", file=sys.stderr, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
