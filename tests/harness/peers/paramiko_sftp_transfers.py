#!/usr/bin/python3
"""Paramiko as an SSH server whose "sftp" subsystem is a scripted SFTP version 3 server for
transfers: it serves the files under its root folder for reading and writing, and answers
the READs and WRITEs in the ways real servers rarely do. One connection.

paramiko_sftp_transfers.py CONFIG.json

CONFIG as for paramiko_sftp_replies.py; case, one of
  "plain"        every request answered at once, in order
  "short-reads"  every READ of more than one byte is answered with a third of what it asks
  "reorder"      the answers to the READs and WRITEs in one batch go back in reverse order
  "errors"       for names starting "bad-", the third READ is answered with status 4 and the
                 third WRITE with status 3 (its data is not written)
  "late"         for names starting "late-", the READs after the second get no answer until
                 the CLOSE has been answered; they are sent just before the answer to the
                 next OPEN
  "quirk"        the server names itself as one whose folder checks fail ("Serv-U_"): the
                 STAT of a folder part (a name ending in "/") is answered with status 4
  "withhold"     for names starting "withhold-", the READ at offset 0 is never answered; for
                 names starting "late-gap-", it is answered once the client has sent
                 nothing for a while
  "ends"         for names starting "eof-", the READ at offset 0 is answered with end of
                 file ("eof-after-": that answer goes out after the next READ's); the CLOSE
                 of a name starting "closefail-" is answered with status 4
  "odd"          STAT of "odd-stat" is answered with a HANDLE; STAT of "odd-folder/" (the
                 folder part checked before an upload) with DATA, of "file-as-folder/" with
                 the attributes of a file; OPEN of "odd-handle" gets a
                 handle of 300 bytes; READ of "odd-read" is answered with a NAME
Requests go to the log as "open NAME FLAGS", "read OFFSET LENGTH", "write OFFSET LENGTH",
"close", "stat NAME"; "reordered N" when N answers went back out of order, "late N" when N
held answers go out before the answer to an OPEN.
"""
import os
import struct
import sys
import time

import paramiko_sftp_replies as base
from paramiko_sftp_replies import Reader, attrs, read_exact, send, string, u32

OPEN, CLOSE, READ, WRITE, STAT, LSTAT = 3, 4, 5, 6, 17, 7
STATUS, HANDLE, DATA, NAME, ATTRS = 101, 102, 103, 104, 105
FXF_WRITE, FXF_CREAT, FXF_TRUNC = 2, 8, 16


def status_payload(request_id, code):
    return u32(request_id) + u32(code) + string("scripted") + string("")


