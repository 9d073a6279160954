/*
 * Builds the lookup tables that turn the next bits of a layer III stream into Huffman-coded
 * values. Tables below 32 code pairs; 32 and 33 code quadruples. Each coded table gets two lookups
 * indexed by the next root bits: one whose leaves give values and lengths, linked to second-level
 * tables for long codes, and a fast one that resolves short fields with their signs in one step.
 * Everything is built on the first request and then shared; fast quadruple entries hold a pattern
 * number that indexes kQuadrupleValues.
 */
#include "formats/mpeg/layer3_huffman.h"

#include <cstddef>
#include <vector>

#include "formats/mpeg/mpeg_tables.h"

namespace {

// Reads each pattern as four base-3 digits, lowest first, with 0, 1 and 2 meaning 0, +1 and -1.
// Pattern 5 is 2 + 1*3, so it gives -1, 1, 0, 0. The numbering must match the one BuiltTables
// packs.
constexpr QuadrupleValueTable MakeQuadrupleValues()
{
    QuadrupleValueTable table = {};
    for (int pattern = 0; pattern < 81; ++pattern) {
        int rest = pattern;
        for (int k = 0; k < 4; ++k, rest /= 3)
            table.values[pattern][k] = rest % 3 == 0 ? 0.0f : (rest % 3 == 1 ? 1.0f : -1.0f);
    }
    return table;
}

}  // namespace

const QuadrupleValueTable kQuadrupleValues = MakeQuadrupleValues();

namespace {

// The tables hold raw pointers into this object's vectors, so the vectors must outlive every use
// and must not be resized once built.
struct BuiltTables {
    std::vector<uint32_t> storage[34];
    std::vector<FastHuffmanEntry> fastStorage[34];
    HuffmanDecodeTable tables[34];

    BuiltTables()
    {
        for (int t = 0; t < 34; ++t) {
            const mpeg::HuffmanCodeTable& code = mpeg::kHuffmanCodeTables[t];
            tables[t].linbits = code.linbits;
            if (!code.codes)
                continue;
            int count = t >= 32 ? 16 : code.size * code.size;
            const int root = kHuffmanRootBits;
            std::vector<uint32_t>& e = storage[t];
            e.assign(size_t(1) << root, 0);
            // A quadruple's index is its four bits; a pair packs its first value in the high
            // nibble, so (2, 3) becomes 0x23.
            auto valueOf = [&](int i) -> uint32_t {
                if (t >= 32)
                    return uint32_t(i);
                return uint32_t((i / code.size) << 4 | (i % code.size));
            };
            // The leaf of code i: its length, the bits of its whole field and its value.
            auto leaf = [&](int i) -> uint32_t {
                const uint32_t len = code.lengths[i];
                uint32_t bits = len;
                if (t >= 32) {
                    bits += uint32_t(__builtin_popcount(unsigned(i)));
                } else {
                    // Each nonzero value adds a sign bit, and a 15 also adds linbits: with linbits
                    // 4, the pair (15, 1) takes len + 6 bits.
                    for (int v : {i / code.size, i % code.size})
                        bits += (v != 0) + (v == 15 ? uint32_t(code.linbits) : 0u);
                }
                return (valueOf(i) << 16) | (len << 8) | bits;
            };
            // Codes that fit the root table.
            for (int i = 0; i < count; ++i) {
                int len = code.lengths[i];
                if (len > root)
                    continue;
                // A short code owns every index that starts with it: with a 6-bit root, 101 would
                // fill 101000 to 101111.
                uint32_t first = uint32_t(code.codes[i]) << (root - len);
                for (uint32_t k = 0; k < (1u << (root - len)); ++k)
                    e[first + k] = leaf(i);
            }
            // Longer codes: one second-level table per root prefix, as wide as its longest code needs.
            for (uint32_t prefix = 0; prefix < (1u << root); ++prefix) {
                int subBits = 0;
                for (int i = 0; i < count; ++i) {
                    int len = code.lengths[i];
                    if (len > root && (uint32_t(code.codes[i]) >> (len - root)) == prefix && len - root > subBits)
                        subBits = len - root;
                }
                if (subBits == 0)
                    continue;
                uint32_t offset = static_cast<uint32_t>(e.size());
                e.resize(e.size() + (size_t(1) << subBits), 0);
                // A link keeps the second-level width from bit 24 and an index below it, not a
                // pointer, because later resizes may move the storage.
                e[prefix] = kHuffmanLink | (uint32_t(subBits) << 24) | offset;
                for (int i = 0; i < count; ++i) {
                    int len = code.lengths[i];
                    if (len <= root || (uint32_t(code.codes[i]) >> (len - root)) != prefix)
                        continue;
                    int rest = len - root;
                    uint32_t low = uint32_t(code.codes[i]) & ((1u << rest) - 1);
                    uint32_t first = low << (subBits - rest);
                    for (uint32_t k = 0; k < (1u << (subBits - rest)); ++k)
                        e[offset + first + k] = leaf(i);
                }
            }
            // Taken only after the last resize, which could otherwise leave it dangling.
            tables[t].entries = e.data();

            // The fast table: every field of at most `root` bits without linbits, for each of its sign
            // patterns.
            std::vector<FastHuffmanEntry>& f = fastStorage[t];
            f.assign(size_t(1) << root, FastHuffmanEntry{});
            for (int i = 0; i < count; ++i) {
                int values[4];
                int n = 0;
                if (t >= 32) {
                    for (int k = 0; k < 4; ++k)
                        values[n++] = (i >> (3 - k)) & 1;
                } else {
                    values[n++] = i / code.size;
                    values[n++] = i % code.size;
                }
                bool escape = false;
                int nonZero = 0;
                for (int k = 0; k < n; ++k) {
                    nonZero += values[k] != 0;
                    escape |= code.linbits > 0 && values[k] == 15;
                }
                const int len = code.lengths[i];
                const int field = len + nonZero;
                // Fields with linbits or too long for the root leave their entries at the default.
                if (escape || field > root)
                    continue;
                for (uint32_t signs = 0; signs < (1u << nonZero); ++signs) {
                    // The sign bits follow the code in the order of the values, 1 for negative.
                    FastHuffmanEntry entry = {uint8_t(field), 0, 0, 0};
                    // The first nonzero value takes the highest sign bit: with two of them, signs
                    // 01 negates only the second.
                    int bit = nonZero;
                    int pattern = 0, scale = 1;
                    for (int k = 0; k < n; ++k) {
                        int v = values[k];
                        if (v != 0 && ((signs >> --bit) & 1))
                            v = -v;
                        // Quadruples pack into base-3 digits; pair values are biased by 15, so
                        // -15..15 is stored as 0..30.
                        if (t >= 32) {
                            pattern += scale * (v == 0 ? 0 : (v > 0 ? 1 : 2));
                            scale *= 3;
                        } else {
                            (k == 0 ? entry.first : entry.second) = uint8_t(15 + v);
                        }
                    }
                    if (t >= 32)
                        entry.first = uint8_t(pattern);
                    const uint32_t prefix = (uint32_t(code.codes[i]) << nonZero) | signs;
                    const uint32_t first = prefix << (root - field);
                    for (uint32_t k = 0; k < (1u << (root - field)); ++k)
                        f[first + k] = entry;
                }
            }
            tables[t].fast = f.data();
        }
    }
};

}  // namespace

const HuffmanDecodeTable* GetHuffmanDecodeTables()
{
    // Initialised once, even with concurrent first calls, and kept until program exit, so the
    // returned pointer stays valid.
    static const BuiltTables built;
    return built.tables;
}
