#!/usr/bin/python3
"""Hostile SSH servers for the end-to-end tests, and a good one beside them.

Each scenario listens on a port of its own on 127.0.0.1, bound to port 0;
the transport (key exchange, ciphers, MACs) is ssh_peer.py's. Every login is
accepted without a password ("none"), and a session channel's shell greets
with "*** NAME peer ready ***" and the prompt "NAME$ ", and echoes what it
gets, a typed Return as a new line with the prompt, unless the scenario does
something else:

  good              nothing hostile: the tab that must keep working
  banner-query      a login banner with 8-bit CSI queries (9B c, 9B 6n) and
                    ordinary text that holds one ("Něco" in UTF-8: C4 9B 63)
  banner-controls   a banner that sets the title (9D 0;... 9C), clears the
                    screen (9B 2J) and switches to the alternate screen
  log-forging       a DEBUG message, an exit signal's text and a DISCONNECT
                    reason, each with CR LF and a line "Event Log: FORGED ..."
  log-forging-ssh1  the same as SSH-1: a DEBUG and a DISCONNECT message
  version-garbage   the version line "SSH-garbage-Server"
  version-empty     the version line "SSH--Server"
  version-no-dash   the version line "SSH-2.0" (no '-' after the version),
                    then the key exchange at once
  plain-framing     after the version lines, text where the first packet
                    should be ("Protocol mismatch.")
  long-disconnect   a DISCONNECT whose reason has 9000 bytes
  flood             once the shell runs, FLOOD global requests and FLOOD
                    channel requests that want replies, without reading
                    anything until "read" comes on the control port

    hostile_ssh_peer.py KEY_DIR [FLOOD]

KEY_DIR holds rsa.pem, rsa2.pem and dsa.pem (as for ssh_peer.py). The peer
prints "NAME PORT" for every scenario, "control PORT", then "ready"; then one
line per event: "NAME: what happened" (the bytes of each channel data
message: "NAME: got b'...'", and each line typed: "NAME: typed line b'...'"). The control port takes one line and
answers one: "status" (the flood's state: "flood idle", "flood sending",
"flood blocked after N requests", "flood sent N requests",
"flood reading: N replies of M", "flood replies N of M"), "read" (the
flood's server starts reading).
"""
import os
import select
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ssh_peer import DEFAULT, Closed, HostKeys, Session, control_line, string, u32  # noqa: E402

FORGED = "\r\nEvent Log: FORGED %s line"
SCENARIOS = ["good", "banner-query", "banner-controls", "log-forging", "log-forging-ssh1", "version-garbage",
             "version-empty", "version-no-dash", "plain-framing", "long-disconnect", "flood"]
BANNERS = {
    "banner-query": b"Welcome \x9bc and \x9b6n to N\xc4\x9b" b"co\r\n",
    "banner-controls": b"\x9d0;PWNED TITLE\x9c\x9b2J\x9b?1049hControls banner\r\n",
}
VERSION_LINES = {"version-garbage": b"SSH-garbage-Server", "version-empty": b"SSH--Server",
                 "version-no-dash": b"SSH-2.0"}

log_lock = threading.Lock()


def note(name, text):
    with log_lock:
        print("%s: %s" % (name, text), flush=True)


class Flood:
    """The state of the flood scenario, shared with the control port."""

    def __init__(self, count):
        self.count = count
        self.state = "flood idle"
        self.may_read = threading.Event()


