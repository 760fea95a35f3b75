#!/usr/bin/python3
"""Paramiko as an SFTP server with scripted authentication and channel behaviour: one
connection.

paramiko_sftp.py CONFIG.json

CONFIG: port; host_key (an ECDSA key file); root (the folder SFTP serves); log; case, one of
  "password"          password authentication only (user peertest, Peer-Pass-1)
  "interactive"       keyboard-interactive: first a notice without prompts and with an
                      instruction, then two prompts ("Code: ", "PIN: "), answered 4711 and 0815
  "one-prompt"        keyboard-interactive with one prompt "Password: "
  "endless-prompts"   keyboard-interactive that asks one new prompt after every answer, for ever
  "many-prompts"      keyboard-interactive with 33 prompts in one request
  "password-change"   a password request is answered with a change request; keyboard-interactive
                      with one prompt is offered too
  "change-only"       as password-change, without keyboard-interactive
  "exec-fallback"     the "sftp" subsystem is refused; an exec request starts SFTP
  "no-sftp"           the subsystem and exec requests are both refused
  "global-request"    once SFTP runs, a global request that wants an answer
  "stall-keepalive"   a MKDIR is never answered, while keepalive@openssh.com requests come
                      every half second
  "sftp-length-0", "sftp-length-huge"
                      once the start folder was asked for, channel data with an SFTP length of
                      0 or of 1048577
What the client answered and did goes to the log, one line each; "malformed ..." lines say
that what the client sent was not sound SSH.
"""
import json
import os
import socket
import sys
import threading

import paramiko
from paramiko.common import AUTH_FAILED, AUTH_SUCCESSFUL, MSG_CHANNEL_CLOSE, cMSG_CHANNEL_DATA

USER = "peertest"
PASSWORD = "Peer-Pass-1"
CHANGE_REQUEST = object()


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1)
        self.lock = threading.Lock()

    def write(self, line):
        with self.lock:
            self.file.write(line + "\n")


def patch_password_change(log):
    """Paramiko cannot ask for a new password as shipped: its result handler learns to."""
    handler = paramiko.auth_handler.AuthHandler
    original = handler._send_auth_result

    def send_auth_result(self, username, method, result):
        if result is CHANGE_REQUEST:
            message = paramiko.Message()
            message.add_byte(bytes([60]))  # SSH_MSG_USERAUTH_PASSWD_CHANGEREQ
            message.add_string("Password expired, change it now.")
            message.add_string("")
            # Logged first: the client may be done before this thread runs again.
            log.write("change requested")
            self.transport._send_message(message)
            return
        original(self, username, method, result)

    handler._send_auth_result = send_auth_result


class Server(paramiko.ServerInterface):
    def __init__(self, case, log):
        self.case = case
        self.log = log
        self.ready = threading.Event()
        self.channel = None

    def get_allowed_auths(self, username):
        return {
            "password": "password",
            "interactive": "keyboard-interactive",
            "one-prompt": "keyboard-interactive",
            "endless-prompts": "keyboard-interactive",
            "many-prompts": "keyboard-interactive",
            "password-change": "password,keyboard-interactive",
            "change-only": "password",
        }.get(self.case, "password")

    def check_auth_none(self, username):
        return AUTH_FAILED

    def check_auth_password(self, username, password):
        self.log.write("password " + password)
        if self.case in ("password-change", "change-only"):
            return CHANGE_REQUEST
        ok = username == USER and password == PASSWORD
        return AUTH_SUCCESSFUL if ok else AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        if self.case == "interactive":
            query = paramiko.InteractiveQuery("Sign-in", "Gr\u00fc\u00dfe: two codes follow")
            self.step = 0
            return query
        query = paramiko.InteractiveQuery("", "")
        if self.case == "many-prompts":
            for n in range(33):
                query.add_prompt("Code %d: " % n, False)
        else:
            query.add_prompt("Password: ", False)
        self.step = 1
        return query

    def check_auth_interactive_response(self, responses):
        self.log.write("answers " + "|".join(responses))
        if self.case == "interactive" and self.step == 0:
            self.step = 1
            query = paramiko.InteractiveQuery("", "")
            query.add_prompt("Code: ", True)
            query.add_prompt("PIN: ", False)
            return query
        if self.case == "endless-prompts":
            query = paramiko.InteractiveQuery("", "")
            query.add_prompt("Next code: ", False)
            return query
        if self.case == "interactive":
            return AUTH_SUCCESSFUL if list(responses) == ["4711", "0815"] else AUTH_FAILED
        return AUTH_SUCCESSFUL if list(responses) == [PASSWORD] else AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_subsystem_request(self, channel, name):
        self.log.write("subsystem " + name)
        if self.case in ("exec-fallback", "no-sftp"):
            return False
        self.channel = channel
        return paramiko.ServerInterface.check_channel_subsystem_request(self, channel, name)

    def check_channel_exec_request(self, channel, command):
        self.log.write("exec " + command.decode("utf-8", "replace").replace("\n", "\\n"))
        if self.case != "exec-fallback":
            return False
        self.channel = channel
        handler = paramiko.SFTPServer(channel, "sftp", self, Files)
        handler.start()
        return True


