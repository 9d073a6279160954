#pragma once
// Decoding tables of the layer III Huffman codes, built once from the code tables: a root table indexed
// by the next 8 bits and second-level tables for the longer codes, so one code costs at most two lookups.
#include <cstdint>

struct HuffmanDecodeTable {
    const uint32_t* entries = nullptr;  // null for the empty tables 0, 4 and 14
    int rootBits = 0;
    int linbits = 0;
};

// Entry layout: leaf = (length << 16) | value; link = kHuffmanLink | (bits << 24) | offset.
constexpr uint32_t kHuffmanLink = 0x80000000u;

// Tables 0 to 31 (pairs, value = x << 4 | y) and 32, 33 (quadruples, value = vwxy).
const HuffmanDecodeTable& GetHuffmanDecodeTable(int table);

// Decodes one code from the top bits of `bits` (the next 32 bits of the stream, most significant first).
// Returns: the value; `length` receives the code's length in bits.
inline uint32_t DecodeHuffmanCode(const HuffmanDecodeTable& t, uint32_t bits, int* length)
{
    uint32_t e = t.entries[bits >> (32 - t.rootBits)];
    if (e & kHuffmanLink) {
        int sub = (e >> 24) & 31;
        e = t.entries[(e & 0xFFFFFF) + ((bits << t.rootBits) >> (32 - sub))];
    }
    *length = static_cast<int>(e >> 16);
    return e & 0xFFFF;
}
