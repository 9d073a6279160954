// AIFF and AIFF-C files: properties and samples against ffmpeg's decoding, hand-built files for the
// byte orders, pad bytes and damage, and tags written by us and read by mutagen (and the reverse).
#include "formats/aiff_buffer_reader.h"
#include "metadata/tag_writer.h"
#include "formats/aiff_info.h"
#include "formats/aiff_tag_writer.h"
#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "tests/support/scoped_temp.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>
#include "tests/support/command.h"

using namespace wave_test;

namespace {

using nuvio_test::Capture;

// Hashes the decoded audio, not the file's bytes, so two results can be compared across a tag
// change that moves chunks around. ffmpeg's error text is thrown away, so a failed run has to be
// noticed from the returned text itself.
std::string AudioMd5(const std::string& path)
{
    return Capture("ffmpeg -v error -i '" + path + "' -map 0:a -f md5 - 2>/dev/null");
}

// Opens a file the way the tests need it: the object holds one reference, taken by AddRef and
// given back in the destructor, and the info is read before the constructor returns. Don't copy a
// Song, because each copy would release the same reference again.
struct Song {
    explicit Song(const std::string& path)
    {
        // Widens byte by byte, which gives the right path only while it is plain ASCII.
        std::u16string wide(path.begin(), path.end());
        info = new CAiffInfo(0, wide.c_str(), false);
        info->AddRef();
        info->ReadInfo();
    }
    ~Song() { info->Release(); }
    CAiffInfo* info;
};

// Turns a null field into visible text, so a missing tag shows up as a failed comparison instead
// of building a string from a null pointer.
std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(u"<null>"); }

// Makes UTF-16 text comparable with plain literals. Code units of 128 and above become '?', so it
// suits English messages and not titles with accents.
std::string Narrow(const char16_t* t)
{
    std::string s;
    for (const char16_t* p = t ? t : u"<null>"; *p; ++p)
        s.push_back(*p < 128 ? char(*p) : '?');
    return s;
}

// Makes a new[] copy including the terminator, hence n + 1. The tests pass the result straight to
// SetTitle and do not delete it themselves.
char16_t* NewText(const char16_t* text)
{
    size_t n = std::char_traits<char16_t>::length(text);
    char16_t* out = new char16_t[n + 1];
    std::char_traits<char16_t>::copy(out, text, n + 1);
    return out;
}

// Every frame of the song through its buffer reader.
std::vector<float> ReadAll(CAiffInfo* info, int from = 0)
{
    CAiffBufferReader reader(info, nullptr, false);
    int frames = int(info->GetFrames()) - from;
    // Floats per frame in the output: one for mono, and two for anything wider, however many
    // channels the file has.
    int used = info->GetChannels() > 1 ? 2 : 1;
    // The clamp keeps a `from` beyond the last frame from turning into a huge unsigned size; the
    // result is then empty and nothing is read.
    std::vector<float> out(size_t(std::max(frames, 0)) * used);
    if (frames > 0) {
        EXPECT_EQ(reader.ReadInterleaved(out.data(), int64_t(from), frames), frames);
    }
    return out;
}

