/*
 * Exercises WAV reading, sample conversion and tag writing on real files, and checks the results
 * against sox, numpy, mutagen and ffprobe as well as against the reader itself. Input files come
 * from sox or are put together byte by byte with Riff, so that single chunks can be damaged, left
 * out or misplaced. Reading goes through Song, which holds a CWaveInfo; ReadInfo has to run before
 * texts, counts or samples are asked for. The writing tests then set fields, create a writer from
 * the same song, step it until it is finished, delete it and read the file back. Helpers pass
 * values as plain strings and vectors, so the state the tests share is no more than the fixture's
 * temporary folder.
 */
#include "formats/wave_info.h"

#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "metadata/tag_writer.h"
#include "metadata/song_overview.h"
#include "tests/support/scoped_temp.h"
#include "tests/support/command.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace wave_test;

namespace {

// Widens each byte on its own without decoding UTF-8, so it suits ASCII paths only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// A missing text becomes "<null>", so a comparison fails with a readable message instead of
// dereferencing null, and a test can expect the absence of a field by that name.
std::u16string Text(const char16_t* t) { return t ? std::u16string(t) : std::u16string(u"<null>"); }
// Makes wide texts printable in failure messages. The result is for people to read, not for
// comparisons, because every character from 128 up turns into '?'.
std::string Narrow(const char16_t* t)
{
    std::string s;
    for (const char16_t* p = t ? t : u"<null>"; *p; ++p)
        s.push_back(*p < 128 ? char(*p) : '?');
    return s;
}

// Holds one reference to the song for the length of a scope, so a failed ASSERT that leaves the
// test early still releases it. Do not copy a Song: the copy would release a reference that it did
// not take.
struct Song {
    explicit Song(const std::string& path) : info(new CWaveInfo(0, Wide(path).c_str(), false)) { info->AddRef(); }
    ~Song() { info->Release(); }
    CWaveInfo* info;
};

// Decodes the whole file from frame 0 in one call. It uses EXPECT and not ASSERT because a fatal
// assertion cannot be used in a function that returns a value. ReadInfo must have run, since the
// buffer is sized from the sample count.
std::vector<float> ReadAll(CWaveInfo* info)
{
    CWaveSampleSource source;
    EXPECT_TRUE(source.Open(info));
    int frames = int(info->GetSampleCount());
    // The fill value 7.0 lies far outside the roughly -1.008 to 1.0 that PCM decodes to, so a
    // sample that was not written shows up in a comparison. The eight extra floats are slack
    // behind the expected end and are cut off again below.
    std::vector<float> out(size_t(frames) * (info->IsStereo() ? 2 : 1) + 8, 7.0f);
    // Both the request and the return value count frames, not floats: a stereo file fills twice as
    // many floats as the number compared here.
    EXPECT_EQ(source.ReadInterleaved(out.data(), 0, frames), frames);
    out.resize(size_t(frames) * (info->IsStereo() ? 2 : 1));
    return out;
}

// GoogleTest builds a new fixture for each test, so tests can use the same short file names
// without meeting each other's files. Loops inside one test do overwrite their file in each round.
class WaveInfoTest : public ::testing::Test {
protected:
    nuvio_test::ScopedTempFolder temp{"nuvio-wave"};
    std::string Path(const char* name) { return (temp.Path() / name).string(); }
};

}  // namespace

// The extension is matched without regard to case and has to be exactly "wav". A name that begins
// with a dot is refused, whether the extension is all there is (".wav") or not (".a.wav"), and a
// null path gives false.
TEST(WaveInfoNames, IsWaveFile)
{
    EXPECT_TRUE(CWaveInfo::IsWaveFile(u"/m/a.wav"));
    EXPECT_TRUE(CWaveInfo::IsWaveFile(u"/m/a.WaV"));
    EXPECT_FALSE(CWaveInfo::IsWaveFile(u".wav"));
    EXPECT_FALSE(CWaveInfo::IsWaveFile(u"/m/a.wave"));
    EXPECT_FALSE(CWaveInfo::IsWaveFile(u"/m/.a.wav"));
    EXPECT_FALSE(CWaveInfo::IsWaveFile(nullptr));
}

// Every supported sample size, channel count and a spread of rates, decoded sample for sample as
// numpy decodes sox's raw integers of the same file.
TEST_F(WaveInfoTest, DecodesPcmLikeTheReference)
{
    struct Case {
        int bits, channels, rate;
    } cases[] = {{8, 1, 22050}, {8, 2, 44100}, {16, 1, 48000}, {16, 2, 44100}, {24, 2, 96000}, {24, 1, 32000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bit, " << c.channels << " ch, " << c.rate << " Hz");
        std::string wav = Path("t.wav"), raw = Path("t.raw"), ref = Path("t.f32");
        // WAV files hold 8-bit samples as unsigned bytes centred on 128 and wider ones as signed
        // integers, so the encoding follows from the size.
        std::string encoding = c.bits == 8 ? "unsigned-integer" : "signed-integer";
        ASSERT_TRUE(Shell("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " +
                          std::to_string(c.bits) + " -e " + encoding + " " + wav +
                          " synth 0.3 sine 440 sine 1234 gain -1 dither -s"));
        // The raw copy has the same size and encoding but no header, which gives numpy the bare
        // integers without any chunk parsing.
        ASSERT_TRUE(Shell("sox " + wav + " -t raw " + raw));
        // The factors and the arithmetic are kept in float32 on purpose. In double precision the
        // last bit could come out differently, and the comparison below is bit for bit.
        std::string scale = c.bits == 8    ? "(x.astype(np.float32)-np.float32(128))*np.float32(0.007874016)"
                            : c.bits == 16 ? "x.astype(np.float32)*np.float32(3.0518509e-5)"
                                           : "x.astype(np.float32)*np.float32(1.192093e-7)";
        // numpy has no 3-byte integer type, so 24-bit samples are joined from little-endian bytes
        // and then given their sign. The bytes 00 00 80 make 8388608, which is at least 2^23, so
        // 2^24 is taken off and -8388608 remains.
        std::string load = c.bits == 8    ? "x=np.fromfile(sys.argv[1],np.uint8)"
                           : c.bits == 16 ? "x=np.fromfile(sys.argv[1],'<i2')"
                                          : "b=np.fromfile(sys.argv[1],np.uint8).reshape(-1,3).astype(np.int32);"
                                            "x=(b[:,0]|(b[:,1]<<8)|(b[:,2]<<16));x=np.where(x>=1<<23,x-(1<<24),x)";
        // The loading step defines x, which the scale expression uses, so it has to come first.
        // The result is stored as little-endian 32-bit floats for ReadFloats.
        ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import numpy as np,sys;" + load + ";(" + scale +
                          ").astype('<f4').tofile(sys.argv[2])\" " + raw + " " + ref));
        Song song(wav);
        song.info->ReadInfo();
        EXPECT_FALSE(song.info->IsCorrupt()) << Narrow(song.info->GetCorruptMessage());
        EXPECT_TRUE(song.info->ArePropertiesKnown());
        EXPECT_EQ(song.info->GetSampleRate(), c.rate);
        EXPECT_EQ(song.info->IsStereo(), c.channels == 2);
        // The count is in frames, so it does not depend on the channels: 0.3 s at 22050 Hz is 6615
        // for mono and would be the same for stereo. Rounding removes the error of 0.3 as a
        // double.
        EXPECT_EQ(song.info->GetSampleCount(), std::round(0.3 * c.rate));
        std::vector<float> expected = ReadFloats(ref);
        std::vector<float> got = ReadAll(song.info);
        // This has to be fatal: with unequal sizes the memcmp below could read past the end of the
        // shorter vector.
        ASSERT_EQ(got.size(), expected.size());
        // Comparing bytes is stricter than comparing floats: there is no tolerance, and even 0.0
        // and -0.0 would differ.
        EXPECT_EQ(0, memcmp(got.data(), expected.data(), got.size() * 4));
    }
}

