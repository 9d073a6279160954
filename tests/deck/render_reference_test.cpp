// The decoder's rendered output, bit for bit, against a reference recorded from a known-good build.
// Each scenario drives one deck through a script of controls (play, pitch, ramps, seeks, loops, slip,
// censor, sync, key lock, platter) with uneven block sizes; every output sample, every published
// position and speed and the held peaks are hashed per scenario. A change to the render that is meant
// to keep the sound must keep every hash. To record a new reference after an intended change of
// sound, run with NUVIO_RECORD_RENDER_REFERENCE=1 and commit tests/deck/render_reference.txt.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "deck/velocity_manager.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/audio_callback.h"

namespace {

// The rate handed to SetSource for each deck here, and the divisor that turns RunSync's 512-frame
// buffer into seconds.
constexpr double kRate = 44100.0;
// An absolute path built from the source folder, so the test reads and records the same file
// whatever directory it runs in.
const char* const kReferencePath = NUVIO_SOURCE_DIR "/tests/deck/render_reference.txt";

// A sine source that also keeps the audio before the last jump (a second tone) in a window, so the
// cross-fade from old to new audio runs.
class JumpWindowSource : public SineSource {
public:
    // The samples come from SineSource unchanged. The only addition is the jump fraction, which
    // goes from 0 to 0.25 on the first successful jump read and is not reset afterwards.
    bool GetFrames(float* left, float* right, int32_t first, int32_t end, double a, double b, bool jump,
                   bool* jumped) noexcept override
    {
        bool ok = SineSource::GetFrames(left, right, first, end, a, b, jump, jumped);
        // A failed read leaves the fraction as it was, so a jump that delivered no audio does not
        // announce a window.
        if (ok && jump)
            m_jumpFraction = 0.25;
        return ok;
    }
    // Each sample is computed from its absolute frame number, so a frame has the same value
    // however the calls are split. The caller gets pointers into this object's own arrays, which
    // the next call overwrites. The two channels use different tones, so swapping them would
    // change the hash.
    void GetJumpWindow(int32_t first, int32_t end, const float** left, const float** right) noexcept override
    {
        // Limits the fill to the arrays' 4096 frames. An empty or reversed range gives a count of
        // zero or less and writes nothing.
        const int32_t n = std::min<int32_t>(end - first, kWindow);
        for (int32_t i = 0; i < n; ++i) {
            m_left[i] = 0.3f * static_cast<float>(std::sin(0.05 * (first + i)));
            m_right[i] = 0.3f * static_cast<float>(std::cos(0.031 * (first + i)));
        }
        *left = m_left;
        *right = m_right;
    }
    double GetJumpFraction() const noexcept override { return m_jumpFraction; }

private:
    static constexpr int kWindow = 4096;
    float m_left[kWindow];
    float m_right[kWindow];
    double m_jumpFraction = 0.0;
};

// A 64-bit FNV-1a hash: each byte is XORed in, then the state is multiplied, wrapping as unsigned
// arithmetic does. The result depends on the order of the bytes, so the Add calls may not be
// reordered without recording a new reference.
class Hasher {
public:
    void Add(const void* data, size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) {
            m_hash ^= p[i];
            m_hash *= 1099511628211ull;
        }
    }
    // Hashes the value's bytes, not its numeric meaning: 0.0 and -0.0 give different hashes, and
    // so does the same number in a wider type. Use it with plain numbers and flags only, since
    // padding bytes in a struct have no fixed value.
    template <typename T>
    void Add(T value)
    {
        Add(&value, sizeof value);
    }
    uint64_t Value() const { return m_hash; }

private:
    uint64_t m_hash = 14695981039346656037ull;
};

// The deck is given a pointer to the source. Members are destroyed in reverse order, so declaring
// the source first keeps it alive until the deck is gone.
struct Rig {
    JumpWindowSource source;
    CTurntableDecoder deck;
};

