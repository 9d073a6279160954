#!/usr/bin/python3
"""Reads an update-page address: un-escapes and decodes the query, checks its CRC-16/X-25 and
deciphers it (Blowfish ECB, each 64-byte block XOR-ed with the fixed block). Prints the plain text.
Arguments: the address, the cipher key."""
import base64
import sys
import urllib.parse
import warnings

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402


def crc16_x25(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


def fixed_block():
    x = 0x75706461
    out = bytearray()
    for _ in range(64):
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        out.append(x >> 24)
    return bytes(out)


assert crc16_x25(b"123456789") == 0x906E
url, key = sys.argv[1], sys.argv[2]
escaped = url.split("v=1&", 1)[1]
text = urllib.parse.unquote(escaped)
message = base64.b64decode(text.replace("\n", ""))
crc = int.from_bytes(message[0:2], "big")
n = int.from_bytes(message[2:6], "big")
assert len(message) == n + 6, "length"
decryptor = Cipher(algorithms.Blowfish(key.encode()), modes.ECB()).decryptor()
plain = decryptor.update(message[6:]) + decryptor.finalize()
fixed = fixed_block()
plain = bytes(b ^ fixed[i % 64] for i, b in enumerate(plain))
query = plain.split(b"\0", 1)[0]
assert crc16_x25(query) == crc, "crc"
print(query.decode("ascii"))