TEST_F(WaveInfoTest, SoxWritesTwentyFourBitsAsExtensibleFormat)
{
    std::string wav = Path("e.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 24 " + wav + " synth 0.1 sine 440"));
    std::vector<uint8_t> bytes = ReadFile(wav);
    ASSERT_GT(bytes.size(), 24u);
    // The format tag is the first field of the "fmt " body, at 12 bytes of RIFF header plus 8
    // bytes of chunk header. Asserting 0xFFFE first makes sure that the installed sox really
    // produced the extensible form; otherwise the checks below would pass without testing it.
    ASSERT_EQ(bytes[20] | bytes[21] << 8, 0xFFFE);
    Song song(wav);
    song.info->ReadInfo();
    EXPECT_FALSE(song.info->IsCorrupt());
    EXPECT_EQ(song.info->GetBitsPerSample(), 24);
}

TEST_F(WaveInfoTest, PropertyTexts)
{
    std::string wav = Path("p.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 75.5 sine 440"));
    Song song(wav);
    song.info->ReadInfo();
    // 44100 frames times 2 channels times 16 bits is 1411200 bits per second.
    EXPECT_EQ(Text(song.info->GetText(kFieldBitrateText)), u"1411.2kbps");
    // 75.5 seconds are one minute and 15.50 seconds.
    EXPECT_EQ(Text(song.info->GetText(kFieldLengthText)), u"01:15.50");
    EXPECT_EQ(Text(song.info->GetText(kFieldSampleRateText)), u"44.1k");
    // The unit is 1048576 bytes: 13318244 bytes divided by it give 12.70, whereas decimal
    // megabytes would give 13.3.
    EXPECT_EQ(Text(song.info->GetText(kFieldSizeText)), u"12.7MB");
    int32_t size = 0;
    // The raw field is copied into an int32_t instead of being read through a cast pointer, so
    // nothing here depends on its alignment.
    memcpy(&size, song.info->GetRaw(kFieldByteSize), 4);
    // 44 bytes of header plus 75.5 s of 4-byte frames, 13318244 bytes in all.
    EXPECT_EQ(size, 44 + 75.5 * 44100 * 4);
    // The file has no tag, so the title is the file name without its extension.
    EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"p");
}

