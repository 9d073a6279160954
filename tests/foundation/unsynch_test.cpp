/*
 * Tests removing and inserting the 0x00 bytes that unsynchronisation puts after 0xFF, first on
 * memory blocks with CUnsynchOps, then on files with CUnsynchReader. A 0xFF at the end of a block
 * is held until the next byte or a flush settles it, so one ops object must see a stream's blocks
 * in order and be flushed at the end. Decode, Encode and ReadAll size the buffers and collect the
 * output for the tests.
 */
#include "foundation/unsynch.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

using Vorlan::CFileReader;
using Vorlan::CUnsynchOps;
using Vorlan::CUnsynchReader;

namespace {

using Bytes = std::vector<uint8_t>;

// Needs one byte more than the input, because a 0xFF held from an earlier call may come out as
// well: after a held 0xFF, the single byte 0x41 yields two.
Bytes Decode(CUnsynchOps& ops, const Bytes& in)
{
    Bytes out(in.size() + 1);
    out.resize(static_cast<size_t>(ops.Decode(in.data(), static_cast<int>(in.size()), out.data())));
    return out;
}

Bytes Encode(CUnsynchOps& ops, const Bytes& in, bool flush)
{
    // In the worst case each byte is a 0xFF that gains a 0x00, which doubles the size; the 2 extra
    // bytes take the 0xFF 0x00 of a flush.
    Bytes out(in.size() * 2 + 2);
    int n = ops.Encode(in.data(), static_cast<int>(in.size()), out.data());
    if (flush)
        n += ops.FlushEncode(out.data() + n);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Hex(const Bytes& bytes)
{
    // Lower case, to match the text that Python's hex() prints.
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

// Reads the window through a fresh unsynchronising reader in reads of `step` bytes.
Bytes ReadAll(const std::string& path, int start, int end, int step)
{
    CUnsynchReader reader(path.c_str(), "rb");
    reader.SetUnsynchronised(true);
    EXPECT_TRUE(reader.SetWindow(start, end));
    Bytes out;
    std::vector<uint8_t> buffer(static_cast<size_t>(step));
    for (;;) {
        int n = reader.Read(buffer.data(), step);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        // A short read marks the end. When the data is an exact multiple of the step, one more
        // read returning 0 ends the loop.
        if (n < step)
            break;
    }
    return out;
}

}  // namespace

TEST(UnsynchTest, DecodesAndEncodesAcrossCalls)
{
    struct Case {
        const char* name;
        Bytes input;
        Bytes decoded;
    } decodes[] = {
        {"inserted zero", {0x12, 0xFF, 0x00, 0xE0}, {0x12, 0xFF, 0xE0}},
        {"two 0xFF", {0xFF, 0xFF, 0x00, 0x41}, {0xFF, 0xFF, 0x41}},
        {"plain", {0xFF, 0x41}, {0xFF, 0x41}},
    };
    for (const Case& c : decodes) {
        SCOPED_TRACE(c.name);
        CUnsynchOps ops;
        EXPECT_EQ(Decode(ops, c.input), c.decoded);
    }
    CUnsynchOps split;
    // A lone 0xFF gives no output yet. The 0x00 opening the next block proves to be an inserted
    // one and is dropped, and only then does the 0xFF come out.
    EXPECT_EQ(Decode(split, {0xFF}), Bytes{});
    EXPECT_EQ(Decode(split, {0x00, 0x41}), (Bytes{0xFF, 0x41}));

    // A real 0x00 after 0xFF also gets an inserted zero, otherwise decoding would remove the real
    // one. 0xFF 0x41 needs nothing, and in a run of 0xFF each gets its own zero.
    struct EncodeCase {
        Bytes input;
        Bytes encoded;
    } encodes[] = {
        {{0xFF, 0xE5}, {0xFF, 0x00, 0xE5}},
        {{0xFF, 0x00}, {0xFF, 0x00, 0x00}},
        {{0xFF, 0x41}, {0xFF, 0x41}},
        {{0xFF, 0xFF, 0x00}, {0xFF, 0x00, 0xFF, 0x00, 0x00}},
    };
    for (const EncodeCase& c : encodes) {
        CUnsynchOps ops;
        Bytes encoded = Encode(ops, c.input, false);
        EXPECT_EQ(encoded, c.encoded);
        CUnsynchOps back;
        EXPECT_EQ(Decode(back, encoded), c.input);
    }
    // The end of the data writes a held 0xFF, followed by 0x00 when encoding.
    CUnsynchOps ops;
    EXPECT_EQ(Encode(ops, {0x41, 0xFF}, true), (Bytes{0x41, 0xFF, 0x00}));
    uint8_t out[2];
    EXPECT_EQ(Decode(ops, {0x41, 0xFF}), Bytes{0x41});
    EXPECT_EQ(ops.FlushDecode(out), 1);
    EXPECT_EQ(out[0], 0xFF);
}

// mutagen's unsynchronisation is the outside oracle: encoding random data dense in 0xFF, 0x00 and
// 0xE0..0xFF gives mutagen's bytes, and both decoders give the data back.
TEST(UnsynchTest, AgreesWithMutagen)
{
    // The fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const uint8_t interesting[] = {0xFF, 0xFF, 0x00, 0xE0, 0xFE, 0x41, 0xDF};
    std::vector<Bytes> all;
    for (int n = 0; n < 300; ++n) {
        // Lengths run from 0 to 39, so empty data is covered too.
        Bytes data(random() % 40);
        for (uint8_t& b : data)
            b = random() % 3 ? interesting[random() % sizeof interesting] : static_cast<uint8_t>(random());
        all.push_back(data);
    }
    // Takes one item per input line and prints one line of hex for each, in the same order. The
    // script also asserts that mutagen decodes its own output back to the data.
    std::string program = "from mutagen.id3._util import unsynch\n"
                          "import sys\n"
                          "for line in sys.stdin.read().split():\n"
                          "    d = bytes.fromhex(line[1:])\n"
                          "    e = unsynch.encode(d)\n"
                          "    assert unsynch.decode(e) == d\n"
                          "    print(e.hex())\n";
    TempFolder t;
    WriteTextFile(t / "prog.py", program);
    std::string in;
    for (const Bytes& d : all)
        in += "x" + Hex(d) + "\n";
    WriteTextFile(t / "in", in);
    // Error output is merged in, so a Python traceback appears in the failure message of the exit
    // status check below.
    std::string command = "/usr/bin/python3 " + (t / "prog.py") + " < " + (t / "in") + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, got);
    ASSERT_EQ(pclose(p), 0) << out;
    size_t pos = 0;
    for (const Bytes& d : all) {
        // Empty data gives an empty line, so a newline right at pos is a valid result.
        size_t nl = out.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        std::string theirs = out.substr(pos, nl - pos);
        pos = nl + 1;
        CUnsynchOps ops;
        Bytes ours = Encode(ops, d, true);
        EXPECT_EQ(Hex(ours), theirs) << "data " << Hex(d);
        CUnsynchOps back;
        Bytes decoded = Decode(back, ours);
        uint8_t tail[1];
        // FlushDecode tells how many held bytes are left. Such a byte can only be 0xFF, so the
        // fill value supplies it.
        decoded.resize(decoded.size() + static_cast<size_t>(back.FlushDecode(tail)), 0xFF);
        EXPECT_EQ(decoded, d);
    }
}

TEST(UnsynchTest, ReaderRemovesInsertedBytes)
{
    TempFolder t;
    // The length is given explicitly because the embedded 0x00 would otherwise end the text after
    // three bytes.
    WriteTextFile(t / "f", std::string("\x99\x01\xFF\x00\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C", 15));
    CUnsynchReader reader((t / "f").c_str(), "rb");
    reader.SetUnsynchronised(true);
    ASSERT_TRUE(reader.SetWindow(1, 15));
    uint8_t buffer[16];
    ASSERT_EQ(reader.Read(buffer, 4), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x01, 0xFF, 0x02, 0x03}));
    // Positions count bytes in the file, not decoded ones: four decoded bytes used up five, from
    // offset 1 to 5.
    EXPECT_EQ(reader.Tell(), 6);
    // A refused window must leave the current position alone.
    EXPECT_FALSE(reader.SetWindow(-1, 5));
    EXPECT_EQ(reader.Tell(), 6);

    reader.SetUnsynchronised(false);
    ASSERT_TRUE(reader.SetWindow(1, 5));
    ASSERT_EQ(reader.Read(buffer, 10), 4);
    // With decoding off, the inserted 0x00 comes through, and the read stops at the window's end
    // after 4 of the 10 bytes asked for.
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x01, 0xFF, 0x00, 0x02}));
}