// A FORM file under construction (big-endian).
struct Form {
    std::vector<uint8_t> bytes;
    void Id(const char* id) { bytes.insert(bytes.end(), id, id + 4); }
    // Writes the high byte first and keeps just the low 16 bits, which lets U32 build on it by
    // sending its upper half and then its lower half.
    void U16(uint32_t v)
    {
        bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v));
    }
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    // Appends id, length and body. The length is the body's real size unless `declared` is zero or
    // more.
    void Chunk(const char* id, const std::vector<uint8_t>& body, int64_t declared = -1)
    {
        Id(id);
        U32(uint32_t(declared < 0 ? body.size() : declared));
        bytes.insert(bytes.end(), body.begin(), body.end());
        // Chunks start on even offsets. The pad byte is left out of the stored length: a 3-byte
        // body is stored with length 3 but takes 4 bytes after its header.
        if (body.size() & 1)
            bytes.push_back(0);
    }
    // Builds the format chunk's body: 2 + 4 + 2 + 10 = 18 bytes for plain AIFF, and 24 once the
    // compression id and the empty name are added.
    static std::vector<uint8_t> Comm(int channels, uint32_t frames, int bits, const char* compression = nullptr)
    {
        Form f;
        f.U16(channels);
        f.U32(frames);
        f.U16(bits);
        // The rate as an 80-bit extended float: exponent 0x400E less the bias 0x3FFF is 15, and
        // the mantissa's top 16 bits 0xAC44 are 44100, so the value is exactly 44100.
        const uint8_t rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
        f.bytes.insert(f.bytes.end(), rate44100, rate44100 + 10);
        if (compression) {
            f.Id(compression);
            f.bytes.push_back(0);  // empty pascal name, padded
            f.bytes.push_back(0);
        }
        return f.bytes;
    }
    // The two zero words are the offset and block size that precede the audio; with offset 0 the
    // samples begin right after them.
    static std::vector<uint8_t> Ssnd(const std::vector<uint8_t>& samples)
    {
        Form f;
        f.U32(0);
        f.U32(0);
        f.bytes.insert(f.bytes.end(), samples.begin(), samples.end());
        return f.bytes;
    }
    std::vector<uint8_t> File(const char* type) const
    {
        Form r;
        r.Id("FORM");
        // The FORM length covers the 4-byte type and the chunks but not the 8 bytes of id and
        // length, so a complete file is this value plus 8.
        r.U32(uint32_t(bytes.size() + 4));
        r.Id(type);
        r.bytes.insert(r.bytes.end(), bytes.begin(), bytes.end());
        return r.bytes;
    }
};

class AiffTest : public ::testing::Test {
protected:
    nuvio_test::ScopedTempFolder temp{"nuvio-aiff"};
    std::string Path(const char* name) { return (temp.Path() / name).string(); }
};

// Drives the writer through a full rewrite, one step at a time. The step limit makes a writer that
// never finishes fail the test rather than hang it, and the outcome is read before the writer is
// deleted.
bool Rebuild(CAiffInfo* info)
{
    CTagWriter* writer = info->CreateTagWriter();
    for (int guard = 0; guard < 10000 && !writer->IsFinished(); ++guard)
        writer->RewriteStep();
    bool ok = writer->IsFinished() && !writer->HasError();
    delete writer;
    return ok;
}

}  // namespace

TEST(AiffNames, IsAiffFileAndExtendedRates)
{
    EXPECT_TRUE(CAiffInfo::IsAiffFile(u"/m/a.aif"));
    EXPECT_TRUE(CAiffInfo::IsAiffFile(u"/m/a.AIFF"));
    EXPECT_TRUE(CAiffInfo::IsAiffFile(u"/m/a.aiFc"));
    EXPECT_FALSE(CAiffInfo::IsAiffFile(u"/m/a.aifx"));
    EXPECT_FALSE(CAiffInfo::IsAiffFile(u"/m/a.af"));
    EXPECT_FALSE(CAiffInfo::IsAiffFile(u"/m/.a.aif"));
    EXPECT_FALSE(CAiffInfo::IsAiffFile(nullptr));

    // The rows vary one part of the encoding at a time: an exponent one lower halves 44100 to
    // 22050, and the top bit of the first byte flips the sign. In the row with only the lowest
    // mantissa bit added, 2^-63 is too small for a double next to 1.0, so the expected value
    // rounds to 1.0.
    struct Case {
        uint8_t bytes[10];
        double value;
    } cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
        {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000.0},
        {{0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 22050.0},
        {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100.0},
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1}, 1.0 + std::ldexp(1.0, -63)},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CAiffInfo::ExtendedToDouble(c.bytes), c.value) << c.value;
    // An exponent of all ones with a zero mantissa encodes infinity.
    const uint8_t infinite[10] = {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::isinf(CAiffInfo::ExtendedToDouble(infinite)));
}

