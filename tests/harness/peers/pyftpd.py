#!/usr/bin/python3
"""pyftpdlib server for the tests: pyftpd.py CONFIG.json

The config names the port, the user's root, TLS files and, optionally, a Python file of
overrides that later tests use to play odd servers: it runs with the handler class as `H`
and may replace any ftp_XXX method or attribute.
"""
import json
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    with open(sys.argv[1]) as f:
        cfg = json.load(f)
    auth = DummyAuthorizer()
    auth.add_user(cfg["user"], cfg["password"], cfg["root"], perm="elradfmwMT")
    if cfg.get("anon_root"):
        auth.add_anonymous(cfg["anon_root"])
    tls = bool(cfg.get("cert"))
    base = TLS_FTPHandler if tls else FTPHandler

    class H(base):
        pass

    if tls:
        H.certfile, H.keyfile = cfg["cert"], cfg["key"]
        H.tls_control_required = True
        H.tls_data_required = True
    H.authorizer = auth
    H.masquerade_address = "127.0.0.1"
    H.banner = cfg.get("banner", "pyftpdlib test server ready.")
    H.auth_failed_timeout = 0
    if cfg.get("passive_ports"):
        first, last = cfg["passive_ports"]
        H.passive_ports = range(first, last + 1)
    if cfg.get("overrides"):
        with open(cfg["overrides"]) as f:
            exec(compile(f.read(), cfg["overrides"], "exec"), {"H": H, "cfg": cfg})
    logging.basicConfig(filename=cfg["log"], level=logging.DEBUG)
    server = FTPServer(("127.0.0.1", cfg["port"]), H)
    server.serve_forever()


if __name__ == "__main__":
    main()