// One scenario: how the deck starts, then what the controls do before each block (block index).
struct Scenario {
    // The key in the result map and in the reference file. It must be unique, or a later scenario
    // overwrites the earlier one's hash, and it may not start with '#', which the reader skips as
    // a comment.
    const char* name;
    int blocks;
    // Called once, after SetSource and before the first block.
    std::function<void(Rig&)> setup;
    // Called before the block with that index is rendered, so a change at b == 400 comes before
    // block 400's audio.
    std::function<void(Rig&, int)> step;
    // When false, Render gets a null buffer for the whole run and the hash covers only the
    // published state.
    bool withOutput = true;
};

const int kSizes[] = {32, 50, 1, 17, 32, 2, 45, 32};

// Builds a new deck and source for each scenario, so no state passes from one to the next and
// their order does not matter.
uint64_t Run(const Scenario& s)
{
    Rig rig;
    rig.deck.SetSource(&rig.source, kRate, 300.0, 120.0, 1.0f);
    s.setup(rig);
    Hasher h;
    float out[2 * CTurntableDecoder::kMaxBlockFrames];
    for (int b = 0; b < s.blocks; ++b) {
        s.step(rig, b);
        const int n = kSizes[b % std::size(kSizes)];
        // Blocks without output still run every stage; every 97th block asks for none.
        const bool output = s.withOutput && b % 97 != 96;
        // The blocks without output are 96, 193, 290 and so on. As 97 and 8 share no factor, these
        // fall on different block sizes in turn: 32 frames, then 50, then 1.
        nuvio_test::AsAudioCallback([&] { rig.deck.Render(output ? out : nullptr, n); });
        // Only the 2 * n samples asked for are hashed. The rest of the buffer may be uninitialised
        // or left from a longer block, and would make the hash depend on it.
        if (output)
            h.Add(out, sizeof(float) * 2 * n);
        h.Add(rig.deck.GetPlayPosition());
        h.Add(rig.deck.GetLastSpeed());
        h.Add(rig.deck.IsMoving());
        h.Add(rig.deck.GetSlipPosition());
        h.Add(rig.deck.GetSlipModeState());
        // Read after blocks 49, 99 and so on. The block counts below are multiples of 50, so the
        // last stretch of each scenario is covered too; another count would leave its final blocks
        // out of these readings.
        if (b % 50 == 49) {
            h.Add(rig.deck.TakePeakLevelDB(0));
            h.Add(rig.deck.TakePeakLevelDB(1));
            h.Add(rig.deck.GetCuePositionMs());
            h.Add(rig.deck.GetStandingBlockCount());
        }
    }
    return h.Value();
}

