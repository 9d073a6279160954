// A WAV file decoded ahead by its reader thread into a block cache: the cached audio equals an
// independent decode (numpy over sox's raw samples) passed through the emphasis model, and the
// leading silence is measured.
#include "formats/wave_buffer_reader.h"

#include "deck/scratch_dyn_buffer.h"
#include "tests/support/scoped_temp.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace wave_test;

namespace {

// Reads the raw samples (sox's integers, or ffmpeg's f32le decode rescaled), scales them as the reader does, runs the emphasis filter in double
// precision per channel and writes float32 frames (left, right; mono twice), then the first audible
// frame as a text file.
const char* kOracle = R"PY(
import sys, numpy as np
raw, bits, channels, rate, out, start = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5], sys.argv[6]
if len(sys.argv) > 7:
    # ffmpeg's float decode, rescaled to the reader's full scale (ffmpeg divides by 2^(bits-1)).
    x = np.fromfile(raw, '<f4').astype(np.float64) * float(sys.argv[7])
elif bits == 8:
    x = (np.fromfile(raw, np.uint8).astype(np.float32) - np.float32(128)) * np.float32(0.007874016)
elif bits == 16:
    x = np.fromfile(raw, '<i2').astype(np.float32) * np.float32(3.0518509e-5)
else:
    b = np.fromfile(raw, np.uint8).reshape(-1, 3).astype(np.int32)
    v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
    x = np.where(v >= 1 << 23, v - (1 << 24), v).astype(np.float32) * np.float32(1.192093e-7)
x = x.reshape(-1, channels)
if channels == 1:
    x = np.repeat(x, 2, axis=1)
audible = np.nonzero((np.abs(x[:, 0]) > 0.001) | (np.abs(x[:, 1]) > 0.001))[0]
open(start, 'w').write(str(audible[0] if len(audible) else -1))
mid = np.arctan(987.9474005490447 / rate) / np.pi
high = np.arctan(9879.474005490447 / rate) / np.pi
keep_low = 1 - np.arctan(98.79474005490447 / rate) / np.pi
keep_high = 1 - high
y = np.zeros(x.shape)
for c in range(2):
    b = a = 0.0
    col = x[:, c].astype(np.float64).tolist()
    res = [0.0] * len(col)
    for i, v in enumerate(col):
        b = (b + mid * v) * keep_low
        e = 2 * (v + b)
        a = (a + high * e) * keep_high
        res[i] = 0.75 * a + 0.25 * e
    y[:, c] = res
y.astype('<f4').tofile(out)
)PY";

}  // namespace

