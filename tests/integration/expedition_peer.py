#!/usr/bin/env python3
"""A stand-in for the Expedition software: takes the processor's packets from a UDP
port and/or a TCP server and checks each one's framing and XOR checksum on its own.

usage: expedition_peer.py --udp PORT --tcp PORT --count N --timeout S [--span]
Prints "connected" once the TCP connection is up, then one line per packet:
"ok <packet>" or "bad <packet>", and exits 0 when N good packets arrived; with --span, after
the line "span S": the seconds from the first good packet to the last."""
import argparse
import re
import select
import socket
import sys
import time

PACKET = re.compile(rb"^#([0-9]+|M|G)(,[^#*]*)?\*([0-9A-Fa-f]{2})\r\n$")


def check(packet):
    match = PACKET.match(packet)
    if not match:
        return False
    body = packet[: packet.index(b"*")]
    crc = 0
    for byte in body:
        crc ^= byte
    return crc == int(match.group(3), 16)


def split(data):
    """Packets back to back, cut after each CR LF."""
    packets = []
    while True:
        end = data.find(b"\r\n")
        if end < 0:
            return packets, data
        packets.append(data[: end + 2])
        data = data[end + 2:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--udp", type=int, default=0)
    parser.add_argument("--tcp", type=int, default=0)
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--span", action="store_true")
    args = parser.parse_args()

    sockets = []
    udp = tcp = None
    if args.udp:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", args.udp))
        sockets.append(udp)
    deadline = time.monotonic() + args.timeout
    if args.tcp:
        while True:
            try:
                tcp = socket.create_connection(("127.0.0.1", args.tcp), timeout=1.0)
                break
            except OSError:
                if time.monotonic() > deadline:
                    print("no connection", flush=True)
                    return 2
                time.sleep(0.05)
        sockets.append(tcp)
        print("connected", flush=True)
    print("ready", flush=True)

    good = 0
    first = last = None
    pending = b""
    while good < args.count:
        left = deadline - time.monotonic()
        if left <= 0:
            return 1
        readable, _, _ = select.select(sockets, [], [], left)
        for s in readable:
            if s is udp:
                packets, _ = split(udp.recv(2048))
            else:
                data = tcp.recv(4096)
                if not data:
                    return 3
                packets, pending = split(pending + data)
            for packet in packets:
                ok = check(packet)
                if ok:
                    good += 1
                    last = time.monotonic()
                    first = first if first is not None else last
                print(("ok " if ok else "bad ") + packet.decode("ascii", "replace").rstrip(), flush=True)
    if args.span and first is not None:
        print("span %.3f" % (last - first), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