// AIFF and the three accepted AIFF-C codings decode as ffmpeg decodes them, with its properties.
TEST_F(AiffTest, DecodesLikeFfmpeg)
{
    struct Case {
        const char* name;
        const char* encode;  // ffmpeg output options
        int channels, rate;
        bool aifc, little;
    } cases[] = {
        {"s16.aiff", "-c:a pcm_s16be", 2, 44100, false, false}, {"s8.aif", "-c:a pcm_s8", 1, 22050, false, false},
        {"s24.aif", "-c:a pcm_s24be", 2, 96000, false, false},  {"s32.aif", "-c:a pcm_s32be", 1, 48000, false, false},
        {"sowt.aifc", "-c:a pcm_s16le", 2, 44100, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Path(c.name), ref = Path("ref.f32");
        ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=0.4,volume=0.6' -af 'aformat=channel_layouts=" +
                          std::string(c.channels == 1 ? "mono" : "stereo") + "' -ar " + std::to_string(c.rate) + " " +
                          c.encode + " -f aiff " + path))
            << "ffmpeg is needed (scripts/packages.txt)";
        // The reference is headerless interleaved 32-bit floats, the same layout ReadAll returns,
        // so the two can be compared index by index.
        ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + path + " -f f32le " + ref));
        Song song(path);
        ASSERT_TRUE(song.info->ArePropertiesKnown());
        EXPECT_EQ(song.info->IsAifc(), c.aifc);
        EXPECT_EQ(song.info->IsLittleEndian(), c.little);
        EXPECT_EQ(song.info->GetSampleRate(), c.rate);
        EXPECT_EQ(song.info->IsStereo(), c.channels == 2);
        std::vector<float> expected = ReadFloats(ref), got = ReadAll(song.info);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(song.info->GetSampleCount(), double(expected.size() / c.channels));
        // Holds the largest error left after a 1% allowance, not the raw error. For an 8-bit
        // sample of 64, 64/127 differs from 64/128 by about 0.0039, inside the allowed 0.005, so
        // it adds nothing.
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, double(std::fabs(got[i] - expected[i])) - 0.01 * std::fabs(expected[i]));
        // Ours scales by the largest positive value (1/127, 1/32767), ffmpeg by a power of two.
        EXPECT_LT(worst, 1e-5);
        // A read past the end is silence; a read across a cached block boundary joins seamlessly.
        CAiffBufferReader reader(song.info, nullptr, false);
        // Filled with 5 so that the zeros checked below must have been written by the reader.
        // Dividing 100 by the channel count asks for 100 floats in mono and stereo alike, and the
        // full count is expected back although every frame lies past the end.
        std::vector<float> tail(200, 5.0f);
        EXPECT_EQ(reader.ReadInterleaved(tail.data(), int64_t(song.info->GetFrames()) + 10, 100 / c.channels),
                  100 / c.channels);
        for (float v : std::vector<float>(tail.begin(), tail.begin() + 100))
            ASSERT_EQ(v, 0.0f);
    }
}

