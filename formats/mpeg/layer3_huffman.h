#pragma once
// Decoding tables of the layer III Huffman codes, built once from the code tables: a root table indexed
// by the next 8 bits and second-level tables for the longer codes, so one code costs at most two lookups.
#include <cstdint>

struct HuffmanDecodeTable {
    const uint32_t* entries = nullptr;  // null for the empty tables 0, 4 and 14
    int rootBits = 0;
    int linbits = 0;
};

// Entry layout: leaf = (bits << 24) | (length << 16) | value, where `bits` counts the code with the sign bits
// of its non-zero values and the linbits fields of its values 15 (the whole field of a pair or quadruple);
// link = kHuffmanLink | (sub-table bits << 24) | offset.
constexpr uint32_t kHuffmanLink = 0x80000000u;

// Tables 0 to 31 (pairs, value = x << 4 | y) and 32, 33 (quadruples, value = vwxy).
const HuffmanDecodeTable& GetHuffmanDecodeTable(int table);

// The leaf entry of the code in the top bits of `bits` (the next 64 bits of the stream, most significant
// first).
inline uint32_t HuffmanEntry(const HuffmanDecodeTable& t, uint64_t bits)
{
    uint32_t e = t.entries[bits >> (64 - t.rootBits)];
    if (e & kHuffmanLink) [[unlikely]] {
        const int sub = (e >> 24) & 31;
        e = t.entries[(e & 0xFFFFFF) + ((bits << t.rootBits) >> (64 - sub))];
    }
    return e;
}

// Decodes one code from the top bits of `bits` (the next 32 bits of the stream, most significant first).
// Returns: the value; `length` receives the code's length in bits.
inline uint32_t DecodeHuffmanCode(const HuffmanDecodeTable& t, uint32_t bits, int* length)
{
    const uint32_t e = HuffmanEntry(t, uint64_t(bits) << 32);
    *length = static_cast<int>((e >> 16) & 0xFF);
    return e & 0xFFFF;
}
