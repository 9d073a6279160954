// The sample player: slots loaded with small WAV songs, mixed per output bus with the player's gain,
// mute fade, limiter and trigger tail; its keys and its stored settings.

#include "tests/support/null_hooks.h"
#include "deck/sample_player.h"
#include "metadata/songs_in_use.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "deck/buffer_reader.h"
#include "deck/deck_hooks.h"
#include "deck/scratch_dyn_buffer.h"
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"
#include "formats/wave_info.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/temp_folder.h"
#include "tests/support/audio_callback.h"
#include "tests/support/message_log.h"

namespace {

constexpr double kRate = 44100.0;

class SamplePlayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        temp.UseAsHome();
        ResetPreferencesForTesting();
        nuvio_test::CreateBusSingletons();
        manager = new CSamplePlayerManager;
        manager->Start();
    }
    void TearDown() override
    {
        delete manager;
        for (CSongInfo* song : songs)
            song->Release();
        nuvio_test::DeleteBusSingletons();
        ResetPreferencesForTesting();
    }

    // A 4 s 441 Hz sine at half scale.
    CWaveInfo* Song(const std::string& name, const std::string& synth = "synth 4 sine 441 gain -6")
    {
        std::string path = temp / name;
        EXPECT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 " + path + " " + synth + " >/dev/null 2>&1").c_str()), 0);
        std::u16string wide(path.begin(), path.end());
        auto* song = new CWaveInfo(0, wide.c_str(), false);
        song->AddRef();
        songs.push_back(song);
        return song;
    }
    // Loads a song into the slot and waits until its first two seconds are cached.
    void Load(int slot, CSongInfo* song)
    {
        ASSERT_EQ(manager->GetSlot(slot)->LoadSong(song), 0);
        CScratchDynBuffer* cache = manager->GetSlot(slot)->GetCache();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int32_t fpb = cache->GetFramesPerBlock();
            bool all = fpb > 0;
            for (int32_t f = 0; all && f < int32_t(2.0 * kRate); f += fpb / 2)
                all = cache->IsPresent(f / fpb);
            if (all)
                return;
            if (CBufferReader* reader = manager->GetSlot(slot)->GetReader())
                reader->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the slot's audio never arrived";
    }
    // Renders `frames` of a bus in 64-frame buffers. Returns: the samples (interleaved stereo).
    std::vector<float> Bus(int bus, int frames, bool* mixed = nullptr)
    {
        std::vector<float> out(2 * frames);
        bool any = false;
        for (int done = 0; done < frames; done += 64)
            any |= nuvio_test::AsAudioCallback(
                [&] { return manager->RenderBus(out.data() + 2 * done, std::min(64, frames - done), bus); });
        if (mixed)
            *mixed = any;
        return out;
    }
    static float Peak(const std::vector<float>& x, size_t from, size_t to)
    {
        float p = 0.0f;
        for (size_t i = 2 * from; i < 2 * to && i < x.size(); ++i)
            p = std::max(p, std::fabs(x[i]));
        return p;
    }

    TempFolder temp;
    CSamplePlayerManager* manager = nullptr;
    std::vector<CSongInfo*> songs;
};

TEST_F(SamplePlayerTest, MutingFadesTheBusOutOverEightyEightFramesAndUnmutingFadesItBackIn)
{
    Load(0, Song("fade.wav"));
    manager->Trigger(false, 0);
    std::vector<float> before = Bus(5, 4410);
    EXPECT_NEAR(Peak(before, 2205, 4410), 0.5f, 0.05f);

    manager->SetMute(true);
    std::vector<float> out = Bus(5, 1024);
    // Frame i of the fade is scaled by at most 1 - i/88 and the rest is silent.
    for (int i = 0; i < 88; ++i)
        EXPECT_LE(std::fabs(out[2 * i]), 0.55f * (1.0f - i / 88.0f) + 1e-3f) << "frame " << i;
    EXPECT_GT(Peak(out, 0, 20), 0.05f);
    EXPECT_EQ(Peak(out, 88, 1024), 0.0f);

    manager->SetMute(false);
    out = Bus(5, 1024);
    for (int i = 0; i < 88; ++i)
        EXPECT_LE(std::fabs(out[2 * i]), 0.55f * (i + 1) / 88.0f + 1e-3f) << "frame " << i;
    EXPECT_NEAR(Peak(out, 100, 1024), 0.5f, 0.05f);
}

