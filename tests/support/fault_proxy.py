#!/usr/bin/python3
"""A fault-injecting FTP proxy for the soak tests (Python 3, standard library only).

It listens on a loopback address in front of a real FTP server, relays the control
connection line by line and every data connection through listeners of its own: a 227 or
229 reply is rewritten to a port the proxy listens on (the client connects its passive data
to the proxy whatever the reply names), and a PORT or EPRT command to a port the proxy
listens on toward the server. After a connection's login (its 230), each command may get a
control fault and each transfer command a fault on its data connection:

  control  reset   the command goes to the server, its reply is replaced by a TCP reset
           421     the command is not sent; "421" comes back and the connection closes
           stall   the command goes to the server, its reply and every later one are held
                   until the client closes the connection (or the proxy's cap runs out)
  data     reset   after K bytes both sides of the data connection get a reset
           close   after K bytes the receiving side gets a clean close and the rest of the
                   sender's bytes are read and dropped, so the server's 226 is passed on
           stall   after K bytes nothing more moves until the receiving side closes that
                   data connection or the client its control connection

Which fault a command gets is drawn from a generator seeded with the seed, the command's
text (with Ferrow's random temporary-name parts taken out) and how often that text came
before: the same run with one connection meets the same faults. A --rule names a fault for
the Nth command that matches a pattern, whatever the draw.

Everything it does goes to the log, one line per event, flushed at once:
  <seconds> c<conn> <event> <details>
Fault lines have the event "FAULT". The proxy writes its port to the port file once it
listens, and runs until it gets SIGTERM.
"""

import argparse
import os
import random
import re
import select
import signal
import socket
import struct
import sys
import threading
import time

LOG_LOCK = threading.Lock()
LOG = None
START = time.monotonic()
STALL_CAP = 120.0  # no stall holds longer than this
ACCEPT_LIMIT = 30.0  # a data listener waits this long for its connection
TRANSFER_COMMANDS = ("RETR", "STOR", "STOU", "APPE", "LIST", "NLST", "MLSD")


def log(conn, event, details=""):
    line = "%.3f c%s %s %s\n" % (time.monotonic() - START, conn, event, details)
    with LOG_LOCK:
        LOG.write(line)
        LOG.flush()


def close(sock, reset=False):
    """Closes sock: cleanly (shutdown, then close), or with SO_LINGER 0 so the peer gets a
    reset."""
    try:
        if reset:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def reset_close(sock):
    close(sock, reset=True)


def clean_close(sock):
    close(sock)


