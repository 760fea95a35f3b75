#!/usr/bin/python3
"""rate_relay.py PORT TARGET_HOST TARGET_PORT RATE HOLD

A TCP relay on 127.0.0.1:PORT to TARGET_HOST:TARGET_PORT, for peers slower than loopback:
each direction of each connection carries at most RATE bytes a second (0: no limit), paced in
small steps so that the stream keeps moving rather than coming in bursts; the target's bytes
wait HOLD seconds before the first of them goes on (a negative HOLD: they never do). Reading
only what may be sent keeps the sender blocked by TCP itself, as behind a slow link.
"""
import socket
import sys
import threading
import time

STEP = 0.02  # seconds between paced sends


def pace(src, dst, rate, hold):
    try:
        if hold < 0:
            threading.Event().wait()
        first = True
        start = time.monotonic()
        moved = 0
        while True:
            want = max(512, int(rate * STEP)) if rate else 65536
            data = src.recv(want)
            if not data:
                break
            if first and hold > 0:
                time.sleep(hold)
                start = time.monotonic()
            first = False
            dst.sendall(data)
            moved += len(data)
            if rate:
                ahead = moved / rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
    except OSError:
        pass
    for s, how in ((dst, socket.SHUT_WR), (src, socket.SHUT_RD)):
        try:
            s.shutdown(how)
        except OSError:
            pass


def serve(client, target, rate, hold):
    try:
        server = socket.create_connection(target)
    except OSError:
        client.close()
        return
    up = threading.Thread(target=pace, args=(client, server, rate, 0), daemon=True)
    down = threading.Thread(target=pace, args=(server, client, rate, hold), daemon=True)
    up.start()
    down.start()
    up.join()
    down.join()
    client.close()
    server.close()


def main():
    port, target = int(sys.argv[1]), (sys.argv[2], int(sys.argv[3]))
    rate, hold = int(sys.argv[4]), float(sys.argv[5])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, target, rate, hold), daemon=True).start()


if __name__ == "__main__":
    main()
