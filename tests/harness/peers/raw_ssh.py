#!/usr/bin/python3
"""A raw SSH-2 server for what no real server does: one connection, one case.

raw_ssh.py CONFIG.json

CONFIG: port, case, record (file), moduli (OpenSSH moduli file). The server speaks the
transport itself (ECDH P-256, fixed group 14 or group exchange; ECDSA P-256 host key;
aes128-ctr with hmac-sha2-256) and departs from it where the case says. Every message type the
client sends is appended to the record file at once, one per line ("3 7" is an UNIMPLEMENTED
for sequence number 7, "97 7" a CHANNEL_CLOSE for channel 7, "1 11 text en" a DISCONNECT with
its reason, text and language), and "eof" when the client closes. The session cases go on
into user authentication and the SFTP channel ("data N" records channel data of N bytes);
"session-transfer" serves SFTP transfers of one file of zero bytes, reading before sending;
"session-rekey" does so too and starts a re-key once the start folder was asked for, which it
never goes on with.
"""
import hashlib
import hmac
import json
import os
import select
import socket
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

GROUP14 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA4836"
    "1C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804"
    "F1746C08CA18217C32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6"
    "955817183995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)
GROUP1 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)


def u32(n):
    return struct.pack(">I", n)


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def mpint(n):
    if n == 0:
        return u32(0)
    b = n.to_bytes((n.bit_length() + 8) // 8, "big")
    return string(b)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def string(self):
        return self.take(self.u32())

    def mpint(self):
        return int.from_bytes(self.string(), "big")


class Keys:
    def __init__(self, iv, key, mac_key):
        self.cipher = Cipher(algorithms.AES(key[:16]), modes.CTR(iv[:16]))
        self.enc = self.cipher.encryptor()
        self.dec = self.cipher.decryptor()
        self.mac_key = mac_key[:32]


class Conn:
    def __init__(self, sock, record):
        self.sock, self.record = sock, record
        self.buf = b""
        self.out_keys = self.in_keys = None
        self.out_seq = self.in_seq = 0
        # Messages a re-key read past, for whoever reads next.
        self.backlog = []

    def note(self, text):
        with open(self.record, "a") as f:
            f.write(text + "\n")

    def recv_some(self):
        data = self.sock.recv(65536)
        if not data:
            self.note("eof")
            raise EOFError
        self.buf += data

    def line(self):
        while b"\n" not in self.buf:
            self.recv_some()
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r")

    def raw(self, n):
        while len(self.buf) < n:
            self.recv_some()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read(self):
        block = 16 if self.in_keys else 8
        first = self.raw(block)
        if self.in_keys:
            first = self.in_keys.dec.update(first)
        length = struct.unpack(">I", first[:4])[0]
        rest = self.raw(4 + length - block)
        if self.in_keys:
            rest = self.in_keys.dec.update(rest)
            mac = self.raw(32)
            want = hmac.new(self.in_keys.mac_key, u32(self.in_seq) + first + rest,
                            hashlib.sha256).digest()
            if mac != want:
                self.note("bad-mac")
                raise EOFError
        packet = (first + rest)[4:]
        padding = packet[0]
        payload = packet[1:len(packet) - padding]
        self.in_seq = (self.in_seq + 1) & 0xFFFFFFFF
        text = str(payload[0])
        if payload[0] == 3:
            text += " %d" % struct.unpack(">I", payload[1:5])[0]
        if payload[0] == 34:
            text += " %d %d %d" % struct.unpack(">III", payload[1:13])
        if payload[0] == 97:
            text += " %d" % struct.unpack(">I", payload[1:5])[0]
        if payload[0] == 1:
            fields = Reader(payload[1:])
            reason = fields.u32()
            words = fields.string().decode(errors="replace")
            text += " %d %s %s" % (reason, words, fields.string().decode(errors="replace"))
        self.note(text)
        return payload

    def drain(self):
        """Records what the client still sends, until it closes."""
        while True:
            self.read()

    def read_skipping(self, *skip):
        while True:
            payload = self.read()
            if payload[0] not in skip:
                return payload

    def send(self, payload):
        self.sock.sendall(self.seal(payload))

    def seal(self, payload):
        block = 16 if self.out_keys else 8
        padding = block - (5 + len(payload)) % block
        if padding < 4:
            padding += block
        packet = u32(1 + len(payload) + padding) + bytes([padding]) + payload + os.urandom(padding)
        if self.out_keys:
            mac = hmac.new(self.out_keys.mac_key, u32(self.out_seq) + packet,
                           hashlib.sha256).digest()
            packet = self.out_keys.enc.update(packet) + mac
        self.out_seq = (self.out_seq + 1) & 0xFFFFFFFF
        return packet

    def quiet(self, seconds):
        """True when the client sends nothing for that long (a check, not a wait for it)."""
        readable, _, _ = select.select([self.sock], [], [], seconds)
        return not readable


def kexinit(kex):
    return (bytes([20]) + os.urandom(16) + string(kex) + string("ecdsa-sha2-nistp256") +
            string("aes128-ctr") * 2 + string("hmac-sha2-256") * 2 + string("none") * 2 +
            string("") * 2 + b"\0" + u32(0))


def ecdsa_blob(key):
    return string("ecdsa-sha2-nistp256") + string("nistp256") + string(point_of(key))


def point_of(key):
    return key.public_key().public_bytes(serialization.Encoding.X962,
                                         serialization.PublicFormat.UncompressedPoint)


def ecdsa_sign(key, data):
    r, s = decode_dss_signature(key.sign(data, ec.ECDSA(hashes.SHA256())))
    return string("ecdsa-sha2-nistp256") + string(mpint(r) + mpint(s))


def derive(hash_fn, k, h, letter, session_id, n=64):
    out = hash_fn(mpint(k) + h + letter + session_id).digest()
    while len(out) < n:
        out += hash_fn(mpint(k) + h + out).digest()
    return out


class Server:
    def __init__(self, conn, case, moduli):
        self.c, self.case, self.moduli = conn, case, moduli
        self.host_key = ec.generate_private_key(ec.SECP256R1())
        self.session_id = None
        self.v_c = self.v_s = b""

    def kex_name(self):
        if self.case.startswith("gex-") or self.case == "second-gex-group":
            return "diffie-hellman-group-exchange-sha256"
        if self.case.startswith("f-"):
            return "diffie-hellman-group14-sha1"
        return "ecdh-sha2-nistp256"

    def gex_group(self):
        bits = {"gex-1023": 1023, "gex-1024": 1024, "gex-8192": 8192, "gex-8193": 8193,
                "second-gex-group": 1024, "gex-generator-1": 1024}[self.case]
        if self.case == "gex-generator-1":
            return GROUP1, 1
        if bits == 1024:
            return GROUP1, 2
        if bits == 8192:
            with open(self.moduli) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 7 and parts[4] == "8191":
                        return int(parts[6], 16), int(parts[5])
        # Sizes the client must refuse before using them: any odd number will do.
        return (1 << (bits - 1)) | 1, 2

    def exchange(self, host_key=None, sent_kexinit=None):
        c = self.c
        host_key = host_key or self.host_key
        i_s = sent_kexinit
        if i_s is None:
            i_s = kexinit(self.kex_name())
            c.send(i_s)
        if self.case == "disconnect-kexinit":
            c.send(bytes([1]) + u32(3) + string("bye") + string(""))
            return False
        if self.case == "newkeys-early":
            c.send(bytes([21]))
            return False
        if self.case == "reply-early":
            c.send(bytes([33]) + string(ecdsa_blob(host_key)))
            return False
        i_c = c.read_skipping(2, 4)
        while i_c[0] != 20:
            c.backlog.append(i_c)
            i_c = c.read_skipping(2, 4)
        blob = ecdsa_blob(host_key)
        if self.case == "wrong-blob-type":
            blob = string("ssh-dss") + mpint(7) + mpint(5) + mpint(3) + mpint(2)
        hash_in = string(self.v_c) + string(self.v_s) + string(i_c) + string(i_s)
        kex = self.kex_name()
        if kex == "ecdh-sha2-nistp256":
            init = Reader(c.read())
            init.take(1)
            q_c = init.string()
            client = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), q_c)
            mine = ec.generate_private_key(ec.SECP256R1())
            q_s = point_of(mine)
            k = int.from_bytes(mine.exchange(ec.ECDH(), client), "big")
            if self.case == "point-off-curve":
                q_s = q_s[:-1] + bytes([q_s[-1] ^ 1])
            hash_in += string(blob) + string(q_c) + string(q_s) + mpint(k)
            h = hashlib.sha256(hash_in).digest()
            reply = bytes([31]) + string(blob) + string(q_s)
            hash_fn = hashlib.sha256
        else:
            if kex.startswith("diffie-hellman-group-exchange"):
                request = Reader(c.read())
                request.take(1)
                lo, n, hi = request.u32(), request.u32(), request.u32()
                p, g = self.gex_group()
                c.send(bytes([31]) + mpint(p) + mpint(g))
                if self.case == "second-gex-group":
                    c.send(bytes([31]) + mpint(p) + mpint(g))
                    c.read()
                    return False
                init = Reader(c.read())
                init.take(1)
                e = init.mpint()
                hash_in += string(blob) + u32(lo) + u32(n) + u32(hi) + mpint(p) + mpint(g)
                hash_fn, reply_type = hashlib.sha256, 33
            else:
                p, g = GROUP14, 2
                init = Reader(c.read())
                init.take(1)
                e = init.mpint()
                hash_in += string(blob)
                hash_fn, reply_type = hashlib.sha1, 31
            y = int.from_bytes(os.urandom(64), "big")
            f = pow(g, y, p)
            f = {"f-0": 0, "f-1": 1, "f-p-1": p - 1, "f-p": p}.get(self.case, f)
            k = pow(e, y, p)
            hash_in += mpint(e) + mpint(f) + mpint(k)
            h = hash_fn(hash_in).digest()
            reply = bytes([reply_type]) + string(blob) + mpint(f)
        signed = h if self.case != "bad-signature" else bytes([h[0] ^ 1]) + h[1:]
        c.send(reply + string(ecdsa_sign(host_key, signed)))
        if self.session_id is None:
            self.session_id = h
        newkeys = c.read_skipping(2, 4)
        if newkeys[0] != 21:
            return False
        c.send(bytes([21]))
        sid = self.session_id
        c.in_keys = Keys(derive(hash_fn, k, h, b"A", sid), derive(hash_fn, k, h, b"C", sid),
                         derive(hash_fn, k, h, b"E", sid))
        c.out_keys = Keys(derive(hash_fn, k, h, b"B", sid), derive(hash_fn, k, h, b"D", sid),
                          derive(hash_fn, k, h, b"F", sid))
        return True

    def run(self):
        c = self.c
        banner = b"SSH-2.0-RawPeer"
        if self.case == "pre-text":
            c.sock.sendall(b"Welcome\r\nThis line is not SSH-2.0-x\r\n" + b"x" * 2000 + b"\r\n")
        if self.case == "version-1.99":
            banner = b"SSH-1.99-RawPeer"
        if self.case == "version-1.5":
            banner = b"SSH-1.5-RawPeer"
        if self.case == "no-line-end":
            c.sock.sendall(b"SSH-2.0-" + b"x" * 300)
            c.drain()
            return
        if self.case == "text-too-long":
            for _ in range(70):
                c.sock.sendall(b"y" * 1023 + b"\n")
        sent_kexinit = None
        if self.case == "split-banner":
            for piece in (b"SS", b"H-2.0-Ra", b"wPeer\r", b"\n"):
                c.sock.sendall(piece)
                # The client answers only once the line is whole.
                if piece != b"\n" and not c.quiet(0.2):
                    c.note("early")
        elif self.case == "kexinit-with-line":
            sent_kexinit = kexinit(self.kex_name())
            c.sock.sendall(banner + b"\r\n" + c.seal(sent_kexinit))
        else:
            c.sock.sendall(banner + b"\r\n")
        self.v_s = banner
        self.v_c = c.line()
        c.note("line " + self.v_c.decode(errors="replace"))
        if self.case == "disconnect-ident":
            c.send(bytes([1]) + u32(2) + string("protocol") + string(""))
            c.drain()
            return
        if self.case == "stall-kex":
            c.drain()
            return
        if self.case == "flood-early":
            self.flood(flood_clear(), forever=True)
            return
        if self.case == "close-kex":
            return
        if not self.exchange(sent_kexinit=sent_kexinit):
            c.drain()
            return
        request = c.read_skipping(2, 4)
        if request[0] != 5:
            return
        if self.case == "disconnect-keys":
            c.send(bytes([1]) + u32(11) + string("by application") + string(""))
            c.drain()
            return
        if self.case.startswith("disconnect-reason-"):
            reason = int(self.case.rsplit("-", 1)[1])
            c.send(bytes([1]) + u32(reason) + string("chosen") + string(""))
            c.drain()
            return
        if self.case == "unknown-message":
            c.send(bytes([2]) + string("ignored") + b"")
            c.send(bytes([200]) + b"hello")
            c.read_skipping(2, 4)
        if self.case == "message-zero":
            c.send(bytes([0]) + b"zero")
            c.read_skipping(2, 4)
        if self.case == "data-burst":
            # Once the client says so (any message), 2 MiB of channel data in one go, then the
            # service answer.
            c.read()
            piece = bytes([94]) + u32(0) + string(os.urandom(32000))
            c.sock.sendall(b"".join(c.seal(piece) for _ in range(64)))
            c.note("burst sent")
        if self.case == "reply-after-exchange":
            c.send(bytes([31]) + string(ecdsa_blob(self.host_key)))
            c.drain()
            return
        if self.case in ("rekey-same-key", "rekey-other-key"):
            other = None if self.case == "rekey-same-key" else ec.generate_private_key(
                ec.SECP256R1())
            if not self.exchange(other):
                c.drain()
                return
        c.send(bytes([6]) + string("ssh-userauth"))
        if self.case in SESSION_CASES:
            self.session()
        c.drain()

    def session(self):
        """User authentication and the SFTP channel, as far as the case goes."""
        c = self.c
        request = c.read_skipping(2, 4)  # the "none" request
        if self.case == "close-auth":
            raise EOFError
        if self.case == "stall-auth":
            return
        if self.case == "disconnect-auth":
            c.send(bytes([1]) + u32(14) + string("no more methods") + string(""))
            return
        c.send(bytes([52]))
        opened = c.read_skipping(2, 4)
        if opened[0] != 90:
            return
        if self.case in TRANSFER_CASES:
            self.serve_transfers()
            return
        if self.case in OPEN_CHANNEL_CASES:
            self.open_session(Reader(opened[1:]))
            return
        c.send(bytes([91]) + u32(0) + u32(7) + u32(5) + u32(4))  # window 5, packets of 4
        c.read_skipping(2, 4)  # the subsystem request
        c.send(bytes([99]) + u32(0))

        def data():
            payload = c.read_skipping(2, 4)
            if payload[0] != 94:
                raise EOFError
            chunk = Reader(payload[5:]).string()
            c.note("data %d" % len(chunk))
            return chunk

        init = b""
        while len(init) < 5:
            init += data()
        c.note("held" if c.quiet(0.5) else "overran")
        c.send(bytes([93]) + u32(0) + u32(100))
        while len(init) < 9:
            init += data()
        version = u32(5) + bytes([2]) + u32(3)
        for piece in (version[:1], version[1:5], version[5:]):
            c.send(bytes([94]) + u32(0) + string(piece))
        request = b""
        while len(request) < 4 or len(request) < 4 + struct.unpack(">I", request[:4])[0]:
            request += data()
        request_id = request[5:9]
        name = bytes([104]) + request_id + u32(1) + string("/raw") + string("/raw") + u32(0)
        stray = bytes([2]) + u32(3)
        c.send(bytes([94]) + u32(0) + string(u32(len(name)) + name + u32(len(stray)) + stray))
        if self.case == "session-oversized-data":
            # More than the client's maximum packet (32768) in one message.
            c.send(bytes([94]) + u32(0) + string(bytes(40000)))


    def serve_transfers(self):
        """An SFTP server of one file of TRANSFER_SIZE zero bytes for every name: downloads
        read it and uploads write nowhere. Reading comes first: each message is handled before
        the next is read, and once the client's closed socket refuses our sending, the rest of
        what it sent is still read and recorded."""
        c = self.c
        c.send(bytes([91]) + u32(0) + u32(7) + u32(0x7FFFFFFF) + u32(32768))
        c.read_skipping(2, 4)  # the subsystem request
        c.send(bytes([99]) + u32(0))
        sending = [True]

        def reply(kind, body):
            if not sending[0]:
                return
            packet = u32(1 + len(body)) + bytes([kind]) + body
            try:
                for at in range(0, len(packet), 32000):
                    c.send(bytes([94]) + u32(0) + string(packet[at:at + 32000]))
            except (BrokenPipeError, ConnectionResetError):
                c.note("send refused")
                sending[0] = False

        sftp = b""
        try:
            while True:
                payload = c.read_skipping(2, 4)
                if payload[0] != 94:
                    continue
                sftp += Reader(payload[5:]).string()
                while len(sftp) >= 4 and len(sftp) >= 4 + struct.unpack(">I", sftp[:4])[0]:
                    length = struct.unpack(">I", sftp[:4])[0]
                    packet, sftp = sftp[4:4 + length], sftp[4 + length:]
                    self.answer_sftp(packet, reply)
        except ConnectionResetError:
            c.note("reset")
            raise EOFError

    def answer_sftp(self, packet, reply):
        kind, fields = packet[0], Reader(packet[1:])
        if kind == 1:  # INIT
            reply(2, u32(3))
            return
        request = fields.take(4)
        if kind == 16:  # REALPATH
            reply(104, request + u32(1) + string("/raw") + string("/raw") + u32(0))
            if self.case == "session-rekey":
                # A re-key whose reply never comes: the exchange stays under way.
                self.c.send(kexinit(self.kex_name()))
        elif kind in (7, 8, 17):  # LSTAT, FSTAT, STAT
            reply(105, request + u32(0x0F) + struct.pack(">Q", TRANSFER_SIZE) + u32(0) +
                  u32(0) + u32(0o100644) + u32(0) + u32(0))
        elif kind == 3:  # OPEN
            reply(102, request + string("h"))
        elif kind == 5:  # READ
            fields.string()
            offset = struct.unpack(">Q", fields.take(8))[0]
            length = min(fields.u32(), max(0, TRANSFER_SIZE - offset))
            if length == 0:
                reply(101, request + u32(1) + string("end") + string(""))
            else:
                reply(103, request + string(bytes(length)))
        else:  # WRITE, CLOSE and the rest succeed
            reply(101, request + u32(0) + string("ok") + string(""))


    def open_session(self, opened):
        """A channel with a large window and packets of up to 1 MiB, SFTP up to the logon's
        REALPATH, then the case."""
        c = self.c
        opened.string()
        opened.u32()
        window = opened.u32()
        c.send(bytes([91]) + u32(0) + u32(7) + u32(0xFFFFFFFF) + u32(0x100000))
        c.read_skipping(2, 4)  # the subsystem request
        c.send(bytes([99]) + u32(0))
        packets = SftpPackets(c)
        packets.next()  # INIT
        c.send(bytes([94]) + u32(0) + string(u32(5) + bytes([2]) + u32(3)))
        request_id = packets.next()[1:5]
        name = bytes([104]) + request_id + u32(1) + string("/raw") + string("/raw") + u32(0)
        c.send(bytes([94]) + u32(0) + string(u32(len(name)) + name))
        if self.case == "session-window":
            self.stream_window(window)
        elif self.case == "session-large-packets":
            self.serve_upload(packets)
        elif self.case == "flood-requests":
            self.flood(flood_requests(c), forever=True)
        elif self.case == "requests-then-read":
            self.flood(flood_requests(c), forever=False)
            counts = {80: 0, 82: 0, 100: 0, 3: 0}
            while sum(counts[k] for k in (82, 100, 3)) < 3 * REQUEST_ROUNDS:
                kind = c.read()[0]
                counts[kind] = counts.get(kind, 0) + 1
            c.note("answers %d %d %d" % (counts[82], counts[100], counts[3]))

    def flood(self, batches, forever):
        """Sends without reading (the client has to keep its answers), for ever: until the
        client closes; the bytes sent are recorded."""
        c = self.c
        sent = rounds = 0
        try:
            for batch in batches:
                c.sock.sendall(batch)
                sent += len(batch)
                rounds += 1
                if not forever and rounds == REQUEST_ROUNDS // 1000:
                    break
        except (ConnectionError, socket.timeout):
            c.note("flooded %d" % sent)
            c.note("eof")
            raise EOFError
        c.note("flooded %d" % sent)

    def stream_window(self, window):
        """Channel data past 2 GiB (SFTP packets nobody asked for, which the idle client drops),
        sent as the window allows; every adjustment is recorded, and the least window left."""
        c = self.c
        body = bytes([103]) + u32(0xFFFFFFFF) + bytes(32768 - 9)
        piece = bytes([94]) + u32(0) + string(u32(len(body)) + body)
        data_length = len(body) + 4
        lowest, sent = window, 0
        target = (2 << 30) + (64 << 20)
        while sent < target:
            room = window >= 32 * data_length
            readable, _, _ = select.select([c.sock], [], [], 0 if room else 10)
            if readable or not room:
                message = Reader(c.read())
                if message.take(1)[0] == 93:
                    message.u32()
                    amount = message.u32()
                    window += amount
                    c.note("adjust %d at %d" % (amount, sent))
                continue
            c.sock.sendall(b"".join(c.seal(piece) for _ in range(32)))
            window -= 32 * data_length
            sent += 32 * data_length
            lowest = min(lowest, window)
        c.note("lowest %d" % lowest)
        c.note("sent %d" % sent)

    def serve_upload(self, packets):
        """OPEN, WRITEs and CLOSE of one upload; the largest channel message is recorded. A
        re-key starts with the answer to the OPEN, so the client holds its first WRITEs back
        until it is over."""
        c = self.c
        data = {}
        while True:
            packet = packets.next()
            kind, request_id = packet[0], packet[1:5]
            if kind == 3:
                sent_kexinit = kexinit(self.kex_name())
                c.send(sent_kexinit)
                reply = bytes([102]) + request_id + string("h")
                c.send(bytes([94]) + u32(0) + string(u32(len(reply)) + reply))
                if not self.exchange(sent_kexinit=sent_kexinit):
                    raise EOFError
                c.note("rekeyed")
                continue
            elif kind == 6:
                r = Reader(packet[5:])
                r.string()
                offset = struct.unpack(">Q", r.take(8))[0]
                data[offset] = r.string()
                reply = bytes([101]) + request_id + u32(0) + string("") + string("")
            else:
                reply = bytes([101]) + request_id + u32(0) + string("") + string("")
            c.send(bytes([94]) + u32(0) + string(u32(len(reply)) + reply))
            if kind == 4:
                whole = b"".join(data[k] for k in sorted(data))
                c.note("largest %d" % packets.largest)
                c.note("uploaded %s" % hashlib.sha256(whole).hexdigest())


