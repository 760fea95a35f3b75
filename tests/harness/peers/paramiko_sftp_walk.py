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
import stat
import sys

import paramiko
from paramiko.sftp import SFTP_OK

from paramiko_sftp import Log
from paramiko_sftp_replies import serve_one_connection

CONFIG = {}
LOG = None

HOSTILE_FILES = [".", "..", "../x", "a/b", "..\\x", "a\\b", "c\rd", "e\nf", "/abs", ""]
HOSTILE_FOLDERS = ["../up"]


def logged(verb, path):
    LOG.write("%s %s" % (verb, path.replace("\r", "\\r").replace("\n", "\\n")))


def real(path):
    return CONFIG["root"] + "/" + path.lstrip("/")


def made_up(name, mode):
    record = paramiko.SFTPAttributes()
    record.filename = name
    record.st_mode = mode
    record.st_size = 5
    record.st_uid = record.st_gid = 1000
    record.st_atime = record.st_mtime = 1200000000
    return record


def errno_status(error):
    return paramiko.SFTPServer.convert_errno(error.errno)


def attributes(verb, path, query):
    logged(verb, path)
    try:
        return paramiko.SFTPAttributes.from_stat(query(real(path)))
    except OSError as error:
        return errno_status(error)


def attempt(verb, path, change, *args):
    """Logs the request and makes the change on disk: SFTP_OK, or the status of its errno."""
    logged(verb, path)
    try:
        change(real(path), *args)
    except OSError as error:
        return errno_status(error)
    return SFTP_OK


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
        return attributes("stat", path, os.stat)

    def lstat(self, path):
        return attributes("lstat", path, os.lstat)

    def open(self, path, flags, attr):
        logged("open", path)
        try:
            fd = os.open(real(path), flags, 0o644)
            mode = "rb" if (flags & (os.O_WRONLY | os.O_RDWR)) == 0 else "r+b"
            handle = paramiko.SFTPHandle(flags)
            handle.filename = real(path)
            handle.readfile = handle.writefile = os.fdopen(fd, mode)
            return handle
        except OSError as error:
            return errno_status(error)

    def remove(self, path):
        return attempt("remove", path, os.remove)

    def rmdir(self, path):
        return attempt("rmdir", path, os.rmdir)

    def mkdir(self, path, attr):
        return attempt("mkdir", path, os.mkdir)

    def chattr(self, path, attr):
        logged("setstat", path)
        return SFTP_OK


def main():
    global LOG
    CONFIG.update(json.load(open(sys.argv[1])))
    LOG = Log(CONFIG["log"])
    serve_one_connection(CONFIG, LOG, paramiko.SFTPServer, Files)


if __name__ == "__main__":
    main()
