#!/usr/bin/python3
"""Paramiko as an SSH server for the transport tests: one connection.

paramiko_ssh.py CONFIG.json

CONFIG: port; host_keys ("kind:file"); kex, ciphers, macs, compression (empty lists keep
Paramiko's defaults); local_version; rekey ("", "same" or "other": re-key once the client has
asked for a service, showing the same host key or other_key); moduli; log. Paramiko's cipher
table gains blowfish-cbc and the rijndael names, which no packaged server offers.
"""
import json
import socket
import sys
import threading

import paramiko
from cryptography.hazmat.primitives.ciphers import algorithms, modes

EXTRA_CIPHERS = {
    "blowfish-cbc": {"class": algorithms.Blowfish, "mode": modes.CBC, "block-size": 8,
                     "key-size": 16},
    "rijndael128-cbc": {"class": algorithms.AES, "mode": modes.CBC, "block-size": 16,
                        "key-size": 16},
    "rijndael192-cbc": {"class": algorithms.AES, "mode": modes.CBC, "block-size": 16,
                        "key-size": 24},
    "rijndael256-cbc": {"class": algorithms.AES, "mode": modes.CBC, "block-size": 16,
                        "key-size": 32},
    "rijndael-cbc@lysator.liu.se": {"class": algorithms.AES, "mode": modes.CBC,
                                    "block-size": 16, "key-size": 32},
}


def load_key(kind, path):
    if kind == "rsa":
        return paramiko.RSAKey.from_private_key_file(path)
    if kind == "dsa":
        return paramiko.DSSKey.from_private_key_file(path)
    return paramiko.ECDSAKey.from_private_key_file(path)


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.service_asked = threading.Event()

    def get_banner(self):
        # Asked right after Paramiko accepted the client's "ssh-userauth" request.
        self.service_asked.set()
        return None, None

    def get_allowed_auths(self, username):
        return "password"


def main():
    config = json.load(open(sys.argv[1]))
    log = open(config["log"], "a", buffering=1)
    paramiko.Transport._cipher_info.update(EXTRA_CIPHERS)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", config["port"]))
    listener.listen(1)
    sock, _ = listener.accept()

    transport = paramiko.Transport(sock)
    transport.local_version = config["local_version"]
    kinds = []
    for entry in config["host_keys"]:
        kind, path = entry.split(":", 1)
        kinds.append(kind)
        transport.add_server_key(load_key(kind, path))
    security = transport.get_security_options()
    if config["kex"]:
        security.kex = config["kex"]
    if config["ciphers"]:
        transport._preferred_ciphers = tuple(config["ciphers"])
    if config["macs"]:
        security.digests = config["macs"]
    if config["compression"]:
        transport._preferred_compression = tuple(config["compression"])
    transport.load_server_moduli(config["moduli"])

    server = Server()
    try:
        transport.start_server(server=server)
    except Exception as error:  # a client that gave up during the exchange
        log.write("start failed: %r\n" % error)
    if config["rekey"] and server.service_asked.wait(60):
        if config["rekey"] == "other":
            transport.server_key_dict.clear()
            transport.add_server_key(load_key(kinds[0], config["other_key"]))
        try:
            transport.renegotiate_keys()
            log.write("rekeyed\n")
        except Exception as error:
            log.write("rekey failed: %r\n" % error)
    # Serve until the client goes.
    while transport.is_active():
        transport.join(0.5)
    log.write("closed\n")


if __name__ == "__main__":
    main()