// Runs each case in two halves: sox makes a tone file and the Python oracle computes the expected
// frames and first audible frame, then the same file goes through CWaveInfo, the reader and the
// cache. The sox, ffmpeg and /usr/bin/python3 programs (with numpy) must be installed, since a
// command that fails ends the test instead of skipping the case.
TEST(WaveReader, CachedAudioMatchesTheReferenceDecode)
{
    nuvio_test::ScopedTempFolder temp("nuvio-wave-reader");
    // Each bit depth appears once per decoder, so a mistake in one tool's decode cannot hide an
    // error in the reader's scaling of that depth.
    struct Case {
        int bits, channels, rate;
        bool ffmpeg;  // the oracle starts from ffmpeg's f32le decode instead of sox's raw integers
    } cases[] = {{16, 2, 44100, false}, {24, 1, 96000, false}, {8, 2, 22050, false},
                 {16, 2, 44100, true},  {24, 2, 48000, true},  {8, 1, 22050, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bit, " << c.channels << " ch, " << c.rate << " Hz"
                                        << (c.ffmpeg ? ", ffmpeg" : ", sox"));
        std::string wav = (temp.Path() / "r.wav").string(), raw = (temp.Path() / "r.raw").string();
        std::string ref = (temp.Path() / "r.f32").string(), start = (temp.Path() / "start.txt").string();
        std::string script = (temp.Path() / "oracle.py").string();
        WriteFile(script, std::vector<uint8_t>(kOracle, kOracle + strlen(kOracle)));
        // The pad puts 0.3 s before the 2 s tone, so a 44100 Hz file has 2.3 * 44100 = 101430
        // frames. WAV stores 8 bit samples unsigned and wider ones signed, hence the switch of
        // encoding.
        ASSERT_TRUE(Shell("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b " +
                          std::to_string(c.bits) + (c.bits == 8 ? " -e unsigned-integer " : " -e signed-integer ") +
                          wav + " synth 2 sine 440 sine 3000 gain -4 pad 0.3 0"));
        // The reader's full scale is 2^(bits-1) - 1 (127, 32767, 8388607 as 1.192093e-7 rounds).
        const char* rescale = c.bits == 8 ? " 1.0078740157480315" : c.bits == 16 ? " 1.0000305185094760" : " 1.0";
        // Without format options sox writes the samples in the WAV's own encoding, which is what
        // the oracle's branches on the bit depth expect.
        if (c.ffmpeg)
            ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + wav + " -f f32le " + raw));
        else
            ASSERT_TRUE(Shell("sox " + wav + " -t raw " + raw));
        // The rescale text starts with a space, so it becomes a seventh argument, and its presence
        // is what makes the oracle read floats. For 8 bit it is 128/127: a stored -128 is -1.0
        // from ffmpeg and -1.00787 after rescaling, the same as -128 * 0.007874016.
        ASSERT_TRUE(Shell("/usr/bin/python3 " + script + " " + raw + " " + std::to_string(c.bits) + " " +
                          std::to_string(c.channels) + " " + std::to_string(c.rate) + " " + ref + " " + start +
                          (c.ffmpeg ? rescale : "")));
        std::vector<float> want = ReadFloats(ref);
        std::vector<uint8_t> startText = ReadFile(start);
        int firstAudible = std::stoi(std::string(startText.begin(), startText.end()));

        // Widens byte by byte, which gives a correct UTF-16 path as long as the temporary folder's
        // name is ASCII.
        std::u16string path(wav.begin(), wav.end());
        CWaveInfo* song = new CWaveInfo(0, path.c_str(), false);
        // The test holds its own reference until the Release at the end of the loop body.
        song->AddRef();
        song->ReadInfo();
        ASSERT_TRUE(song->ArePropertiesKnown());
        const int32_t total = int32_t(song->GetSampleCount());
        // The oracle writes two floats per frame even for mono, so the count is doubled for every
        // case.
        ASSERT_EQ(size_t(total) * 2, want.size());

        CBlockFormat format;
        // 7.5 s is longer than the 2.3 s file, so the whole song can stay cached and be compared
        // from frame 0 after loading ends.
        format.SetCacheLengthMs(7500);
        format.SetMaxSampleRate(96000);
        format.SetAnalysisRate(240);
        format.Update(0);
        CScratchDynBuffer cache(&format);
        cache.SetSong(song);
        CBufferReader* reader = CreateBufferReader(song, &cache, false);
        reader->BeginFindAudioStart();
        cache.SetReader(reader);
        const int32_t fpb = cache.GetFramesPerBlock();
        const int32_t lastBlock = cache.GetLastBlock();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The end of the loaded range is exclusive, so the last block is in once end exceeds
        // lastBlock. Running into the deadline does not fail here; the test relies on GetFrames
        // refusing a range that was not loaded.
        for (;;) {
            int32_t first, end;
            cache.GetLoadedBlockRange(&first, &end);
            if (end > lastBlock || std::chrono::steady_clock::now() > deadline)
                break;
            reader->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<float> l(static_cast<size_t>(fpb)), r(static_cast<size_t>(fpb));
        double worst = 0;
        bool all = true;
        for (int32_t from = 0; from < total; from += fpb) {
            // The last block is usually only partly filled, so its range is cut at the song's end.
            int32_t to = std::min(total, from + fpb);
            bool jumped;
            if (!cache.GetFrames(l.data(), r.data(), from, to, from, to, false, &jumped)) {
                all = false;
                break;
            }
            for (int32_t i = 0; i < to - from; ++i) {
                // The reference is interleaved: frame 100 has its left sample at index 200 and its
                // right one at 201.
                worst = std::max(worst, double(std::fabs(l[i] - want[2 * size_t(from + i)])));
                worst = std::max(worst, double(std::fabs(r[i] - want[2 * size_t(from + i) + 1])));
            }
        }
        EXPECT_TRUE(all);
        // Leaves room for float rounding against the oracle's double precision filter, yet stays
        // below one 16 bit input step of about 3.05e-5.
        EXPECT_LT(worst, 1e-5);
        EXPECT_TRUE(reader->IsAudioStartFound());
        EXPECT_EQ(reader->GetAudioStartFrames(), firstAudible);
        EXPECT_FALSE(song->IsCorrupt());
        // The reader was created on both the song and the cache, so it is detached first and the
        // song is released last.
        cache.SetReader(nullptr);
        cache.SetSong(nullptr);
        song->Release();
    }
}
