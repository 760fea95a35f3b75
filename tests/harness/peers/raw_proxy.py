#!/usr/bin/python3
# raw_proxy.py HOST PORT MODE RECORD [USER PASSWORD]
# A proxy that does what real ones will not: its replies split into single bytes, odd SOCKS5
# method choices, a close before the reply, HTTP headers that never end, the server's first
# bytes in the same packet as the 200. Every handshake message it receives is appended to
# RECORD as one line "<name> <hex>". Modes:
#   socks4-split        SOCKS4 and SOCKS4A, the reply a byte at a time, then a tunnel
#   socks5-split        SOCKS5 (user name and password when USER is given), likewise
#   socks5-select:XX    SOCKS5 that selects method XX (hex) and then waits
#   close               reads the first request and closes
#   http-split          HTTP CONNECT, the reply a byte at a time, then a tunnel
#   http-glued          HTTP CONNECT whose 200 carries the server's first bytes with it
#   http-endless        HTTP CONNECT answered by a header that never ends
#   http-status:NNN     HTTP CONNECT answered with status NNN
import socket
import sys
import threading
import time

host, port, mode, record = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
user = sys.argv[5].encode() if len(sys.argv) > 5 else None
password = sys.argv[6].encode() if len(sys.argv) > 6 else None
lock = threading.Lock()


def note(name, data):
    with lock, open(record, 'a') as f:
        f.write('%s %s\n' % (name, data.hex()))


def read_exact(conn, n):
    data = b''
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            raise EOFError()
        data += piece
    return data


def read_until(conn, end):
    data = b''
    while not data.endswith(end):
        piece = conn.recv(1)
        if not piece:
            raise EOFError()
        data += piece
    return data


def send_split(conn, data):
    for i in range(len(data)):
        conn.sendall(data[i:i + 1])
        time.sleep(0.02)


def pipe(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def tunnel(conn, target):
    threading.Thread(target=pipe, args=(target, conn), daemon=True).start()
    pipe(conn, target)


def socks4(conn):
    head = read_exact(conn, 8)
    userid = read_until(conn, b'\0')
    dest_port = int.from_bytes(head[2:4], 'big')
    if head[4:7] == b'\0\0\0' and head[7] != 0:
        name = read_until(conn, b'\0')
        note('socks4a', head + userid + name)
        dest = name[:-1].decode()
    else:
        note('socks4', head + userid)
        dest = socket.inet_ntoa(head[4:8])
    target = socket.create_connection((dest, dest_port))
    send_split(conn, b'\x00\x5a' + head[2:8])
    tunnel(conn, target)


def socks5_greeting(conn):
    head = read_exact(conn, 2)
    methods = read_exact(conn, head[1])
    note('greeting', head + methods)
    return methods


def socks5(conn):
    methods = socks5_greeting(conn)
    wanted = 2 if user is not None else 0
    if wanted not in methods:
        conn.sendall(b'\x05\xff')
        return
    send_split(conn, bytes([5, wanted]))
    if wanted == 2:
        version, ulen = read_exact(conn, 2)
        name = read_exact(conn, ulen)
        (plen,) = read_exact(conn, 1)
        secret = read_exact(conn, plen)
        note('credentials', bytes([version, ulen]) + name + bytes([plen]) + secret)
        if name != user or secret != password:
            send_split(conn, b'\x01\x01')
            return
        send_split(conn, b'\x01\x00')
    head = read_exact(conn, 5)
    name = read_exact(conn, head[4])
    dest_port = read_exact(conn, 2)
    note('connect', head + name + dest_port)
    target = socket.create_connection((name.decode(), int.from_bytes(dest_port, 'big')))
    send_split(conn, b'\x05\x00\x00\x01' + socket.inet_aton('127.0.0.2') + dest_port)
    tunnel(conn, target)


def http_request(conn):
    request = read_until(conn, b'\r\n\r\n')
    note('http', request)
    target = request.split(b' ')[1].decode()
    name, _, dest_port = target.rpartition(':')
    return name, int(dest_port)


def handle(conn):
    try:
        if mode == 'socks4-split':
            socks4(conn)
        elif mode == 'socks5-split':
            socks5(conn)
        elif mode.startswith('socks5-select:'):
            socks5_greeting(conn)
            conn.sendall(bytes([5, int(mode.split(':')[1], 16)]))
            while conn.recv(4096):
                pass
        elif mode == 'close':
            note('first', conn.recv(4096))
        elif mode == 'http-split':
            target = socket.create_connection(http_request(conn))
            send_split(conn, b'HTTP/1.1 200 Connection established\r\n\r\n')
            tunnel(conn, target)
        elif mode == 'http-glued':
            target = socket.create_connection(http_request(conn))
            # A server that speaks first (a greeting) is glued to the 200; a data connection
            # waits for its transfer command, so it gets the 200 alone after a moment.
            target.settimeout(0.5)
            try:
                first = target.recv(65536)
            except socket.timeout:
                first = b''
            target.settimeout(None)
            conn.sendall(b'HTTP/1.0 200 Connection established\r\nProxy-agent: raw\r\n\r\n' +
                         first)
            tunnel(conn, target)
        elif mode == 'http-endless':
            http_request(conn)
            conn.sendall(b'HTTP/1.1 200 OK\r\n')
            for i in range(2000):
                conn.sendall(b'X-Filler-%d: %s\r\n' % (i, b'f' * 16))
            while conn.recv(4096):
                pass
        elif mode.startswith('http-status:'):
            http_request(conn)
            conn.sendall(b'HTTP/1.1 %s No\r\nContent-Length: 0\r\n\r\n' % mode.split(':')[1].encode())
            while conn.recv(4096):
                pass
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((host, port))
server.listen(16)
while True:
    conn, _ = server.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=handle, args=(conn,), daemon=True).start()