class Session:
    def __init__(self, channel):
        self.channel = channel
        self.case = base.CONFIG["case"]
        self.files = {}
        self.names = {}
        self.counts = {}
        self.batch = []
        self.held = []
        self.reordered = 0
        self.next_handle = 0
        self.held_end = None
        self.held_gap = None

    def log(self, line):
        base.LOG.write(line)

    def answer(self, kind, payload, reorder=False):
        if self.case == "reorder" and reorder:
            self.batch.append((kind, payload))
            if not self.channel.recv_ready():
                self.flush()
            return
        self.flush()
        send(self.channel, kind, payload)

    def flush(self):
        if len(self.batch) > 1:
            self.reordered += len(self.batch)
        for kind, payload in reversed(self.batch):
            send(self.channel, kind, payload)
        self.batch = []

    def path(self, name):
        return name if os.path.isabs(name) else os.path.join(base.CONFIG["root"], name)

    def stat(self, request_id, name):
        self.log("stat " + name)
        base_name = name.rstrip("/").rsplit("/", 1)[-1]
        if self.case == "odd" and base_name == "odd-stat":
            self.answer(HANDLE, u32(request_id) + string("h"))
            return
        if self.case == "odd" and name.endswith("odd-folder/"):
            self.answer(DATA, u32(request_id) + string("x"))
            return
        if self.case == "quirk" and name.endswith("/"):
            self.answer(STATUS, status_payload(request_id, 4))
            return
        if self.case == "odd" and name.endswith("file-as-folder/"):
            self.answer(ATTRS, u32(request_id) + attrs(size=5))
            return
        try:
            info = os.stat(self.path(name))
        except OSError:
            self.answer(STATUS, status_payload(request_id, 2))
            return
        self.answer(ATTRS, u32(request_id) + attrs(size=info.st_size, permissions=info.st_mode))

    def open(self, request_id, reader):
        name = reader.string().decode("utf-8", "replace")
        flags = reader.u32()
        self.log("open %s %d" % (name, flags))
        if self.held:
            self.log("late %d" % len(self.held))
        for kind, payload in self.held:
            send(self.channel, kind, payload)
        self.held = []
        if self.case == "odd" and name.endswith("odd-handle"):
            self.answer(HANDLE, u32(request_id) + string(b"h" * 300))
            return
        path = self.path(name)
        try:
            if flags & FXF_WRITE:
                mode = os.O_RDWR | (os.O_CREAT if flags & FXF_CREAT else 0)
                mode |= os.O_TRUNC if flags & FXF_TRUNC else 0
            else:
                mode = os.O_RDONLY
            fd = os.open(path, mode, 0o644)
        except OSError:
            self.answer(STATUS, status_payload(request_id, 2))
            return
        self.next_handle += 1
        handle = b"h%d" % self.next_handle
        self.files[handle] = fd
        self.names[handle] = os.path.basename(name)
        self.counts[handle] = [0, 0]
        self.answer(HANDLE, u32(request_id) + string(handle))

    def read(self, request_id, reader):
        handle = reader.string()
        offset = struct.unpack(">Q", reader.data[reader.pos:reader.pos + 8])[0]
        reader.pos += 8
        length = reader.u32()
        self.log("read %d %d" % (offset, length))
        name = self.names.get(handle, "")
        counts = self.counts.setdefault(handle, [0, 0])
        counts[0] += 1
        if self.case == "errors" and name.startswith("bad-") and counts[0] == 3:
            self.answer(STATUS, status_payload(request_id, 4), True)
            return
        if self.case == "odd" and name == "odd-read":
            self.answer(NAME, u32(request_id) + u32(0), True)
            return
        if self.case == "withhold" and name.startswith("withhold-") and offset == 0:
            self.log("withheld")
            return
        if self.case == "withhold" and name.startswith("late-gap-") and offset == 0:
            data = os.pread(self.files[handle], length, offset)
            self.held_gap = u32(request_id) + string(data)
            return
        if self.case == "ends" and name.startswith("eof-") and offset == 0:
            if name.startswith("eof-after-"):
                self.held_end = status_payload(request_id, 1)
            else:
                self.answer(STATUS, status_payload(request_id, 1))
            return
        data = os.pread(self.files[handle], length, offset)
        if self.case == "short-reads" and len(data) > 1:
            data = data[:max(1, len(data) // 3)]
        if not data:
            reply = (STATUS, status_payload(request_id, 1))
        else:
            reply = (DATA, u32(request_id) + string(data))
        if self.case == "late" and name.startswith("late-") and counts[0] > 2:
            self.held.append(reply)
            return
        self.answer(reply[0], reply[1], True)
        if self.held_end is not None:
            self.answer(STATUS, self.held_end)
            self.held_end = None

    def write(self, request_id, reader):
        handle = reader.string()
        offset = struct.unpack(">Q", reader.data[reader.pos:reader.pos + 8])[0]
        reader.pos += 8
        data = reader.string()
        self.log("write %d %d" % (offset, len(data)))
        name = self.names.get(handle, "")
        counts = self.counts.setdefault(handle, [0, 0])
        counts[1] += 1
        if self.case == "errors" and name.startswith("bad-") and counts[1] == 3:
            self.answer(STATUS, status_payload(request_id, 3), True)
            return
        os.pwrite(self.files[handle], data, offset)
        self.answer(STATUS, status_payload(request_id, 0), True)

    def close(self, request_id, reader):
        handle = reader.string()
        self.log("close")
        fd = self.files.pop(handle, None)
        if fd is not None:
            os.close(fd)
        self.flush()
        if self.reordered:
            self.log("reordered %d" % self.reordered)
            self.reordered = 0
        code = 0
        if self.case == "ends" and self.names.get(handle, "").startswith("closefail-"):
            code = 4
        send(self.channel, STATUS, status_payload(request_id, code))

    def fill_gap_when_quiet(self):
        deadline = time.monotonic() + 0.3
        while not self.channel.recv_ready() and time.monotonic() < deadline:
            time.sleep(0.01)
        if not self.channel.recv_ready():
            self.log("gap filled")
            send(self.channel, DATA, self.held_gap)
            self.held_gap = None

    def serve(self):
        while True:
            if self.held_gap is not None:
                self.fill_gap_when_quiet()
            length = struct.unpack(">I", read_exact(self.channel, 4))[0]
            body = read_exact(self.channel, length)
            kind, reader = body[0], Reader(body[1:])
            if kind == base.INIT:
                send(self.channel, base.VERSION, u32(3))
                continue
            request_id = reader.u32()
            if kind == base.REALPATH:
                send(self.channel, NAME, u32(request_id) + u32(1) +
                     string(base.CONFIG["root"]) + string("") + u32(0))
            elif kind in (STAT, LSTAT):
                self.stat(request_id, reader.string().decode("utf-8", "replace"))
            elif kind == OPEN:
                self.open(request_id, reader)
            elif kind == READ:
                self.read(request_id, reader)
            elif kind == WRITE:
                self.write(request_id, reader)
            elif kind == CLOSE:
                self.close(request_id, reader)
            else:
                send(self.channel, STATUS, status_payload(request_id, 8))


def serve(channel):
    Session(channel).serve()


class NamedTransport(base.paramiko.Transport):
    """The server's identification, as the case wants it."""

    def __init__(self, sock, *args, **kwargs):
        super().__init__(sock, *args, **kwargs)
        if base.CONFIG["case"] == "quirk":
            self.local_version = "SSH-2.0-Serv-U_15.1.6.25"


if __name__ == "__main__":
    base.serve = serve
    base.paramiko.Transport = NamedTransport
    base.main()
