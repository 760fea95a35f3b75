#!/usr/bin/python3
"""Paramiko as an SFTP server over a real folder whose listing of /tree also holds names no
sound server sends: one connection.

paramiko_sftp_walk.py CONFIG.json

CONFIG: port; host_key (an ECDSA key file); root (the folder served as "/"); log; case:
  "hostile"  the listing of /tree holds, besides what is on disk: ".", "..", "../x", "a/b",
             "..\\x", "a\\b", "c\\rd", "e\\nf", "/abs" and "" as files and "../up" as a folder
Paths are joined to the root as they come, without normalising, as a careless server would:
a request for "/tree/../x" reaches the root's x. Every request goes to the log as
"VERB PATH" (the path's CR and LF as \\r and \\n).
"""
import json
import os
import socket
import stat
import sys

import paramiko
from paramiko.common import AUTH_FAILED, AUTH_SUCCESSFUL
from paramiko.sftp import SFTP_OK

from paramiko_sftp import Log

USER = "peertest"
PASSWORD = "Peer-Pass-1"

CONFIG = {}
LOG = None

HOSTILE_FILES = [".", "..", "../x", "a/b", "..\\x", "a\\b", "c\rd", "e\nf", "/abs", ""]
HOSTILE_FOLDERS = ["../up"]


def logged(verb, path):
    LOG.write("%s %s" % (verb, path.replace("\r", "\\r").replace("\n", "\\n")))


def real(path):
    return CONFIG["root"] + "/" + path.lstrip("/")


def made_up(name, mode):
    attributes = paramiko.SFTPAttributes()
    attributes.filename = name
    attributes.st_mode = mode
    attributes.st_size = 5
    attributes.st_uid = attributes.st_gid = 1000
    attributes.st_atime = attributes.st_mtime = 1200000000
    return attributes


def errno_status(error):
    return paramiko.SFTPServer.convert_errno(error.errno)


class Handle(paramiko.SFTPHandle):
    pass


class Files(paramiko.SFTPServerInterface):
    def canonicalize(self, path):
        logged("realpath", path)
        return "/" if path in (".", "") else path

    def list_folder(self, path):
        logged("list", path)
        try:
            out = [paramiko.SFTPAttributes.from_stat(os.lstat(os.path.join(real(path), name)), name)
                   for name in os.listdir(real(path))]
        except OSError as error:
            return errno_status(error)
        if path.rstrip("/") == "/tree" and CONFIG["case"] == "hostile":
            out += [made_up(name, stat.S_IFREG | 0o644) for name in HOSTILE_FILES]
            out += [made_up(name, stat.S_IFDIR | 0o755) for name in HOSTILE_FOLDERS]
        return out

    def stat(self, path):
        logged("stat", path)
        try:
            return paramiko.SFTPAttributes.from_stat(os.stat(real(path)))
        except OSError as error:
            return errno_status(error)

    def lstat(self, path):
        logged("lstat", path)
        try:
            return paramiko.SFTPAttributes.from_stat(os.lstat(real(path)))
        except OSError as error:
            return errno_status(error)

    def open(self, path, flags, attr):
        logged("open", path)
        try:
            fd = os.open(real(path), flags, 0o644)
            mode = "rb" if (flags & (os.O_WRONLY | os.O_RDWR)) == 0 else "r+b"
            handle = Handle(flags)
            handle.filename = real(path)
            handle.readfile = handle.writefile = os.fdopen(fd, mode)
            return handle
        except OSError as error:
            return errno_status(error)

    def remove(self, path):
        logged("remove", path)
        try:
            os.remove(real(path))
        except OSError as error:
            return errno_status(error)
        return SFTP_OK

    def rmdir(self, path):
        logged("rmdir", path)
        try:
            os.rmdir(real(path))
        except OSError as error:
            return errno_status(error)
        return SFTP_OK

    def mkdir(self, path, attr):
        logged("mkdir", path)
        try:
            os.mkdir(real(path))
        except OSError as error:
            return errno_status(error)
        return SFTP_OK

    def chattr(self, path, attr):
        logged("setstat", path)
        return SFTP_OK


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


def main():
    global LOG
    CONFIG.update(json.load(open(sys.argv[1])))
    LOG = Log(CONFIG["log"])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", CONFIG["port"]))
    listener.listen(1)
    sock, _ = listener.accept()
    transport = paramiko.Transport(sock)
    transport.add_server_key(paramiko.ECDSAKey.from_private_key_file(CONFIG["host_key"]))
    transport.set_subsystem_handler("sftp", paramiko.SFTPServer, Files)
    try:
        transport.start_server(server=Server())
    except Exception as error:
        LOG.write("start failed: %r" % error)
    while transport.is_active():
        transport.join(0.5)
    LOG.write("closed")


if __name__ == "__main__":
    main()
