"""Reads packets our packet layer sealed and seals packets for it, with Paramiko's own packetizer.

Each input line: cipher mac zlib seed sizes stream
  zlib   1 when both key sets compress
  seed   seeds the key material and the message bodies exactly as the C++ tests do
  sizes  comma-separated body sizes of the messages sent under each key set
  stream hex of what our side sealed
Each output line: "ok <hex of what Paramiko sealed>" or "fail <reason>".
"""
import logging
import sys

from cryptography.hazmat.backends import default_backend
from cryptography.hazmat.primitives.ciphers import Cipher

from paramiko.compress import ZlibCompressor, ZlibDecompressor
from paramiko.message import Message
from paramiko.packet import Packetizer
from paramiko.transport import Transport

MSG_KEXINIT, MSG_NEWKEYS, MSG_IGNORE, MSG_CHANNEL_DATA = 20, 21, 2, 94


def key_bytes(seed, n):
    return bytes((seed * 7 + i) & 0xFF for i in range(n))


def pattern(seed, i, n):
    return bytes((seed * 131 + i * 31 + j * 7) & 0xFF for j in range(n))


class BytesSocket:
    """What the packetizer reads comes from a byte string; what it writes is collected."""

    def __init__(self, data=b""):
        self.data, self.out = data, []

    def recv(self, n):
        chunk, self.data = self.data[:n], self.data[n:]
        return chunk

    def send(self, data):
        self.out.append(bytes(data))
        return len(data)

    def settimeout(self, _):
        pass

    def close(self):
        pass


def engines(cipher, mac, seed, encrypt):
    info = Transport._cipher_info[cipher]
    mac_info = Transport._mac_info[mac]
    key = key_bytes(seed, info["key-size"])
    iv = key_bytes(seed + 1, info["block-size"])
    engine = Cipher(info["class"](key), info["mode"](iv), backend=default_backend())
    engine = engine.encryptor() if encrypt else engine.decryptor()
    mac_key = key_bytes(seed + 2, mac_info["class"]().digest_size)
    return engine, info["block-size"], mac_info["class"], mac_info["size"], mac_key


def message(kind, body):
    m = Message()
    m.add_byte(bytes([kind]))
    m.add_bytes(body)
    return m


def read_ours(cipher, mac, zlib, seed, sizes, stream):
    p = Packetizer(BytesSocket(stream))
    p.set_log(logging.getLogger("packets"))
    expected = [(MSG_KEXINIT, pattern(seed, 100, 30)), (MSG_NEWKEYS, b"")]
    expected += [(MSG_CHANNEL_DATA, pattern(seed, i, n)) for i, n in enumerate(sizes)]
    expected += [(MSG_NEWKEYS, b"")]
    expected += [(MSG_CHANNEL_DATA, pattern(seed, i + len(sizes), n)) for i, n in enumerate(sizes)]
    key_set = 0
    for index, (kind, body) in enumerate(expected):
        cmd, m = p.read_message()
        got = m.get_remainder()
        if cmd != kind or got != body:
            return "message %d: type %d, %d bytes" % (index, cmd, len(got))
        if cmd == MSG_NEWKEYS:
            engine, block, mac_class, mac_size, mac_key = engines(
                cipher, mac, seed + 20 * key_set, encrypt=False
            )
            p.set_inbound_cipher(engine, block, mac_class, mac_size, mac_key)
            p.set_inbound_compressor(ZlibDecompressor() if zlib else None)
            key_set += 1
    return None


def seal_ours(cipher, mac, zlib, seed, sizes):
    sock = BytesSocket()
    p = Packetizer(sock)
    p.set_log(logging.getLogger("packets"))
    p.send_message(message(MSG_KEXINIT, pattern(seed + 1, 100, 30)))
    index = 0
    for key_set in range(2):
        p.send_message(message(MSG_NEWKEYS, b""))
        engine, block, mac_class, mac_size, mac_key = engines(
            cipher, mac, seed + 50 + 20 * key_set, encrypt=True
        )
        p.set_outbound_cipher(
            engine, block, mac_class, mac_size, mac_key, sdctr=cipher.endswith("-ctr")
        )
        p.set_outbound_compressor(ZlibCompressor() if zlib else None)
        p.send_message(message(MSG_IGNORE, b"\x00\x00\x00\x05hello"))
        for n in sizes:
            p.send_message(message(MSG_CHANNEL_DATA, pattern(seed + 1, index, n)))
            index += 1
    return b"".join(sock.out)


def main():
    for line in sys.stdin:
        cipher, mac, zlib, seed, sizes, stream = line.split()
        zlib, seed = zlib == "1", int(seed)
        sizes = [int(s) for s in sizes.split(",")]
        try:
            problem = read_ours(cipher, mac, zlib, seed, sizes, bytes.fromhex(stream))
        except Exception as e:  # a packet Paramiko refuses
            problem = "%s: %s" % (type(e).__name__, e)
        if problem:
            print("fail", problem.replace(" ", "_"))
        else:
            print("ok", seal_ours(cipher, mac, zlib, seed, sizes).hex())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