// A read of one byte that ends on a held 0xFF delivers it and carries the next decoded byte.
TEST(UnsynchTest, CarriesOneByteBetweenReads)
{
    TempFolder t;
    Bytes data = {0x10, 0xFF, 0x41};
    for (int i = 0; i < 20; ++i)
        data.push_back(static_cast<uint8_t>(0x50 + i));
    WriteTextFile(t / "f", std::string(data.begin(), data.end()));
    CUnsynchReader reader((t / "f").c_str(), "rb");
    reader.SetUnsynchronised(true);
    uint8_t buffer[10];
    ASSERT_EQ(reader.Read(buffer, 2), 1 + 1);
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[1], 0xFF);
    EXPECT_EQ(reader.ReadByte(), 0x41);
    ASSERT_EQ(reader.Read(buffer, 10), 10);
    EXPECT_EQ(buffer[0], 0x50);
    EXPECT_EQ(buffer[9], 0x59);
    // Of the 20 filler bytes 0x50 to 0x63, the read took ten and this skip takes the other ten, so
    // skipping one more must fail.
    EXPECT_TRUE(reader.Skip(10));
    EXPECT_FALSE(reader.Skip(1));
}

// Read in any step size, the window decodes as in one pass; a frame ending in a lone 0xFF still
// delivers it and is marked.
TEST(UnsynchTest, StepSizesAgreeAndTrailingFFIsKept)
{
    TempFolder t;
    Bytes plain = {0x01, 0xFF, 0xE0, 0xFF, 0xFF, 0x00, 0x42, 0xFF};
    CUnsynchOps ops;
    // Gives 12 bytes: 01 FF 00 E0 FF 00 FF 00 00 42 FF 00. The small steps below therefore also
    // split a 0xFF from its inserted zero.
    Bytes encoded = Encode(ops, plain, true);
    Bytes file = {0xAA, 0xAA};
    file.insert(file.end(), encoded.begin(), encoded.end());
    file.push_back(0xFF);  // a damaged frame: ends in a lone 0xFF
    WriteTextFile(t / "f", std::string(file.begin(), file.end()));
    // The end is exclusive and stops before the lone 0xFF; the start of 2 leaves out the two 0xAA
    // bytes.
    int end = static_cast<int>(2 + encoded.size());
    for (int step : {1, 2, 3, 5, 64}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(ReadAll(t / "f", 2, end, step), plain);
    }
    CUnsynchReader damaged((t / "f").c_str(), "rb");
    damaged.SetUnsynchronised(true);
    // A window of just the last byte, so no following byte can settle the 0xFF.
    ASSERT_TRUE(damaged.SetWindow(static_cast<int>(file.size()) - 1, static_cast<int>(file.size())));
    uint8_t buffer[4];
    EXPECT_EQ(damaged.Read(buffer, 4), 1);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_TRUE(damaged.HasTrailingFF());
    // The kept 0xFF is delivered once, not again on the next read.
    EXPECT_EQ(damaged.Read(buffer, 4), 0);
}

