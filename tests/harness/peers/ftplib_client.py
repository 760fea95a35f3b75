#!/usr/bin/python3
"""Python's ftplib as a second stock client, for what curl cannot do (active data connections
over TLS) or a server will not take from curl (pyftpdlib drops a data TLS handshake that
starts before the transfer reply).

ftplib_client.py PORT USER PASSWORD plain|tls passive|active CAFILE get|put REMOTE
get writes the file to stdout; put sends stdin.
"""
import ftplib
import ssl
import sys


class ReusingFtpTls(ftplib.FTP_TLS):
    # Servers may insist that the data connection resumes the control connection's session.
    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
        return conn, size


def main():
    port, user, password, security, mode, cafile, op, remote = sys.argv[1:9]
    if security == "tls":
        ftp = ReusingFtpTls(context=ssl.create_default_context(cafile=cafile), timeout=30)
    else:
        ftp = ftplib.FTP(timeout=30)
    ftp.connect("127.0.0.1", int(port))
    ftp.login(user, password)
    if security == "tls":
        ftp.prot_p()
    ftp.set_pasv(mode == "passive")
    if op == "get":
        ftp.retrbinary("RETR " + remote, sys.stdout.buffer.write)
    else:
        ftp.storbinary("STOR " + remote, sys.stdin.buffer)
    ftp.quit()


if __name__ == "__main__":
    main()
