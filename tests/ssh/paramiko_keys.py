"""Host and client keys from an independent SSH implementation, for the key-object tests.

  make     prints, per key type, one line: type, public-key blob, private key (PEM, hex),
           signature blob of the data given as the second argument (hex)
  verify   reads lines "type blob data signature" (hex) and prints 1 or 0 for each
"""
import io
import sys

import paramiko
from paramiko.message import Message

KINDS = {
    "ssh-rsa": lambda: paramiko.RSAKey.generate(2048),
    "ssh-dss": lambda: paramiko.DSSKey.generate(1024),
    "ecdsa-sha2-nistp256": lambda: paramiko.ECDSAKey.generate(bits=256),
    "ecdsa-sha2-nistp384": lambda: paramiko.ECDSAKey.generate(bits=384),
    "ecdsa-sha2-nistp521": lambda: paramiko.ECDSAKey.generate(bits=521),
}
CLASSES = {"ssh-rsa": paramiko.RSAKey, "ssh-dss": paramiko.DSSKey}


def make(data):
    for kind, generate in KINDS.items():
        key = generate()
        pem = io.StringIO()
        key.write_private_key(pem)
        if kind == "ssh-rsa":
            sig = key.sign_ssh_data(data, algorithm="ssh-rsa")
        else:
            sig = key.sign_ssh_data(data)
        print(kind, key.asbytes().hex(), pem.getvalue().encode().hex(), sig.asbytes().hex())


def verify():
    for line in sys.stdin:
        kind, blob, data, sig = line.split()
        key = CLASSES.get(kind, paramiko.ECDSAKey)(data=bytes.fromhex(blob))
        ok = key.verify_ssh_sig(bytes.fromhex(data), Message(bytes.fromhex(sig)))
        print(1 if ok else 0)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(bytes.fromhex(sys.argv[2]))
    else:
        verify()