class HostileSession(Session):
    def __init__(self, sock, name, keys, flood):
        scenario = dict(DEFAULT)
        scenario.update({"auth": "none", "version": "TvHostile_1.0"})
        super().__init__(sock, scenario, keys)
        self.name, self.flood = name, flood

    # -- the version exchange, and what comes in place of a packet
    def version_exchange(self):
        line = VERSION_LINES.get(self.name)
        if line is None:
            return super().version_exchange()
        self.send_raw(line + b"\r\n")
        self.server_version = line
        self.client_version = self.read_client_line()
        note(self.name, "client sent %r" % self.client_version)
        if self.name != "version-no-dash":
            # What the client does with a line it should refuse: wait for
            # whatever it sends until it gives up or closes.
            self.sock.settimeout(30)
            while True:
                data = self.sock.recv(4096)
                if not data:
                    note(self.name, "client closed")
                    raise Closed()
                note(self.name, "client sent %d more bytes" % len(data))

    def read_client_line(self):
        line = b""
        while not line.endswith(b"\n"):
            line += self.recv_exact(1)
            if len(line) > 255:
                raise Closed()
        return line.rstrip(b"\r\n")

    def serve(self):
        if self.name == "log-forging-ssh1":
            return self.serve_ssh1()
        self.version_exchange()
        if self.name == "plain-framing":
            self.send_raw(b"Protocol mismatch.\r\n")
            self.wait_for_close()
            return
        self.kex()
        if self.name == "long-disconnect":
            text = "reason: " + "x" * 8989 + "END"
            note(self.name, "sending a DISCONNECT of %d bytes" % len(text))
            self.disconnect(2, text)
        if self.name == "log-forging":
            self.debug("peer says hi" + FORGED % "debug")
        self.serve_packets()

    def wait_for_close(self):
        self.sock.settimeout(30)
        while self.sock.recv(4096):
            pass
        note(self.name, "client closed")

    # -- authentication: the banner before the success
    def userauth(self, r):
        user, _, method = r.string(), r.string(), r.string().decode()
        note(self.name, "auth %s %s" % (user.decode(errors="replace"), method))
        banner = BANNERS.get(self.name)
        if banner:
            self.send(bytes([53]) + string(banner) + string(""))
        self.send(bytes([52]))

    # -- the session
    def channel_message(self, kind, r):
        if kind == 94:
            r.u32()
            data = r.string()
            note(self.name, "got %r" % data)
            self.typed = getattr(self, "typed", b"") + data
            while b"\r" in self.typed:
                line, self.typed = self.typed.split(b"\r", 1)
                note(self.name, "typed line %r" % line)
            prompt = b"\r\n" + self.name.encode() + b"$ "
            self.send(bytes([94]) + u32(self.client_channel) + string(data.replace(b"\r", prompt)))
            return
        super().channel_message(kind, r)

    def run_session(self):
        c = self.client_channel
        self.send(bytes([94]) + u32(c) + string("*** %s peer ready ***\r\n%s$ " % (self.name, self.name)))
        note(self.name, "shell started")
        if self.name == "log-forging":
            self.send(bytes([98]) + u32(c) + string("exit-signal") + bytes([0]) + string("KILL") + bytes([0]) +
                      string("killed" + FORGED % "exit-signal") + string(""))
            self.disconnect(11, "bye" + FORGED % "disconnect")
        if self.name == "flood":
            self.run_flood(c)

    # -- the flood: requests that want replies, and nothing read
    def run_flood(self, channel):
        flood = self.flood
        count = flood.count
        packets = []
        for i in range(count):
            packets.append(self.packet_bytes(bytes([80]) + string("keepalive@openssh.com") + bytes([1])))
            packets.append(self.packet_bytes(bytes([98]) + u32(channel) + string("keepalive@openssh.com") +
                                             bytes([1])))
        data = b"".join(packets)
        del packets
        flood.state = "flood sending"
        note(self.name, "sending %d global and %d channel requests (%d bytes)" % (count, count, len(data)))
        reader = threading.Thread(target=self.count_replies, args=(2 * count,), daemon=True)
        reader.start()
        # The reader shares the socket, so the socket keeps no time-out (a
        # reply that took longer than it to come would end the count): each
        # send goes without waiting, and the client has stopped reading when
        # the socket takes nothing for three seconds.
        sent = 0
        self.sock.settimeout(None)
        blocked = False
        view = memoryview(data)
        while sent < len(data):
            try:
                sent += self.sock.send(view[sent:sent + 65536], socket.MSG_DONTWAIT)
                continue
            except BlockingIOError:
                pass
            if not select.select([], [self.sock], [], 3)[1] and not blocked:
                blocked = True
                requests = sent * 2 * count // len(data)
                flood.state = "flood blocked after %d requests" % requests
                note(self.name, flood.state)
        if not blocked:
            flood.state = "flood sent %d requests" % (2 * count)
            note(self.name, flood.state)
        reader.join()
        raise Closed()

    def count_replies(self, expected):
        """Counts the client's replies, walking the packets without checking
        their MACs: recv_exact would copy its buffer for every packet."""
        flood = self.flood
        flood.may_read.wait()
        note(self.name, "reading")
        mac_length = len(self.in_mac(0, b""))
        data, at, replies = bytearray(self.buffer), 0, 0

        def have(count):
            while len(data) - at < count:
                chunk = self.sock.recv(1 << 20)
                if not chunk:
                    raise Closed()
                data.extend(chunk)

        try:
            while replies < expected:
                have(self.in_block)
                first = self.dec.update(bytes(data[at:at + self.in_block]))
                length = struct.unpack(">I", first[:4])[0]
                have(4 + length + mac_length)
                self.dec.update(bytes(data[at + self.in_block:at + 4 + length]))
                if first[5] in (82, 100):
                    replies += 1
                    if replies % 10000 == 0:
                        flood.state = "flood reading: %d replies of %d" % (replies, expected)
                at += 4 + length + mac_length
                if at > 1 << 20:
                    del data[:at]
                    at = 0
        except (Closed, OSError):
            pass
        flood.state = "flood replies %d of %d" % (replies, expected)
        note(self.name, flood.state)

    # -- SSH-1: a DEBUG and a DISCONNECT message, in the clear
    def serve_ssh1(self):
        self.send_raw(b"SSH-1.5-TvHostile_1.0\n")
        note(self.name, "client sent %r" % self.read_client_line())
        self.send_raw(ssh1_packet(36, string("ssh1 peer says hi" + FORGED % "ssh1 debug")))
        self.send_raw(ssh1_packet(1, string("ssh1 bye" + FORGED % "ssh1 disconnect")))
        self.wait_for_close()


