"""Writes standard input to a file no faster than real time (argv: file, bytes per second).

ALSA's "null" device takes audio as fast as it comes; piping the "file" plugin's copy through this
makes the program's stream block as it would on a sound card."""
import sys
import time

out = open(sys.argv[1], "wb")
rate = float(sys.argv[2])
start = time.monotonic()
total = 0
while True:
    data = sys.stdin.buffer.read1(16384)
    if not data:
        break
    out.write(data)
    out.flush()
    total += len(data)
    ahead = total / rate - (time.monotonic() - start)
    if ahead > 0.02:
        time.sleep(ahead - 0.02)
out.close()
