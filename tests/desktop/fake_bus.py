"""A D-Bus socket of the tests' own that misbehaves as a sick daemon does:
it takes connections and then says nothing ("silent"), goes through the
handshake and then says nothing ("after_handshake"), goes through it only
after seconds ("slow"), or answers the handshake and Hello and then sends
the header and the first bytes of a 4 KiB message and nothing more
("mid_message": a daemon frozen in the middle of a write)."""

import os
import socket
import struct
import threading
import time

MODES = ("silent", "after_handshake", "slow", "mid_message")
# How much of the 4 KiB message a bus frozen mid-write sends: the header
# whole and the first bytes of the body.
MID_MESSAGE_BYTES = 200


def _pad(buffer, alignment):
    buffer += b"\0" * (-len(buffer) % alignment)


def marshal(kind, serial, fields, body_text=None):
    """A little-endian message: fields are (code, type, value) with type one
    of "u", "s", "o", "g"; the body, if any, is one string."""
    header = bytearray()
    for code, type_, value in fields:
        # The field array starts 16 bytes in, a multiple of 8.
        _pad(header, 8)
        header += bytes([code, 1]) + type_.encode() + b"\0"
        if type_ == "u":
            header += struct.pack("<I", value)
        elif type_ == "g":
            header += bytes([len(value)]) + value.encode() + b"\0"
        else:
            header += struct.pack("<I", len(value)) + value.encode() + b"\0"
    body = b""
    if body_text is not None:
        body = struct.pack("<I", len(body_text)) + body_text.encode() + b"\0"
    message = bytearray(b"l" + bytes([kind, 0, 1]) + struct.pack("<III", len(body), serial, len(header)))
    message += header
    _pad(message, 8)
    return bytes(message + body)


def hello_reply(serial, reply_serial, name):
    return marshal(2, serial, [(5, "u", reply_serial), (6, "s", name), (7, "s", "org.freedesktop.DBus"),
                               (8, "g", "s")], name)


def name_acquired(serial, name, size=4096):
    """The signal a bus sends after Hello, its body padded to about size."""
    return marshal(4, serial, [(1, "o", "/org/freedesktop/DBus"), (2, "s", "org.freedesktop.DBus"),
                               (3, "s", "NameAcquired"), (6, "s", name), (7, "s", "org.freedesktop.DBus"),
                               (8, "g", "s")], name + "." * max(0, size - len(name) - 200))


def messages_in(data):
    """The whole messages at the start of data (little- or big-endian): a
    list of (type, serial), and the bytes left over."""
    found = []
    while len(data) >= 16:
        order = "<" if data[0:1] == b"l" else ">"
        body, serial, fields = struct.unpack(order + "III", data[4:16])
        length = 16 + fields + (-(16 + fields) % 8) + body
        if len(data) < length:
            break
        found.append((data[1], serial))
        data = data[length:]
    return found, data


class FakeBus:
    def __init__(self, folder, mode):
        assert mode in MODES, mode
        self.path = os.path.join(folder, "fake-bus-" + mode)
        self.mode = mode
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(16)
        self.clients = []
        threading.Thread(target=self._serve, daemon=True).start()

    @property
    def address(self):
        return "unix:path=" + self.path

    def _serve(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            self.clients.append(client)
            threading.Thread(target=self._talk, args=(client, len(self.clients)), daemon=True).start()

    def _talk(self, client, number):
        mode, pending, began = self.mode, b"", False
        while True:
            try:
                chunk = client.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            if mode == "silent":
                continue
            if mode == "slow":
                time.sleep(2)
            pending += chunk
            try:
                while not began and b"\r\n" in pending:
                    line, pending = pending.split(b"\r\n", 1)
                    line = line.lstrip(b"\0")
                    answer = {b"AUTH": b"OK 0123456789abcdef0123456789abcdef\r\n",
                              b"NEGOTIATE_UNIX_FD": b"AGREE_UNIX_FD\r\n"}.get(line.split(b" ")[0])
                    if line.startswith(b"BEGIN"):
                        began = True
                        if mode != "mid_message":
                            mode = "silent"  # then nothing more, whatever comes
                    elif answer:
                        client.sendall(answer)
                if began and mode == "mid_message":
                    calls, pending = messages_in(pending)
                    hello = [serial for kind, serial in calls if kind == 1]
                    if hello:
                        name = ":1.%d" % number
                        client.sendall(hello_reply(1, hello[0], name) +
                                       name_acquired(2, name)[:MID_MESSAGE_BYTES])
                        mode = "silent"
            except OSError:
                return  # the program went on without us