def ssh1_crc32(data):
    """SSH-1's CRC-32: the usual polynomial, from 0 and without the final
    inversion."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc


def ssh1_packet(kind, data):
    body = bytes([kind]) + data
    length = len(body) + 4
    padding = os.urandom(8 - length % 8)
    covered = padding + body
    return u32(length) + covered + struct.pack(">I", ssh1_crc32(covered))


def main():
    keys = HostKeys(sys.argv[1])
    flood = Flood(int(sys.argv[2]) if len(sys.argv) > 2 else 250000)

    def listener():
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        return s

    def serve(name, server):
        while True:
            conn, _ = server.accept()
            note(name, "connected")

            def handle(conn=conn):
                conn.settimeout(None)
                try:
                    HostileSession(conn, name, keys, flood).serve()
                except (Closed, OSError, ValueError, IndexError, struct.error):
                    pass
                finally:
                    conn.close()
                    note(name, "connection ended")

            threading.Thread(target=handle, daemon=True).start()

    def control(server):
        while True:
            conn, _ = server.accept()
            with conn:
                command = control_line(conn).strip().decode()
                if command == "read":
                    flood.may_read.set()
                    conn.sendall(b"ok\n")
                elif command == "status":
                    conn.sendall(flood.state.encode() + b"\n")
                else:
                    conn.sendall(b"error: unknown command\n")

    for name in SCENARIOS:
        server = listener()
        print("%s %d" % (name, server.getsockname()[1]), flush=True)
        threading.Thread(target=serve, args=(name, server), daemon=True).start()
    control_server = listener()
    print("control %d" % control_server.getsockname()[1], flush=True)
    print("ready", flush=True)
    control(control_server)


if __name__ == "__main__":
    main()
