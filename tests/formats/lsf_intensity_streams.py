#!/usr/bin/python3
"""Writes short MPEG-2 (22.05 / 24 kHz) layer III joint-stereo streams with intensity stereo, one file per case.

Each case fixes the block kind, mode_extension, the right channel's scale-factor lengths (intensity rules of
scalefac_compress) and its intensity positions above the intensity bound; the lines are random magnitudes of 0
and 1 (Huffman table 1, no count1 region), the left channel's up to the top band, the right channel's only below
the bound (per window in short blocks). Frames are self-contained (main_data_begin 0), 160 kbit/s, no CRC.

usage: lsf_intensity_streams.py OUTPUT_FOLDER [CASE ...]
"""
import os
import random
import sys

# Scale-factor band starts (lines) of MPEG-2 layer III: 22.05 kHz and 24 kHz.
LONG_START = {
    22050: [0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576],
    24000: [0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576],
}
SHORT_START = {
    22050: [0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192],
    24000: [0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192],
}
RATE_INDEX = {22050: 0, 24000: 1}

# Scale factors per group of the intensity-channel rules (ISO/IEC 13818-3): [rule][long, short, mixed].
BAND_COUNTS = {
    3: [[7, 7, 7, 0], [12, 12, 12, 0], [6, 15, 12, 0]],
    4: [[6, 6, 6, 3], [12, 9, 9, 6], [6, 12, 9, 6]],
    5: [[8, 8, 5, 0], [15, 12, 9, 0], [6, 18, 9, 0]],
}