// A player muted when the output starts is silent from its first frame: the fade is for a change.
TEST_F(SamplePlayerTest, AStoredMuteIsSilentFromTheFirstFrame)
{
    delete manager;  // saves its own mute
    SetPreferenceInt(u"SamplePlayer_Mute", 1, 1);
    manager = new CSamplePlayerManager;
    manager->Start();
    ASSERT_TRUE(manager->IsMuted());
    // A slot already plays when its bus is first rendered (the output opens later).
    Load(0, Song("muted.wav"));
    manager->Trigger(false, 0);
    bool mixed = false;
    std::vector<float> out = Bus(5, 1024, &mixed);
    EXPECT_TRUE(mixed);
    EXPECT_EQ(Peak(out, 0, 1024), 0.0f);

    manager->SetMute(false);
    EXPECT_NEAR(Peak(Bus(5, 4410), 2205, 4410), 0.5f, 0.05f);
}

TEST_F(SamplePlayerTest, PanFadesTheFarSideAndLeavesTheNearSideWhole)
{
    Load(0, Song("pan.wav"));  // mono: the same half-scale sine on both sides
    manager->Trigger(false, 0);
    Bus(5, 4410);  // past the start
    struct Case {
        float pan, left, right;
    } cases[] = {{0.5f, 0.5f, 0.5f}, {0.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.5f}, {0.75f, 0.25f, 0.5f}, {-3.0f, 0.5f, 0.0f}};
    for (const Case& c : cases) {
        manager->SetPan(c.pan);
        const std::vector<float> out = Bus(5, 2205);
        float left = 0.0f, right = 0.0f;
        for (size_t i = 0; i < out.size(); i += 2) {
            left = std::max(left, std::fabs(out[i]));
            right = std::max(right, std::fabs(out[i + 1]));
        }
        EXPECT_NEAR(left, c.left, 0.03f) << "pan " << c.pan;
        EXPECT_NEAR(right, c.right, 0.03f) << "pan " << c.pan;
    }
    EXPECT_EQ(manager->GetPan(), 0.0f) << "kept within 0..1";
}

TEST_F(SamplePlayerTest, TheLimiterBoundsTheBusAndRecoversByOneTenThousandthPerSample)
{
    Load(0, Song("loud.wav"));
    manager->Trigger(false, 0);
    manager->SetLimiter(true);
    manager->SetMasterGainDb(20.0 * std::log10(4.0));  // peaks of 2
    std::vector<float> out = Bus(5, 8820);
    EXPECT_LE(Peak(out, 0, 8820), 1.0f + 1e-6f);
    EXPECT_NEAR(Peak(out, 4410, 8820), 1.0f, 0.01f);
    const float limited = manager->GetLimiterGain();
    EXPECT_NEAR(limited, 0.5f, 0.05f);  // it recovers a little between peaks

    // Quiet again: the gain climbs back as 1 - (1 - g) x 0.9999^n over n samples.
    manager->SetMasterGainDb(20.0 * std::log10(0.5));  // peaks of 0.25
    Bus(5, 4410);
    const double expected = 1.0 - (1.0 - limited) * std::pow(0.9999, 2 * 4410);
    EXPECT_NEAR(manager->GetLimiterGain(), expected, 0.01);
}

TEST_F(SamplePlayerTest, AStoppedSlotIsRenderedForItsFourHundredFiftyFrameTailThenLeftOut)
{
    Load(0, Song("tail.wav"));
    manager->Trigger(false, 0);
    bool mixed = false;
    Bus(5, 2048, &mixed);
    EXPECT_TRUE(mixed);
    manager->Trigger(true, 0);
    EXPECT_FALSE(manager->GetSlot(0)->IsPlaying());
    EXPECT_TRUE(manager->GetSlot(0)->IsTriggered());
    // In 32-frame chunks the countdown reaches 0 after 15 chunks (480 frames).
    std::vector<float> scratch(64);
    for (int chunk = 0; chunk < 15; ++chunk) {
        EXPECT_TRUE(nuvio_test::AsAudioCallback([&] { return manager->RenderBus(scratch.data(), 32, 5); }))
            << "chunk " << chunk;
    }
    EXPECT_FALSE(manager->GetSlot(0)->IsTriggered());
    EXPECT_FALSE(nuvio_test::AsAudioCallback([&] { return manager->RenderBus(scratch.data(), 32, 5); }));
    // The stop also rewound the slot to its start.
    EXPECT_LT(manager->GetSlot(0)->GetDecoder()->GetPlayPositionMs(), 10.0);  // plus the ramp
}