// The numbers passed to ConvertWavePcm are frames, bytes per frame, bits per sample and channels.
// Each block checks the ends of the range, where a wrong sign or byte order would show at once.
TEST(WaveConvert, SampleScales)
{
    uint8_t eight[] = {0x80, 0xFF, 0x00};
    float out[3];
    ConvertWavePcm(eight, 3, 1, 8, 1, out);
    // 0x80 is the middle of the unsigned range. 128 - 128 is exactly zero, so silence is compared
    // without any tolerance.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    // The scale makes +127 come out as 1.0, so the lowest value goes slightly below -1. This
    // expects that no clamping takes place.
    EXPECT_FLOAT_EQ(out[2], -128 * 0.007874016f);  // -1.0079
    // Little-endian 0x8000 and 0x7FFF, that is -32768 and 32767. The positive end gives 1.0 and
    // the negative end overshoots by one step.
    uint8_t sixteen[] = {0x00, 0x80, 0xFF, 0x7F};
    ConvertWavePcm(sixteen, 2, 2, 16, 1, out);
    EXPECT_FLOAT_EQ(out[0], -1.0000305f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    uint8_t three[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
    ConvertWavePcm(three, 2, 3, 24, 1, out);
    // -8388608 times the 24-bit factor is not exactly -1 in float. EXPECT_FLOAT_EQ accepts a
    // distance of up to four units in the last place, which covers it.
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    EXPECT_FLOAT_EQ(out[1], 8388607 * 1.192093e-7f);
    // Four channels: the first two are taken.
    uint8_t quad[] = {1, 0, 2, 0, 3, 0, 4, 0};
    // One frame of four 16-bit samples takes 8 bytes but fills just two floats. The other two
    // channels are skipped, not mixed in.
    ConvertWavePcm(quad, 1, 8, 16, 4, out);
    EXPECT_FLOAT_EQ(out[0], 1 * 3.0518509e-5f);
    EXPECT_FLOAT_EQ(out[1], 2 * 3.0518509e-5f);
    // 32-bit samples play, as in AIFF files: full scale is 2^31.
    uint8_t wide[] = {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40};
    // The bytes read as 0x80000000, which is -2^31 and gives -1.0, and 0x40000000, which is 2^30
    // and gives 0.5.
    ConvertWavePcm(wide, 2, 4, 32, 1, out);
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
}

namespace {

// Builds the text of a "VLMK" chunk. Numbers are written as hexadecimal digits, not as binary:
// three words of 8 digits, then two markers of 18 digits (time, colour, kind) and a last colour of
// 8 digits. That is 24 + 36 + 8 = 68 characters.
std::string Markers(bool withZero)
{
    std::string s = "00000001"
                    "00000004"
                    "00000002";
    s += "00001388"
         "00FF0000"
         "01";  // 5000 ms, red, cue
    s += "0000C350"
         "0000FF00"
         "03";  // 50000 ms, green, loop
    s += "FF0000FF";
    // One more byte makes the chunk 69 bytes long. The test below shows that this decides whether
    // the last colour is taken.
    if (withZero)
        s.push_back('\0');
    return s;
}

}  // namespace

TEST_F(WaveInfoTest, InfoItemsAndLegacyMarkers)
{
    for (bool withZero : {true, false}) {
        SCOPED_TRACE(withZero ? "69-byte marker chunk" : "68-byte marker chunk");
        // The LIST and VLMK chunks stand before the data chunk, so the reader has to handle them
        // on its way to the audio.
        Riff r;
        r.Chunk("fmt ", Riff::Fmt(1, 1, 8000, 16));
        // A list is built in a Riff of its own: the type tag first, then the items. Its raw bytes,
        // without a RIFF header, become the body of the LIST chunk.
        Riff info;
        info.Tag("INFO");
        info.Chunk("INAM", std::string("T\xC3\xBCtle") + '\0');  // odd size, padded
        info.Chunk("IART", std::string("Artist") + '\0');
        info.Chunk("IPRD", std::string("Album") + '\0');
        info.Chunk("ITCH", std::string("Remix") + '\0');
        info.Chunk("IDIM", std::string("128.5") + '\0');
        // A text followed by several zeros: the number has to be taken from the part before the
        // first one.
        info.Chunk("IDPI", std::string("-3.5") + std::string(8, '\0'));
        info.Chunk("ICMT", std::string("Caf\xE9 cr\xE8me") + '\0');  // Latin-1, as older software writes it
        // Here nothing but the item's size ends the text, so a reader that looked for a zero would
        // run into the bytes that follow.
        info.Chunk("ISBJ", "Even");                                  // no terminating zero
        r.Chunk("LIST", std::string(info.bytes.begin(), info.bytes.end()));
        r.Chunk("VLMK", Markers(withZero));
        r.Chunk("data", std::string(16, '\0'));
        std::string path = Path("i.wav");
        WriteFile(path, r.Wave());
        Song song(path);
        song.info->ReadInfo();
        EXPECT_FALSE(song.info->IsCorrupt()) << Narrow(song.info->GetCorruptMessage());
        EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"T\u00fctle");
        EXPECT_EQ(Text(song.info->GetText(kFieldArtist)), u"Artist");
        EXPECT_EQ(Text(song.info->GetText(kFieldAlbum)), u"Album");
        EXPECT_EQ(Text(song.info->GetText(kFieldRemixer)), u"Remix");
        // 0xE9 followed by a space is not valid UTF-8, so the bytes are taken as Latin-1, while
        // the title's valid UTF-8 above is decoded as such. Both kinds occur in one list.
        EXPECT_EQ(Text(song.info->GetText(kFieldComment)), u"Caf\u00e9 cr\u00e8me");
        EXPECT_EQ(Text(song.info->GetText(kFieldGrouping)), u"Even");
        // The gain is compared with a tolerance, since it need not come back as exactly the
        // decimal number in the text.
        EXPECT_NEAR(song.info->GetGainDb(), -3.5, 0.01);
        // 16 bytes of mono 16-bit data are 8 frames.
        EXPECT_EQ(song.info->GetSampleCount(), 8);
        CSongMarker* a = song.info->GetCuePoint(0);
        CSongMarker* b = song.info->GetCuePoint(1);
        // Fatal, because both pointers are dereferenced right after it.
        ASSERT_TRUE(a && b);
        // The hexadecimal digits 00001388 are 5000, and C350 below is 50000. The markers keep the
        // order in which they are stored.
        EXPECT_EQ(a->GetStart(), 5000);
        EXPECT_EQ(a->GetColor(), 0x00FF0000u);
        EXPECT_EQ(a->GetKind(), 1);
        EXPECT_EQ(b->GetStart(), 50000);
        EXPECT_EQ(b->GetKind(), 3);
        // With the final zero the last 8 digits are used as the label colour. In the 68-byte form
        // they are ignored and the colour reads as 0xFFFFFF, although the digits are the same.
        EXPECT_EQ(song.info->GetLabelColor(), withZero ? 0xFF0000FFu : 0xFFFFFFu);
    }
}

TEST_F(WaveInfoTest, LegacyOverviewChunk)
{
    // The same chunk is stored under two version numbers: version 5 is expected to be used and
    // version 4 to be passed over.
    for (int version : {5, 4}) {
        Riff r;
        r.Chunk("fmt ", Riff::Fmt(1, 2, 44100, 16));
        r.Chunk("data", std::string(8, '\0'));
        std::string overview = {1, char(version)};
        // 240 columns of 16 equal bytes follow the two header bytes, 3842 bytes in all. The + 2
        // keeps every column above zero, so a stored column cannot be mistaken for an empty one.
        for (int c = 0; c < 240; ++c)
            overview += std::string(16, char(c % 100 + 2));
        r.Chunk("VLOV", overview);
        std::string path = Path("o.wav");
        WriteFile(path, r.Wave());
        Song song(path);
        song.info->ReadInfo();
        // The first reference loads the stored overview.
        CSongOverview* o = song.info->RetainOverview();
        ASSERT_TRUE(o);
        uint8_t column[16];
        ASSERT_TRUE(o->CopyColumn(130, column));
        // Column 130 was filled with 130 % 100 + 2 = 32. For version 4 the overview still exists
        // and the column can be copied, but it holds zero.
        EXPECT_EQ(column[0], version == 5 ? 32 : 0) << "version " << version;
        // Gives back the reference that RetainOverview took above; the Song itself does not do
        // this.
        song.info->ReleaseOverview();
    }
}

// Damaged and unsupported files: a clear status, no crash, no read outside the file.
TEST_F(WaveInfoTest, DamagedFiles)
{
    const std::u16string noChunks = u"Corrupt file: This wav contains no valid chunks";
    std::string fmt16 = Riff::Fmt(1, 2, 44100, 16);
    // One damaged file and what reading it must give: the exact status text and the number of
    // frames that remain playable. The two are independent, since a refused file may still have a
    // frame count.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::u16string message;  // empty: not corrupt
        double frames;
    };
    std::vector<Case> cases;
    // Builds a file from a few chunks. The optional number is passed on to Wave() as the declared
    // RIFF size, so a test can make the header disagree with the contents.
    auto wave = [](std::function<void(Riff&)> build, int64_t declared = -1) {
        Riff r;
        build(r);
        return r.Wave(declared);
    };
    cases.push_back({"empty file", {}, noChunks, 0});
    cases.push_back({"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, noChunks, 0});
    cases.push_back({"header only", wave([](Riff&) {}), noChunks, 0});
    // The chunks are both sound, but samples cannot be interpreted before the format is known, so
    // the order alone makes the file unusable.
    cases.push_back({"data before fmt", wave([&](Riff& r) {
                         r.Chunk("data", std::string(8, 1));
                         r.Chunk("fmt ", fmt16);
                     }),
                     noChunks, 0});
    // The data chunk declares 4000000 bytes and 40 are there. The size is cut down to the file,
    // and 40 bytes of 4-byte frames leave 10 frames without an error.
    cases.push_back({"data cut short", wave([&](Riff& r) {
                         r.Chunk("fmt ", fmt16);
                         r.Chunk("data", std::string(40, 1), 4000000);
                     }),
                     u"", 10});
    cases.push_back({"zero channels", wave([&](Riff& r) {
                         r.Chunk("fmt ", Riff::Fmt(1, 0, 44100, 16));
                         r.Chunk("data", std::string(8, 1));
                     }),
                     noChunks, 0});
    cases.push_back({"rate 0", wave([&](Riff& r) {
                         r.Chunk("fmt ", Riff::Fmt(1, 2, 0, 16));
                         r.Chunk("data", std::string(8, 1));
                     }),
                     noChunks, 0});
    // As a signed 32-bit number this rate would be -1 and slip under an upper limit. It has to be
    // reported as too high. 96000 Hz itself is accepted, as the decoding test shows.
    cases.push_back({"rate 4 GHz", wave([&](Riff& r) {
                         r.Chunk("fmt ", Riff::Fmt(1, 2, 0xFFFFFFFFu, 16));
                         r.Chunk("data", std::string(8, 1));
                     }),
                     u"Unsupported file: This file has a sampling rate greater than 96kHz", 0});
    // Format tag 3 with 32-bit stereo samples. The file is marked as unsupported, yet its 8 bytes
    // still count as one frame, so the loop below opens it and reads from it as well.
    cases.push_back({"float samples", wave([&](Riff& r) {
                         r.Chunk("fmt ", Riff::Fmt(3, 2, 44100, 32));
                         r.Chunk("data", std::string(8, 1));
                     }),
                     u"Unsupported file: This file's data is not in PCM format", 1});
    // 32-bit integer samples play, as in AIFF files; wider ones are refused.
    cases.push_back({"32-bit PCM", wave([&](Riff& r) {
                         r.Chunk("fmt ", Riff::Fmt(1, 2, 44100, 32));
                         r.Chunk("data", std::string(16, 1));
                     }),
                     u"", 2});
    // By size, 24 bytes would make two 12-byte frames, but the refusal leaves the count at 0.
    cases.push_back({"48-bit PCM", wave([&](Riff& r) {
                         r.Chunk("fmt ", Riff::Fmt(1, 2, 44100, 48));
                         r.Chunk("data", std::string(24, 1));
                     }),
                     u"Unsupported file: This file uses more than 32 bits per sample", 0});
    // 10 of the 16 bytes of a PCM format: the bits per sample are missing, so the chunk does not
    // count as valid.
    cases.push_back({"fmt too short", wave([&](Riff& r) {
                         r.Chunk("fmt ", fmt16.substr(0, 10));
                         r.Chunk("data", std::string(8, 1));
                     }),
                     noChunks, 0});
    // A chunk without contents stops the walk, so the data chunk behind it is not reached and the
    // file counts as having no valid chunks.
    cases.push_back({"zero-size chunk ends the walk", wave([&](Riff& r) {
                         r.Chunk("fmt ", fmt16);
                         r.Chunk("junk", "");
                         r.Chunk("data", std::string(8, 1));
                     }),
                     noChunks, 0});
    // Added to the chunk's offset of 60, this size goes past 2^31 - 1, so a sum in signed 32-bit
    // arithmetic would overflow. The audio was found before it and stays playable: 8 bytes, 2
    // frames.
    cases.push_back({"chunk size past the end", wave([&](Riff& r) {
                         r.Chunk("fmt ", fmt16);
                         r.Chunk("data", std::string(8, 1));
                         r.Chunk("LIST", "INFOINAM", 0x7FFFFFF0);
                     }),
                     u"", 2});
    cases.push_back({"RIFF size beyond 2 GB", wave([&](Riff& r) { r.Chunk("fmt ", fmt16); }, 0xFFFFFFF0u),
                     u"Unsupported file : This file has data blocks greater than 2GB in size", 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name in every round, which is why each case expects the title "d".
        std::string path = Path("d.wav");
        WriteFile(path, c.bytes);
        Song song(path);
        song.info->ReadInfo();
        // Refused or not, the read is over and the row has a title.
        EXPECT_TRUE(song.info->IsInfoRead());
        EXPECT_TRUE(song.info->AreTagsRead());
        EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"d");
        // The properties may stay unknown just for a file that was refused with a message.
        EXPECT_TRUE(song.info->ArePropertiesKnown() || !c.message.empty());
        if (c.message.empty()) {
            EXPECT_FALSE(song.info->IsCorrupt()) << Narrow(song.info->GetCorruptMessage());
        } else {
            EXPECT_TRUE(song.info->IsCorrupt());
            EXPECT_EQ(Text(song.info->GetCorruptMessage()), c.message);
        }
        EXPECT_EQ(song.info->GetSampleCount(), c.frames);
        // This includes the float file, which has a message and one frame.
        if (c.frames > 0) {
            std::vector<float> all = ReadAll(song.info);
            // Every case with frames has two channels.
            EXPECT_EQ(all.size(), size_t(c.frames) * 2);
        }
        // The results of these two calls are left open on purpose: on damaged input they merely
        // have to return without reading outside the file.
        song.info->ReadStoredOverview();
        song.info->ReadTags();
    }
}

namespace {

// Tags a WAV file with mutagen: an "id3 " chunk at the end holding an ID3v2.4 tag.
const char* kTagger = R"PY(
import sys
from mutagen.wave import WAVE
from mutagen.id3 import TIT2, TPE1, TALB, TCON, TBPM, COMM
f = WAVE(sys.argv[1])
f.add_tags()
f.tags.add(TIT2(encoding=3, text='Caf\u00e9 Night'))
f.tags.add(TPE1(encoding=1, text='Some Artist'))
f.tags.add(TALB(encoding=0, text='The Album'))
f.tags.add(TCON(encoding=0, text='House'))
f.tags.add(TBPM(encoding=0, text='124'))
f.tags.add(COMM(encoding=3, lang='eng', desc='', text='a comment'))
f.save()
)PY";

// Rewrites the declared size of the file's "id3 " chunk.
void SetId3ChunkSize(std::vector<uint8_t>* bytes, uint32_t size)
{
    // Looks for the id byte by byte after the 12-byte RIFF header and takes the first match. The
    // space in the pattern tells the chunk id from the "ID3" that starts the tag itself. The bound
    // keeps the size field inside the file, and without a match the bytes stay unchanged.
    for (size_t i = 12; i + 8 <= bytes->size(); ++i) {
        if (memcmp(bytes->data() + i, "id3 ", 4) == 0 || memcmp(bytes->data() + i, "ID3 ", 4) == 0) {
            // Just the chunk's little-endian size changes, so it now disagrees with the size that
            // the tag header states for itself.
            for (int b = 0; b < 4; ++b)
                (*bytes)[i + 4 + size_t(b)] = uint8_t(size >> (8 * b));
            return;
        }
    }
}

}  // namespace

// The ID3v2 tag that mutagen stores in an "id3 " chunk is read into the song; a damaged tag or chunk
// keeps the song's audio readable and never reads outside the file.
TEST_F(WaveInfoTest, ReadsTheEmbeddedId3Tag)
{
    std::string wav = Path("tagged.wav"), script = Path("tag.py");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 0.5 sine 440"));
    WriteFile(script, std::vector<uint8_t>(kTagger, kTagger + strlen(kTagger)));
    ASSERT_TRUE(Shell("/usr/bin/python3 " + script + " " + wav));
    // Kept as the sound starting point; each damage below works on a fresh copy of it.
    const std::vector<uint8_t> tagged = ReadFile(wav);
    {
        Song song(wav);
        song.info->ReadInfo();
        EXPECT_FALSE(song.info->IsCorrupt()) << Narrow(song.info->GetCorruptMessage());
        EXPECT_TRUE(song.info->ArePropertiesKnown());
        // The title is stored as UTF-8, the artist as UTF-16 and the album as Latin-1, so these
        // lines check three ways of decoding.
        EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"Caf\u00e9 Night");
        EXPECT_EQ(Text(song.info->GetText(kFieldArtist)), u"Some Artist");
        EXPECT_EQ(Text(song.info->GetText(kFieldAlbum)), u"The Album");
        EXPECT_EQ(Text(song.info->GetText(kFieldGenre)), u"House");
        EXPECT_EQ(Text(song.info->GetText(kFieldComment)), u"a comment");
        EXPECT_DOUBLE_EQ(song.info->GetBPM(), 124.0);
        // The header and format take the first 44 bytes, so a greater offset means that the tag
        // was found behind the start of the audio.
        EXPECT_GT(song.info->GetId3ChunkOffset(), 44);
        EXPECT_EQ(song.info->GetSampleCount(), 22050);
        EXPECT_TRUE(song.info->ReadTags());
    }
    // One way to spoil the tagged file. titleRead tells whether the tag's title must still come
    // through; if not, the file name takes its place. The audio has to stay readable in each case.
    struct Damage {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> apply;
        bool titleRead;
    } damages[] = {
        // The chunk claims fewer bytes than the tag: the tag is not read.
        {"chunk shorter than its tag", [](std::vector<uint8_t>* b) { SetId3ChunkSize(b, 20); }, false},
        // The file ends inside the tag: the frames up to the cut are read at most, nothing past the end.
        {"file cut inside the tag", [](std::vector<uint8_t>* b) { b->erase(b->end() - 40, b->end()); }, true},
        // A tag header whose size runs far past the chunk and the file: the chunk ends the file, so
        // the frames are read up to the file's end.
        {"tag size beyond the file",
         [](std::vector<uint8_t>* b) {
             // The first "ID3" in capitals is the tag header, as the chunk id is in lower case.
             // Tag sizes carry 7 bits per byte, so two leading bytes of 0x7F claim at least 127 *
             // 2^21 + 127 * 2^14 = 268419072 bytes.
             for (size_t i = 0; i + 10 <= b->size(); ++i)
                 if (memcmp(b->data() + i, "ID3", 3) == 0) {
                     (*b)[i + 6] = 0x7F;
                     (*b)[i + 7] = 0x7F;
                     break;
                 }
         },
         true},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = tagged;
        d.apply(&bytes);
        std::string path = Path("damaged.wav");
        WriteFile(path, bytes);
        Song song(path);
        song.info->ReadInfo();
        EXPECT_TRUE(song.info->ArePropertiesKnown());
        // Half a second at 44100 Hz. The damage lies behind the audio and must not change the
        // count.
        EXPECT_EQ(song.info->GetSampleCount(), 22050);
        if (d.titleRead)
            EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"Caf\u00e9 Night");
        else
            EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"damaged");
        song.info->ReadStoredOverview();
        song.info->ReadTags();
    }
}