# Huffman table 1 (x, y in 0..1): (code, length) by 2 * x + y.
TABLE1 = [(1, 1), (1, 3), (1, 2), (0, 3)]


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def extend(self, other):
        self.bits.extend(other.bits)

    def to_bytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, b in enumerate(self.bits):
            if b:
                out[i // 8] |= 0x80 >> (i % 8)
        return bytes(out)


def intensity_compress(rule, slen):
    """scalefac_compress / 2 of the intensity channel for the rule and the lengths of its groups."""
    if rule == 3:
        assert slen[0] <= 4 and slen[1] <= 5 and slen[2] <= 5
        return slen[0] * 36 + slen[1] * 6 + slen[2]
    if rule == 4:
        assert max(slen[:3]) <= 3
        return 180 + (slen[0] << 4 | slen[1] << 2 | slen[2])
    assert rule == 5 and slen[0] <= 3 and slen[1] <= 2
    return 244 + slen[0] * 3 + slen[1]


def slots(block, rate):
    """Each line in Huffman order: (window or None, band), band a long band or a short band."""
    long_start, short_start = LONG_START[rate], SHORT_START[rate]
    out = []
    if block == "long":
        for b in range(22):
            out += [(None, b)] * (long_start[b + 1] - long_start[b])
        return out
    first = 0
    if block == "mixed":
        for b in range(6):  # 36 lines of long bands
            out += [(None, b)] * (long_start[b + 1] - long_start[b])
        first = 3
    for b in range(first, 13):
        for w in range(3):
            out += [(w, b)] * (short_start[b + 1] - short_start[b])
    return out


def scale_slots(block):
    """Each scale factor in bitstream order: (window or None, band)."""
    if block == "long":
        return [(None, b) for b in range(21)]
    out = [(None, b) for b in range(6)] if block == "mixed" else []
    first = 3 if block == "mixed" else 0
    for b in range(first, 12):
        for w in range(3):
            out.append((w, b))
    return out


def code_lines(values):
    """big_values and the Huffman bits of the lines (table 1, every region)."""
    last = max((i for i, v in enumerate(values) if v), default=-1)
    big = (last + 2) // 2
    bits = Bits()
    for p in range(big):
        x, y = values[2 * p], values[2 * p + 1]
        code, length = TABLE1[2 * abs(x) + abs(y)]
        bits.put(code, length)
        if x:
            bits.put(1 if x < 0 else 0, 1)
        if y:
            bits.put(1 if y < 0 else 0, 1)
    return big, bits


def build_frame(case, rng):
    rate = case.get("rate", 22050)
    block = case["block"]
    me = case["me"]
    rule, slen = case["rule"], case["slen"]
    line_slots = slots(block, rate)
    density = case.get("density", 0.3)

    def right_has(w, b):
        bound = case["bound"]  # long: first long band without right lines; short: per window
        if w is None:
            return b < (bound if block == "long" else case.get("long_bound", 6))
        return b < bound[w]

    left = [rng.choice((-1, 1)) if rng.random() < density else 0 for _ in line_slots]
    right = [0] * len(line_slots)
    for i, (w, b) in enumerate(line_slots):
        if right_has(w, b) and rng.random() < density:
            right[i] = rng.choice((-1, 1))
    # Each band below the bound holds a line, so that the bound is where the case says.
    seen = set()
    for i, (w, b) in enumerate(line_slots):
        if right_has(w, b) and (w, b) not in seen:
            seen.add((w, b))
            if not any(right[j] for j, s in enumerate(line_slots) if s == (w, b)):
                right[i] = 1

    block_number = {"long": 0, "short": 1, "mixed": 2}[block]
    counts = BAND_COUNTS[rule][block_number]
    scale_order = scale_slots(block)
    assert sum(counts) == len(scale_order), (counts, len(scale_order))
    positions = case["positions"]  # (window, band, length) -> position above the bound
    scale = Bits()
    k = 0
    for group in range(4):
        for _ in range(counts[group]):
            w, b = scale_order[k]
            length = slen[group]
            if right_has(w, b):
                v = min(1, (1 << length) - 2) if length >= 2 else 0  # scales the right channel's lines
            else:
                v = positions(w, b, length, rng)
            assert 0 <= v < (1 << length) or (length == 0 and v == 0)
            scale.put(v, length)
            k += 1

    channels = []
    for ch, values in enumerate((left, right)):
        big, huff = code_lines(values)
        part = Bits()
        if ch == 1:
            part.extend(scale)
        part.extend(huff)
        g = {"part23": len(part.bits), "big": big, "gain": case.get("gain", 186), "bits": part}
        if ch == 1:
            g["compress"] = intensity_compress(rule, slen) * 2 + case.get("scale", 0)
        else:
            g["compress"] = 0  # no scale-factor bits
        channels.append(g)

    bitrate_index = 14  # 160 kbit/s
    word = 0xFFF30000 | bitrate_index << 12 | RATE_INDEX[rate] << 10 | 1 << 6 | me << 4
    frame_size = 72 * 160000 // rate
    bits = Bits()
    bits.put(word, 32)
    bits.put(0, 8)  # main_data_begin
    bits.put(0, 2)  # private bits
    for g in channels:
        bits.put(g["part23"], 12)
        bits.put(g["big"], 9)
        bits.put(g["gain"], 8)
        bits.put(g["compress"], 9)
        if block == "long":
            bits.put(0, 1)
            bits.put(0b000010000100001, 15)  # table 1 in every region
            bits.put(7, 4)  # region0_count
            bits.put(6, 3)  # region1_count
        else:
            bits.put(1, 1)
            bits.put(2, 2)  # short windows
            bits.put(1 if block == "mixed" else 0, 1)
            bits.put(0b0000100001, 10)
            bits.put(0, 9)  # subblock gains
        bits.put(0, 1)  # scalefac_scale
        bits.put(0, 1)  # count1 table
    for g in channels:
        bits.extend(g["bits"])
    data = bits.to_bytes()
    assert len(data) <= frame_size, (case["name"], len(data), frame_size)
    return data + bytes(frame_size - len(data))


def legal(values):
    """Positions drawn from `values`, kept below the largest value of the length."""

    def pick(w, b, length, rng):
        options = [v for v in values if v < (1 << length) - 1] or [0]
        return rng.choice(options)

    return pick


def fixed(table):
    """Position by (window, band) from `table`, else a random one from 0..2."""

    def pick(w, b, length, rng):
        v = table.get((w, b), table.get(b))
        if v is None:
            return rng.choice([0, 1, 2][: max(1, (1 << length) - 1)])
        return v

    return pick


def cycle(values):
    """Positions from `values` in turn (each clipped to the length's range)."""
    state = {"n": 0}

    def pick(w, b, length, rng):
        v = values[state["n"] % len(values)]
        state["n"] += 1
        return min(v, (1 << length) - 1)

    return pick


def case(name, block, me, rule, slen, bound, positions, **extra):
    return dict(name=name, block=block, me=me, rule=rule, slen=slen, bound=bound, positions=positions, **extra)


CASES = [
    # Long blocks.
    case("long_rule4_slen0_me1", "long", 1, 4, [3, 3, 2, 0], 9, legal([0, 1, 2, 4, 5])),
    case("long_rule4_slen0_me3", "long", 3, 4, [3, 3, 2, 0], 9, legal([0, 1, 2, 4, 5])),
    case("long_rule5_slen0_me1", "long", 1, 5, [3, 2, 0, 0], 8, legal([0, 1, 2])),
    case("long_slen4_pos15_me1", "long", 1, 3, [4, 4, 4], 8, cycle([15, 1, 4, 2])),
    case("long_slen4_pos15_me3", "long", 3, 3, [4, 4, 4], 8, cycle([15, 1, 4, 2])),
    case("long_slen4_pos7_me3", "long", 3, 3, [4, 4, 4], 8, cycle([7, 1, 3, 5])),
    case("long_slen3_pos7_me1", "long", 1, 3, [3, 3, 3], 8, cycle([7, 1, 3, 5])),
    case("long_slen2_pos3_me3", "long", 3, 3, [2, 2, 2], 8, cycle([3, 1, 0, 2])),
    # Band 21 takes its position from band 20: band 20 above the bound, and band 20 below it.
    case("long_band20_above_me1", "long", 1, 3, [4, 4, 4], 17, fixed({20: 5})),
    case("long_band20_below_me3", "long", 3, 3, [4, 4, 4], 21, fixed({})),
    case("long_band20_illegal_me1", "long", 1, 3, [4, 4, 3], 17, fixed({20: 7})),
    case("long_right_silent_me1", "long", 1, 3, [4, 4, 4], 0, legal([0, 1, 2, 3, 4, 5, 6])),
    case("long_24k_rule4_me3", "long", 3, 4, [3, 3, 2, 0], 9, legal([0, 1, 2, 4, 5]), rate=24000),
    # Short blocks: each window has its own bound.
    case("short_legal_me3", "short", 3, 3, [4, 4, 4], [5, 3, 7], legal([0, 1, 2, 3, 4, 5, 6])),
    case("short_rule4_slen0_me1", "short", 1, 4, [3, 3, 2, 0], [4, 6, 5], legal([0, 1, 2, 4, 5])),
    case("short_rule4_slen0_me3", "short", 3, 4, [3, 3, 2, 0], [4, 6, 5], legal([0, 1, 2, 4, 5])),
    case("short_slen4_pos15_me3", "short", 3, 3, [4, 4, 4], [4, 5, 6], cycle([15, 1, 7, 3])),
    case("short_slen2_pos3_me1", "short", 1, 3, [2, 2, 2], [4, 5, 6], cycle([3, 1, 0, 2])),
    case("short_band12_me1", "short", 1, 3, [4, 4, 4], [12, 12, 12], fixed({})),
    # Mixed blocks (long part 0..35, short bands from 3).
    case("mixed_legal_me3", "mixed", 3, 3, [4, 4, 4], [5, 6, 7], legal([0, 1, 2, 3, 4, 5, 6])),
    case("mixed_rule4_slen0_me3", "mixed", 3, 4, [3, 3, 2, 0], [4, 5, 6], legal([0, 1, 2, 4, 5])),
    case("mixed_long_only_me1", "mixed", 1, 3, [4, 4, 4], [0, 0, 0], legal([0, 1, 2, 3, 4, 5, 6]), long_bound=4),
]


def write_case(case, folder, frames=10):
    rng = random.Random(case["name"])
    data = b"".join(build_frame(case, rng) for _ in range(frames))
    with open(os.path.join(folder, case["name"] + ".mp3"), "wb") as f:
        f.write(data)


def main():
    folder = sys.argv[1]
    wanted = set(sys.argv[2:])
    os.makedirs(folder, exist_ok=True)
    for case in CASES:
        if not wanted or case["name"] in wanted:
            write_case(case, folder)


if __name__ == "__main__":
    main()