// A cue pad held plays the slot from its cue; letting go stops it and puts it back on the cue.
TEST_F(SamplePlayerTest, ALetGoCuePreviewReturnsTheSlotToItsCue)
{
    CWaveInfo* song = Song("preview.wav");
    song->SetCuePoint(1000, 0, 0, 0);
    Load(0, song);
    CSamplePlayerComponent* slot = manager->GetSlot(0);
    slot->PreviewCue(0, true);
    EXPECT_TRUE(slot->IsPlaying());
    Bus(5, 4410);
    EXPECT_GT(slot->GetDecoder()->GetPlayPositionMs(), 1050.0);
    slot->PreviewCue(0, false);
    EXPECT_FALSE(slot->IsPlaying());
    Bus(5, 2048);
    EXPECT_NEAR(slot->GetDecoder()->GetPlayPositionMs(), 1000.0, 15.0);  // plus the ramp down
}

TEST_F(SamplePlayerTest, SlotsPlayOnlyOnTheirOwnBusAndFollowTheManagerOutputByDefault)
{
    Load(0, Song("a.wav"));
    Load(1, Song("b.wav"));
    EXPECT_EQ(manager->GetManagerOutput(), 5);
    manager->Trigger(false, 0);
    manager->Trigger(false, 1);
    CSamplePlayerComponent* second = manager->GetSlot(1);
    second->SelectSlotOutput(2);  // ignored while the slot follows the manager
    EXPECT_EQ(second->GetSlotOutput(), 5);
    second->SetUseManagerOutput(false);
    second->SelectSlotOutput(2);
    bool mixed = false;
    EXPECT_NEAR(Peak(Bus(5, 4410, &mixed), 2205, 4410), 0.5f, 0.05f);
    EXPECT_TRUE(mixed);
    EXPECT_NEAR(Peak(Bus(2, 4410, &mixed), 2205, 4410), 0.5f, 0.05f);
    Bus(0, 64, &mixed);
    EXPECT_FALSE(mixed);
}

TEST_F(SamplePlayerTest, ASlotsOverviewIsItsSongsOverview)
{
    CSongInfo* song = Song("a.wav");
    Load(2, song);
    CSongOverview* overview = song->RetainOverview();
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(manager->GetSongOverview(2), overview);
    EXPECT_EQ(manager->GetSongOverview(1), nullptr) << "an empty slot has none";
    EXPECT_EQ(manager->GetSongOverview(7), nullptr);
    song->ReleaseOverview();
}

TEST_F(SamplePlayerTest, PlayModesDecideWhatKeysDo)
{
    Load(0, Song("keys.wav"));
    constexpr int kZ = 6, kB = 11, kShift = 0x200, kOption = 0x800, kControl = 0x1000;
    CSamplePlayerComponent* slot = manager->GetSlot(0);
    struct Step {
        int mode;
        bool down;
        int modifiers;
        bool playingAfter;
    } steps[] = {
        {CSamplePlayerComponent::kTrigger, true, 0, true},        {CSamplePlayerComponent::kTrigger, false, 0, true},
        {CSamplePlayerComponent::kTrigger, true, kOption, false}, {CSamplePlayerComponent::kHold, true, 0, true},
        {CSamplePlayerComponent::kHold, false, 0, false},         {CSamplePlayerComponent::kToggle, true, 0, true},
        {CSamplePlayerComponent::kToggle, false, 0, true},        {CSamplePlayerComponent::kToggle, true, 0, false},
    };
    for (const Step& s : steps) {
        slot->SetPlayMode(s.mode);
        EXPECT_TRUE(manager->HandleKey(kZ, s.down, false, s.modifiers, false));
        EXPECT_EQ(slot->IsPlaying(), s.playingAfter) << "mode " << s.mode << " down " << s.down;
    }
    // With cue keys on shift, Z alone is not ours; with Shift it is. B names a fifth slot: nothing.
    slot->SetPlayMode(CSamplePlayerComponent::kTrigger);
    EXPECT_FALSE(manager->HandleKey(kZ, true, true, 0, false));
    EXPECT_FALSE(slot->IsPlaying());
    EXPECT_TRUE(manager->HandleKey(kZ, true, true, kShift, false));
    EXPECT_TRUE(slot->IsPlaying());
    EXPECT_TRUE(manager->HandleKey(kB, true, false, 0, false));
    EXPECT_FALSE(manager->HandleKey(kZ, true, false, kControl, false));
    EXPECT_FALSE(manager->HandleKey(12, true, false, 0, false));
}

