#!/usr/bin/python3
"""A scripted FTP server for tests where exact bytes and timing matter.

scripted_ftp.py SCRIPT.json

The script lists, per connection, steps played in order. A step may wait for one command
("expect", compared by "match": exact, prefix, regex or any), then sends its reply bytes as
given, after "delay_ms", in pieces of "chunk" bytes "chunk_delay_ms" apart. Data-channel steps
open a passive listener ("passive": pasv or epsv), take the client's PORT/EPRT address
("active"), then send "data" or receive an upload into "store", followed by the "after"
reply. "close" ends the connection. Connection N plays sessions[min(N, last)].

TLS (with the script's "tls" certificate and key): "implicit" makes every connection TLS from
its start; a step with "starttls" turns the control connection to TLS after its reply (AUTH
TLS). After "PROT P" data connections are TLS too. A step with "hold_for_data" sends its reply
only once the data connection is up and, when protected, its handshake is done; when that does
not happen within "hold_ms" it answers "425 Can't open data connection." instead. With
"reset_early_data" a data connection that carries bytes (a ClientHello) before the transfer
command has arrived is reset, and the transfer command gets that 425. A protected upload with
"ignore_close_notify" leaves the client's close_notify unanswered and reads on until the
client's TCP end; with "late_record_ms" it reads nothing for that long once its handshake is
done, then sends a record of its own before it reads the upload. An active step with
"connect_at_once" makes the data connection right after its reply, before the transfer
command. A step with "hold" sends its reply only once the test has released that gate (the
file of that path exists); an upload with "hold_reading" reads nothing until its gate is
released.

Every command line received is appended to the record file at once, with its CRLF cut and
other control bytes, non-ASCII bytes and backslashes written as \\xNN, so tests can check the
exact sequence while the session runs. Events of the server itself are recorded as lines that
start with \\x00 ("\\x00error: ...", "\\x00early data", "\\x00held reply: ...").
"""
import json
import os
import re
import select
import socket
import ssl
import struct
import sys
import threading
import time

TIMEOUT = 30
CANT_OPEN = b"425 Can't open data connection.\r\n"
TRANSFER_COMMANDS = ("RETR", "STOR", "APPE", "STOU", "LIST", "NLST", "MLSD")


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


def is_transfer_command(line):
    return line.decode("latin-1").strip().upper().startswith(TRANSFER_COMMANDS)


def wait_for_gate(path):
    """Waits until the test releases the gate (creates its file)."""
    deadline = time.monotonic() + TIMEOUT
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise socket.timeout("gate %s never released" % os.path.basename(path))
        time.sleep(0.005)


def reset(sock):
    # An RST instead of an orderly end.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Record:
    def __init__(self, file):
        self.file = file
        self.lock = threading.Lock()

    def write(self, line):
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()


class EarlyDataGuard(threading.Thread):
    """Takes the passive data connection as soon as it comes (or watches one made at once in
    active mode) and resets it when bytes arrive on it while the transfer command has not: the
    control connection is read dry first, so a command the client sent before its ClientHello
    is always seen."""

    def __init__(self, session, listener=None, conn=None):
        super().__init__(daemon=True)
        self.session = session
        self.listener = listener
        self.conn = conn
        self.wake_r, self.wake_w = os.pipe()
        self.start()

    def run(self):
        session = self.session
        try:
            if not self.conn:
                ready, _, _ = select.select([self.listener, self.wake_r], [], [], TIMEOUT)
                if self.listener not in ready:
                    return
                self.conn, _ = self.listener.accept()
                self.conn.settimeout(TIMEOUT)
            ready, _, _ = select.select([self.conn, self.wake_r], [], [], TIMEOUT)
            if self.conn not in ready or not self.conn.recv(1, socket.MSG_PEEK):
                return
            with session.lock:
                while not session.eof and session.readable(0):
                    session.take_in()
                early = not session.transfer_seen
            if early:
                session.event("early data")
                session.early = True
                reset(self.conn)
                self.conn = None
        except OSError as e:
            session.event("error: %s" % e)

    def finish(self):
        """The data connection taken (None when none or reset)."""
        os.write(self.wake_w, b"x")
        self.join()
        os.close(self.wake_r)
        os.close(self.wake_w)
        return self.conn


