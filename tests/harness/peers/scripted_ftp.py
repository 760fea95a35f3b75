#!/usr/bin/python3
"""A scripted FTP server for tests where exact bytes and timing matter.

scripted_ftp.py SCRIPT.json

The script lists, per connection, steps played in order. A step may wait for one command
("expect", compared by "match": exact, prefix, regex or any), then sends its reply bytes as
given, after "delay_ms", in pieces of "chunk" bytes "chunk_delay_ms" apart. Data-channel steps
open a passive listener ("passive": pasv or epsv), take the client's PORT/EPRT address
("active"), then send "data" or receive an upload into "store", followed by the "after"
reply. "close" ends the connection. Connection N plays sessions[min(N, last)].

Every command line received is appended to the record file at once, with its CRLF cut and
other control bytes, non-ASCII bytes and backslashes written as \\xNN, so tests can check the
exact sequence while the session runs.
"""
import json
import re
import socket
import sys
import time

TIMEOUT = 30


def escape(raw):
    if raw.endswith(b"\r\n"):
        raw = raw[:-2]
    out = []
    for b in raw:
        if b < 0x20 or b >= 0x7F or b == 0x5C:
            out.append("\\x%02x" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def to_bytes(text):
    # The C++ side writes raw bytes as JSON code points 0-255.
    return text.encode("latin-1")


class Session:
    def __init__(self, conn, steps, script, record):
        self.conn = conn
        self.steps = steps
        self.script = script
        self.record = record
        self.buffer = b""
        self.listener = None
        self.active_target = None
        self.last_command = ""

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.conn.recv(65536)
            if not chunk:
                if self.buffer:
                    line, self.buffer = self.buffer, b""
                    return line
                return None
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line + b"\n"

    def log(self, raw):
        self.record.write(escape(raw) + "\n")
        self.record.flush()

    def send(self, data, step, sock=None):
        delay = step.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        chunk = step.get("chunk", 0) or len(data) or 1
        gap = step.get("chunk_delay_ms", 0) / 1000.0
        for i in range(0, len(data), chunk):
            if i and gap:
                time.sleep(gap)
            (sock or self.conn).sendall(data[i:i + chunk])

    def matches(self, step, command):
        want = step.get("expect")
        how = step.get("match", "exact")
        if how == "any":
            return True
        if how == "prefix":
            return command.startswith(want)
        if how == "regex":
            return re.fullmatch(want, command) is not None
        return command == want

    def open_passive(self, step):
        if self.listener:
            self.listener.close()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(TIMEOUT)
        port = self.listener.getsockname()[1]
        reply = step.get("reply", "")
        if not reply:
            if step["passive"] == "epsv":
                reply = "229 Entering Extended Passive Mode (|||{port}|)\r\n"
            else:
                reply = "227 Entering Passive Mode ({pasv}).\r\n"
        pasv = "127,0,0,1,%d,%d" % (port >> 8, port & 0xFF)
        pasvport = "%d,%d" % (port >> 8, port & 0xFF)
        return (reply.replace("{pasv}", pasv).replace("{pasvport}", pasvport)
                .replace("{port}", str(port)))

    def take_active(self):
        arg = self.last_command.split(" ", 1)[1] if " " in self.last_command else ""
        if self.last_command.upper().startswith("EPRT"):
            parts = arg.split(arg[0]) if arg else []
            self.active_target = (parts[2], int(parts[3]))
        else:
            n = [int(x) for x in arg.split(",")]
            self.active_target = (".".join(map(str, n[:4])), n[4] * 256 + n[5])

    def data_connection(self):
        if self.active_target:
            s = socket.create_connection(self.active_target, timeout=TIMEOUT)
            self.active_target = None
            return s
        s, _ = self.listener.accept()
        s.settimeout(TIMEOUT)
        self.listener.close()
        self.listener = None
        return s

    def transfer(self, step):
        data = self.data_connection()
        try:
            if "data" in step:
                self.send(to_bytes(step["data"]), step.get("data_timing", {}), data)
            else:
                received = b""
                while True:
                    chunk = data.recv(65536)
                    if not chunk:
                        break
                    received += chunk
                with open(step["store"], "wb") as f:
                    f.write(received)
        finally:
            data.close()

    def play(self):
        unexpected = to_bytes(self.script.get("unexpected", "500 Unexpected command.\r\n"))
        for step in self.steps:
            if step.get("expect") is not None:
                while True:
                    raw = self.read_line()
                    if raw is None:
                        return
                    self.log(raw)
                    command = raw.decode("latin-1").rstrip("\r\n")
                    if self.matches(step, command):
                        self.last_command = command
                        break
                    self.conn.sendall(unexpected)
            reply = step.get("reply", "")
            if step.get("passive"):
                reply = self.open_passive(step)
            if step.get("active"):
                self.take_active()
            self.send(to_bytes(reply), step)
            if "data" in step or "store" in step:
                self.transfer(step)
                self.send(to_bytes(step.get("after", "")), step.get("after_timing", {}))
            if step.get("close"):
                return
        # Past the script: answer QUIT politely and everything else as unexpected.
        while True:
            raw = self.read_line()
            if raw is None:
                return
            self.log(raw)
            if raw.decode("latin-1").rstrip("\r\n").upper() == "QUIT":
                self.conn.sendall(b"221 Goodbye.\r\n")
                return
            self.conn.sendall(unexpected)


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", script["port"]))
    server.listen(8)
    sessions = script["sessions"] or [[]]
    with open(script["record"], "a", encoding="latin-1") as record:
        count = 0
        while True:
            conn, _ = server.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.settimeout(TIMEOUT)
            steps = sessions[min(count, len(sessions) - 1)]
            count += 1
            try:
                Session(conn, steps, script, record).play()
            except (OSError, ValueError, IndexError) as e:
                record.write("\\x00error: %s\n" % e)
                record.flush()
            finally:
                conn.close()


if __name__ == "__main__":
    main()