class SftpPackets:
    """SFTP packets cut from the client's channel data; the largest message is kept."""

    def __init__(self, conn):
        self.c, self.buf, self.largest = conn, b"", 0

    def next(self):
        while len(self.buf) < 4 or len(self.buf) < 4 + struct.unpack(">I", self.buf[:4])[0]:
            payload = self.c.backlog.pop(0) if self.c.backlog else self.c.read_skipping(2, 4, 93)
            if payload[0] in (2, 4, 93):
                continue
            if payload[0] != 94:
                raise EOFError
            chunk = Reader(payload[5:]).string()
            self.largest = max(self.largest, len(chunk))
            self.buf += chunk
        length = struct.unpack(">I", self.buf[:4])[0]
        packet, self.buf = self.buf[4:4 + length], self.buf[4 + length:]
        return packet


REQUEST_ROUNDS = 20000


def flood_requests(c):
    """Batches of messages that each want an answer: a global request, a channel request and
    a message number nobody assigned, a thousand of each."""
    global_request = bytes([80]) + string("flood@raw") + b"\1"
    channel_request = bytes([98]) + u32(0) + string("flood@raw") + b"\1"
    unassigned = bytes([200]) + b"flood"
    while True:
        yield b"".join(c.seal(m) for _ in range(1000)
                       for m in (global_request, channel_request, unassigned))


