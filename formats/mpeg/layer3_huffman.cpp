#include "formats/mpeg/layer3_huffman.h"

#include <cstddef>
#include <vector>

#include "formats/mpeg/mpeg_tables.h"

namespace {

struct BuiltTables {
    std::vector<uint32_t> storage[34];
    HuffmanDecodeTable tables[34];

    BuiltTables()
    {
        for (int t = 0; t < 34; ++t) {
            const mpeg::HuffmanCodeTable& code = mpeg::kHuffmanCodeTables[t];
            tables[t].linbits = code.linbits;
            if (!code.codes)
                continue;
            int count = t >= 32 ? 16 : code.size * code.size;
            int maxLength = 0;
            for (int i = 0; i < count; ++i)
                maxLength = code.lengths[i] > maxLength ? code.lengths[i] : maxLength;
            int root = maxLength < 8 ? maxLength : 8;
            std::vector<uint32_t>& e = storage[t];
            e.assign(size_t(1) << root, 0);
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
                    for (int v : {i / code.size, i % code.size})
                        bits += (v != 0) + (v == 15 ? uint32_t(code.linbits) : 0u);
                }
                return (bits << 24) | (len << 16) | valueOf(i);
            };
            // Codes that fit the root table.
            for (int i = 0; i < count; ++i) {
                int len = code.lengths[i];
                if (len > root)
                    continue;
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
            tables[t].entries = e.data();
            tables[t].rootBits = root;
        }
    }
};

}  // namespace

const HuffmanDecodeTable& GetHuffmanDecodeTable(int table)
{
    static const BuiltTables built;
    return built.tables[table];
}