// The manager's operations by slot index: presses in each play mode, the slot's level and mute, the
// player's linear gain, and slots out of range.
TEST_F(SamplePlayerTest, TheManagerRunsEachSlotByIndex)
{
    Load(1, Song("ops.wav"));
    using C = CSamplePlayerComponent;
    struct Press {
        int mode;
        bool down;
        bool playingAfter;
    } presses[] = {
        {C::kTrigger, true, true}, {C::kTrigger, false, true}, {C::kTrigger, true, true},  // restarts
        {C::kHold, true, true},    {C::kHold, false, false},   {C::kToggle, true, true},
        {C::kToggle, false, true}, {C::kToggle, true, false},
    };
    for (const Press& p : presses) {
        manager->SetPlayMode(p.mode, 1);
        EXPECT_EQ(manager->GetPlayMode(1), p.mode);
        manager->TriggerByKey(p.down, 1);
        EXPECT_EQ(manager->IsPlaying(1), p.playingAfter) << "mode " << p.mode << " down " << p.down;
        EXPECT_FALSE(manager->IsPlaying(0));  // the empty slot beside it
    }

    // The bus level is the slot's level times the player's gain (the song peaks at 0.5).
    struct Level {
        double slotLevel;
        float masterGain;
        double levelAfter;
        float peak;
    } levels[] = {{1.0, 1.0f, 1.0, 0.5f}, {0.5, 1.0f, 0.5, 0.25f}, {1.0, 0.5f, 1.0, 0.25f}, {-1.0, 1.0f, 0.0, 0.0f}};
    for (const Level& l : levels) {
        manager->SetDeckGain(l.slotLevel, 1);
        manager->SetMasterGainLinear(l.masterGain);
        EXPECT_EQ(manager->GetDeckGain(1), l.levelAfter);
        manager->Trigger(false, 1);
        EXPECT_NEAR(Peak(Bus(5, 4410), 2205, 4410), l.peak, 0.03f)
            << "level " << l.slotLevel << " gain " << l.masterGain;
    }
    EXPECT_NEAR(manager->GetMasterGainDb(), 0.0, 1e-6);
    manager->SetMasterGainLinear(0.5f);
    EXPECT_NEAR(manager->GetMasterGainDb(), -6.02, 0.01);
    manager->SetMasterGainLinear(-1.0f);  // ignored
    manager->SetMasterGainLinear(NAN);    // ignored
    EXPECT_EQ(manager->GetSamplerGain(), 0.5f);
    manager->SetMasterGainLinear(1.0f);

    // The slot's mute silences that slot only; the player stays unmuted.
    manager->SetDeckGain(1.0, 1);
    manager->SetMuted(true, 1);
    EXPECT_TRUE(manager->IsMuted(1));
    EXPECT_FALSE(manager->IsMuted());
    EXPECT_LT(Peak(Bus(5, 4410), 2205, 4410), 0.01f);
    manager->SetMuted(false, 1);

    // One bank, bank 0; a slot index out of range changes nothing and answers for an empty slot.
    EXPECT_EQ(manager->GetBank(), 0);
    manager->SetDeckGain(0.5, 4);
    manager->SetPlayMode(C::kHold, -1);
    manager->TriggerByKey(true, 4);
    EXPECT_EQ(manager->GetDeckGain(4), 1.0);
    EXPECT_FALSE(manager->IsPlaying(4));
    EXPECT_EQ(manager->TakePeakLevelDb(4), -9999.0f);
    EXPECT_EQ(manager->TakePeakLevelDb(0), -9999.0f);
}

TEST_F(SamplePlayerTest, GainMuteAndOutputBusSurviveARestartThroughThePreferences)
{
    SetPreferenceInt32(u"SamplePlayer_Gain", 16777215, 1);
    manager->LoadOutputSettings();
    EXPECT_EQ(manager->GetSamplerGain(), 1.0f);

    manager->SetMasterGainDb(-6.0);
    manager->SetMute(true);
    manager->SelectManagerOutput(2);
    const float gain = manager->GetSamplerGain();
    delete manager;  // saves
    ResetPreferencesForTesting();
    manager = new CSamplePlayerManager;
    manager->Start();
    EXPECT_NEAR(manager->GetSamplerGain(), gain, 1.0 / 16777215);
    EXPECT_TRUE(manager->IsMuted());
    EXPECT_EQ(manager->GetManagerOutput(), 2);
    EXPECT_TRUE(manager->IsManagerOutputSelected(2));
    EXPECT_FALSE(manager->IsManagerOutputSelected(5));
    EXPECT_EQ(manager->GetGainKnobPosition(), 0.0f);
    manager->SetGainKnobPosition(0.75f);
    EXPECT_EQ(manager->GetGainKnobPosition(), 0.75f);

    // A stored bus that names no bus leaves the default one.
    SetPreferenceInt32(u"SamplePlayerOutputChannel", 99, 1);
    manager->LoadOutputSettings();
    EXPECT_EQ(manager->GetManagerOutput(), 5);
}