std::vector<Scenario> Scenarios()
{
    // Run calls setup unconditionally, and an empty std::function would throw, so scenarios that
    // need no setup pass this instead.
    auto none = [](Rig&) {};
    return {
        {"play and pitch", 3000, none,
         [](Rig& r, int b) {
             if (b == 0)
                 r.deck.SetPlaying(true, false);
             if (b == 400)
                 r.deck.SetVelocity(1.5);
             if (b == 800)
                 r.deck.SetVelocity(0.73);
             if (b == 1000)
                 r.deck.SetMono(true);
             if (b == 1200) {
                 r.deck.SetMono(false);
                 r.deck.SetDeckGain(0.6f);
             }
             if (b == 1400)
                 r.deck.SetMuted(true);
             if (b == 1450)
                 r.deck.SetMuted(false);
             // The mode is not set back, so the changes after it, including reverse play and speed
             // 25, are rendered in cubic mode.
             if (b == 1600)
                 r.deck.SetResamplerMode(CResampler::kModeCubic);
             // From here to the end the output rate differs from the source's 44100, so even speed
             // 1.0 no longer steps one source frame per output frame.
             if (b == 1900)
                 r.deck.SetOutputSampleRate(48000.0);
             if (b == 2200)
                 r.deck.SetVelocity(-1.2);
             if (b == 2500)
                 r.deck.SetVelocity(25.0);
             if (b == 2600)
                 r.deck.SetVelocity(1.0);
             // The flag is up for blocks 2700 to 2709, 245 frames in all. The 290 blocks after it
             // put the recovery into the hash as well.
             if (b >= 2700 && b < 2710)
                 r.source.fail = true;
             if (b == 2710)
                 r.source.fail = false;
         }},
        {"ramps and previews", 4000,
         [](Rig& r) {
             // Both times are set before block 0, because that block already asks for a start with
             // the second argument true.
             r.deck.SetStartTime(0.3);
             r.deck.SetBrakingTime(0.4);
         },
         [](Rig& r, int b) {
             if (b == 0)
                 r.deck.SetPlaying(true, true);
             if (b == 600)
                 r.deck.SetPlaying(false, true);
             if (b == 800)
                 r.deck.SetPlaying(true, true);
             if (b == 1300)
                 r.deck.SetPlaying(false, false);
             // The stop was asked for 200 blocks earlier, so the cue is set on a deck told to
             // stand rather than on a playing one.
             if (b == 1500)
                 r.deck.SetCueAtPosition();
             if (b == 1600)
                 r.deck.CueHold(true);
             if (b == 1900)
                 r.deck.CueHold(false);
             if (b == 2100)
                 r.deck.HotCuePreview(true, 4000.0);
             if (b == 2400)
                 r.deck.HotCuePreview(false, 4000.0);
             if (b == 2500)
                 r.deck.SetPlayPositionSeconds(20.0);
             if (b == 2700)
                 r.deck.SetPlaying(true, false);
             if (b == 2800)
                 r.deck.SetPitchBend(true, true);
             if (b == 3000)
                 r.deck.SetPitchBend(false, true);
             if (b == 3100) {
                 r.deck.SetControllerConnected(true);
                 r.deck.SetPermanentPitchChange(true, false);
             }
             if (b == 3300)
                 r.deck.SetPermanentPitchChange(false, false);
             // Each seek control is held for 100 blocks and released with the same control id. The
             // next one starts 100 blocks later, so the return to normal play is hashed between
             // them.
             if (b == 3400)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekFastForward, true, 0.0);
             if (b == 3500)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekFastForward, false, 0.0);
             if (b == 3600)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekRewind, true, 0.0);
             if (b == 3700)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekRewind, false, 0.0);
             if (b == 3800)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekTouchStrip, true, 2.5);
             if (b == 3900)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekTouchStrip, false, 0.0);
         }},
        {"seeks and cross-fades", 2000, none,
         [](Rig& r, int b) {
             if (b == 0)
                 r.deck.SetPlaying(true, false);
             if (b == 300)
                 r.deck.SetPlayPositionMs(12000.0, false);
             // Block 300 has 32 frames, so this second seek follows the first after only 32
             // frames, and with the other flag value.
             if (b == 301)
                 r.deck.SetPlayPositionMs(3000.0, true);
             if (b == 600)
                 r.deck.OffsetPlayPosition(-1.5);
             if (b == 900)
                 r.deck.ForceReseek();
             if (b == 1200)
                 r.deck.RequestJumpToSongEnd();
             if (b == 1300)
                 r.deck.ResetPosition();
             // The position is changed after the stop, and playing resumes 200 blocks later, which
             // covers a seek on a deck that is not playing.
             if (b == 1500) {
                 r.deck.SetPlaying(false, false);
                 r.deck.SetPlayPositionMs(8000.0, false);
             }
             if (b == 1700)
                 r.deck.SetPlaying(true, false);
         }},
        {"loops", 3400, none,
         [](Rig& r, int b) {
             if (b == 0) {
                 r.deck.SetPlayPositionMs(9800.0, false);
                 r.deck.SetPlaying(true, false);
             }
             // At normal speed the deck has moved only about 60 ms from 9.8 s by now, so the loop
             // is set while the position is still before its start.
             if (b == 100)
                 r.deck.SetLoop(10.0, 10.5);
             if (b == 700)
                 r.deck.SetLoop(0.0, 0.0);
             if (b == 900)
                 r.deck.SetLoopIn();
             // Loop in and loop out are 100 blocks apart, 2643 frames or about 60 ms at normal
             // speed. The 400 blocks up to the doubling are 10550 frames, about four times that
             // length.
             if (b == 1000)
                 r.deck.SetLoopOut();
             if (b == 1400)
                 r.deck.DoubleLoop();
             if (b == 1700)
                 r.deck.HalveLoop();
             if (b == 1900)
                 r.deck.MoveLoopByLength(true);
             if (b == 2100)
                 r.deck.SetLoopActive(false, false);
             if (b == 2300)
                 r.deck.ToggleLoop(true, 0, true);
             if (b == 2500)
                 r.deck.SetAutoLoop(2.0);
             if (b == 2800)
                 r.deck.ClearLoop();
             if (b == 2840)
                 r.deck.SetStopAtLoopEnd(true);
             if (b == 2850)
                 r.deck.SetLoopIn();
             if (b == 3050)
                 r.deck.SetLoopOut();
             // A deck told to stop at its loop end may be standing by now, so playing is asked for
             // again to get sound into the last 100 blocks.
             if (b == 3300)
                 r.deck.SetPlaying(true, false);
         }},
        {"slip", 3000, none,
         [](Rig& r, int b) {
             if (b == 0) {
                 r.deck.SetPlayPositionMs(10000.0, false);
                 r.deck.SetPlaying(true, false);
             }
             if (b == 100)
                 r.deck.ToggleSlipMode();
             if (b == 200)
                 r.deck.TouchPlatter(false);
             // Gives 14 moves, at blocks 240 to 760: block 240 has 240 / 40 = 6, even, so +0.05;
             // block 280 has 7, so -0.05. The moves cancel out in total, and the strict bounds
             // keep them between the touch and the release.
             if (b > 200 && b < 800 && b % 40 == 0)
                 r.deck.MovePlatter((b / 40) % 2 == 0 ? 0.05 : -0.05);
             if (b == 800)
                 r.deck.EndScratch(false);
             if (b == 1000)
                 r.deck.SetLoop(12.0, 12.4);
             if (b == 1500)
                 r.deck.SetLoopActive(false, false);
             if (b == 1700)
                 r.deck.HotCuePreview(true, 5000.0);
             if (b == 1900)
                 r.deck.HotCuePreview(false, 5000.0);
             if (b == 2000)
                 r.deck.SetVelocity(-1.0);
             if (b == 2300)
                 r.deck.SetVelocity(1.0);
             if (b == 2500)
                 r.deck.ResyncSlip();
             if (b == 2600)
                 r.deck.RestartSlip();
             if (b == 2800)
                 r.deck.ToggleSlipMode();
         }},
        {"censor", 2500, none,
         [](Rig& r, int b) {
             if (b == 0) {
                 r.deck.SetPlayPositionMs(10000.0, false);
                 r.deck.SetPlaying(true, false);
             }
             if (b == 200)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekCensor, true, 0.0);
             if (b == 700)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekCensor, false, 0.0);
             // Puts the deck 0.2 s before the loop's end, so that the censor pressed 100 blocks
             // later begins inside a loop.
             if (b == 900) {
                 r.deck.SetLoop(14.0, 15.0);
                 r.deck.SetPlayPositionMs(14800.0, false);
             }
             if (b == 1000)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekCensor, true, 0.0);
             if (b == 1500)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekCensor, false, 0.0);
             // The loop is cleared first, so this third censor run tests key lock alone, without
             // the loop of the second.
             if (b == 1800) {
                 r.deck.ClearLoop();
                 r.deck.SetKeylock(true);
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekCensor, true, 0.0);
             }
             if (b == 2200)
                 r.deck.SetSeekControl(CTurntableDecoder::kSeekCensor, false, 0.0);
         }},
        {"key lock", 4000,
         [](Rig& r) {
             r.source.onsetPeriod = 0.25;
             r.deck.SetKeylock(true);
         },
         [](Rig& r, int b) {
             if (b == 0)
                 r.deck.SetPlaying(true, false);
             if (b == 100)
                 r.deck.SetVelocity(1.3);
             if (b == 800)
                 r.deck.SetKeylockRatio(1.1);
             if (b == 1200)
                 r.deck.SetVelocity(0.42);
             if (b == 1500)
                 r.deck.SetVelocity(1.7);
             if (b == 1800)
                 r.deck.SetResyncCrossfade(false);
             if (b == 2200) {
                 r.deck.SetResyncCrossfade(true);
                 r.deck.SetPlaying(false, true);
             }
             if (b == 2400)
                 r.deck.SetPlaying(true, false);
             if (b == 2600)
                 r.deck.SetInternalMode(false);
             if (b == 2610)
                 r.deck.SetPlaying(true, false);
             // A new speed before each block, cycling 1.2, 1.25, 1.3, keeps key lock from settling
             // for 300 blocks. Block 3300 then holds 1.25.
             if (b >= 3000 && b < 3300)
                 r.deck.SetVelocity(1.2 + 0.05 * (b % 3));
             if (b == 3300)
                 r.deck.SetVelocity(1.25);
             if (b == 3600)
                 r.deck.SetMotorisedPlatter(true);
         }},
        {"platter and jog", 3000, [](Rig& r) { r.deck.SetControllerConnected(true); },
         [](Rig& r, int b) {
             if (b == 0)
                 r.deck.SetPlaying(true, false);
             if (b == 100)
                 r.deck.NudgeByJog(0.25);
             if (b == 300)
                 r.deck.TouchJogDirect(true);
             if (b > 300 && b < 600 && b % 20 == 0)
                 r.deck.MoveJog(0.02);
             if (b == 600)
                 r.deck.EndJogScratch(true);
             if (b == 800)
                 r.deck.TouchPlatterDirect(false);
             // One move before each of blocks 801 to 999: 199 moves of 6.0, 1194 in total.
             if (b > 800 && b < 1000)
                 r.deck.MovePlatterMs(6.0);
             if (b == 1000)
                 r.deck.ReleasePlatter();
             if (b == 1300)
                 r.deck.StartSpeedRamp(0.5, 0.2, false);
             if (b == 1600) {
                 r.deck.SetMotorisedPlatter(true);
                 r.deck.TouchJogDirect(false);
             }
             // Speed 0.5 is written up to block 1899 and 1.4 up to block 2199. The jog is released
             // only at block 2400, so 200 blocks render without a new platter speed.
             if (b > 1600 && b < 2200)
                 r.deck.WritePlatterSpeed(b < 1900 ? 0.5 : 1.4);
             if (b == 2400)
                 r.deck.EndJogScratch(false);
         }},
        {"busy locks and no output", 800, none,
         [](Rig& r, int b) {
             if (b == 0)
                 r.deck.SetPlaying(true, false);
             // The lock is held across blocks 200 and 201, then across block 400 alone. Render has
             // to return while it is held: the unlock comes only in a later step of the same loop,
             // so a Render that waited would hang the test.
             if (b == 200 || b == 400)
                 r.deck.GetAudioLock().Lock();
             if (b == 202 || b == 401)
                 r.deck.GetAudioLock().Unlock();
         },
         true},
        {"renders without output", 800, none,
         [](Rig& r, int b) {
             if (b == 0)
                 r.deck.SetPlaying(true, false);
             if (b == 300)
                 r.deck.SetPlayPositionMs(2000.0, false);
         },
         false},
    };
}

