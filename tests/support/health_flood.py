#!/usr/bin/python3
"""Pipelines GET /health requests to a loopback port and never reads a reply.

    health_flood.py PORT TOTAL_BYTES

Prints how many bytes the system took before the peer closed the connection
(TOTAL_BYTES when it never did).
"""

import socket
import sys


def flood(port, total):
    request = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port
    piece = request * (65536 // len(request))
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(60)
    sent = 0
    try:
        while sent < total:
            s.sendall(piece)
            sent += len(piece)
    except OSError:
        pass
    finally:
        s.close()
    return sent


if __name__ == "__main__":
    print(flood(int(sys.argv[1]), int(sys.argv[2])))
