#!/usr/bin/python3
"""Decodes a library journal file with nothing but the struct module, as an independent reader.

Each field is a 4-character tag, a 32-bit big-endian length and the payload. Tags named on the
command line after the file hold nested fields; text tags (first letter 'p' or 't' followed by text
payloads, as the test journal uses them) are UTF-16 big-endian; four-byte payloads of 'u' tags are
unsigned numbers. Prints one line per field, nested fields indented by two spaces.
"""
import struct
import sys


def walk(data, containers, depth, out):
    pos = 0
    while pos < len(data):
        if len(data) - pos < 8:
            raise SystemExit("truncated field header at %d" % pos)
        tag, length = struct.unpack_from(">4sI", data, pos)
        pos += 8
        if length > len(data) - pos:
            raise SystemExit("field %r runs past its container" % tag)
        payload = data[pos:pos + length]
        pos += length
        name = tag.decode("ascii")
        pad = "  " * depth
        if name in containers:
            out.append(pad + name)
            walk(payload, containers, depth + 1, out)
        elif name[0] == "u" and length == 4:
            out.append("%s%s u32 %d" % (pad, name, struct.unpack(">I", payload)[0]))
        elif name[0] == "b" and length == 1:
            out.append("%s%s u8 %d" % (pad, name, payload[0]))
        else:
            out.append("%s%s text %s" % (pad, name, payload.decode("utf-16-be")))


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    out = []
    walk(data, set(sys.argv[2:]), 0, out)
    sys.stdout.write("\n".join(out) + "\n")


main()