namespace {

// Reads a WAV file back with mutagen and the standard library: the chunk ids in order (INFO items in
// brackets), the RIFF size check, the title of the ID3 tag and a digest of the data chunk.
const char* kInspector = R"PY(
import sys, struct, hashlib
from mutagen.wave import WAVE
data = open(sys.argv[1], 'rb').read()
riff = struct.unpack('<I', data[4:8])[0]
out, pos, digest = [], 12, ''
while pos + 8 <= len(data):
    cid, size = data[pos:pos+4].decode('latin-1'), struct.unpack('<I', data[pos+4:pos+8])[0]
    if cid == 'LIST' and data[pos+8:pos+12] == b'INFO':
        items, p = [], pos + 12
        while p + 8 <= pos + 8 + size:
            items.append(data[p:p+4].decode('latin-1'))
            n = struct.unpack('<I', data[p+4:p+8])[0]
            p += 8 + n + (n & 1)
        cid += '[' + ','.join(items) + ']'
    if cid == 'data':
        digest = hashlib.md5(data[pos+8:pos+8+size]).hexdigest()[:8]
    out.append(cid)
    pos += 8 + size + (size & 1)
tags = WAVE(sys.argv[1]).tags
title = str(tags['TIT2']) if tags is not None and 'TIT2' in tags else '-'
print(' '.join(out), 'riff-ok' if riff + 8 == len(data) else 'riff-bad', title, digest)
)PY";