// Hand-built files: byte orders, an odd chunk and its pad byte before the audio, a cut-off sound
// chunk, and the files that are refused.
TEST_F(AiffTest, ByteOrdersPadBytesAndDamage)
{
    // The same four bytes serve three rows to expose the byte order. Big-endian, 01 80 is 384 and
    // 80 01 is -32767, giving 384/32767 and -1; read little-endian, as in "sowt", the two values
    // swap places.
    struct Case {
        const char* name;
        const char* type;
        const char* compression;
        int bits;
        std::vector<uint8_t> samples;
        bool oddChunkFirst;
        int64_t cutTail;  // bytes removed from the end of the file
        bool valid;
        std::vector<float> expected;
        int channels = 1;
    } cases[] = {
        {"be16", "AIFF", nullptr, 16, {0x01, 0x80, 0x80, 0x01}, false, 0, true, {384 / 32767.f, -1.0f}},
        {"sowt", "AIFC", "sowt", 16, {0x01, 0x80, 0x80, 0x01}, false, 0, true, {-1.0f, 384 / 32767.f}},
        {"twos", "AIFC", "twos", 16, {0x01, 0x80, 0x80, 0x01}, false, 0, true, {384 / 32767.f, -1.0f}},
        {"none24", "AIFC", "NONE", 24, {0x80, 0x00, 0x00, 0x40, 0x00, 0x00}, false, 0, true, {-1.0f, 0.5f}},
        {"padded", "AIFF", nullptr, 8, {0x7F, 0x81, 0x00}, true, 0, true, {1.0f, -1.0f, 0.0f}},
        {"cut",
         "AIFF",
         nullptr,
         16,
         {0x40, 0x00, 0x20, 0x00, 0x10, 0x00},
         false,
         2,
         true,
         {16384 / 32767.f, 8192 / 32767.f}},
        {"float", "AIFC", "fl32", 32, {0, 0, 0, 0}, false, 0, false, {}},
        {"nosound", "AIFF", nullptr, 16, {}, false, 0, false, {}},
        {"channels", "AIFF", nullptr, 32, {0, 0, 0, 0}, false, 0, false, {}, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes per sample, rounded up to whole bytes: 24 bits take 3.
        int width = (c.bits + 7) / 8;
        Form body;
        if (c.oddChunkFirst)
            body.Chunk("ANNO", {'o', 'd', 'd'});
        // The frame count is worked out from the sample bytes by integer division. In the
        // "channels" row, 4 bytes / 4 / 65535 gives 0 frames.
        body.Chunk("COMM",
                   Form::Comm(c.channels, uint32_t(c.samples.size() / width / c.channels), c.bits, c.compression));
        if (!c.samples.empty())
            body.Chunk("SSND", Form::Ssnd(c.samples));
        std::vector<uint8_t> file = body.File(c.type);
        // Cutting happens after the lengths were written, so the headers still promise the full
        // data. The "cut" row declares three frames, loses the last 2 bytes and must yield two
        // samples.
        file.resize(file.size() - size_t(c.cutTail));
        std::string path = Path("hand.aif");
        WriteFile(path, file);
        Song song(path);
        // A damaged file is known too: corrupt, without samples.
        EXPECT_TRUE(song.info->ArePropertiesKnown());
        EXPECT_EQ(song.info->IsCorrupt(), !c.valid);
        if (!c.valid) {
            EXPECT_EQ(song.info->GetSampleCount(), 0.0);
            // Float samples are a valid file of a kind not read: refused as unsupported, saying so.
            const bool isFloat = c.compression && std::string(c.compression) == "fl32";
            EXPECT_EQ(Narrow(song.info->GetCorruptMessage()),
                      isFloat ? "Unsupported file: This file's data is not in PCM format"
                              : "Corrupt file: This aiff file has required chunks missing");
            continue;
        }
        std::vector<float> got = ReadAll(song.info);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-6) << i;
    }
}