TEST_F(SamplePlayerTest, PlayFromPointsAreStoredAndASecondLoadPicksTheFirstMarker)
{
    CWaveInfo* song = Song("markers.wav");
    song->SetCuePoint(1500, 0, 0, 1);
    song->SetLoop(500, 1000, 0, 1);
    SetPreferenceString(u"SamplePlayer_Slot_Play_From_1", u"cue 2", 1);
    Load(0, song);
    CSamplePlayerComponent* slot = manager->GetSlot(0);
    EXPECT_EQ(slot->GetCueIndex(), 1);
    EXPECT_TRUE(slot->IsCueSelected(1));
    EXPECT_FALSE(slot->IsCueSelected(0));
    EXPECT_TRUE(slot->IsLoopSelected(-1));
    EXPECT_NEAR(slot->GetDecoder()->GetPlayPositionMs(), 0.0, 1.0);  // the request waits for a block
    Bus(5, 64);
    manager->Trigger(false, 0);
    Bus(5, 64);
    EXPECT_NEAR(slot->GetDecoder()->GetPlayPositionMs(), 1500.0, 5.0);

    slot->SelectLoop(1);
    EXPECT_TRUE(slot->IsLoopSelected(1));
    manager->SavePlayFromAll();
    char16_t* stored = nullptr;
    ASSERT_TRUE(GetPreferenceString(u"SamplePlayer_Slot_Play_From_1", &stored, 1));
    EXPECT_EQ(std::u16string(stored), u"loop 2");
    delete[] stored;

    // After the first load a new song selects its first set loop.
    Load(0, Song("other.wav"));
    EXPECT_EQ(slot->GetLoopIndex(), -1);
    EXPECT_EQ(slot->GetCueIndex(), -1);
    Load(0, song);
    EXPECT_EQ(slot->GetLoopIndex(), 1);
    // An ejected slot plays from the start again, and keeps that.
    manager->LoadSongToSlot(nullptr, 0);
    EXPECT_TRUE(slot->IsLoopSelected(-1));
    EXPECT_TRUE(slot->IsCueSelected(-1));
    manager->SavePlayFromAll();
    ASSERT_TRUE(GetPreferenceString(u"SamplePlayer_Slot_Play_From_1", &stored, 1));
    EXPECT_EQ(std::u16string(stored), u"start");
    delete[] stored;
    // A missing file leaves the slot empty, at the start like an ejected one: the last song's loop
    // is not shown as the empty slot's.
    Load(0, song);
    ASSERT_TRUE(slot->IsLoopSelected(1));
    std::string gone = temp / "gone.wav";
    std::u16string wide(gone.begin(), gone.end());
    auto* missing = new CWaveInfo(0, wide.c_str(), false);
    missing->AddRef();
    songs.push_back(missing);
    EXPECT_EQ(slot->LoadSong(missing), 1);
    EXPECT_EQ(slot->GetSong(), nullptr);
    EXPECT_TRUE(slot->IsLoopSelected(-1));
    EXPECT_TRUE(slot->IsCueSelected(-1));
}

// A slot's first load of a run resets its settings to the defaults: the slot then sounds as its
// controls show, whatever was set on it while it was empty.
TEST_F(SamplePlayerTest, TheFirstLoadsSettingsResetReachesTheSlotsSound)
{
    manager->SetMuted(true, 2);
    manager->SetDeckGain(0.5, 2);
    manager->SetRepeat(true, 2);
    Load(2, Song("first.wav"));
    EXPECT_FALSE(manager->IsMuted(2));
    EXPECT_EQ(manager->GetDeckGain(2), 1.0);
    EXPECT_FALSE(manager->IsRepeat(2));
    EXPECT_FALSE(manager->GetSlot(2)->GetDecoder()->IsWholeSongRepeat());
    manager->Trigger(false, 2);
    EXPECT_NEAR(Peak(Bus(5, 4410), 2205, 4410), 0.5f, 0.05f);
}