// Runs the script on the file and returns all it prints. Errors go to the same stream, so a Python
// traceback ends up in the text and is visible in the failed comparison. If the process cannot be
// started, the result is empty.
std::string Inspect(const std::string& script, const std::string& wav)
{
    FILE* p = popen(("/usr/bin/python3 " + script + " " + wav + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[512];
    while (p && fgets(buffer, sizeof buffer, p))
        out += buffer;
    if (p)
        pclose(p);
    return out;
}

}  // namespace

// The tag writer: in place at the end of the file when it can, otherwise a rebuilt file whose INFO list
// holds the song's texts, without the legacy chunks; mutagen reads the new title back and the audio bytes
// never change.
TEST_F(WaveInfoTest, TagWriterInPlaceAndRebuilt)
{
    std::string script = Path("inspect.py"), tagger = Path("tag.py");
    WriteFile(script, std::vector<uint8_t>(kInspector, kInspector + strlen(kInspector)));
    WriteFile(tagger, std::vector<uint8_t>(kTagger, kTagger + strlen(kTagger)));
    std::string plain = Path("plain.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + plain + " synth 0.3 sine 440"));
    const std::vector<uint8_t> audio = ReadFile(plain);
    // The digest is the last word of the line, taken after the last space. The line break stays
    // attached to it, which is why the expected line further down has none of its own.
    const std::string digest = Inspect(script, plain).substr(Inspect(script, plain).rfind(' ') + 1);

    // A file with legacy items: INFO with INAM, IART and ICRD, and a VLMK chunk.
    Riff legacy;
    // sox writes 44 bytes ahead of 16-bit samples, so the bytes from 44 on are the bare audio.
    // Using the same samples in every file allows one digest to serve for all cases.
    legacy.Chunk("fmt ", Riff::Fmt(1, 2, 44100, 16));
    {
        Riff info;
        info.Tag("INFO");
        // The length is given because the constructor would otherwise stop at the zero and leave
        // it out of the item.
        info.Chunk("INAM", std::string("Old\0", 4));
        info.Chunk("IART", std::string("Art\0", 4));
        info.Chunk("ICRD", std::string("2020", 4));
        legacy.Chunk("LIST", std::string(info.bytes.begin(), info.bytes.end()));
    }
    // The contents do not matter here; the presence of a VLMK chunk makes the writer rebuild the
    // file, and the expected list shows that the chunk is gone afterwards.
    legacy.Chunk("VLMK", std::string(10, 'x'));
    legacy.Chunk("data", std::string(audio.begin() + 44, audio.end()));
    // Only text items in the INFO list.
    Riff legacyOnly;
    legacyOnly.Chunk("fmt ", Riff::Fmt(1, 2, 44100, 16));
    {
        Riff info;
        info.Tag("INFO");
        info.Chunk("INAM", std::string("Old\0", 4));
        info.Chunk("IART", std::string("Art\0", 4));
        legacyOnly.Chunk("LIST", std::string(info.bytes.begin(), info.bytes.end()));
    }
    legacyOnly.Chunk("data", std::string(audio.begin() + 44, audio.end()));

    // An ID3v1 block after the RIFF data, as tag tools append it.
    std::string id3v1 = "TAG" + std::string(125, ' ');
    // What an append killed part-way leaves after the RIFF data: a chunk running past the end of the file.
    std::string unfinished =
        std::string("id3 \x00\x04\x00\x00ID3\x04\x00\x00\x00\x00\x08\x00TIT2\x00\x00\x00\x09\x00\x00\x00Tit", 31);

    // One starting file and the outcome of writing a new title to it. Chunk ids are joined with
    // spaces and some end in a space themselves, hence the double space after "fmt". Where the tag
    // chunk is updated in place its spelling "ID3 " stays; a rebuild writes "id3 " and fills the
    // INFO list with the tag's album, genre and comment too.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool mutagenTag;       // tag the file with mutagen first
        std::string trailing;  // bytes after the RIFF data
        const char* chunks;    // the chunk list afterwards
        bool inPlace;          // the bytes before the tag chunk stay as they were
        // The writer must finish with an error and leave the file as it was. The chunk list is not
        // checked for such a case.
        bool fails;
        bool upperCase = false;  // the tag chunk named "ID3 ", as kid3 writes it
    } cases[] = {
        {"ends with its id3 chunk", audio, true, "", "fmt  data id3 ", true, false},
        {"no id3 chunk", audio, false, "", "fmt  data id3 ", true, false},
        {"legacy items", legacy.Wave(), false, "", "fmt  LIST[INAM,IART,ICRD] data id3 ", false, false},
        {"only legacy INFO items", legacyOnly.Wave(), false, "", "fmt  LIST[INAM,IART] data id3 ", false, false},
        {"bytes after the RIFF data", audio, false, "junk", "fmt  data", false, true},
        {"ID3v1 after the RIFF data", audio, true, id3v1, "fmt  data id3 ", false, true},
        {"unfinished append", audio, false, unfinished, "fmt  data id3 ", true, false},
        {"unfinished append after a tag", audio, true, unfinished.substr(0, 6), "fmt  data id3 ", true, false},
        {"ends with its ID3 chunk", audio, true, "", "fmt  data ID3 ", true, false, true},
        {"legacy items and an ID3 chunk", legacy.Wave(), true, "", "fmt  LIST[INAM,IART,ICRD,IPRD,IGNR,ICMT] data id3 ",
         false, false, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wav = Path("w.wav");
        WriteFile(wav, c.bytes);
        if (c.mutagenTag) {
            ASSERT_TRUE(Shell("/usr/bin/python3 " + tagger + " " + wav));
        }
        std::vector<uint8_t> bytes = ReadFile(wav);
        if (c.upperCase) {
            // The end of the pattern is moved back by one so that the literal's closing zero is
            // not searched for.
            auto at = std::search(bytes.begin() + 12, bytes.end(), std::begin("id3 "), std::end("id3 ") - 1);
            ASSERT_NE(at, bytes.end());
            std::copy_n("ID3 ", 4, at);
        }
        // Added after mutagen has saved the file, so the RIFF size does not cover these bytes. The
        // two unfinished appends end inside the chunk's body (1024 bytes declared, 23 there) and
        // inside its header (6 of 8 bytes).
        bytes.insert(bytes.end(), c.trailing.begin(), c.trailing.end());
        WriteFile(wav, bytes);
        // A private file stays private when it is rebuilt.
        std::filesystem::permissions(wav, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_read);
        const std::vector<uint8_t> before = ReadFile(wav);
        Song song(wav);
        song.info->ReadInfo();
        EXPECT_FALSE(song.info->IsCorrupt()) << Narrow(song.info->GetCorruptMessage());
        if (c.mutagenTag) {
            EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"Caf\u00e9 Night");
        }
        // The song is given a heap copy, which the test does not free afterwards.
        song.info->SetTitle(WStrDup(u"New \u00c9 Title"));
        CTagWriter* writer = song.info->CreateTagWriter();
        ASSERT_NE(writer, nullptr);
        // The writer works in steps, and the caller repeats them until it reports that it is
        // finished. The limit turns a writer that makes no progress into a failed test instead of
        // an endless loop.
        for (int step = 0; step < 1000 && !writer->IsFinished(); ++step)
            writer->RewriteStep();
        EXPECT_TRUE(writer->IsFinished());
        EXPECT_EQ(writer->HasError(), c.fails);
        // The test owns the writer and deletes it before looking at the files, so that anything it
        // does on destruction is included in the checks.
        delete writer;
        // Holds for the failing cases too: no temporary file may be left beside the song.
        EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(wav)));
        std::vector<uint8_t> after = ReadFile(wav);
        if (c.fails) {
            EXPECT_EQ(after, before);
            // The in-place updates of such a file keep its RIFF size and the bytes after the RIFF data, so
            // that it still reads whole.
            CTagWriter* updater = song.info->CreateTagWriter();
            // The return values are not looked at, since what counts is the file afterwards: same
            // length, same first 8 bytes ("RIFF" and its size) and same trailing bytes.
            updater->WriteInPlace();
            updater->WriteMarkers();
            updater->WriteGain();
            delete updater;
            after = ReadFile(wav);
            ASSERT_EQ(after.size(), before.size());
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + 8, after.begin()));
            EXPECT_TRUE(std::equal(before.end() - long(c.trailing.size()), before.end(),
                                   after.end() - long(c.trailing.size())));
            Song again(wav);
            again.info->ReadInfo();
            EXPECT_FALSE(again.info->IsCorrupt()) << Narrow(again.info->GetCorruptMessage());
            // What follows describes a successful write.
            continue;
        }
        EXPECT_EQ(std::filesystem::status(wav).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read);
        std::string seen = Inspect(script, wav);
        EXPECT_EQ(seen, std::string(c.chunks) + " riff-ok New \u00c9 Title " + digest) << seen;
        if (c.inPlace) {
            // The offset points at the chunk's body, so the chunk begins 8 bytes earlier. Without
            // an earlier tag, everything up to the unfinished bytes has to stay.
            size_t keep = c.mutagenTag ? size_t(song.info->GetId3ChunkOffset()) - 8 : before.size() - c.trailing.size();
            ASSERT_GE(after.size(), keep);
            // The comparison starts at byte 8 because the RIFF size in bytes 4 to 7 changes as the
            // tag grows.
            EXPECT_TRUE(std::equal(before.begin() + 8, before.begin() + std::ptrdiff_t(keep), after.begin() + 8));
        }
        // Read back by our own reader too.
        Song again(wav);
        again.info->ReadInfo();
        EXPECT_EQ(Text(again.info->GetText(kFieldTitle)), u"New \u00c9 Title");
        EXPECT_EQ(again.info->GetSampleCount(), song.info->GetSampleCount());
    }
}

