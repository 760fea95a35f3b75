#!/usr/bin/python3
"""Paramiko as an SSH server whose "sftp" subsystem is a scripted SFTP version 3 server that
answers with what real servers rarely send: one connection.

paramiko_sftp_replies.py CONFIG.json

CONFIG: port; host_key (an ECDSA key file); root (the folder named as the start directory);
log; case, one of
  "bad-id"       OPENDIR is answered with a handle under an id that was never sent
  "long-handle"  OPENDIR is answered with a handle of 300 bytes
  "statuses"     STAT, LSTAT and REMOVE of a name "status-N" answer with status N; other
                 names have attributes
  "names"        a listing whose names hold "/", "..", CR and LF, a socket and a long name
                 ending in "*"
  "duplicates"   MKDIR is answered twice, followed by a status under an id never sent
  "endless"      every READDIR answers with one more name (only an abort ends the listing)
  "listing:N"    a listing of N ordinary names, 100 to a NAME reply ("listing:endless" never
                 ends)
  "shapes"       a listing of names and long names of every size and encoding, two of them
                 longer than a listing entry may be
  "readdir-ok"   READDIR is answered with an OK status
Every request goes to the log as "request TYPE NAME" (CLOSE as "close LENGTH").
"""
import json
import struct
import sys

import paramiko
from paramiko.common import AUTH_FAILED, AUTH_SUCCESSFUL

from paramiko_sftp import Log, accept_transport, log_start_failure, watch_wire

USER = "peertest"
PASSWORD = "Peer-Pass-1"

INIT, VERSION, OPEN, CLOSE, LSTAT, OPENDIR, READDIR, REMOVE, MKDIR = 1, 2, 3, 4, 7, 11, 12, 13, 14
REALPATH, STAT = 16, 17
STATUS, HANDLE, NAME, ATTRS = 101, 102, 104, 105


CONFIG = {}
LOG = None


def u32(value):
    return struct.pack(">I", value)