// Two decks under tempo sync: the follower's output and position.
uint64_t RunSync()
{
    // Declared before the sources and decks, so it is destroyed after them; the sources likewise
    // outlive the decks that point to them.
    CSyncManager sync;
    SineSource a;
    JumpWindowSource b;
    b.onsetPeriod = 0.5;
    CTurntableDecoder master, follower;
    master.SetSource(&a, kRate, 300.0, 128.0, 1.0f);
    follower.SetSource(&b, kRate, 300.0, 120.0, 1.0f);
    follower.SetKeylock(true);
    master.SetPlaying(true, false);
    follower.SetPlaying(true, false);
    sync.SetRequestedMaster(&master);
    master.RequestSyncState(CSyncableObject::kStateTempo);
    follower.RequestSyncState(CSyncableObject::kStateTempo);
    Hasher h;
    // Holds exactly 32 stereo frames, matching the Render calls below, so sizeof out covers just
    // the rendered samples.
    float out[64];
    for (int buffer = 0; buffer < 120; ++buffer) {
        // The master changes speed while the follower is synced. At buffer 80 the follower leaves
        // sync, and the last 40 buffers show how it runs on its own.
        if (buffer == 40)
            master.SetVelocity(1.05);
        if (buffer == 80)
            follower.RequestSyncState(CSyncableObject::kStateOff);
        // Each buffer keeps one order: begin the buffer, update sync, render both decks in slices
        // with the master first, end the buffer. The hash fixes this order, so moving a call can
        // change the follower's result.
        nuvio_test::AsAudioCallback([&] { CVelocityManager::BeginBuffer(); });
        nuvio_test::AsAudioCallback([&] { sync.Update(); });
        for (int k = 0; k < 16; ++k) {
            nuvio_test::AsAudioCallback([&] { master.Render(out, 32); });
            h.Add(out, sizeof out);
            nuvio_test::AsAudioCallback([&] { follower.Render(out, 32); });
            h.Add(out, sizeof out);
            h.Add(follower.GetPlayPosition());
            h.Add(follower.GetLastSpeed());
        }
        // The length must match the 16 slices of 32 frames above: 512 / 44100 is about 11.6 ms.
        nuvio_test::AsAudioCallback([&] { CVelocityManager::EndBuffer(512 / kRate); });
    }
    return h.Value();
}