def flood_clear():
    """Clear packets of an unassigned message number, before any key exchange."""
    packet = u32(12) + bytes([6]) + bytes([200]) + bytes(4) + bytes(6)
    batch = packet * 65536
    while True:
        yield batch


TRANSFER_SIZE = 16 << 20
TRANSFER_CASES = ("session-transfer", "session-rekey")
OPEN_CHANNEL_CASES = ("session-window", "session-large-packets", "flood-requests",
                      "requests-then-read")
SESSION_CASES = ("close-auth", "stall-auth", "disconnect-auth", "session-small-window",
                 "session-oversized-data") + OPEN_CHANNEL_CASES + TRANSFER_CASES
# The client's answers have to wait in its own queue, not in the kernel's.
SMALL_BUFFER_CASES = ("flood-early", "flood-requests", "requests-then-read")


def main():
    config = json.load(open(sys.argv[1]))
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if config["case"] in SMALL_BUFFER_CASES:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    listener.bind(("127.0.0.1", config["port"]))
    listener.listen(1)
    sock, _ = listener.accept()
    sock.settimeout(60)
    conn = Conn(sock, config["record"])
    try:
        Server(conn, config["case"], config["moduli"]).run()
    except EOFError:
        pass
    except ConnectionError:  # the client closed while we were still sending
        conn.note("eof")
    except socket.timeout:
        conn.note("timeout")
    sock.close()


if __name__ == "__main__":
    main()