TEST_F(SamplePlayerTest, SlotsAnalyseTheirSongsAndAnswerForTheirLevelGainAndSync)
{
    CWaveInfo* song = Song("analyse.wav", "synth 4 sine 441 gain -6");
    Load(0, song);
    CSamplePlayerComponent* slot = manager->GetSlot(0);
    // A song without an overview gets one from the slot's own filler.
    ASSERT_NE(slot->GetOverviewFiller(), nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!song->HasOverview() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(song->HasOverview());

    // Level: nothing while stopped; the louder channel's peak while it plays.
    EXPECT_EQ(slot->TakePeakLevelDb(), -9999.0f);
    manager->Trigger(false, 0);
    Bus(5, 4410);
    EXPECT_NEAR(slot->TakePeakLevelDb(), -6.0f, 0.5f);

    // The song's gain in dB; above +24 dB it is left alone.
    slot->SetSongGainDb(-6.0);
    EXPECT_NEAR(slot->GetSongGainDb(), -6.0, 1e-6);
    slot->SetSongGainDb(30.0);
    EXPECT_NEAR(slot->GetSongGainDb(), -6.0, 1e-6);

    // The hardware link's wake-ups never wait: a busy cache lock is skipped.
    ASSERT_TRUE(manager->TryLockSlotCache(0));
    manager->WakeAllReaders();
    manager->UnlockSlotCache(0);
    manager->WakeAllReaders();

    // Sync mode with a tempo stays; when the beat-grid mode is switched off it turns to toggle.
    CWaveInfo* tempo = Song("tempo.wav");
    tempo->SetBPM(120.0);
    Load(1, tempo);
    CSamplePlayerComponent* synced = manager->GetSlot(1);
    synced->SetPlayMode(CSamplePlayerComponent::kSync);
    EXPECT_EQ(synced->GetPlayMode(), CSamplePlayerComponent::kSync);
    SendAppMessage(kBeatGridModeToggled, 0, nullptr);
    EXPECT_EQ(synced->GetPlayMode(), CSamplePlayerComponent::kToggle);
    EXPECT_EQ(synced->GetPreviousPlayMode(), CSamplePlayerComponent::kSync);
    // Without a tempo sync mode falls back to the previous mode.
    slot->SetPlayMode(CSamplePlayerComponent::kHold);
    slot->SetPlayMode(CSamplePlayerComponent::kSync);
    EXPECT_EQ(slot->GetPlayMode(), CSamplePlayerComponent::kHold);
}

// The library's drives as the sample player sees them: one drive rooted at `root` holding `library`.
// Every drive's root is the test's folder.
class DriveRootHooks : public CNullMetadataHooks {
public:
    char16_t* CopyDriveRoot(int) override
    {
        auto* copy = new char16_t[root.size() + 1];
        std::copy(root.begin(), root.end(), copy);
        copy[root.size()] = 0;
        return copy;
    }
    std::u16string root;
};

class DriveHooks : public CNullDeckHooks {
public:
    static inline std::u16string root;
    std::vector<CSongInfo*> library;

    CSongInfo* FindSongOnDrives(const char16_t* relativePath) override
    {
        for (CSongInfo* song : library)
            if (root + relativePath == song->GetPath()) {
                song->AddRef();
                return song;
            }
        return nullptr;
    }
};

// The test's folder as the library's one drive while it lives: the metadata sees its root, and
// the deck finds the songs of `hooks.library` on it.
struct LibraryDrive {
    explicit LibraryDrive(const std::string& folder)
    {
        DriveHooks::root.assign(folder.begin(), folder.end());
        drives.root = DriveHooks::root;
        SetDeckHooks(&hooks);
    }
    ~LibraryDrive() { SetDeckHooks(nullptr); }
    DriveRootHooks drives;
    ScopedMetadataHooks installed{&drives};
    DriveHooks hooks;
};

// The stored play-from points are taken at the start and by the stored tracks that come back; the
// library finishing its load later leaves a slot the DJ filled meanwhile as the DJ set it.
TEST_F(SamplePlayerTest, AnImportFinishingLeavesTheSlotsTheDJFilledAlone)
{
    LibraryDrive drive(temp.Path());
    CWaveInfo* dropped = Song("dropped.wav");
    CWaveInfo* kept = Song("kept.wav");
    for (CWaveInfo* song : {dropped, kept}) {
        song->SetCuePoint(500, 0, 0, 0);
        song->SetCuePoint(1500, 0, 0, 1);
    }
    SetPreferenceString(u"SamplePlayer_Slot_Play_From_1", u"start", 1);
    SetPreferenceString(u"SamplePlayer_Slot_Play_From_3", u"cue 2", 1);
    SetPreferenceString(u"SamplePlayer_Slot_Track_3", u"/kept.wav", 1);
    delete manager;
    manager = new CSamplePlayerManager;
    manager->Start();  // the library has not loaded yet: no stored track is found
    ASSERT_EQ(manager->GetSlot(2)->GetSong(), nullptr);

    // Before the library is in, the DJ fills slot 1 and picks its second cue and hold mode, and
    // tries a song in slot 3 and ejects it again.
    manager->LoadSongToSlot(dropped, 0);
    manager->SelectCue(1, 0);
    manager->SetPlayMode(CSamplePlayerComponent::kHold, 0);
    manager->SetRepeat(true, 0);
    manager->LoadSongToSlot(dropped, 2);
    manager->LoadSongToSlot(nullptr, 2);

    drive.hooks.library.push_back(kept);
    SendAppMessage(kImportFinished, 0, nullptr);
    EXPECT_EQ(manager->GetCueIndex(0), 1);
    EXPECT_EQ(manager->GetPlayMode(0), CSamplePlayerComponent::kHold);
    EXPECT_TRUE(manager->IsRepeat(0));
    // The stored track that came back plays from its stored point.
    EXPECT_EQ(manager->GetSlot(2)->GetSong(), kept);
    EXPECT_EQ(manager->GetCueIndex(2), 1);
}

// Unplugging empties the slots; plugging the controller in again brings each song back at the point
// it played from when unplugged, with the slot's play mode as the DJ left it.
TEST_F(SamplePlayerTest, AReconnectedSlotPlaysFromThePointSavedAtTheDisconnect)
{
    LibraryDrive drive(temp.Path());
    CWaveInfo* cued = Song("cued.wav");
    CWaveInfo* looped = Song("looped.wav");
    for (CWaveInfo* song : {cued, looped}) {
        song->UpdateDriveRoot();
        song->SetCuePoint(500, 0, 0, 0);
        song->SetCuePoint(1500, 0, 0, 2);
        drive.hooks.library.push_back(song);
    }
    looped->SetLoop(500, 1000, 0, 1);
    SendAppMessage(kImportFinished, 0, nullptr);
    SendAppMessage(kConnectedMode, 1, nullptr);

    manager->LoadSongToSlot(cued, 0);
    manager->SelectCue(2, 0);
    manager->SetPlayMode(CSamplePlayerComponent::kHold, 0);
    manager->LoadSongToSlot(looped, 1);
    manager->SelectCue(-1, 1);  // the song's start, before its loop and cues

    SendAppMessage(kDisconnectedMode, 1, nullptr);
    ASSERT_EQ(manager->GetSlot(0)->GetSong(), nullptr);
    SendAppMessage(kConnectedMode, 1, nullptr);
    ASSERT_EQ(manager->GetSlot(0)->GetSong(), cued);
    ASSERT_EQ(manager->GetSlot(1)->GetSong(), looped);
    EXPECT_EQ(manager->GetCueIndex(0), 2);
    EXPECT_EQ(manager->GetLoopIndex(0), -1);
    EXPECT_EQ(manager->GetPlayMode(0), CSamplePlayerComponent::kHold);
    EXPECT_EQ(manager->GetCueIndex(1), -1);
    EXPECT_EQ(manager->GetLoopIndex(1), -1);
    SendAppMessage(kDisconnectedMode, 1, nullptr);
}

TEST_F(SamplePlayerTest, ASlotSongIsInUseUntilTheSlotLetsItGo)
{
    CWaveInfo* song = Song("held.wav", "synth 0.5 sine 441");
    ASSERT_EQ(manager->GetSlot(3)->LoadSong(song), 0);
    EXPECT_FALSE(IsSongFree(song, -1));
    EXPECT_FALSE(IsSongFree(song, 0));  // no deck's own song
    EXPECT_TRUE(IsSongLoaded(song));
    EXPECT_FALSE(IsSongOnDeck(song, -1));
    manager->GetSlot(3)->LoadSong(nullptr);
    EXPECT_TRUE(IsSongFree(song, -1));
    EXPECT_FALSE(IsSongLoaded(song));
}

// The batch analysers as a slot's load sees them: each song asked for, and the answer given.
class AnalysisHooks : public CNullDeckHooks {
public:
    bool TakeSongFromAnalysis(const CSongInfo* song) override
    {
        asked.push_back(song);
        return letGo;
    }
    std::vector<const CSongInfo*> asked;
    bool letGo = true;
};

TEST_F(SamplePlayerTest, ASlotTakesItsSongFromTheAnalysersBeforeLoadingIt)
{
    AnalysisHooks hooks;
    SetDeckHooks(&hooks);
    CWaveInfo* first = Song("first.wav", "synth 0.5 sine 441");
    CWaveInfo* second = Song("second.wav", "synth 0.5 sine 441");
    manager->LoadSongToSlot(first, 0);
    ASSERT_EQ(hooks.asked, std::vector<const CSongInfo*>{first});
    EXPECT_EQ(manager->GetSongInfo(0), first);

    // An analyser that keeps the song: the slot keeps what it had.
    hooks.letGo = false;
    EXPECT_EQ(manager->GetSlot(0)->LoadSong(second), 2);
    EXPECT_EQ(manager->GetSongInfo(0), first);
    EXPECT_TRUE(IsSongFree(second, -1));

    // Emptying the slot asks nothing.
    hooks.asked.clear();
    manager->LoadSongToSlot(nullptr, 0);
    EXPECT_TRUE(hooks.asked.empty());
    SetDeckHooks(nullptr);
}

// The slots' displays (title, gain knob, overview) hold the slot's song until they hear that it
// changed: a disconnect that empties the slots tells them, as an eject does.
TEST_F(SamplePlayerTest, ADisconnectTellsTheDisplaysOfTheSlotsItEmpties)
{
    manager->LoadSongToSlot(Song("one.wav"), 0);
    Load(3, Song("four.wav"));
    nuvio_test::MessageLog log({kChangedSongOnSamplePlayer});
    SendAppMessage(kDisconnectedMode, 1, nullptr);
    EXPECT_EQ(manager->GetSlot(0)->GetSong(), nullptr);
    EXPECT_EQ(manager->GetSlot(3)->GetSong(), nullptr);
    EXPECT_TRUE(log.Has(kChangedSongOnSamplePlayer, 0));
    EXPECT_TRUE(log.Has(kChangedSongOnSamplePlayer, 3));
    EXPECT_FALSE(log.Has(kChangedSongOnSamplePlayer, 1)) << "an empty slot did not change";
}

TEST_F(SamplePlayerTest, SlotSongsOnALibraryDriveComeBackInTheNextRun)
{
    LibraryDrive drive(temp.Path());

    CWaveInfo* kept = Song("kept.wav");
    kept->UpdateDriveRoot();
    drive.hooks.library.push_back(kept);
    manager->LoadSongToSlot(kept, 2);
    // A slot filled without the manager (an instant double, say) is not remembered.
    Load(1, Song("direct.wav"));
    SendAppMessage(kDisconnectedMode, 1, nullptr);  // saves the slots and empties them
    EXPECT_EQ(manager->GetSlot(2)->GetSong(), nullptr);
    char16_t* stored = nullptr;
    ASSERT_TRUE(GetPreferenceString(u"SamplePlayer_Slot_Track_3", &stored, 1));
    EXPECT_EQ(std::u16string(stored), u"/kept.wav");  // the path without its drive root
    delete[] stored;
    EXPECT_FALSE(GetPreferenceString(u"SamplePlayer_Slot_Track_2", &stored, 1));

    delete manager;
    ResetPreferencesForTesting();
    manager = new CSamplePlayerManager;
    manager->Start();
    EXPECT_EQ(manager->GetSlot(2)->GetSong(), kept);
    EXPECT_TRUE(manager->IsLoadedByManager(2));
    EXPECT_EQ(manager->GetSlot(1)->GetSong(), nullptr);

    // Emptied by the user, the restored slot stays empty when an import finishes.
    manager->LoadSongToSlot(nullptr, 2);
    SendAppMessage(kImportFinished, 0, nullptr);
    EXPECT_EQ(manager->GetSlot(2)->GetSong(), nullptr);

    // A track that no drive holds yet stays stored; once the library knows it (an import finished) it
    // is loaded, with no controller connected.
    drive.hooks.library.clear();
    delete manager;
    manager = new CSamplePlayerManager;
    manager->Start();
    EXPECT_EQ(manager->GetSlot(2)->GetSong(), nullptr);
    drive.hooks.library.push_back(kept);
    SendAppMessage(kImportFinished, 0, nullptr);
    EXPECT_EQ(manager->GetSlot(2)->GetSong(), kept);

    // A track that no drive holds stays stored and is not loaded.
    drive.hooks.library.clear();
    SetPreferenceString(u"SamplePlayer_Slot_Track_1", u"/elsewhere.wav", 1);
    delete manager;
    manager = new CSamplePlayerManager;
    manager->Start();
    EXPECT_EQ(manager->GetSlot(0)->GetSong(), nullptr);
    EXPECT_EQ(manager->GetStoredTrackPath(0), u"/elsewhere.wav");

    // Emptying a remembered slot forgets its track.
    drive.hooks.library.push_back(kept);
    manager->LoadSongToSlot(kept, 3);
    manager->LoadSongToSlot(nullptr, 3);
    manager->SaveSlotTracks();
    EXPECT_FALSE(GetPreferenceString(u"SamplePlayer_Slot_Track_4", &stored, 1));
}

}  // namespace