// A chunk that runs past the RIFF data (or a header cut short) ends the tag writer's chunk walk: the
// song is marked incomplete and neither the rebuild, the append nor the in-place updates touch the file.
TEST_F(WaveInfoTest, TagWriterRefusesAChunkRunningPastTheRiffData)
{
    // 400 bytes of 16-bit mono are 200 frames.
    const std::string fmt = Riff::Fmt(1, 1, 8000, 16), samples(400, '\x10');
    // The tail goes in before Wave() builds the file, so it lies inside the RIFF data. In the
    // previous test the extra bytes came after it, which is a different case for the writer.
    auto withTail = [&](const std::string& tail) {
        Riff body;
        body.Chunk("fmt ", fmt);
        body.Chunk("data", samples);
        body.Bytes(tail);
        return body.Wave();
    };
    Riff shortList;
    // A list body starts with a 4-byte type; this one has 2 bytes.
    shortList.Chunk("LIST", "IN");
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"chunk longer than the file", withTail(std::string("JUNK\xe8\x03\x00\x00", 8) + std::string(10, 'j'))},
        {"header cut short", withTail(std::string("JUNK\x10\x00", 6))},
        {"list too short for its type", withTail(std::string(shortList.bytes.begin(), shortList.bytes.end()))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string wav = Path("damaged.wav");
        WriteFile(wav, c.bytes);
        Song song(wav);
        song.info->ReadInfo();
        ASSERT_EQ(song.info->GetSampleCount(), 200.0);
        // Clears whatever status the reader has set, so that the one checked at the end comes from
        // the writer's own walk over the chunks.
        song.info->SetCorrupt(false, nullptr);
        song.info->SetTitle(WStrDup(u"Title"));
        CTagWriter* writer = song.info->CreateTagWriter();
        ASSERT_NE(writer, nullptr);
        for (int step = 0; step < 1000 && !writer->IsFinished(); ++step)
            writer->RewriteStep();
        EXPECT_TRUE(writer->IsFinished());
        EXPECT_TRUE(writer->HasError());
        // The quick updates report failure by their return value and must refuse the file just as
        // the stepwise rewrite does.
        EXPECT_FALSE(writer->WriteInPlace());
        EXPECT_FALSE(writer->WriteGain());
        delete writer;
        EXPECT_EQ(ReadFile(wav), c.bytes);
        EXPECT_TRUE(song.info->IsCorrupt());
        EXPECT_EQ(Text(song.info->GetCorruptMessage()), u"Corrupt file: This wav is incomplete");
    }
}