def string(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return u32(len(data)) + data


def attrs(size=0, permissions=0o100644, mtime=1200000000):
    return u32(0x0F) + struct.pack(">Q", size) + u32(1000) + u32(1000) + u32(permissions) + \
        u32(mtime) + u32(mtime)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u32(self):
        value = struct.unpack(">I", self.data[self.pos:self.pos + 4])[0]
        self.pos += 4
        return value

    def string(self):
        length = self.u32()
        value = self.data[self.pos:self.pos + length]
        self.pos += length
        return value


def read_exact(channel, count):
    data = b""
    while len(data) < count:
        piece = channel.recv(count - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def send(channel, kind, payload):
    channel.sendall(u32(len(payload) + 1) + bytes([kind]) + payload)


def status(channel, request_id, code):
    send(channel, STATUS, u32(request_id) + u32(code) + string("scripted") + string(""))


def listing_names():
    return [
        ("a/b", "-rw-r--r-- 1 u g 1 Jan 1 2020 a/b", 0o100644),
        ("..", "drwxr-xr-x 2 u g 1 Jan 1 2020 ..", 0o40755),
        ("cr\rname", "-rw-r--r-- 1 u g 1 Jan 1 2020 cr\rname", 0o100644),
        ("lf\nname", "-rw-r--r-- 1 u g 1 Jan 1 2020 lf\nname", 0o100644),
        ("sock", "srwxr-xr-x 1 u g 0 Jan 1 2020 sock", 0o140755),
        ("run", "-rwxr-xr-x 1 u g 1 Jan 1 2020 run*", 0o100755),
        ("dir", "drwxr-xr-x 2 u g 1 Jan 1 2020 dir", 0o40755),
    ]


def ordinary_names(first, count):
    for number in range(first, first + count):
        name = "file-%07d.txt" % number
        yield (name, "-rw-r--r--    1 peertest peertest %9d Jan  3 03:05 %s" % (number, name),
               0o100644)


def shaped_names():
    long_owner = "o" * 3000
    return [
        ("plain.txt", "-rw-r--r-- 1 u g 1 Jan 1 2020 plain.txt", 0o100644),
        ("caf\xc3\xa9-" * 200, "-rw-r--r-- 1 u g 1 Jan 1 2020 caf\xc3\xa9", 0o100644),
        ("\xe9t\xe9-" * 300, "-rw-r--r-- 1 u g 1 Jan 1 2020 \xe9t\xe9", 0o100644),
        ("", "-rw-r--r-- 1 u g 1 Jan 1 2020 " + "unnamed-" * 400, 0o100644),
        ("owned", "-rw-r--r-- 1 %s %s 1 Jan 1 2020 owned" % (long_owner, long_owner), 0o100644),
        ("link", "lrwxrwxrwx 1 u g 1 Jan 1 2020 link -> " + "t\xe9" * 2000, 0o120777),
        ("n" * 70000, "-rw-r--r-- 1 u g 1 Jan 1 2020 long-name", 0o100644),
        ("long-line", "-rw-r--r-- 1 u g 1 Jan 1 2020 " + "l" * 70000, 0o100644),
        ("last", "-rw-r--r-- 1 u g 1 Jan 1 2020 last", 0o100644),
    ]


def names_reply(request_id, entries):
    payload = b""
    count = 0
    for entry, long_name, mode in entries:
        payload += string(entry.encode("latin-1")) + string(long_name.encode("latin-1"))
        payload += attrs(permissions=mode)
        count += 1
    return u32(request_id) + u32(count) + payload


def serve(channel):
    case = CONFIG["case"]
    reads = 0
    while True:
        length = struct.unpack(">I", read_exact(channel, 4))[0]
        body = read_exact(channel, length)
        kind, reader = body[0], Reader(body[1:])
        if kind == INIT:
            send(channel, VERSION, u32(3))
            continue
        request_id = reader.u32()
        if kind == CLOSE:
            LOG.write("close %d" % len(reader.string()))
            status(channel, request_id, 0)
            continue
        name = reader.string().decode("utf-8", "replace")
        LOG.write("request %d %s" % (kind, name))
        base = name.rsplit("/", 1)[-1]
        if kind == REALPATH:
            send(channel, NAME, u32(request_id) + u32(1) + string(CONFIG["root"]) + string("") +
                 u32(0))
        elif kind in (STAT, LSTAT, REMOVE) and case == "statuses" and base.startswith("status-"):
            code = int(base[len("status-"):])
            if code == 0 and kind != REMOVE:
                status(channel, request_id, 0)  # not an answer a STAT may get
            else:
                status(channel, request_id, code)
        elif kind in (STAT, LSTAT):
            send(channel, ATTRS, u32(request_id) + attrs(size=42))
        elif kind in (REMOVE, MKDIR):
            status(channel, request_id, 0)
            if case == "duplicates":
                status(channel, request_id, 0)
                status(channel, request_id ^ 0x55555555, 4)
        elif kind == OPENDIR:
            reads = 0
            if case == "bad-id":
                send(channel, HANDLE, u32(request_id + 1000) + string("dir-handle"))
            elif case == "long-handle":
                send(channel, HANDLE, u32(request_id) + string(b"h" * 300))
            else:
                send(channel, HANDLE, u32(request_id) + string("dir-handle"))
        elif kind == READDIR:
            reads += 1
            if case == "endless":
                entry = "name-%d" % reads
                send(channel, NAME, u32(request_id) + u32(1) + string(entry) + string(entry) +
                     attrs())
            elif case == "readdir-ok":
                status(channel, request_id, 0)
            elif case.startswith("listing:"):
                total = case[len("listing:"):]
                first = (reads - 1) * 100
                count = 100 if total == "endless" else min(100, int(total) - first)
                if count > 0:
                    send(channel, NAME, names_reply(request_id, ordinary_names(first, count)))
                else:
                    status(channel, request_id, 1)
            elif reads == 1 and case == "shapes":
                send(channel, NAME, names_reply(request_id, shaped_names()))
            elif reads == 1 and case == "names":
                payload = u32(request_id) + u32(len(listing_names()))
                for entry, long_name, mode in listing_names():
                    payload += string(entry) + string(long_name) + attrs(permissions=mode)
                send(channel, NAME, payload)
            else:
                status(channel, request_id, 1)
        else:
            status(channel, request_id, 8)


class ScriptedSftp(paramiko.SubsystemHandler):
    def start_subsystem(self, name, transport, channel):
        try:
            serve(channel)
        except EOFError:
            pass
        except Exception as error:
            LOG.write("serve failed: %r" % error)


class Server(paramiko.ServerInterface):
    def get_allowed_auths(self, username):
        return "password"

    def check_auth_none(self, username):
        return AUTH_FAILED

    def check_auth_password(self, username, password):
        ok = username == USER and password == PASSWORD
        return AUTH_SUCCESSFUL if ok else AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def serve_one_connection(config, log, *sftp_handler):
    """Takes one connection on config's port and serves it with sftp_handler until the client
    leaves."""
    transport = accept_transport(config, *sftp_handler)
    watch_wire(transport, log)
    try:
        transport.start_server(server=Server())
    except Exception as error:
        log_start_failure(transport, log, error)
    while transport.is_active():
        transport.join(0.5)
    log.write("closed")


def main():
    global LOG
    CONFIG.update(json.load(open(sys.argv[1])))
    LOG = Log(CONFIG["log"])
    serve_one_connection(CONFIG, LOG, ScriptedSftp)


if __name__ == "__main__":
    main()
