#!/usr/bin/env python3
"""Feeds the same NMEA 0183 stream to the daemon's NMEA 0183 TCP server and to gpsd, and
measures the CPU time (all threads, from schedstat) each of them spends on it. Run by
bench/nmea_tcp_gpsd.sh inside its network namespace.

usage: nmea_tcp_feed.py DAEMON_PID DAEMON_PORT GPSD_PORT SENTENCES RATE
Starts gpsd (-N -n) on a TCP source served here, connects to the daemon, measures both
processes idle for 2 s, then sends SENTENCES sentences (HDG, MWV, GGA, RMC, VTG and XDR in
turn, the last an HDG of heading 199.0) at RATE sentences a second to both, in blocks
every 10 ms. The daemon is done when its data store holds the last heading (the web
interface's field query), gpsd when it has read everything and its CPU time stands still.
"""
import fcntl
import os
import re
import socket
import struct
import subprocess
import sys
import termios
import time

CYCLE = [
    "$IIHDG,101.5,,,2.0,W*37",
    "$WIMWV,045.0,R,12.5,N,A*14",
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A",
    "$GPVTG,084.4,T,087.5,M,022.4,N,041.5,K*48",
    "$IIXDR,C,19.5,C,AIRTEMP,P,1.013,B,BARO*2A",
]
LAST = "$IIHDG,199.0,,,,*48"


def cpu_ns(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def stored_heading():
    url = "http://127.0.0.1:8080/?fieldid=0x0501&senderid=NMEA0183&senderinstance=20"
    reply = subprocess.run(["curl", "-s", "--max-time", "5", url], capture_output=True, text=True,
                           errors="replace").stdout
    # "0x0501=199.00&amp;deg;M": the number leads the formatted value.
    number = re.match(r"-?[0-9]+(\.[0-9]*)?", reply.split("=", 1)[1]) if "=" in reply else None
    return float(number.group(0)) if number else None


def unsent(sock):
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0]


def main():
    daemon_pid, daemon_port, gpsd_port, count, rate = (int(a) for a in sys.argv[1:6])
    lines = [CYCLE[i % len(CYCLE)] for i in range(count - 1)] + [LAST]
    stream = [(line + "\r\n").encode() for line in lines]

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", gpsd_port))
    listener.listen(1)
    gpsd = subprocess.Popen(["/usr/sbin/gpsd", "-N", "-n", "-S", "12947", "tcp://127.0.0.1:%d" % gpsd_port],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    listener.settimeout(20)
    to_gpsd, _ = listener.accept()
    to_daemon = socket.create_connection(("127.0.0.1", daemon_port), timeout=10)
    for sock in (to_gpsd, to_daemon):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    idle = 2.0
    d0, g0 = cpu_ns(daemon_pid), cpu_ns(gpsd.pid)
    time.sleep(idle)
    d1, g1 = cpu_ns(daemon_pid), cpu_ns(gpsd.pid)
    daemon_idle_rate = (d1 - d0) / idle
    gpsd_idle_rate = (g1 - g0) / idle

    start = time.monotonic()
    per_block = max(1, rate // 100)
    for first in range(0, len(stream), per_block):
        block = b"".join(stream[first:first + per_block])
        to_daemon.sendall(block)
        to_gpsd.sendall(block)
        due = start + (first + per_block) / rate
        pause = due - time.monotonic()
        if pause > 0:
            time.sleep(pause)
    sent = time.monotonic()

    daemon_done = gpsd_done = None
    last_gpsd = None
    deadline = sent + 120
    while (daemon_done is None or gpsd_done is None) and time.monotonic() < deadline:
        now = time.monotonic()
        if daemon_done is None and stored_heading() == 199.0:
            daemon_done = (now, cpu_ns(daemon_pid))
        if gpsd_done is None:
            g = cpu_ns(gpsd.pid)
            if unsent(to_gpsd) == 0 and last_gpsd is not None and g == last_gpsd[1]:
                gpsd_done = last_gpsd
            last_gpsd = (now, g)
        time.sleep(0.2)
    gpsd.terminate()
    gpsd.wait()
    if daemon_done is None or gpsd_done is None:
        print("not done within 120 s: daemon %s (heading stored: %s), gpsd %s"
              % (daemon_done is not None, stored_heading(), gpsd_done is not None))
        return 1

    print("%d sentences over TCP at %d a second (sent in %.1f s)" % (count, rate, sent - start))
    for name, (end, cpu), before, idle_rate in (("daemon", daemon_done, d1, daemon_idle_rate),
                                                ("gpsd  ", gpsd_done, g1, gpsd_idle_rate)):
        busy = cpu - before
        net = busy - idle_rate * (end - start)
        print("  %s CPU %.0f ms (idle share %.0f ms), %.2f us per sentence, %.2f us without the idle share"
              % (name, busy / 1e6, idle_rate * (end - start) / 1e6, busy / 1e3 / count, net / 1e3 / count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