// A tag chunk that another program appended after the RIFF data (the RIFF size not covering it): a
// write that must rebuild the file (here for the stale date item) takes the old tag and puts the new
// one inside the RIFF data, so that the file is whole and other readers (mutagen, ffprobe) find it.
TEST_F(WaveInfoTest, ATagChunkAfterTheRiffDataIsTakenIntoTheRebuiltFile)
{
    std::string plain = Path("plain.wav"), id3 = Path("tag.id3");
    ASSERT_TRUE(Shell("sox -n -r 8000 -c 1 -b 16 " + plain + " synth 0.2 sine 440"));
    const std::vector<uint8_t> audio = ReadFile(plain);
    // The second round lengthens the artist by one letter and adds one byte of padding, so the tag
    // is taken over at more than one length.
    for (const int pad : {0, 1}) {
        SCOPED_TRACE(pad);
        ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import mutagen.id3 as m; t = m.ID3(); "
                          "t.add(m.TIT2(text='Old')); t.add(m.TPE1(text='Artist" +
                          std::string(pad ? "s" : "") + "')); t.save('" + id3 +
                          "', v2_version=3, padding=lambda i: " + std::to_string(pad) + ")\""));
        const std::vector<uint8_t> tag = ReadFile(id3);
        Riff r;
        r.Chunk("fmt ", Riff::Fmt(1, 1, 8000, 16));
        Riff info;
        info.Tag("INFO");
        info.Chunk("ICRD", std::string("1999") + '\0');
        r.Chunk("LIST", std::string(info.bytes.begin(), info.bytes.end()));
        r.Chunk("data", std::string(audio.begin() + 44, audio.end()));
        std::vector<uint8_t> bytes = r.Wave();
        Riff after;
        after.Chunk("id3 ", std::string(tag.begin(), tag.end()));
        // Appended to the finished file, so the RIFF size still ends before the tag chunk.
        bytes.insert(bytes.end(), after.bytes.begin(), after.bytes.end());
        std::string wav = Path("after.wav");
        WriteFile(wav, bytes);
        {
            Song song(wav);
            song.info->ReadInfo();
            ASSERT_EQ(Text(song.info->GetText(kFieldTitle)), u"Old");
            // A year other than the stored 1999 makes the date item stale, and that is what forces
            // a rebuild instead of a write at the end.
            song.info->SetYear(WStrDup(u"2020"));
            song.info->SetTitle(WStrDup(u"New"));
            CTagWriter* writer = song.info->CreateTagWriter();
            for (int step = 0; step < 1000 && !writer->IsFinished(); ++step)
                writer->RewriteStep();
            EXPECT_FALSE(writer->HasError());
            delete writer;
        }
        const std::vector<uint8_t> now = ReadFile(wav);
        ASSERT_GE(now.size(), 8u);
        // After the rebuild the RIFF size covers the whole file, the tag chunk included. The top
        // byte is widened before the shift so that it does not land in the sign bit of an int.
        EXPECT_EQ(uint32_t(now[4] | now[5] << 8 | now[6] << 16 | uint32_t(now[7]) << 24), now.size() - 8);
        // The title is the new one, while the artist was not set by the test and can only come
        // from the old tag.
        EXPECT_EQ(nuvio_test::Capture("/usr/bin/python3 -c \"import mutagen.wave as w; t = w.WAVE('" + wav +
                                      "').tags; print(t['TIT2'].text[0], t['TPE1'].text[0])\""),
                  std::string("New Artist") + (pad ? "s" : "") + "\n");
        const std::string probed = nuvio_test::Capture("ffprobe -v error -show_entries format_tags=date "
                                                       "-of default=nw=1:nk=0 " +
                                                       wav);
        EXPECT_NE(probed.find("TAG:date=2020\n"), std::string::npos) << probed;
        Song again(wav);
        again.info->ReadInfo();
        EXPECT_EQ(Text(again.info->GetText(kFieldTitle)), u"New");
        // 0.2 s at 8000 Hz.
        EXPECT_EQ(again.info->GetSampleCount(), 1600.0);
    }
}

// A tag chunk after the RIFF data (another program's placement): its cover picture is found as its
// texts are, inside the RIFF data or after it.
TEST_F(WaveInfoTest, ACoverInATagChunkAfterTheRiffDataIsFound)
{
    std::string plain = Path("plain.wav"), id3 = Path("tag.id3");
    ASSERT_TRUE(Shell("sox -n -r 8000 -c 1 -b 16 " + plain + " synth 0.2 sine 440"));
    const std::vector<uint8_t> audio = ReadFile(plain);
    ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import mutagen.id3 as m; t = m.ID3(); t.add(m.TIT2(text='Old')); "
                      "t.add(m.APIC(mime='image/png', type=3, desc='', data=b'PICTUREBYTES')); t.save('" +
                      id3 + "', v2_version=3)\""));
    const std::vector<uint8_t> tag = ReadFile(id3);
    for (const bool inside : {true, false}) {
        SCOPED_TRACE(inside ? "inside the RIFF data" : "after the RIFF data");
        Riff r;
        r.Chunk("fmt ", Riff::Fmt(1, 1, 8000, 16));
        r.Chunk("data", std::string(audio.begin() + 44, audio.end()));
        if (inside)
            r.Chunk("id3 ", std::string(tag.begin(), tag.end()));
        std::vector<uint8_t> bytes = r.Wave();
        if (!inside) {
            Riff after;
            after.Chunk("id3 ", std::string(tag.begin(), tag.end()));
            bytes.insert(bytes.end(), after.bytes.begin(), after.bytes.end());
        }
        std::string wav = Path("cover.wav");
        WriteFile(wav, bytes);
        Song song(wav);
        song.info->ReadInfo();
        EXPECT_EQ(Text(song.info->GetText(kFieldTitle)), u"Old");
        EXPECT_TRUE(song.info->ReadTags());
        // The offset counts from the start of the file and points at the picture's bytes
        // themselves, behind the frame's type and description. A position relative to the chunk or
        // the tag would fail the comparison below.
        const int32_t at = song.info->GetArtDataOffset();
        ASSERT_GT(at, 0);
        // Checked before the 12 bytes are taken from the vector.
        ASSERT_LE(size_t(at) + 12, bytes.size());
        EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 12), "PICTUREBYTES");
        EXPECT_EQ(song.info->GetArtPictureType(), 3);
    }
}

