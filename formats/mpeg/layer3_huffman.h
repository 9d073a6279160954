#pragma once
// Decoding tables of the layer III Huffman codes, built once from the code tables: a root table indexed
// by the next kHuffmanRootBits bits and second-level tables for the longer codes, so one code costs at most two lookups.
#include <cstdint>

// Bits of the root table's index: most codes end within them.
constexpr int kHuffmanRootBits = 10;

// A whole field of the fast table: its bits (code and signs), then for a pair 15 + x and 15 + y with their
// signs, for a quadruple the index of its sign pattern in kQuadrupleValues. The bit count is read alone, so
// that the next lookup waits on one byte load.
struct FastHuffmanEntry {
    uint8_t bits;
    uint8_t first;
    uint8_t second;
    uint8_t unused;
};

struct HuffmanDecodeTable {
    const uint32_t* entries = nullptr;  // null for the empty tables 0, 4 and 14
    // Indexed by the next kHuffmanRootBits bits, code and sign bits together: a field that ends within them
    // (and holds no linbits) is decoded in one lookup; `bits` is 0 where none does (then `entries` decodes
    // it).
    const struct FastHuffmanEntry* fast = nullptr;
    int linbits = 0;
};

// The 81 sign patterns of a quadruple: four values of -1, 0 or 1 (each value's digit in base 3, the first
// value lowest: 0 for 0, 1 for 1, 2 for -1).
struct QuadrupleValueTable {
    alignas(16) float values[81][4];
};
extern const QuadrupleValueTable kQuadrupleValues;

// Entry layout: leaf = (value << 16) | (length << 8) | bits, where `bits` counts the code with the sign bits
// of its non-zero values and the linbits fields of its values 15 (the whole field of a pair or quadruple),
// so that a shift by the entry (by its low six bits) steps over the field; link = kHuffmanLink |
// (sub-table bits << 24) | offset.
constexpr uint32_t kHuffmanLink = 0x80000000u;

// Tables 0 to 31 (pairs, value = x << 4 | y) and 32, 33 (quadruples, value = vwxy), by number.
const HuffmanDecodeTable* GetHuffmanDecodeTables();

// The leaf entry of the code in the top bits of `bits` (the next 64 bits of the stream, most significant
// first).
inline uint32_t HuffmanEntry(const HuffmanDecodeTable& t, uint64_t bits)
{
    uint32_t e = t.entries[bits >> (64 - kHuffmanRootBits)];
    if (e & kHuffmanLink) [[unlikely]] {
        const int sub = (e >> 24) & 31;
        e = t.entries[(e & 0xFFFFFF) + ((bits << kHuffmanRootBits) >> (64 - sub))];
    }
    return e;
}