// Tags written by mutagen are read; our rebuild moves the tag to the end with the pad bytes kept,
// mutagen reads what we wrote, the audio never changes, and a later change fits in place.
TEST_F(AiffTest, TagsRoundTripWithMutagen)
{
    std::string path = Path("tagged.aiff");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + path + " synth 1 sine 440"));
    std::string tagger = Path("tag.py");
    // The doubled backslash leaves the escape for Python to interpret, so the script stays ASCII
    // while the title it stores ends in an accented e.
    WriteFile(tagger, [] {
        std::string s = "import sys\nfrom mutagen.aiff import AIFF\nfrom mutagen.id3 import TIT2, TPE1, TBPM\n"
                        "f = AIFF(sys.argv[1]); f.add_tags(); f.tags.add(TIT2(encoding=3, text='Mut\\u00e9'))\n"
                        "f.tags.add(TPE1(encoding=3, text='Band')); f.tags.add(TBPM(encoding=3, text='124'))\n"
                        "f.save()\n";
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    ASSERT_TRUE(Shell("/usr/bin/python3 " + tagger + " " + path)) << "python3-mutagen is needed";
    // An odd chunk after the tag, so the tag is in the middle and the copy must keep the pad byte.
    {
        std::vector<uint8_t> bytes = ReadFile(path);
        const uint8_t anno[] = {'A', 'N', 'N', 'O', 0, 0, 0, 3, 'x', 'y', 'z', 0};
        bytes.insert(bytes.end(), anno, anno + sizeof anno);
        // The FORM length has to grow with the appended chunk, or that chunk would lie outside the
        // form. It is stored big-endian at bytes 4 to 7.
        uint32_t form = uint32_t(bytes.size() - 8);
        bytes[4] = uint8_t(form >> 24), bytes[5] = uint8_t(form >> 16), bytes[6] = uint8_t(form >> 8),
        bytes[7] = uint8_t(form);
        WriteFile(path, bytes);
    }
    const std::string md5 = AudioMd5(path);
    // Without this check, two failed ffmpeg runs could compare as equal later and hide damaged
    // audio.
    ASSERT_FALSE(md5.empty());
    std::string reader = Path("read.py");
    WriteFile(reader, [] {
        // Printing the title through unicode_escape keeps the output ASCII whatever the locale;
        // the u with two dots arrives as the four characters \xfc.
        std::string s = "import sys\nfrom mutagen.aiff import AIFF\nf = AIFF(sys.argv[1])\n"
                        "print(f.tags['TIT2'].text[0].encode('unicode_escape').decode(), f.tags['TPE1'].text[0])\n";
        return std::vector<uint8_t>(s.begin(), s.end());
    }());

    Song song(path);
    ASSERT_TRUE(song.info->ArePropertiesKnown());
    EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"Mut\u00e9");
    EXPECT_EQ(Text(song.info->GetText(kFieldArtist)), u"Band");
    EXPECT_NEAR(song.info->GetBPM(), 124.0, 0.01);

    song.info->SetTitle(NewText(u"Ours \u00fc"));
    ASSERT_TRUE(Rebuild(song.info));
    EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(path)));
    std::vector<uint8_t> bytes = ReadFile(path);
    // The rebuilt file's FORM length must match its real size, less the 8-byte header.
    EXPECT_EQ(uint32_t(bytes[4] << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7]), bytes.size() - 8);
    EXPECT_EQ(Capture("/usr/bin/python3 " + reader + " " + path), "Ours \\xfc Band\n");
    EXPECT_EQ(AudioMd5(path), md5);
    // The tag now ends the file, the odd chunk before it keeps its pad byte.
    std::string text(bytes.begin(), bytes.end());
    // The trailing space matters: "ID3 " is the chunk's id, while the tag inside it starts with
    // "ID3" followed by a version byte.
    size_t anno = text.find("ANNO"), id3 = text.find("ID3 ");
    ASSERT_NE(anno, std::string::npos);
    ASSERT_NE(id3, std::string::npos);
    // 12 is 8 bytes of chunk header, 3 of text and 1 pad byte; a lost pad byte would make it 11.
    EXPECT_EQ(id3, anno + 12);

    // Opened afresh, so the title comes from the file and not from the text set in memory.
    Song again(path);
    EXPECT_EQ(Text(again.info->GetText(kFieldTitle)), u"Ours \u00fc");
    again.info->SetTitle(NewText(u"Short"));
    // The new title is shorter than the stored one, so it must fit the existing tag space. The
    // unchanged file size checked below confirms that nothing was moved.
    CTagWriter* writer = again.info->CreateTagWriter();
    EXPECT_TRUE(writer->WriteInPlace());
    delete writer;
    EXPECT_EQ(ReadFile(path).size(), bytes.size());
    EXPECT_EQ(Capture("/usr/bin/python3 " + reader + " " + path), "Short Band\n");
    EXPECT_EQ(AudioMd5(path), md5);
    EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(path)));
}

// A file cut inside its sound chunk is never rebuilt (the copy would lose audio): the writer fails
// and leaves the file as it was.
TEST_F(AiffTest, RebuildOfACutFileFailsAndKeepsTheFile)
{
    std::string path = Path("cut.aif");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + path + " synth 0.2 sine 440"));
    std::vector<uint8_t> bytes = ReadFile(path);
    // An odd number of bytes removes fifty 16-bit samples and half of another, so the audio also
    // ends in the middle of a sample.
    bytes.resize(bytes.size() - 101);
    WriteFile(path, bytes);
    Song song(path);
    // The cut does not stop the properties from being read, so the failure expected below comes
    // from the rebuild and not from opening the file.
    ASSERT_TRUE(song.info->ArePropertiesKnown());
    song.info->SetTitle(NewText(u"X"));
    EXPECT_FALSE(Rebuild(song.info));
    // Compares every byte, since a failed rebuild must not have touched even the headers.
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(path)));
}