// The year and track of an INFO list are read; a new year replaces the date item so that no reader
// sees the old one beside it (ffprobe as the oracle), and an unchanged year keeps the date whole.
TEST_F(WaveInfoTest, InfoDateAndTrackAreReadAndTheDateFollowsTheYear)
{
    std::string plain = Path("plain.wav");
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + plain + " synth 0.2 sine 440"));
    const std::vector<uint8_t> audio = ReadFile(plain);
    // One INFO list and what must be read from it before and after a write. An empty newYear,
    // unlike a null one, removes the year.
    struct Case {
        const char* date;
        const char* track;  // the item's id and text
        std::u16string year;
        int number;
        const char16_t* newYear;  // null: unchanged
        const char* probed;       // ffprobe's date afterwards
    } cases[] = {
        {"2001-05-03", "ITRK7/12", u"2001", 7, u"2020", "date=2020"},
        {"1999", "IPRT3", u"1999", 3, u"2021", "date=2021"},
        {"2001-05-03", "ITRK9", u"2001", 9, nullptr, "date=2001-05-03"},
        {"2005", "ITRK1", u"2005", 1, u"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        Riff r;
        r.Chunk("fmt ", Riff::Fmt(1, 1, 44100, 16));
        Riff info;
        info.Tag("INFO");
        info.Chunk("INAM", std::string("Name") + '\0');
        info.Chunk("ICRD", std::string(c.date) + '\0');
        // The first four characters of the entry are the item's id and the rest is its text. Both
        // ids, ITRK and IPRT, are read as the track, and of "7/12" the number before the slash
        // counts.
        info.Chunk(std::string(c.track, 4).c_str(), std::string(c.track + 4) + '\0');
        info.Chunk("ISFT", std::string("Other") + '\0');
        r.Chunk("LIST", std::string(info.bytes.begin(), info.bytes.end()));
        r.Chunk("data", std::string(audio.begin() + 44, audio.end()));
        std::string wav = Path("d.wav");
        WriteFile(wav, r.Wave());
        {
            Song song(wav);
            song.info->ReadInfo();
            // The full date 2001-05-03 is shown as its year alone.
            EXPECT_EQ(Text(song.info->GetText(kFieldYear)), c.year);
            EXPECT_EQ(song.info->GetTrackNumber(), c.number);
            if (c.newYear)
                song.info->SetYear(WStrDup(c.newYear));
            // Set in every case, so that there is something to write even when the year stays as
            // it is.
            song.info->SetTitle(WStrDup(u"Title"));
            CTagWriter* writer = song.info->CreateTagWriter();
            for (int step = 0; step < 1000 && !writer->IsFinished(); ++step)
                writer->RewriteStep();
            EXPECT_FALSE(writer->HasError());
            delete writer;
        }
        const std::string probed = nuvio_test::Capture("ffprobe -v error -show_entries format_tags=date,track,encoder "
                                                       "-of default=nw=1:nk=0 " +
                                                       wav);
        if (*c.probed) {
            EXPECT_NE(probed.find(std::string("TAG:") + c.probed + "\n"), std::string::npos) << probed;
        } else {
            EXPECT_EQ(probed.find("date="), std::string::npos) << probed;
        }
        // The ISFT item has no part in the change; ffprobe shows it as the encoder, and it has to
        // survive the rewritten list.
        EXPECT_NE(probed.find("TAG:encoder=Other\n"), std::string::npos) << probed;
        Song again(wav);
        again.info->ReadInfo();
        // A year cleared with an empty text reads back as no text at all, not as an empty one.
        EXPECT_EQ(Text(again.info->GetText(kFieldYear)),
                  c.newYear ? std::u16string(*c.newYear ? c.newYear : u"<null>") : c.year);
        EXPECT_EQ(again.info->GetTrackNumber(), c.number);
    }
}

// A rebuild puts a new file in place of the old one, which could lose the symbolic link or the
// owner. The song is opened through the link and checked through the target.
TEST_F(WaveInfoTest, ARebuiltFileIsTheLinksTargetAndKeepsItsOwner)
{
    // Legacy items make the writer rebuild the file; the song's path is a symbolic link to it.
    std::string target = Path("target.wav"), link = Path("link.wav");
    ASSERT_TRUE(Shell("sox -n -r 8000 -c 1 -b 16 " + target + " synth 0.1 sine 440"));
    std::vector<uint8_t> audio = ReadFile(target);
    Riff r;
    r.Chunk("fmt ", Riff::Fmt(1, 1, 8000, 16));
    r.Chunk("VLMK", std::string(10, 'x'));
    r.Chunk("data", std::string(audio.begin() + 44, audio.end()));
    WriteFile(target, r.Wave());
    std::filesystem::create_symlink(target, link);
    // Giving a file to another user needs root, so the owner is checked just when the tests run as
    // root. The ids differ from root's own, so a new file left with the process's owner would be
    // noticed.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(target.c_str(), 1234, 2345), 0);
    }
    Song song(link);
    song.info->ReadInfo();
    song.info->SetTitle(WStrDup(u"Linked"));
    CTagWriter* writer = song.info->CreateTagWriter();
    ASSERT_NE(writer, nullptr);
    for (int step = 0; step < 1000 && !writer->IsFinished(); ++step)
        writer->RewriteStep();
    EXPECT_FALSE(writer->HasError());
    delete writer;
    // Replacing the path as given would have turned the link into a regular file and left the
    // target with its old title.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    Song again(target);
    again.info->ReadInfo();
    EXPECT_EQ(Text(again.info->GetText(kFieldTitle)), u"Linked");
    // The temporary file could have been made beside either name, so both places are checked.
    EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(target)));
    EXPECT_FALSE(std::filesystem::exists(tag_files::TemporaryPathFor(link)));
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    if (root) {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 2345u);
    }
}

// Some writers leave out the pad byte after an odd-sized last chunk. A rebuild puts it in, so that the
// new tag chunk starts on an even offset where every reader looks for it; the samples stay as they were.
TEST_F(WaveInfoTest, ARebuildPadsAnOddChunkItsWriterLeftUnpadded)
{
    Riff body;
    // 8-bit mono has one byte per sample, so 1001 samples make a chunk of odd size.
    body.Chunk("fmt ", Riff::Fmt(1, 1, 44100, 8));
    body.Chunk("VLMK", std::string(10, 'x'));  // a legacy chunk: the file is rebuilt
    std::string samples(1001, '\0');
    // 13 is odd, so the bytes run through all 256 values before they repeat. Lost or shifted
    // samples would therefore show in the comparison.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = char(i * 13 + 5);
    body.Chunk("data", samples);
    // Takes off the pad byte that Chunk() added, before Wave() builds the file from these bytes.
    body.bytes.pop_back();  // no pad byte after the data
    std::string wav = Path("odd.wav");
    WriteFile(wav, body.Wave());
    Song song(wav);
    song.info->ReadInfo();
    ASSERT_FALSE(song.info->IsCorrupt()) << Narrow(song.info->GetCorruptMessage());
    song.info->SetTitle(WStrDup(u"Odd"));
    CTagWriter* writer = song.info->CreateTagWriter();
    ASSERT_NE(writer, nullptr);
    for (int step = 0; step < 1000 && !writer->IsFinished(); ++step)
        writer->RewriteStep();
    EXPECT_FALSE(writer->HasError());
    delete writer;

    Song again(wav);
    again.info->ReadInfo();
    EXPECT_EQ(Text(again.info->GetText(kFieldTitle)), u"Odd");
    const std::vector<uint8_t> after = ReadFile(wav);
    // The offset is read anew because the rebuilt file lacks the VLMK chunk, so the data no longer
    // starts where it did.
    const int64_t data = again.info->GetDataOffset();
    ASSERT_GT(data, 0);
    ASSERT_GE(after.size(), size_t(data) + samples.size());
    EXPECT_EQ(std::string(after.begin() + data, after.begin() + data + long(samples.size())), samples);
    // mutagen steps from chunk to chunk by padded sizes, so it finds the title just when the new
    // chunk starts on the even offset. Error output is captured too and would show in the
    // comparison.
    EXPECT_EQ(nuvio_test::Capture("/usr/bin/python3 -c \"import sys, mutagen.wave\nprint(mutagen.wave.WAVE(sys.argv[1])"
                                  "['TIT2'])\" " +
                                  wav + " 2>&1"),
              "Odd\n");
}