def peer_gone(socks, stop_event, cap):
    """Waits without reading until the peer of one of socks closes or resets it, stop_event
    is set or cap seconds pass."""
    deadline = time.monotonic() + cap
    poller = select.poll()
    try:
        for sock in socks:
            poller.register(sock, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
    except (OSError, ValueError):
        return
    while time.monotonic() < deadline and not stop_event.is_set():
        try:
            if poller.poll(200):
                return
        except (OSError, ValueError):
            return


class Faults:
    """The seeded choice of faults, keyed by the command's text and its occurrence."""

    HEX = re.compile(r"[0-9a-fA-F]{8,}")

    def __init__(self, args):
        self.args = args
        self.seen = {}
        self.lock = threading.Lock()
        # --rule KIND:FAULT:N:REGEX, e.g. "control:reset:1:^CDUP" or
        # "data:close@65536:2:^STOR .*big": the Nth command after a login (over every
        # connection) that matches gets that fault, whatever the rates draw.
        self.rules = []
        for rule in args.rule:
            kind, fault, n, pattern = rule.split(":", 3)
            if kind == "data":
                name, _, cut = fault.partition("@")
                fault = (name, int(cut or 0))
            self.rules.append({"kind": kind, "fault": fault, "n": int(n),
                               "pattern": re.compile(pattern), "seen": 0})

    def _ruled(self, kind, command):
        found = None
        with self.lock:
            for rule in self.rules:
                if rule["kind"] == kind and rule["pattern"].search(command):
                    rule["seen"] += 1
                    if rule["seen"] == rule["n"] and found is None:
                        found = rule["fault"]
        return found

    def _rng(self, kind, command):
        key = self.HEX.sub("#", command)
        with self.lock:
            n = self.seen.get((kind, key), 0)
            self.seen[(kind, key)] = n + 1
        return random.Random("%d|%s|%s|%d" % (self.args.seed, kind, key, n))

    def control(self, command):
        ruled = self._ruled("control", command)
        if ruled is not None:
            return ruled
        rng = self._rng("control", command)
        if rng.random() >= self.args.control_rate:
            return None
        return rng.choice(self.args.control_kinds)

    def data(self, command):
        ruled = self._ruled("data", command)
        if ruled is not None:
            return ruled
        rng = self._rng("data", command)
        if rng.random() >= self.args.data_rate:
            return None
        kind = rng.choice(self.args.data_kinds)
        # Some cuts come before any byte, most inside a file of a few KiB or more.
        cut = rng.choice([0, 1, 700, 4096, 20000, 65536, 150000, 250000])
        return (kind, cut)


class DataPipe(threading.Thread):
    """One data connection: a listener of the proxy, the connection to the other end, and the
    fault its transfer command drew."""

    def __init__(self, control, listen_addr, connect_addr, client_is_accepted):
        super().__init__(daemon=True)
        self.control = control
        self.connect_addr = connect_addr
        self.client_is_accepted = client_is_accepted  # passive: the client connects to us
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((listen_addr, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.decided = threading.Event()
        self.fault = None
        self.command = ""
        self.upload = False

    def decide(self, command, fault):
        self.command = command
        self.fault = fault
        verb = command.split(" ", 1)[0].upper()
        self.upload = verb in ("STOR", "STOU", "APPE")
        self.decided.set()

    def run(self):
        cid = self.control.cid
        self.listener.settimeout(ACCEPT_LIMIT)
        try:
            accepted, _ = self.listener.accept()
        except OSError:
            log(cid, "data-none", "port %d" % self.port)
            self.listener.close()
            return
        self.listener.close()
        try:
            other = socket.create_connection(self.connect_addr, timeout=10)
        except OSError as e:
            log(cid, "data-connect-failed", str(e))
            reset_close(accepted)
            return
        other.settimeout(None)
        accepted.settimeout(None)
        client, server = (accepted, other) if self.client_is_accepted else (other, accepted)
        # The transfer command comes after the connection (passive mode): wait for it before
        # any byte moves, so the fault is known from the first byte on.
        self.decided.wait(ACCEPT_LIMIT)
        if not self.decided.is_set():
            self.decide("(none)", None)
        if self.upload:
            sender, receiver = client, server
        else:
            sender, receiver = server, client
        self.relay(cid, client, server, sender, receiver)

    def relay(self, cid, client, server, sender, receiver):
        kind, cut = self.fault if self.fault else (None, -1)
        moved = 0
        cut_done = False
        try:
            while True:
                want = 65536
                if kind is not None and not cut_done:
                    want = min(want, cut - moved)
                if want <= 0:
                    cut_done = True
                    log(cid, "FAULT", "data-%s after %d bytes of %s" % (kind, moved, self.command))
                    if kind == "reset":
                        reset_close(receiver)
                        reset_close(sender)
                        return
                    if kind == "close":
                        clean_close(receiver)
                        dropped = 0
                        while True:
                            chunk = sender.recv(65536)
                            if not chunk:
                                break
                            dropped += len(chunk)
                        log(cid, "data-dropped", "%d bytes after the cut" % dropped)
                        clean_close(sender)
                        return
                    # stall: nothing moves until the client gives up. The sender may have
                    # written everything and closed long since (an upload's client: then the
                    # client gives up its control connection, or the server this data
                    # connection after an ABOR).
                    peer_gone([receiver], self.control.closed, STALL_CAP)
                    log(cid, "stall-end", "data of %s" % self.command)
                    reset_close(client)
                    reset_close(server)
                    return
                chunk = sender.recv(want)
                if not chunk:
                    break
                receiver.sendall(chunk)
                moved += len(chunk)
        except OSError as e:
            log(cid, "data-error", "%s after %d bytes" % (e, moved))
            reset_close(client)
            reset_close(server)
            return
        if kind is not None and not cut_done:
            log(cid, "data-whole", "%d bytes of %s: the %s at %d never came" %
                (moved, self.command, kind, cut))
        else:
            log(cid, "data-end", "%d bytes of %s" % (moved, self.command))
        clean_close(receiver)
        clean_close(sender)


class Control(threading.Thread):
    """One client's control connection and its server connection."""

    def __init__(self, cid, client, args, faults):
        super().__init__(daemon=True)
        self.cid = cid
        self.client = client
        self.args = args
        self.faults = faults
        self.server = None
        self.lock = threading.Lock()
        self.pending = []  # [command, fault] awaiting their final reply, oldest first
        self.pipe = None  # the data connection the next transfer command uses
        self.logged_in = False
        self.closed = threading.Event()
        self.stalled = False

    # Both directions end together: whichever side ends first ends the other.
    def finish(self, how="close"):
        if self.closed.is_set():
            return
        self.closed.set()
        for s in (self.client, self.server):
            if s is None:
                continue
            if how == "reset":
                reset_close(s)
            else:
                clean_close(s)

    def run(self):
        try:
            self.server = socket.create_connection((self.args.server_host, self.args.server_port),
                                                   timeout=10)
            self.server.settimeout(None)
        except OSError as e:
            log(self.cid, "server-unreachable", str(e))
            reset_close(self.client)
            return
        log(self.cid, "open", "")
        replies = threading.Thread(target=self.from_server, daemon=True)
        replies.start()
        try:
            self.from_client()
        finally:
            replies.join(STALL_CAP + 10)
            log(self.cid, "closed", "")

    def lines(self, sock, handle):
        """Hands each line from sock to handle until it returns False or sock ends (which ends
        the connection, unless it is held)."""
        buf = b""
        while not self.closed.is_set():
            try:
                chunk = sock.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                if sock is self.client or not self.stalled:
                    self.finish()
                return
            if self.stalled:
                continue  # held: what comes now reaches nobody
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                if not handle(line + b"\n"):
                    return

    def from_client(self):
        self.lines(self.client, self.command)

    def command(self, raw):
        text = raw.decode("latin-1").rstrip("\r\n")
        verb = text.split(" ", 1)[0].upper()
        shown = "PASS ****" if verb == "PASS" else text
        log(self.cid, "cmd", shown)
        fault = None
        if self.logged_in:
            fault = self.faults.control(text)
        if fault == "421":
            log(self.cid, "FAULT", "control-421 instead of sending %s" % shown)
            try:
                self.client.sendall(b"421 Service not available, closing control connection.\r\n")
            except OSError:
                pass
            self.finish()
            return False
        if verb in ("PORT", "EPRT"):
            raw = self.active(text, verb)
            if raw is None:
                return True
        if verb in TRANSFER_COMMANDS and self.pipe is not None:
            data_fault = self.faults.data(text) if self.logged_in else None
            self.pipe.decide(text, data_fault)
            self.pipe = None
        with self.lock:
            self.pending.append([shown, fault])
        try:
            self.server.sendall(raw)
        except OSError:
            self.finish()
            return False
        return True

    def active(self, text, verb):
        """PORT/EPRT: the server connects to a listener of ours, which connects to the client."""
        try:
            if verb == "PORT":
                parts = [int(x) for x in text.split(" ", 1)[1].split(",")]
                addr = ("%d.%d.%d.%d" % tuple(parts[:4]), parts[4] * 256 + parts[5])
            else:
                field = text.split(" ", 1)[1]
                d = field[0]
                _, _, host, port, _ = field.split(d)
                addr = (host, int(port))
        except (ValueError, IndexError):
            return text.encode("latin-1") + b"\r\n"
        local = self.server.getsockname()[0]
        pipe = DataPipe(self, local, addr, client_is_accepted=False)
        self.pipe = pipe
        pipe.start()
        log(self.cid, "active", "%s:%d for the server, to %s:%d" % (local, pipe.port, addr[0], addr[1]))
        if verb == "PORT":
            h = local.split(".")
            new = "PORT %s,%s,%s,%s,%d,%d" % (h[0], h[1], h[2], h[3], pipe.port // 256, pipe.port % 256)
        else:
            new = "EPRT |1|%s|%d|" % (local, pipe.port)
        return new.encode("latin-1") + b"\r\n"

    def from_server(self):
        self.lines(self.server, self.reply)

    def reply(self, raw):
        text = raw.decode("latin-1").rstrip("\r\n")
        final = len(text) >= 4 and text[:3].isdigit() and text[3] == " "
        with self.lock:
            head = self.pending[0] if self.pending else None
        if head is not None and head[1] in ("reset", "stall"):
            if head[1] == "reset":
                log(self.cid, "FAULT", "control-reset instead of the reply to %s (%s)" % (head[0], text))
                self.finish("reset")
                return False
            log(self.cid, "FAULT", "control-stall of the reply to %s (%s)" % (head[0], text))
            self.stalled = True
            peer_gone([self.client], self.closed, STALL_CAP)
            log(self.cid, "stall-end", "")
            self.finish("reset")
            return False
        if final and text.startswith("230"):
            self.logged_in = True
        if final and text[:3] in ("227", "229"):
            raw = self.passive(text)
        if final and head is not None:
            with self.lock:
                self.pending.pop(0)
        try:
            self.client.sendall(raw)
        except OSError:
            self.finish()
            return False
        return True

    def passive(self, text):
        """227/229: the client's data connection comes to a listener of ours instead."""
        if text.startswith("227"):
            m = re.search(r"(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)", text)
            if not m:
                return text.encode("latin-1") + b"\r\n"
            port = int(m.group(5)) * 256 + int(m.group(6))
        else:
            m = re.search(r"\(\|\|\|(\d+)\|\)", text)
            if not m:
                return text.encode("latin-1") + b"\r\n"
            port = int(m.group(1))
        pipe = DataPipe(self, self.args.listen, (self.args.server_host, port),
                        client_is_accepted=True)
        self.pipe = pipe
        pipe.start()
        log(self.cid, "passive", "server port %d, proxy port %d" % (port, pipe.port))
        if text.startswith("227"):
            h = self.args.listen.split(".")
            new = "227 Entering Passive Mode (%s,%s,%s,%s,%d,%d)." % (
                h[0], h[1], h[2], h[3], pipe.port // 256, pipe.port % 256)
        else:
            new = "229 Entering Extended Passive Mode (|||%d|)" % pipe.port
        return new.encode("latin-1") + b"\r\n"


def main():
    global LOG
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--listen", default="127.0.0.2")
    p.add_argument("--server", required=True, help="HOST:PORT of the real server")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--control-rate", type=float, default=0.0,
                   help="chance that a command after the login gets a control fault")
    p.add_argument("--data-rate", type=float, default=0.0,
                   help="chance that a transfer command gets a data fault")
    p.add_argument("--control-kinds", default="reset,421,stall")
    p.add_argument("--data-kinds", default="reset,close,stall")
    p.add_argument("--rule", action="append", default=[],
                   help="KIND:FAULT:N:REGEX, a fault for the Nth matching command")
    p.add_argument("--log", required=True)
    p.add_argument("--portfile", required=True)
    args = p.parse_args()
    host, port = args.server.rsplit(":", 1)
    args.server_host, args.server_port = host, int(port)
    args.control_kinds = [k for k in args.control_kinds.split(",") if k]
    args.data_kinds = [k for k in args.data_kinds.split(",") if k]
    LOG = open(args.log, "a", buffering=1)
    faults = Faults(args)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.listen, 0))
    listener.listen(16)
    log("-", "listen", "%s:%d for %s seed %d control %.3f data %.3f" % (
        args.listen, listener.getsockname()[1], args.server, args.seed, args.control_rate,
        args.data_rate))
    with open(args.portfile + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))

    os.rename(args.portfile + ".tmp", args.portfile)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    cid = 0
    while True:
        client, _ = listener.accept()
        cid += 1
        Control(cid, client, args, faults).start()


if __name__ == "__main__":
    main()