class Files(paramiko.SFTPServerInterface):
    server = None

    def __init__(self, server, *args, **kwargs):
        super().__init__(server, *args, **kwargs)
        Files.server = server

    def canonicalize(self, path):
        Files.server.log.write("realpath " + path)
        Files.server.ready.set()
        return Files.server.root

    def mkdir(self, path, attr):
        if Files.server.case == "stall-keepalive":
            Files.server.log.write("mkdir held")
            threading.Event().wait()
        return paramiko.SFTP_OP_UNSUPPORTED


def watch_wire(transport, log):
    """Logs the client's goodbye (its channel close and its DISCONNECT), and a channel close
    sent inside a key exchange (which the protocol forbids)."""
    parse_disconnect = transport._parse_disconnect

    def on_disconnect(m):
        reason, words, language = m.get_int(), m.get_text(), m.get_text()
        log.write("goodbye received %d %s %s" % (reason, words, language))
        transport.goodbye_received = True
        m.rewind()
        parse_disconnect(m)

    transport._parse_disconnect = on_disconnect
    handlers = dict(transport._channel_handler_table)
    close = handlers[MSG_CHANNEL_CLOSE]

    def on_close(channel, m):
        if transport.in_kex:
            log.write("malformed: channel close inside a key exchange")
        log.write("channel close received")
        try:
            close(channel, m)
        except EOFError:
            # The client closed without waiting for our answer: what it sent before its close
            # is still there to be read.
            log.write("close answer refused")

    handlers[MSG_CHANNEL_CLOSE] = on_close
    transport._channel_handler_table = handlers


def log_ending(transport, log, error=None):
    """A connection the client just closed is no fault; an SSH error is malformed input."""
    error = error or transport.get_exception()
    if isinstance(error, paramiko.SSHException):
        log.write("malformed: %r" % error)
    elif error is not None and not isinstance(error, (EOFError, OSError)):
        log.write("failed: %r" % error)


def log_start_failure(transport, log, error):
    """A client that says goodbye during the logon ends it; anything else is a failure."""
    if not getattr(transport, "goodbye_received", False):
        log.write("start failed: %r" % error)


def accept_transport(config, *sftp_handler):
    """Takes one connection on config's port: its server transport, with config's host key and
    sftp_handler (a subsystem handler class and its arguments), not yet started."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", config["port"]))
    listener.listen(1)
    sock, _ = listener.accept()
    transport = paramiko.Transport(sock)
    transport.add_server_key(paramiko.ECDSAKey.from_private_key_file(config["host_key"]))
    transport.set_subsystem_handler("sftp", *sftp_handler)
    return transport


def main():
    config = json.load(open(sys.argv[1]))
    log = Log(config["log"])
    patch_password_change(log)
    transport = accept_transport(config, paramiko.SFTPServer, Files)
    server = Server(config["case"], log)
    server.root = config["root"]
    watch_wire(transport, log)
    try:
        transport.start_server(server=server)
    except (EOFError, OSError):
        pass  # the client closed early: the ending below says whether it was sound
    except Exception as error:
        log_start_failure(transport, log, error)

    case = config["case"]
    if case == "global-request" or case.startswith("sftp-length"):
        if server.ready.wait(60):
            if case == "global-request":
                answer = transport.global_request("zev-test@example.com", wait=True)
                log.write("global " + ("granted" if answer is not None else "refused"))
            else:
                length = b"\x00\x00\x00\x00" if case == "sftp-length-0" else b"\x00\x10\x00\x01"
                message = paramiko.Message()
                message.add_byte(cMSG_CHANNEL_DATA)
                message.add_int(server.channel.remote_chanid)
                message.add_string(length + b"\x65\x00\x00\x00\x01")
                transport._send_user_message(message)
                log.write("bad length sent")
    if case == "stall-keepalive" and server.ready.wait(60):
        while transport.is_active():
            transport.global_request("keepalive@openssh.com", wait=False)
            log.write("keepalive")
            transport.join(0.5)
    while transport.is_active():
        transport.join(0.5)
    log_ending(transport, log)
    log.write("closed")


if __name__ == "__main__":
    main()
