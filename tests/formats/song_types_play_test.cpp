// Each song type plays on a turntable decoder from a real block cache filled by its own reader
// thread: the rendered audio is the file's tone at the decoder's gain, from the file's start.
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/turntable_decoder.h"
#include "formats/aiff_info.h"
#include "formats/audio_cd.h"
#include "formats/ogg_vorbis_info.h"
#include "tests/support/scoped_temp.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include "tests/support/tone.h"

using namespace wave_test;

namespace {

constexpr double kRate = 44100.0;

double Magnitude(const std::vector<float>& x, double f) { return nuvio_test::ToneAmplitude(x, f, kRate); }

TEST(SongTypesPlay, EachTypePlaysItsToneFromTheCache)
{
    struct Case {
        const char* name;
        const char* sox;     // output options before the file name
        const char* encode;  // an encoder from the WAV file sox wrote to its input, or null
        std::function<CSongInfo*(const char16_t*)> make;
    } cases[] = {
        {"tone.aiff", "-b 16", nullptr, [](const char16_t* p) -> CSongInfo* { return new CAiffInfo(0, p, false); }},
        {"tone.ogg", "-b 16 -t wav", "oggenc -Q -q 6 -o",
         [](const char16_t* p) -> CSongInfo* { return new COggVorbisInfo(0, p, false); }},
        // A CD image: the raw samples sox writes become the disc's one track.
        {"tone.cue", "-b 16 -e signed-integer -L -t raw",
         "f() { printf 'FILE \"%s\" BINARY\\n  TRACK 01 AUDIO\\n    INDEX 01 00:00:00\\n' \"$(basename $2)\" > $1; }; "
         "f",
         [](const char16_t* p) -> CSongInfo* {
             std::u16string wide(p);
             auto source = std::make_shared<CAudioCDSource>();
             source->disc = platform::AudioCdDisc::Open(std::string(wide.begin(), wide.end()));
             if (!source->disc)
                 return new CAudioCDTrackInfo(source, {}, u"none", u"none");
             return new CAudioCDTrackInfo(source, source->disc->GetTracks()[0], p, u"Audio CD");
         }},
        {"tone.aifc", "-b 24 -t aifc", nullptr,
         [](const char16_t* p) -> CSongInfo* { return new CAiffInfo(0, p, false); }},
    };
    nuvio_test::ScopedTempFolder temp("nuvio-song-types");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (temp.Path() / c.name).string();
        // A 441 Hz tone of amplitude 0.5 for 3 s.
        // An encoder's input is "<name>.bin" (a CD image's data file is found by that name).
        std::string source = c.encode ? path.substr(0, path.rfind('.')) + ".bin" : path;
        ASSERT_TRUE(
            Shell("sox -n -r 44100 -c 2 " + std::string(c.sox) + " " + source + " synth 3 sine 441 gain -6.0206"))
            << "sox is needed (scripts/packages.txt)";
        if (c.encode) {
            ASSERT_TRUE(Shell(std::string(c.encode) + " " + path + " " + source));
        }
        std::u16string wide(path.begin(), path.end());
        CSongInfo* song = c.make(wide.c_str());
        song->AddRef();
        song->ReadInfo();
        ASSERT_TRUE(song->ArePropertiesKnown());
        CBlockFormat format;
        format.SetCacheLengthMs(60000);
        format.SetMaxSampleRate(96000);
        format.SetAnalysisRate(240);
        format.Update(0);
        auto cache = std::make_unique<CScratchDynBuffer>(&format);
        cache->SetSong(song);
        CBufferReader* reader = CreateBufferReader(song, cache.get(), false);
        cache->SetReader(reader);
        bool loaded = false;
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !loaded && std::chrono::steady_clock::now() < deadline;) {
            int32_t first, end;
            cache->GetLoadedBlockRange(&first, &end);
            loaded = first == 0 && end > cache->GetLastBlock();
            if (!loaded) {
                reader->Wake();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        ASSERT_TRUE(loaded);

        CTurntableDecoder decoder;
        decoder.SetSong(song, cache.get(), reader);
        decoder.SetPlayPositionMs(0.0, false);
        decoder.SetPlaying(true, false);
        std::vector<float> left;
        float out[64];
        for (int b = 0; b < int(1.0 * kRate / 32); ++b) {
            decoder.Render(out, 32);
            for (int i = 0; i < 32; ++i)
                left.push_back(out[2 * i]);
        }
        std::vector<float> tail(left.end() - 8820, left.end());
        // The cache's emphasis and the render's de-emphasis pass 441 Hz at 0.9491.
        EXPECT_NEAR(Magnitude(tail, 441.0), 0.47455, 0.01);  // lossy formats within 2%
        EXPECT_LT(Magnitude(tail, 882.0), 0.01);
        decoder.SetSong(nullptr, nullptr, nullptr);
        cache->SetReader(nullptr);
        cache->SetSong(nullptr);
        song->Release();
    }
}

}  // namespace
