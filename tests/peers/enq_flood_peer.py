#!/usr/bin/env python3
"""A raw TCP peer that floods its client with ENQ (answerback) requests.

    enq_flood_peer.py PORT COUNT ANSWER REPORT

Serves the first client on 127.0.0.1 that stays (port probes that close
at once are passed over): says "flood ready", sends COUNT ENQ
bytes while it reads what comes back, until COUNT answers (the text ANSWER
each) have arrived or 120 s have passed, then says "flood answered" and
waits up to 60 s for the line "typed after" from the client's keyboard.
REPORT gets one line: "answers N seconds T typed yes|no", written only then
(a temporary file renamed into place).
"""
import os
import socket
import sys
import time

port, count, answer, report = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].encode(), sys.argv[4]

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(4)


def flood(client):
    """The ENQs and their answers: (answers, seconds), or None when the
    client went away at once (a probe of the port)."""
    try:
        client.sendall(b"flood ready\r\n")
    except OSError:
        return None
    time.sleep(1)
    data = b"\x05" * count
    want = count * len(answer)
    sent = received = 0
    start = time.time()
    client.setblocking(False)
    while received < want and time.time() - start < 120:
        progressed = False
        try:
            if sent < len(data):
                sent += client.send(data[sent:])
                progressed = True
        except BlockingIOError:
            pass
        except OSError:
            return None if received == 0 else (received // len(answer), time.time() - start)
        try:
            got = client.recv(65536)
            if not got:
                return None if received == 0 else (received // len(answer), time.time() - start)
            received += len(got)
            progressed = True
        except BlockingIOError:
            pass
        if not progressed:
            time.sleep(0.002)
    return received // len(answer), time.time() - start


while True:
    client, _ = listener.accept()
    outcome = flood(client)
    if outcome is not None:
        break
    client.close()
answers, seconds = outcome

client.setblocking(True)
client.settimeout(60)
client.sendall(b"\r\nflood answered\r\n")
typed = b""
try:
    while b"typed after" not in typed:
        data = client.recv(4096)
        if not data:
            break
        typed += data
except socket.timeout:
    pass

with open(report + ".part", "w") as out:
    out.write("answers %d seconds %.2f typed %s\n" % (answers, seconds, "yes" if b"typed after" in typed else "no"))
os.rename(report + ".part", report)
time.sleep(60)