class Session:
    def __init__(self, conn, steps, script, record, context):
        self.conn = conn
        self.steps = steps
        self.script = script
        self.record = record
        self.context = context
        self.lock = threading.RLock()  # every use of the control connection's TLS state
        self.buffer = b""
        self.eof = False
        self.listener = None
        self.active_target = None
        self.last_command = ""
        self.protect = False  # PROT P: data connections are TLS
        self.guard = None
        self.accepted = None  # the passive connection the guard took
        self.data = None  # a data connection opened before the transfer's reply
        self.transfer_seen = False
        self.early = False

    def readable(self, timeout):
        with self.lock:
            if isinstance(self.conn, ssl.SSLSocket) and self.conn.pending():
                return True
        ready, _, _ = select.select([self.conn], [], [], timeout)
        return bool(ready)

    def take_in(self):
        """One read of what the control connection holds (call with the lock held)."""
        if not self.readable(0):
            return
        try:
            chunk = self.conn.recv(65536)
        except ssl.SSLWantReadError:
            return
        if not chunk:
            self.eof = True
            return
        self.buffer += chunk
        if any(is_transfer_command(line) for line in self.buffer.split(b"\n")[:-1]):
            self.transfer_seen = True

    def read_line(self):
        deadline = time.monotonic() + TIMEOUT
        while b"\n" not in self.buffer and not self.eof:
            # In short waits: the guard may take in what arrives while this one looks.
            if not self.readable(0.1):
                if time.monotonic() > deadline:
                    raise socket.timeout("no command within %d s" % TIMEOUT)
                continue
            with self.lock:
                self.take_in()
        if b"\n" not in self.buffer:
            line, self.buffer = self.buffer, b""
            return line or None
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line + b"\n"

    def log(self, raw):
        self.record.write(escape(raw))

    def event(self, text):
        self.record.write("\\x00" + text)

    def send(self, data, step, sock=None):
        delay = step.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        chunk = step.get("chunk", 0) or len(data) or 1
        gap = step.get("chunk_delay_ms", 0) / 1000.0
        for i in range(0, len(data), chunk):
            if i and gap:
                time.sleep(gap)
            if sock:
                sock.sendall(data[i:i + chunk])
            else:
                with self.lock:
                    self.conn.sendall(data[i:i + chunk])

    def start_tls(self):
        with self.lock:
            self.conn = self.context.wrap_socket(self.conn, server_side=True)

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

    def end_guard(self):
        if self.guard:
            self.accepted = self.guard.finish()
            self.guard = None

    def drop_data(self):
        self.end_guard()
        for conn in (self.accepted, self.data):
            if conn:
                conn.close()
        self.accepted = self.data = None
        if self.listener:
            self.listener.close()
            self.listener = None

    def open_passive(self, step):
        self.drop_data()
        self.transfer_seen = False
        self.early = False
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(TIMEOUT)
        if self.script.get("reset_early_data"):
            self.guard = EarlyDataGuard(self, self.listener)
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
        self.drop_data()
        self.transfer_seen = False
        self.early = False
        arg = self.last_command.split(" ", 1)[1] if " " in self.last_command else ""
        if self.last_command.upper().startswith("EPRT"):
            parts = arg.split(arg[0]) if arg else []
            self.active_target = (parts[2], int(parts[3]))
        else:
            n = [int(x) for x in arg.split(",")]
            self.active_target = (".".join(map(str, n[:4])), n[4] * 256 + n[5])

    def connect_at_once(self):
        """Active mode: the data connection is made now, before the transfer command."""
        self.accepted = socket.create_connection(self.active_target, timeout=TIMEOUT)
        self.active_target = None
        if self.script.get("reset_early_data"):
            self.guard = EarlyDataGuard(self, conn=self.accepted)

    def data_connection(self, timeout=TIMEOUT):
        if self.data:
            data, self.data = self.data, None
            return data
        self.end_guard()
        if self.accepted:
            s, self.accepted = self.accepted, None
        elif self.active_target:
            s = socket.create_connection(self.active_target, timeout=timeout)
            self.active_target = None
        else:
            self.listener.settimeout(timeout)
            s, _ = self.listener.accept()
        if self.listener:
            self.listener.close()
            self.listener = None
        s.settimeout(timeout)
        if self.protect:
            s = self.context.wrap_socket(s, server_side=True)
        s.settimeout(TIMEOUT)
        return s

    def hold_for_data(self, step):
        """Opens the data connection (and its TLS) before the reply; False when that fails
        within the step's hold_ms."""
        try:
            self.data = self.data_connection(step.get("hold_ms", 10000) / 1000.0)
            return True
        except (OSError, ValueError) as e:
            self.event("held reply: %s" % e)
            self.drop_data()
            return False

    def transfer(self, step):
        data = self.data_connection()
        try:
            if "data" in step:
                self.send(to_bytes(step["data"]), step.get("data_timing", {}), data)
                if isinstance(data, ssl.SSLSocket):
                    # close_notify, then the client's end (or its close).
                    data.settimeout(5)
                    try:
                        data.unwrap()
                    except (OSError, ValueError):
                        pass
            else:
                if step.get("late_record_ms") and isinstance(data, ssl.SSLSocket):
                    # Nothing read for a while, then a record of its own, as a TLS 1.3
                    # server's session tickets come after a late end of its handshake.
                    time.sleep(step["late_record_ms"] / 1000.0)
                    data.sendall(b"\0")
                if step.get("hold_reading"):
                    wait_for_gate(step["hold_reading"])
                received = b""
                while True:
                    chunk = data.recv(65536)
                    if not chunk:
                        break
                    received += chunk
                if step.get("ignore_close_notify") and isinstance(data, ssl.SSLSocket):
                    # close_notify stays unanswered: the raw connection is read to its end.
                    data.settimeout(TIMEOUT)
                    while socket.socket.recv(data, 65536):
                        pass
                with open(step["store"], "wb") as f:
                    f.write(received)
        finally:
            data.close()

    def next_command(self, step, unexpected):
        """Reads commands until one matches the step; None at the connection's end."""
        while True:
            raw = self.read_line()
            if raw is None:
                return None
            self.log(raw)
            command = raw.decode("latin-1").rstrip("\r\n")
            if command.upper() in ("PROT P", "PROT C"):
                self.protect = command.upper() == "PROT P"
            if self.matches(step, command):
                return command
            self.send(unexpected, {})

    def play(self):
        unexpected = to_bytes(self.script.get("unexpected", "500 Unexpected command.\r\n"))
        for step in self.steps:
            if step.get("expect") is not None:
                command = self.next_command(step, unexpected)
                if command is None:
                    return
                self.last_command = command
            reply = step.get("reply", "")
            if step.get("passive"):
                reply = self.open_passive(step)
            if step.get("active"):
                self.take_active()
            moves_data = "data" in step or "store" in step
            if moves_data:
                self.end_guard()
            if moves_data and self.early:
                self.drop_data()
                self.send(CANT_OPEN, step)
                continue
            if step.get("hold_for_data") and not self.hold_for_data(step):
                self.send(CANT_OPEN, step)
                continue
            if step.get("hold"):
                wait_for_gate(step["hold"])
            self.send(to_bytes(reply), step)
            if step.get("connect_at_once"):
                self.connect_at_once()
            if step.get("starttls"):
                self.start_tls()
            if moves_data:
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
                self.send(b"221 Goodbye.\r\n", {})
                return
            self.send(unexpected, {})


def tls_context(script):
    if "tls" not in script:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(script["tls"]["cert"], script["tls"]["key"])
    return context


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", script["port"]))
    server.listen(8)
    sessions = script["sessions"] or [[]]
    context = tls_context(script)
    with open(script["record"], "a", encoding="latin-1") as file:
        record = Record(file)
        count = 0
        while True:
            conn, _ = server.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.settimeout(TIMEOUT)
            steps = sessions[min(count, len(sessions) - 1)]
            count += 1
            session = None
            try:
                if script.get("implicit"):
                    conn = context.wrap_socket(conn, server_side=True)
                session = Session(conn, steps, script, record, context)
                session.play()
            except (OSError, ValueError, IndexError) as e:
                record.write("\\x00error: %s" % e)
            finally:
                if session:
                    session.drop_data()
                    conn = session.conn
                conn.close()


if __name__ == "__main__":
    main()
