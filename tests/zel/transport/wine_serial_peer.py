#!/usr/bin/env python3
"""Runs a Windows test program under Wine with a serial line behind one of its COM ports.

Usage: wine_serial_peer.py PREFIX WINE_RUN PROGRAM [ARGS...]

The far end of the line is a pseudo terminal of this script: its slave is linked as a COM port
of the Wine prefix (dosdevices/comN), so that the program opens \\\\.\\COMn onto it. A second
COM port is linked to /dev/null (a device that is no serial line) and a third is left without a
device. The program learns the names from TAVRIX_SERIAL_PEER, TAVRIX_SERIAL_PEER_NOT_SERIAL and
TAVRIX_SERIAL_PEER_MISSING, and drives this end with request lines on its standard output that
begin "@@serial "; each gets one answer line on its standard input. Everything else the program
prints is passed on. The exit status is the program's.
"""

import fcntl
import os
import select
import struct
import subprocess
import sys
import termios
import time

REQUEST = "@@serial "
CMSPAR = getattr(termios, "CMSPAR", 0o10000000000)
RATES = {getattr(termios, "B%d" % r): r for r in
         (600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200) if hasattr(termios, "B%d" % r)}


def queued_input(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.TIOCINQ, b"\0\0\0\0"))[0]


class Line:
    def __init__(self):
        self.master, self.slave = os.openpty()
        os.set_blocking(self.master, False)
        self.device = os.ttyname(self.slave)

    def send(self, data, settle):
        before = queued_input(self.slave) if settle else 0
        view = memoryview(data)
        while view:
            try:
                view = view[os.write(self.master, view):]
            except BlockingIOError:
                select.select([], [self.master], [], 0.1)
        if settle:
            # The kernel passes the bytes on to the slave a moment later.
            until = time.monotonic() + 5
            while time.monotonic() < until and queued_input(self.slave) < before + len(data):
                time.sleep(0.001)
        return "ok"

    def receive(self, count, wait_ms):
        got = b""
        until = time.monotonic() + wait_ms / 1000.0
        while len(got) < count:
            left = until - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                break
            try:
                chunk = os.read(self.master, count - len(got))
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            got += chunk
        return got.hex() or "-"

    def discard(self):
        try:
            while os.read(self.master, 65536):
                pass
        except (BlockingIOError, OSError):
            pass
        return "ok"

    def state(self):
        # A pseudo terminal always frames 8 bits without parity; what it keeps is reported.
        cflag, speed = termios.tcgetattr(self.master)[2], termios.tcgetattr(self.master)[5]
        stop = 2 if cflag & termios.CSTOPB else 1
        flags = [cflag & termios.CRTSCTS, cflag & termios.PARODD, cflag & CMSPAR]
        return "%d %d %s" % (RATES.get(speed, 0), stop, " ".join("1" if f else "0" for f in flags))

    def held(self):
        """Whether a process other than this one has the slave open (Wine's server included)."""
        line = os.stat(self.device).st_rdev
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            fds = "/proc/%s/fd" % pid
            try:
                entries = os.listdir(fds)
            except OSError:
                continue
            for fd in entries:
                try:
                    st = os.stat(os.path.join(fds, fd))
                except OSError:
                    continue
                if (st.st_mode & 0o170000) == 0o020000 and st.st_rdev == line:
                    return "1"
        return "0"

    def answer(self, request):
        words = request.split()
        if words[0] == "send":
            data = b"" if words[1] == "-" else bytes.fromhex(words[1])
            return self.send(data, words[2] == "1")
        if words[0] == "recv":
            return self.receive(int(words[1]), int(words[2]))
        if words[0] == "discard":
            return self.discard()
        if words[0] == "state":
            return self.state()
        if words[0] == "held":
            return self.held()
        return "unknown"


def free_com_names(dosdevices, count):
    names = []
    n = 12
    while len(names) < count:
        if not os.path.lexists(os.path.join(dosdevices, "com%d" % n)):
            names.append(n)
        n += 1
    return names


def main():
    prefix, wine_run, program = sys.argv[1:4]
    args = sys.argv[4:]
    # The prefix is made on its first use; let that happen before we add to it.
    subprocess.run(["sh", wine_run, prefix, program, "--gtest_list_tests"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    dosdevices = os.path.join(prefix, "dosdevices")
    if not os.path.isdir(dosdevices):
        print("wine_serial_peer: no Wine prefix at %s" % prefix)
        return 1

    line = Line()
    line_no, null_no, missing_no = free_com_names(dosdevices, 3)
    links = [(os.path.join(dosdevices, "com%d" % line_no), line.device),
             (os.path.join(dosdevices, "com%d" % null_no), "/dev/null")]
    env = dict(os.environ,
               TAVRIX_SERIAL_PEER="COM%d" % line_no,
               TAVRIX_SERIAL_PEER_NOT_SERIAL="COM%d" % null_no,
               TAVRIX_SERIAL_PEER_MISSING="COM%d" % missing_no)
    try:
        for link, target in links:
            os.symlink(target, link)
        print("wine_serial_peer: COM%d -> %s, COM%d -> /dev/null" % (line_no, line.device, null_no),
              flush=True)
        child = subprocess.Popen(["sh", wine_run, prefix, program] + args, env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        for raw in child.stdout:
            text = raw.decode("utf-8", "replace").rstrip("\r\n")
            if text.startswith(REQUEST):
                child.stdin.write((line.answer(text[len(REQUEST):]) + "\n").encode())
                child.stdin.flush()
            elif text:
                print(text, flush=True)
        return child.wait()
    finally:
        for link, _ in links:
            try:
                os.unlink(link)
            except FileNotFoundError:
                pass


if __name__ == "__main__":
    sys.exit(main())