std::map<std::string, uint64_t> Measure()
{
    std::map<std::string, uint64_t> hashes;
    for (const Scenario& s : Scenarios())
        hashes[s.name] = Run(s);
    hashes["tempo sync"] = RunSync();
    return hashes;
}

// A file that cannot be opened gives an empty map, which the size check in the test then reports.
std::map<std::string, uint64_t> ReadReference()
{
    std::map<std::string, uint64_t> hashes;
    std::ifstream in(kReferencePath);
    std::string line;
    while (std::getline(in, line)) {
        // The last tab separates name from hash, so a name may contain spaces or even tabs. Blank
        // lines, '#' lines and lines without a tab are skipped.
        const size_t tab = line.rfind('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos)
            continue;
        // Reads the hash as hexadecimal without a prefix, as the recording writes it: "loops", a
        // tab and "1f" give 31 for "loops". Text that is not a hexadecimal number makes stoull
        // throw.
        hashes[line.substr(0, tab)] = std::stoull(line.substr(tab + 1), nullptr, 16);
    }
    return hashes;
}

TEST(RenderReference, EveryScenarioRendersTheRecordedBits)
{
    const std::map<std::string, uint64_t> measured = Measure();
    // The same run twice gives the same bits: the render depends on nothing but its inputs.
    EXPECT_EQ(measured, Measure());
    // Only the first character is tested. The repeat check above does not stop the test, so a
    // recording is still written when the two runs differ, though the test then fails.
    if (const char* record = std::getenv("NUVIO_RECORD_RENDER_REFERENCE"); record != nullptr && *record == '1') {
        std::ofstream out(kReferencePath);
        out << "# Rendered-output hashes of tests/deck/render_reference_test.cpp, one scenario a line.\n";
        // The map is sorted by name, so reordering the scenarios does not reorder the file.
        for (const auto& [name, hash] : measured) {
            std::ostringstream hex;
            hex << std::hex << hash;
            out << name << '\t' << hex.str() << '\n';
        }
        // Leaves the test here, so a recording run does not compare the new file with itself.
        GTEST_SKIP() << "recorded " << kReferencePath;
    }
    const std::map<std::string, uint64_t> reference = ReadReference();
    // Equal sizes, together with finding each measured name below, mean that both sets of names
    // are the same. A scenario added or removed without a new recording stops here.
    ASSERT_EQ(reference.size(), measured.size()) << "reference file " << kReferencePath;
    for (const auto& [name, hash] : measured) {
        auto it = reference.find(name);
        ASSERT_NE(it, reference.end()) << name;
        // Does not stop the loop, so one run lists each scenario whose bits changed.
        EXPECT_EQ(it->second, hash) << name << ": the rendered bits changed";
    }
}

}  // namespace