TEST(UnsynchTest, ReaderOverAnotherReaderKeepsItsPosition)
{
    TempFolder t;
    WriteTextFile(t / "f", "abcdefgh");
    CFileReader plain((t / "f").c_str(), "rb");
    ASSERT_TRUE(plain.SeekSet(3));
    CUnsynchReader reader(&plain);
    EXPECT_EQ(plain.Tell(), 3);
    // Wrapping neither moves the inner reader nor starts over: reading goes on at offset 3 and
    // gets the 5 bytes "defgh". Rewind, in contrast, goes to the start of the file, not back to 3.
    EXPECT_EQ(reader.Tell(), 3);
    uint8_t buffer[8];
    EXPECT_EQ(reader.Read(buffer, 8), 5);
    EXPECT_EQ(buffer[0], 'd');
    EXPECT_TRUE(reader.Rewind());
    EXPECT_EQ(reader.ReadByte(), 'a');

    FILE* f = fopen((t / "f").c_str(), "rb");
    CUnsynchReader overStream(f);
    EXPECT_EQ(overStream.ReadByte(), 'a');
    EXPECT_TRUE(overStream.SeekToEnd());
    // At the end ReadByte returns -1, which cannot be mistaken for a byte value.
    EXPECT_EQ(overStream.ReadByte(), -1);
    fclose(f);
}
