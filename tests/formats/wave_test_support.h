/*
 * Gives the tests file and shell access plus a builder for RIFF bytes. Riff appends little-endian
 * fields to one growing buffer: Fmt makes a format body, Chunk wraps a body with its header, and
 * Wave puts the outer header before what was collected. Declared sizes can differ from the real
 * ones, which allows headers that contradict their data.
 */
#pragma once
// Helpers of the format tests: running sox and Debian's python3, and building RIFF files by hand.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wave_test {

// The redirection is appended to the text, so in a compound command it covers just the last part.
inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<float> ReadFloats(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadFile(path);
    // One to three leftover bytes at the end of the file are dropped.
    std::vector<float> v(bytes.size() / 4);
    if (!v.empty())
        memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A RIFF file under construction.
struct Riff {
    std::vector<uint8_t> bytes;
    void Tag(const char* id) { bytes.insert(bytes.end(), id, id + 4); }
    void U16(uint32_t v)
    {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Bytes(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    void Chunk(const char* id, const std::string& body, int64_t declared = -1)
    {
        Tag(id);
        U32(uint32_t(declared < 0 ? body.size() : declared));
        Bytes(body);
        // RIFF chunks start at even offsets: a 5 byte body is declared as 5 but takes 6 bytes. The
        // padding follows the real size, even when another one is declared.
        if (body.size() & 1)
            bytes.push_back(0);
    }
    static std::string Fmt(int tag, int channels, uint32_t rate, int bits)
    {
        Riff f;
        // Bits round up to whole bytes, so 24 bit stereo gives 2 * 3 = 6 bytes per frame.
        int align = channels * ((bits + 7) / 8);
        f.U16(tag);
        f.U16(channels);
        f.U32(rate);
        f.U32(rate * align);
        f.U16(align);
        f.U16(bits);
        return std::string(f.bytes.begin(), f.bytes.end());
    }
    // "RIFF" size "WAVE" + body; `declared` replaces the RIFF size when not negative.
    std::vector<uint8_t> Wave(int64_t declared = -1) const
    {
        Riff r;
        r.Tag("RIFF");
        // The extra 4 counts the "WAVE" tag.
        r.U32(uint32_t(declared < 0 ? bytes.size() + 4 : declared));
        r.Tag("WAVE");
        r.bytes.insert(r.bytes.end(), bytes.begin(), bytes.end());
        return r.bytes;
    }
};

}  // namespace wave_test
