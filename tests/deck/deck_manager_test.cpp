// The deck manager and its decks with real WAV songs made by sox: loading and its refusals, undo,
// relay mode, loops made in the render (transient snapping, eighth-beat rounding, jog trims), saved
// loops in the song's markers and the deck messages of decks A and B.

#include "tests/support/null_hooks.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "bus/app_hooks.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "deck/buffer_reader.h"
#include "deck/deck_component.h"
#include "deck/deck.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "bus/message_object.h"
#include "metadata/song_services.h"
#include "metadata/songs_in_use.h"
#include "deck/auto_loop_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/sync_manager.h"
#include "formats/aiff_info.h"
#include "formats/mp3_info.h"
#include "formats/ogg_vorbis_info.h"
#include "formats/qt_info.h"
#include "formats/song_types.h"
#include "formats/wave_info.h"
#include "tests/formats/damaged_fixtures.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/patience.h"
#include "tests/support/scoped_temp.h"
#include "tests/support/audio_callback.h"

namespace {

bool Sox(const std::string& arguments) { return std::system(("sox " + arguments + " >/dev/null 2>&1").c_str()) == 0; }

class FakeHooks : public CNullDeckHooks {
public:
    // The controller mode a test set goes with the hooks.
    ~FakeHooks() override { SetCurrentControllerMode(ControllerMode::kNone); }
    std::vector<CSongInfo*> list;
    std::vector<const CSongInfo*> analysing;
    int nextSongCalls = 0;
    CDeckSourceList library;                  // the main library's track list
    std::vector<std::u16string> switchedOff;  // layout buttons switched off, in order

    void SwitchOffButton(const char16_t* name) override { switchedOff.push_back(name); }

    bool IsBeingAnalysed(const CSongInfo* song) override
    {
        for (const CSongInfo* s : analysing)
            if (s == song)
                return true;
        return false;
    }
    // The analysers let go of the song, unless `analysisHoldsOn`.
    bool TakeSongFromAnalysis(const CSongInfo* song) override
    {
        if (!analysisHoldsOn)
            std::erase(analysing, song);
        return !IsBeingAnalysed(song);
    }
    bool analysisHoldsOn = false;
    // The setup screen's buffer size slider (0: none).
    double bufferSeconds = 0.0;
    bool GetBufferSizeSliderSeconds(double* seconds) override
    {
        *seconds = bufferSeconds;
        return bufferSeconds > 0.0;
    }
    CDeckSourceList* GetMainLibraryList() override { return &library; }
    // The song database's songs by path, and the paths it was asked for.
    std::map<std::u16string, CSongInfo*> byPath;
    std::vector<std::u16string> asked;
    CSongInfo* GetOrCreateLibrarySong(const char16_t* path) override
    {
        asked.push_back(path);
        auto it = byPath.find(path);
        return it != byPath.end() ? it->second : nullptr;
    }
    // The Track Stack as the library shows it: its songs top to bottom, the row the list stands on,
    // and the row remembered for putting a song back.
    CDeckSourceList stackList;
    std::vector<CSongInfo*> stack;
    int stackRow = -1;
    int rememberedRow = -1;
    bool IsTrackStack(CDeckSourceList* list) override { return list == &stackList; }
    void RememberTrackStackEntry(CDeckSourceList*) override { rememberedRow = stackRow; }
    void RestoreToTrackStack(CDeckSourceList*, CSongInfo* song) override
    {
        if (std::find(stack.begin(), stack.end(), song) == stack.end())
            stack.insert(stack.begin() + std::clamp(rememberedRow, 0, int(stack.size())), song);
    }
    CSongInfo* GetNextSong(CDeckSourceList*, CSongInfo* after) override
    {
        ++nextSongCalls;
        if (list.empty() || nextSongCalls > 1000)
            return nullptr;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == after)
                return list[(i + 1) % list.size()];
        return list[0];
    }
};

class Recorder : public CMessageReceiver {
public:
    struct Entry {
        int message;
        intptr_t value;
        void* sender;
    };
    std::vector<Entry> entries;
    bool Receive(int message, intptr_t value, void* sender) override
    {
        entries.push_back({message, value, sender});
        return false;
    }
    int Count(int message) const
    {
        int n = 0;
        for (const Entry& e : entries)
            n += e.message == message ? 1 : 0;
        return n;
    }
};

class UserIORecorder : public CUserIOMessageReceiver {
public:
    UserIORecorder() : CUserIOMessageReceiver(kDefaultDecks, nullptr) {}
    std::vector<std::pair<int, int>> events;  // event, deck
    bool Handle(int event, UserIO_MessageData* record) override
    {
        events.push_back({event, record->deck});
        return false;
    }
};

constexpr double kRate = 44100.0;

class DeckManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        nuvio_test::CreateBusSingletons();
        SetDeckHooks(&hooks);
        gDeckManager = new CDeckManager(kDefaultDecks);
        for (int m : {kChangedSongDeck, kMissingSongDeck, kUnsupportedSongDeck, kSongMarkerChanged, kUpdateLoopPanel,
                      kAutoFadeA, kAutoFadeB, kSetCurrentLoopDeckA})
            RegisterForAppMessage(m, &recorder);
        RegisterUserIOReceiver(kSyncOff, &userIO, -1, kDefaultDecks);
        RegisterUserIOReceiver(kPlayPause, &userIO, -1, kDefaultDecks);
    }
    void TearDown() override
    {
        UnregisterUserIOReceiver(kSyncOff, &userIO, -1, kDefaultDecks);
        UnregisterUserIOReceiver(kPlayPause, &userIO, -1, kDefaultDecks);
        delete gDeckManager;
        gDeckManager = nullptr;
        for (CSongInfo* song : songs)
            song->Release();
        SetDeckHooks(nullptr);
        nuvio_test::DeleteBusSingletons();
    }

    // A song record for a file in the temporary folder (made by `soxArguments` unless empty).
    CWaveInfo* Song(const std::string& name, const std::string& soxArguments)
    {
        std::string path = (temp.Path() / name).string();
        if (!soxArguments.empty()) {
            EXPECT_TRUE(Sox("-n -r 44100 -c 1 -b 16 " + path + " " + soxArguments));
        }
        std::u16string wide(path.begin(), path.end());
        CWaveInfo* song = new CWaveInfo(0, wide.c_str(), false);
        song->AddRef();
        songs.push_back(song);
        return song;
    }
    CWaveInfo* Tone(const std::string& name, double seconds = 4.0)
    {
        return Song(name, "synth " + std::to_string(seconds) + " sine 440 gain -6");
    }

    CDeck* Deck(int i) { return gDeckManager->GetDeck(i); }
    CDeckTurntableDecoder* Decoder(int i) { return gDeckManager->GetDeckDecoder(i); }

    // Waits until the deck's cache holds [fromSeconds, toSeconds).
    void WaitForAudio(int deck, double fromSeconds, double toSeconds)
    {
        CScratchDynBuffer* cache = Deck(deck)->GetBlockCache();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            int32_t fpb = cache->GetFramesPerBlock();
            bool all = fpb > 0;
            for (int32_t f = int32_t(fromSeconds * kRate); all && f < int32_t(toSeconds * kRate); f += fpb / 2)
                all = cache->IsPresent(f / fpb);
            if (all || std::chrono::steady_clock::now() > deadline)
                break;
            if (CBufferReader* reader = Deck(deck)->GetReader())
                reader->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void Render(int deck, double seconds)
    {
        float out[64];
        for (int n = int(seconds * kRate / 32.0); n > 0; --n)
            nuvio_test::AsAudioCallback([&] { Decoder(deck)->Render(out, 32); });
    }
    void Deliver() { gMessageDispatcher->DeliverPosted(); }
    // Whether the reader found the song's first sound and the deck took it, the posted messages
    // delivered meanwhile, within the test's patience.
    bool AudioStartTaken(CBufferReader* reader)
    {
        const auto deadline = std::chrono::steady_clock::now() + nuvio_test::Patience();
        while (!(reader->IsAudioStartFound() && reader->IsAudioStartConsumed())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Deliver();
            reader->Wake();
            std::this_thread::yield();
        }
        return true;
    }

    nuvio_test::ScopedTempFolder temp{"nuvio-decks"};
    FakeHooks hooks;
    Recorder recorder;
    UserIORecorder userIO;
    std::vector<CSongInfo*> songs;
};

// With "jump to start" on, a song without a beat grid starts at its first audible sample: the render
// finds it there and hands the relink of the deck's tempo followers on. The render runs as the audio
// callback runs it, so a blocking lock on that way aborts the test.
TEST_F(DeckManagerTest, JumpToStartWithoutAGridStartsAtTheFirstSoundWithoutBlockingTheRender)
{
    gDeckManager->SetJumpToStart(true);
    CWaveInfo* song = Song("late.wav", "synth 3.0 sine 440 gain -6 pad 0.5");
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    CBufferReader* reader = Deck(0)->GetReader();
    ASSERT_NE(reader, nullptr);
    // The reader finds the first sound; the deck, finding no grid, leaves the start to the render.
    ASSERT_TRUE(AudioStartTaken(reader));
    Render(0, 0.01);
    EXPECT_NEAR(Decoder(0)->GetPlayPosition(), 0.5, 0.02);
    EXPECT_NEAR(Decoder(0)->GetCuePositionMs(), 500.0, 20.0);
}

// Slip mode on while a song loads with "jump to start": the shadow follows the play position to the
// first sound, so the deck does not show a slip it never made and a later rejoin lands in time.
TEST_F(DeckManagerTest, SlipShadowFollowsTheJumpToTheFirstSound)
{
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, Tone("a.wav"), nullptr, false, nullptr, false));
    Decoder(0)->ToggleSlipMode();
    Render(0, 0.01);
    ASSERT_TRUE(Decoder(0)->IsSlipActive());
    gDeckManager->SetJumpToStart(true);
    CWaveInfo* song = Song("late.wav", "synth 3.0 sine 440 gain -6 pad 0.5");
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    CBufferReader* reader = Deck(0)->GetReader();
    ASSERT_NE(reader, nullptr);
    // The render plays blocks while the reader still looks for the first sound.
    Render(0, 0.01);
    ASSERT_TRUE(AudioStartTaken(reader));
    Render(0, 0.01);
    ASSERT_NEAR(Decoder(0)->GetPlayPosition(), 0.5, 0.02);
    EXPECT_TRUE(Decoder(0)->IsSlipActive());
    EXPECT_NEAR(Decoder(0)->GetSlipPosition(), Decoder(0)->GetPlayPosition(), 0.001);
    EXPECT_EQ(Decoder(0)->GetSlipModeState(), 1);
}

TEST_F(DeckManagerTest, LoadsAWaveSongOntoADeckThroughTheManager)
{
    CWaveInfo* song = Tone("a.wav");
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    EXPECT_EQ(Deck(0)->GetSong(), song);
    EXPECT_EQ(Decoder(0)->GetSong(), song);
    ASSERT_NE(Deck(0)->GetReader(), nullptr);
    EXPECT_EQ(Decoder(0)->GetBlockCache(), Deck(0)->GetBlockCache());
    EXPECT_NEAR(song->GetLengthMs(), 4000.0, 1.0);
    EXPECT_EQ(recorder.Count(kChangedSongDeck), 1);
    EXPECT_TRUE(gDeckManager->IsSongLoaded(song, 1));
    EXPECT_FALSE(gDeckManager->IsSongLoaded(song, 0));
    EXPECT_EQ(gDeckManager->CountDecksWithSong(song), 1);
    // A new song never starts in sync.
    EXPECT_EQ(userIO.events.at(0), std::make_pair(int(kSyncOff), 0));

    // The render plays the song's audio from the deck's cache.
    WaitForAudio(0, 0.0, 1.0);
    Decoder(0)->SetPlaying(true, false);
    float out[64];
    float peak = 0.0f;
    for (int i = 0; i < 400; ++i) {
        nuvio_test::AsAudioCallback([&] { Decoder(0)->Render(out, 32); });
        for (float x : out)
            peak = std::max(peak, std::fabs(x));
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_NEAR(Decoder(0)->GetPlayPosition(), 400 * 32 / kRate, 1e-4);

    // Ejecting empties the deck and its decoder.
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, nullptr, nullptr, false, nullptr, false));
    EXPECT_EQ(Deck(0)->GetSong(), nullptr);
    EXPECT_EQ(Decoder(0)->GetSong(), nullptr);
    EXPECT_EQ(gDeckManager->CountDecksWithSong(song), 0);
}

TEST_F(DeckManagerTest, ADropLoadsItsFirstLoadableItemOntoTheComponentsDeck)
{
    CWaveInfo* first = Tone("first.wav");
    CWaveInfo* second = Tone("second.wav");
    CWaveInfo* third = Tone("third.wav");
    hooks.byPath = {{u"/drop/first", first}, {u"/drop/second", second}};
    CDeckComponent component;
    component.SetVirtualPlayerManager(gDeckManager);
    component.SetDeckIndex(1);
    // Files: an entry whose type word is not 0 is passed over, the second loads and ends the walk.
    CDeckDropItem files;
    files.kind = CDeckDropItem::kFiles;
    files.files = {{1, u"/drop/first"}, {0, u"/drop/second"}, {0, u"/drop/first"}};
    EXPECT_TRUE(component.LoadDroppedItem(&files));
    EXPECT_EQ(gDeckManager->GetSongInfo(1), second);
    EXPECT_TRUE(second->IsInLibrary());
    EXPECT_EQ(hooks.asked, std::vector<std::u16string>{u"/drop/second"});
    // Tracks: one dragged from this deck itself is passed over; a track without a song is found by
    // its path.
    CDeckDropItem tracks;
    tracks.kind = CDeckDropItem::kTracks;
    tracks.tracks = {{third, nullptr, nullptr, Decoder(1)}, {nullptr, u"/drop/first", nullptr, nullptr}};
    EXPECT_TRUE(component.LoadDroppedItem(&tracks));
    EXPECT_EQ(gDeckManager->GetSongInfo(1), first);
    EXPECT_TRUE(first->IsInLibrary());
    EXPECT_FALSE(third->IsInLibrary());
    // A track the deck refuses (its file is gone) is passed over: the next one loads.
    CWaveInfo* gone = Song("gone.wav", "");
    CDeckDropItem refused;
    refused.kind = CDeckDropItem::kTracks;
    refused.tracks = {{gone, nullptr, nullptr, nullptr}, {second, nullptr, nullptr, nullptr}};
    EXPECT_TRUE(component.LoadDroppedItem(&refused));
    EXPECT_EQ(gDeckManager->GetSongInfo(1), second);
    EXPECT_EQ(recorder.Count(kMissingSongDeck), 1);
    refused.tracks.pop_back();
    EXPECT_FALSE(component.LoadDroppedItem(&refused));
    EXPECT_EQ(gDeckManager->GetSongInfo(1), second);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, first, nullptr, false, nullptr, false));
    // The deck's own song dropped again from the library is loaded afresh (a new load never starts
    // in sync); a crate without a track table and other kinds load nothing.
    CDeckDropItem again;
    again.kind = CDeckDropItem::kTracks;
    again.tracks = {{first, nullptr, nullptr, nullptr}};
    userIO.events.clear();
    EXPECT_TRUE(component.LoadDroppedItem(&again));
    EXPECT_EQ(userIO.events, (std::vector<std::pair<int, int>>{{kSyncOff, 1}, {kSyncOff, 1}}))
        << "one load: its sync-off press and release";
    CDeckDropItem crate;
    crate.kind = CDeckDropItem::kCrates;
    crate.crates = {1};
    EXPECT_FALSE(component.LoadDroppedItem(&crate));
    CDeckDropItem rows;
    rows.kind = 4;
    EXPECT_FALSE(component.LoadDroppedItem(&rows));
    EXPECT_EQ(gDeckManager->GetSongInfo(1), first);
}

TEST_F(DeckManagerTest, AnMp3SongPlaysWhileItsFramesAreStillBeingWalked)
{
    std::string wav = (temp.Path() / "m.wav").string();
    ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 16 " + wav + " synth 4 sine 440 gain -6"));
    // A free-format stream (no bitrate in its headers) loads, plays and has the length of a fixed-rate one.
    const char* const encoders[] = {"lame --quiet -b 192", "lame --quiet --freeformat -b 320"};
    std::vector<double> lengths;
    for (const char* encoder : encoders) {
        SCOPED_TRACE(encoder);
        std::string mp3 = (temp.Path() / ("m" + std::to_string(lengths.size()) + ".mp3")).string();
        ASSERT_EQ(std::system((std::string(encoder) + " " + wav + " " + mp3).c_str()), 0) << "lame is needed";
        std::u16string wide(mp3.begin(), mp3.end());
        CMp3Info* song = new CMp3Info(0, wide.c_str(), false);
        song->AddRef();
        songs.push_back(song);
        // Nothing has walked the frames yet: the length is unknown, the song still loads.
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
        EXPECT_EQ(Deck(0)->GetSong(), song);
        WaitForAudio(0, 0.0, 1.0);
        Decoder(0)->SetPlaying(true, false);
        float out[64];
        float peak = 0.0f;
        for (int i = 0; i < 400; ++i) {
            nuvio_test::AsAudioCallback([&] { Decoder(0)->Render(out, 32); });
            for (float x : out)
                peak = std::max(peak, std::fabs(x));
        }
        EXPECT_GT(peak, 0.1f);
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !song->ArePropertiesKnown() && std::chrono::steady_clock::now() < deadline;) {
            if (CBufferReader* reader = Deck(0)->GetReader())
                reader->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(song->ArePropertiesKnown());
        lengths.push_back(song->GetLengthMs());
    }
    // Four seconds in whole frames of 1152 samples, with the encoder's delay.
    EXPECT_NEAR(lengths[0], 4000.0, 100.0);
    EXPECT_EQ(lengths[1], lengths[0]);
}

TEST_F(DeckManagerTest, AnM4aSongLoadsAndPlays)
{
    struct MovieHooks : CNullAppHooks {
        bool IsMovieAudioAvailable() override { return true; }
    } movieHooks;
    SetAppHooks(&movieHooks);
    std::string m4a = (temp.Path() / "m.m4a").string();
    ASSERT_EQ(
        std::system(
            ("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=44100:d=3' -c:a aac " +
             m4a)
                .c_str()),
        0);
    std::u16string wide(m4a.begin(), m4a.end());
    CQtInfo* song = new CQtInfo(0, wide.c_str(), false);
    song->AddRef();
    songs.push_back(song);
    song->ReadInfo();
    ASSERT_TRUE(song->ArePropertiesKnown());
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    EXPECT_EQ(Deck(0)->GetSong(), song);
    WaitForAudio(0, 0.0, 1.0);
    Decoder(0)->SetPlaying(true, false);
    float out[64];
    float peak = 0.0f;
    for (int i = 0; i < 400; ++i) {
        nuvio_test::AsAudioCallback([&] { Decoder(0)->Render(out, 32); });
        for (float x : out)
            peak = std::max(peak, std::fabs(x));
    }
    EXPECT_GT(peak, 0.1f);
    gDeckManager->LoadSongToDeck(0, nullptr, nullptr, false, nullptr, false);
    SetAppHooks(nullptr);
}

TEST_F(DeckManagerTest, RefusedAndFailedLoadsLeaveThePlayingDeckUntouched)
{
    CWaveInfo* playing = Tone("playing.wav");
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, playing, nullptr, false, nullptr, false));
    Decoder(0)->SetPlaying(true, false);
    Render(0, 1.0);  // the speed history now says the deck runs at speed 1
    CWaveInfo* other = Tone("other.wav", 2.0);
    CWaveInfo* missing = Song("missing.wav", "");
    CWaveInfo* damaged = Song("damaged.wav", "");
    {
        FILE* f = std::fopen((temp.Path() / "damaged.wav").c_str(), "wb");
        std::fwrite("RIFF\x04\0\0\0WAVE", 1, 12, f);
        std::fclose(f);
    }

    struct Case {
        const char* what;
        CSongInfo* song;
        ControllerMode mode;
        bool lockPlayingDeck;
        bool analysing;
        int reportMessage;  // 0: nothing reported
    } cases[] = {
        {"missing file", missing, ControllerMode::kDisconnected, false, false, kMissingSongDeck},
        {"damaged file", damaged, ControllerMode::kDisconnected, false, false, kUnsupportedSongDeck},
        {"locked playing deck", other, ControllerMode::kVCI300, true, false, 0},
        {"eject of a locked playing deck", nullptr, ControllerMode::kVCI300, true, false, 0},
        {"song an analyser does not let go of", other, ControllerMode::kDisconnected, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetCurrentControllerMode(c.mode);
        gDeckManager->SetLockPlayingDeck(c.lockPlayingDeck);
        hooks.analysing.assign(c.analysing ? 1 : 0, c.song);
        hooks.analysisHoldsOn = c.analysing;
        recorder.entries.clear();
        userIO.events.clear();
        EXPECT_FALSE(gDeckManager->LoadSongToDeck(0, c.song, nullptr, false, nullptr, false));
        EXPECT_EQ(Deck(0)->GetSong(), playing);
        // The playing deck keeps its sync: only a song that loads starts out of sync.
        EXPECT_TRUE(userIO.events.empty());
        EXPECT_EQ(Decoder(0)->GetSong(), playing);
        EXPECT_FALSE(Decoder(0)->IsStopped());
        EXPECT_EQ(recorder.Count(kChangedSongDeck), 0);
        if (c.reportMessage != 0) {
            EXPECT_EQ(recorder.Count(c.reportMessage), 1);
        } else {
            EXPECT_TRUE(recorder.entries.empty());
        }
    }
    // A forced load (relay, undo) replaces a locked playing deck; so does any load without a controller.
    hooks.analysing.clear();
    hooks.analysisHoldsOn = false;
    SetCurrentControllerMode(ControllerMode::kVCI300);
    EXPECT_TRUE(gDeckManager->LoadSongToDeck(0, other, nullptr, true, nullptr, false));
    EXPECT_EQ(Deck(0)->GetSong(), other);
    SetCurrentControllerMode(ControllerMode::kDisconnected);
    EXPECT_TRUE(gDeckManager->LoadSongToDeck(0, playing, nullptr, false, nullptr, false));
    EXPECT_EQ(Deck(0)->GetSong(), playing);
    // The performer's load wins over the background analysis: the analyser lets go of the song.
    hooks.analysing.assign(1, other);
    EXPECT_TRUE(gDeckManager->LoadSongToDeck(1, other, nullptr, false, nullptr, false));
    EXPECT_EQ(Deck(1)->GetSong(), other);
    EXPECT_TRUE(hooks.analysing.empty());
}

TEST_F(DeckManagerTest, FilesWithoutPlayableAudioAreRefusedWithTheReason)
{
    CWaveInfo* playing = Tone("playing.wav");
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, playing, nullptr, false, nullptr, false));
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::string path = (temp.Path() / name).string();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    };
    std::string noise(20000, '\0');
    uint32_t x = 12345;
    for (char& c : noise)
        c = char((x = x * 1103515245u + 12345u) >> 24);
    write("empty.mp3", "");
    write("noise.mp3", noise);
    write("tag.mp3", std::string("ID3\x03\0\0\0\0\0\x14", 10) + std::string(20, '\0'));
    write("unreadable.wav", "RIFF");
    chmod((temp.Path() / "unreadable.wav").c_str(), 0);
    std::filesystem::create_directory(temp.Path() / "folder.mp3");
    std::filesystem::create_directory(temp.Path() / "folder.wav");
    ASSERT_EQ(mkfifo((temp.Path() / "fifo.mp3").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((temp.Path() / "fifo.wav").c_str(), 0600), 0);
    auto mp3 = [&](const char* name) {
        std::string path = (temp.Path() / name).string();
        std::u16string wide(path.begin(), path.end());
        CMp3Info* song = new CMp3Info(0, wide.c_str(), false);
        song->AddRef();
        songs.push_back(song);
        return song;
    };
    const std::u16string noFrames = u"Corrupt file: This mp3 contains no valid frames";
    const std::u16string notRegular = u"Unsupported file: This is not a regular file";
    struct Case {
        const char* what;
        CSongInfo* song;
        std::u16string reason;  // the corrupt or unsupported message
    } cases[] = {
        {"empty mp3", mp3("empty.mp3"), noFrames},
        {"random bytes", mp3("noise.mp3"), noFrames},
        {"tag only", mp3("tag.mp3"), noFrames},
        {"folder named .mp3", mp3("folder.mp3"), notRegular},
        {"folder named .wav", Song("folder.wav", ""), notRegular},
        {"FIFO named .mp3", mp3("fifo.mp3"), notRegular},
        {"FIFO named .wav", Song("fifo.wav", ""), notRegular},
        {"unreadable file", Song("unreadable.wav", ""), u"Unsupported file: This file cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (geteuid() == 0 && c.reason.find(u"cannot be read") != std::u16string::npos)
            continue;  // root reads every file
        recorder.entries.clear();
        // Never blocks: a FIFO is not opened.
        EXPECT_FALSE(gDeckManager->LoadSongToDeck(0, c.song, nullptr, false, nullptr, false));
        EXPECT_EQ(Deck(0)->GetSong(), playing);
        EXPECT_EQ(recorder.Count(kChangedSongDeck), 0);
        EXPECT_EQ(recorder.Count(kUnsupportedSongDeck), 1);
        const char16_t* reason = c.song->IsCorrupt() ? c.song->GetCorruptMessage() : c.song->GetUnsupportedMessage();
        EXPECT_EQ(std::u16string(reason ? reason : u""), c.reason);
        // Reading the record (as the library does) never opens a FIFO either: it would wait for a writer.
        c.song->ReadInfo();
    }
}

// Damaged files of every format are refused with the reason their record gives, and a deck asked to
// play after the refusal stays silent: no held sample, no offset.
TEST_F(DeckManagerTest, DamagedFilesAreRefusedWithTheirReasonAndTheDeckStaysSilent)
{
    struct MovieHooks : CNullAppHooks {
        bool IsMovieAudioAvailable() override { return true; }
        bool IsMovieAudioUsable() override { return true; }
    } movieHooks;
    SetAppHooks(&movieHooks);
    std::vector<damaged_test::DamagedFile> files = damaged_test::MakeDamagedFiles(temp.Path());
    ASSERT_FALSE(files.empty()) << "sox, lame, oggenc and ffmpeg are needed (scripts/packages.txt)";
    CSongTypeRegistry registry;
    RegisterFormatSongTypes(&registry);
    for (const damaged_test::DamagedFile& file : files) {
        SCOPED_TRACE(file.name);
        std::u16string path(file.path.begin(), file.path.end());
        CSongInfo* song = registry.Find(path.c_str(), CSongProbe())->create(0, path.c_str());
        song->AddRef();
        songs.push_back(song);
        recorder.entries.clear();
        EXPECT_FALSE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
        EXPECT_EQ(Deck(0)->GetSong(), nullptr);
        EXPECT_EQ(recorder.Count(kChangedSongDeck), 0);
        ASSERT_EQ(recorder.Count(kUnsupportedSongDeck), 1);
        EXPECT_EQ(recorder.entries.back().value, reinterpret_cast<intptr_t>(song));
        const char16_t* reason = file.unsupported ? song->GetUnsupportedMessage() : song->GetCorruptMessage();
        EXPECT_EQ(std::u16string(reason ? reason : u""), file.status);
        // Play pressed on the deck anyway.
        Decoder(0)->SetPlaying(true, false);
        double sum = 0.0, peak = 0.0;
        float out[64];
        for (int i = 0; i < 1000; ++i) {
            nuvio_test::AsAudioCallback([&] { Decoder(0)->Render(out, 32); });
            for (float x : out) {
                sum += x;
                peak = std::max(peak, double(std::fabs(x)));
            }
        }
        EXPECT_EQ(sum, 0.0);
        EXPECT_EQ(peak, 0.0);
        Decoder(0)->SetPlaying(false, false);
    }
    SetAppHooks(nullptr);
}

namespace {

// A song of two seconds whose reader delivers only the first `delivered` frames of the file: a damaged
// file that claims more audio than can be decoded. Its reader reads interleaved or into the blocks.
class CShortReadSong : public CSongInfo {
public:
    CShortReadSong(const std::u16string& path, int64_t delivered, bool interleaved)
        : CSongInfo(0, path.c_str(), false), m_delivered(delivered), m_interleaved(interleaved)
    {
        SetSampleCount(2 * kRate);
        SetSampleRateValue(kRate);
        SetStereo(true);
        SetInfoValid(true);
    }
    void ReadInfo() override { SetInfoRead(true); }
    void ReadStoredOverview() override {}
    CSongReader* CreateBufferReader(void* cache, bool realTime) override
    {
        return new Reader(this, static_cast<CScratchDynBuffer*>(cache), realTime);
    }

private:
    class Reader : public CBufferReader {
    public:
        Reader(CShortReadSong* song, CScratchDynBuffer* cache, bool realTime)
            : CBufferReader(song, cache, realTime), m_owner(song)
        {
            m_interleavedReads = song->m_interleaved;
        }
        int ReadInterleaved(float* out, int64_t start, int count) override
        {
            int n = int(std::clamp<int64_t>(m_owner->m_delivered - start, 0, count));
            for (int i = 0; i < 2 * n; ++i)
                out[i] = 0.25f;
            return n;
        }

    private:
        CShortReadSong* m_owner;
    };
    int64_t m_delivered;
    bool m_interleaved;
};

}  // namespace

// What a reader cannot deliver plays as silence: never what the block held before (another song's
// audio) nor memory never written (a held value, heard as an offset).
TEST_F(DeckManagerTest, FramesAReaderCannotDeliverPlayAsSilence)
{
    for (bool interleaved : {true, false}) {
        SCOPED_TRACE(interleaved ? "interleaved reads" : "reads into the blocks");
        // A loud song first fills the deck's blocks.
        CWaveInfo* loud = Song(interleaved ? "loud1.wav" : "loud2.wav", "synth 4 square 100 gain -1");
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, loud, nullptr, false, nullptr, false));
        WaitForAudio(0, 0.0, 2.0);
        std::string path = (temp.Path() / "short.wav").string();
        auto* song = new CShortReadSong(std::u16string(path.begin(), path.end()), 0, interleaved);
        song->AddRef();
        songs.push_back(song);
        {
            FILE* f = std::fopen(path.c_str(), "wb");
            std::fclose(f);
        }
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
        WaitForAudio(0, 0.0, 1.5);
        Decoder(0)->SetPlaying(true, false);
        double sum = 0.0, peak = 0.0;
        float out[64];
        for (int i = 0; i < int(kRate / 32); ++i) {
            nuvio_test::AsAudioCallback([&] { Decoder(0)->Render(out, 32); });
            for (float x : out) {
                sum += x;
                peak = std::max(peak, double(std::fabs(x)));
            }
        }
        EXPECT_EQ(sum, 0.0);
        EXPECT_EQ(peak, 0.0);
        Decoder(0)->SetPlaying(false, false);
        gDeckManager->LoadSongToDeck(0, nullptr, nullptr, false, nullptr, false);
    }
}

// A playing song's file cut short (or emptied) stops the deck where the audio it read ends, with a
// fade and silence after, and the deck says why as a refused load does; a reload then is refused
// with its reason. A file removed while it plays plays on whole from the open file (its audio is
// intact); a reload of it is refused as missing. The render runs as the audio callback runs it.
TEST_F(DeckManagerTest, AFileCutShortWhileItPlaysStopsTheDeckWithTheReason)
{
    // A cache of two seconds: the reader reads from the file all through the song.
    hooks.bufferSeconds = 2.0;
    SendAppMessage(kDynBufferSizeSlider, 0, nullptr);
    // M4A songs decode through the movie audio library.
    struct MovieHooks : CNullAppHooks {
        bool IsMovieAudioAvailable() override { return true; }
        bool IsMovieAudioUsable() override { return true; }
        ~MovieHooks() override { SetAppHooks(nullptr); }
    } movieHooks;
    SetAppHooks(&movieHooks);
    const std::u16string cutShort = u"Corrupt file: This file is shorter than it was when it was loaded";
    struct Case {
        const char* what;
        off_t keepBytes;  // -1: the file is removed
        bool reloads;
        int reloadMessage;              // 0: the reload is taken
        std::u16string reloadReason;    // the record's corrupt message after the reload
        const char* encoded = nullptr;  // else a WAV file: "mp3", "aiff", "ogg" or "m4a"
    } cases[] = {
        {"cut in the middle", 44 + 2 * 22050, true, 0, u""},
        {"mp3 cut in the middle", 20000, true, 0, u"", "mp3"},
        // Its index sat at the end of the file: the reload finds none.
        {"aiff cut in the middle", 100000, true, 0, u"", "aiff"},
        // A sine packs tight: what is left holds no whole page of audio.
        {"ogg cut in the middle", 6500, false, kUnsupportedSongDeck,
         u"Corrupt file: This ogg file has no playable audio", "ogg"},
        {"m4a cut in the middle", 20000, false, kUnsupportedSongDeck,
         u"Corrupt file: This file's structure is incorrect", "m4a"},
        {"cut to its header", 44, false, kUnsupportedSongDeck, u"Corrupt file: This song contains no audio data"},
        {"emptied", 0, false, kUnsupportedSongDeck, u"Corrupt file: This wav contains no valid chunks"},
        {"removed", -1, false, kMissingSongDeck, u""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSongInfo* song = Tone("cut" + std::to_string(n++) + ".wav", 8.0);
        if (c.encoded) {
            const std::string wav = (temp.Path() / ("cut" + std::to_string(n - 1) + ".wav")).string();
            const std::string out = wav.substr(0, wav.size() - 3) + c.encoded;
            const std::string kind = c.encoded;
            const std::string encode = kind == "mp3"   ? "lame --quiet -b 128 " + wav + " " + out
                                       : kind == "m4a" ? "ffmpeg -v quiet -i " + wav + " -c:a aac -b:a 128k " + out
                                                       : "sox " + wav + " " + out;
            ASSERT_EQ(std::system(encode.c_str()), 0) << "lame, ffmpeg and sox are needed";
            const std::u16string wide(out.begin(), out.end());
            if (kind == "mp3")
                song = new CMp3Info(0, wide.c_str(), false);
            else if (kind == "aiff")
                song = new CAiffInfo(0, wide.c_str(), false);
            else if (kind == "ogg")
                song = new COggVorbisInfo(0, wide.c_str(), false);
            else
                song = new CQtInfo(0, wide.c_str(), false);
            song->AddRef();
            songs.push_back(song);
        }
        const std::string path(song->GetPath(), song->GetPath() + std::char_traits<char16_t>::length(song->GetPath()));
        // The deck's views told of the song (not the render's note to its decoder).
        auto told = [&] {
            int count = 0;
            for (const Recorder::Entry& e : recorder.entries)
                count += e.message == kUnsupportedSongDeck && e.value == reinterpret_cast<intptr_t>(song);
            return count;
        };
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
        CBufferReader* reader = Deck(0)->GetReader();
        ASSERT_NE(reader, nullptr);
        WaitForAudio(0, 0.0, 0.3);
        Decoder(0)->SetPlaying(true, false);
        float out[64];
        float before = 0.0f;  // the loudest frame before the file changed
        for (int i = 0; i < int(0.5 * kRate / 32); ++i) {
            nuvio_test::AsAudioCallback([&] { Decoder(0)->Render(out, 32); });
            for (float x : out)
                before = std::max(before, std::fabs(x));
        }
        ASSERT_GT(before, 0.1f);
        // What the reader has read ahead stays good audio.
        WaitForAudio(0, 0.5, 0.8);
        if (c.keepBytes < 0)
            ASSERT_EQ(unlink(path.c_str()), 0);
        else
            ASSERT_EQ(truncate(path.c_str(), c.keepBytes), 0);
        recorder.entries.clear();

        // Play on, a tenth of a second at a time with the main thread's messages between, until the
        // deck stops or the song has played out.
        float afterCut = 0.0f;  // the loudest frame whose reads lay past the cut
        const auto deadline = std::chrono::steady_clock::now() + nuvio_test::Patience();
        while (Decoder(0)->IsPlaying() && Decoder(0)->GetPlayPosition() < 8.5 &&
               std::chrono::steady_clock::now() < deadline) {
            const double at = Decoder(0)->GetPlayPosition();
            // The audio up to the cut, once the reader has found one.
            WaitForAudio(0, at, std::min({at + 0.3, 8.0, double(reader->GetCutFrame()) / kRate}));
            for (int i = 0; i < int(0.1 * kRate / 32); ++i) {
                const bool past = double(reader->GetCutFrame()) / kRate < Decoder(0)->GetPlayPosition() - 0.01;
                nuvio_test::AsAudioCallback([&] { Decoder(0)->Render(out, 32); });
                for (float x : out)
                    afterCut = past ? std::max(afterCut, std::fabs(x)) : afterCut;
            }
            Deliver();
        }
        Render(0, 0.1);
        EXPECT_EQ(Deck(0)->GetSong(), song);
        if (c.keepBytes < 0) {
            // Removed: the open file still holds the song; it plays to its end without a word.
            EXPECT_EQ(reader->GetCutFrame(), CBufferReader::kNoCut);
            EXPECT_GE(Decoder(0)->GetPlayPosition(), 8.0);
            EXPECT_EQ(told(), 0);
        } else {
            // The deck stopped within the tenth of a second after the last audio the file gave.
            const double cut = double(reader->GetCutFrame()) / kRate;
            ASSERT_LT(cut, 8.0);
            EXPECT_GE(cut, 0.75);
            EXPECT_FALSE(Decoder(0)->IsPlaying());
            EXPECT_GE(Decoder(0)->GetPlayPosition(), cut);
            EXPECT_LE(Decoder(0)->GetPlayPosition(), cut + 0.15);
            EXPECT_EQ(afterCut, 0.0f);
            // The deck's views hear of it once, as of a refused load of the song, with its reason.
            ASSERT_EQ(told(), 1);
            for (const Recorder::Entry& e : recorder.entries) {
                if (e.value == reinterpret_cast<intptr_t>(song)) {
                    EXPECT_EQ(e.sender, static_cast<void*>(static_cast<CTurntableDecoder*>(Decoder(0))));
                }
            }
            EXPECT_EQ(std::u16string(song->GetCorruptMessage() ? song->GetCorruptMessage() : u""), cutShort);
            // Play pressed again past the cut: the deck stops again, silent.
            Decoder(0)->SetPlaying(true, false);
            float again = 0.0f;
            for (int i = 0; i < 20; ++i) {
                nuvio_test::AsAudioCallback([&] { Decoder(0)->Render(out, 32); });
                for (float x : out)
                    again = std::max(again, std::fabs(x));
            }
            Deliver();
            EXPECT_FALSE(Decoder(0)->IsPlaying());
            EXPECT_EQ(again, 0.0f);
            EXPECT_EQ(told(), 2);
        }

        // A reload of the file as it is now.
        recorder.entries.clear();
        EXPECT_EQ(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false), c.reloads);
        if (c.reloadMessage != 0) {
            EXPECT_EQ(recorder.Count(c.reloadMessage), 1);
            EXPECT_EQ(recorder.Count(kChangedSongDeck), 0);
        } else {
            EXPECT_EQ(recorder.Count(kChangedSongDeck), 1);
        }
        if (c.reloadMessage == kUnsupportedSongDeck) {
            EXPECT_EQ(recorder.entries.back().value, reinterpret_cast<intptr_t>(song));
        }
        const char16_t* reason = song->IsCorrupt() ? song->GetCorruptMessage() : nullptr;
        EXPECT_EQ(std::u16string(reason ? reason : u""), c.reloadReason);
        gDeckManager->LoadSongToDeck(0, nullptr, nullptr, false, nullptr, false);
    }
}

TEST_F(DeckManagerTest, UndoTwiceBringsBackTheSongTheFirstUndoRemoved)
{
    CWaveInfo* first = Tone("first.wav");
    CWaveInfo* second = Tone("second.wav");
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, first, nullptr, false, nullptr, false));
    Decoder(1)->SetPlayPositionMs(1500.0, false);
    Render(1, 0.01);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, second, nullptr, false, nullptr, false));
    gDeckManager->UndoLoad();
    EXPECT_EQ(Deck(1)->GetSong(), first);
    Render(1, 0.01);
    EXPECT_NEAR(Decoder(1)->GetPlayPosition(), 1.5, 1e-6);
    gDeckManager->UndoLoad();
    EXPECT_EQ(Deck(1)->GetSong(), second);
}

// An undo whose song can no longer be loaded (its file is gone) leaves the deck's current song where
// it plays: no jump to the old position, no old loop slot or loop state.
TEST_F(DeckManagerTest, AnUndoThatCannotLoadTheOldSongLeavesTheDeckAlone)
{
    CWaveInfo* first = Tone("first.wav");
    CWaveInfo* second = Tone("second.wav");
    first->SetLoop(1000, 2000, 0x33FF33, 1);
    second->SetLoop(500, 700, 0x33FF33, 1);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, first, nullptr, false, nullptr, false));
    gDeckManager->SetCurrentLoopSlot(0, 1);
    Decoder(0)->SetLoopActive(true, false);
    Decoder(0)->SetPlayPositionMs(1500.0, false);
    Render(0, 0.01);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, second, nullptr, false, nullptr, false));
    Decoder(0)->SetPlayPositionMs(3000.0, false);
    Render(0, 0.01);
    const int slot = gDeckManager->GetCurrentLoopSlot(0);
    const bool looping = Decoder(0)->IsLoopActive();
    std::filesystem::remove(temp.Path() / "first.wav");
    recorder.entries.clear();
    gDeckManager->UndoLoad();
    Render(0, 0.01);
    EXPECT_EQ(Deck(0)->GetSong(), second);
    EXPECT_NEAR(Decoder(0)->GetPlayPosition(), 3.0, 0.01);
    EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(0), slot);
    EXPECT_EQ(Decoder(0)->IsLoopActive(), looping);
    EXPECT_EQ(recorder.Count(kMissingSongDeck), 1);
    EXPECT_EQ(recorder.Count(kSetCurrentLoopDeckA), 0);
}

// The library takes a song that a deck loads out of the Track Stack.
class TrackStackPanel : public CMessageReceiver {
public:
    explicit TrackStackPanel(FakeHooks& hooks) : m_hooks(hooks) { RegisterForAppMessage(kChangedSongDeck, this); }
    ~TrackStackPanel() override { UnregisterFromAppMessage(kChangedSongDeck, this); }
    bool Receive(int, intptr_t deck, void*) override
    {
        std::erase(m_hooks.stack, gDeckManager->GetSongInfo(int(deck)));
        return false;
    }

private:
    FakeHooks& m_hooks;
};

// A load from the Track Stack that the deck itself refuses (a file without playable audio) leaves the
// row remembered for the last song taken out: an undo puts that song back where it was.
TEST_F(DeckManagerTest, ALoadTheDeckRefusesLeavesTheTrackStacksRememberedRowAlone)
{
    TrackStackPanel panel(hooks);
    CWaveInfo* before = Tone("before.wav");
    CWaveInfo* a = Tone("a.wav");
    CWaveInfo* b = Tone("b.wav");
    CWaveInfo* c = Tone("c.wav");
    {
        FILE* f = std::fopen((temp.Path() / "bad.wav").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("RIFF not a wave at all", f);
        std::fclose(f);
    }
    CWaveInfo* bad = Song("bad.wav", "");
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, before, nullptr, false, nullptr, false));
    hooks.stack = {a, b, c, bad};
    hooks.stackRow = 1;
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, b, &hooks.stackList, false, nullptr, false));
    ASSERT_EQ(hooks.stack, (std::vector<CSongInfo*>{a, c, bad}));
    hooks.stackRow = 2;
    recorder.entries.clear();
    EXPECT_FALSE(gDeckManager->LoadSongToDeck(0, bad, &hooks.stackList, false, nullptr, false));
    ASSERT_EQ(recorder.Count(kUnsupportedSongDeck), 1);
    ASSERT_EQ(Deck(0)->GetSong(), b);

    gDeckManager->UndoLoad();
    EXPECT_EQ(Deck(0)->GetSong(), before);
    EXPECT_EQ(hooks.stack, (std::vector<CSongInfo*>{a, b, c, bad}));
}

// An undo whose old song can no longer be loaded leaves the deck's song on the deck, and so out of
// the Track Stack it came from.
TEST_F(DeckManagerTest, AnUndoThatCannotReloadLeavesTheTrackStackAlone)
{
    TrackStackPanel panel(hooks);
    CWaveInfo* before = Tone("before.wav");
    CWaveInfo* a = Tone("a.wav");
    CWaveInfo* b = Tone("b.wav");
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, before, nullptr, false, nullptr, false));
    hooks.stack = {a, b};
    hooks.stackRow = 0;
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, a, &hooks.stackList, false, nullptr, false));
    ASSERT_EQ(hooks.stack, (std::vector<CSongInfo*>{b}));
    std::filesystem::remove(temp.Path() / "before.wav");
    recorder.entries.clear();
    gDeckManager->UndoLoad();
    ASSERT_EQ(recorder.Count(kMissingSongDeck), 1);
    EXPECT_EQ(Deck(0)->GetSong(), a);
    EXPECT_EQ(hooks.stack, (std::vector<CSongInfo*>{b}));
}

// Decks C and D have no loop messages of their own: an undo there restores the deck's saved loop
// itself and leaves deck B's loop alone.
TEST_F(DeckManagerTest, UndoOnDeckCRestoresItsLoopWithoutTouchingDeckB)
{
    Recorder deckB;
    RegisterForAppMessage(kSetLoopingDeckB, &deckB);
    RegisterForAppMessage(kSetCurrentLoopDeckB, &deckB);
    CWaveInfo* first = Tone("first.wav");
    CWaveInfo* second = Tone("second.wav");
    first->SetLoop(1000, 2000, 0x33FF33, 0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(2, first, nullptr, false, nullptr, false));
    gDeckManager->SetCurrentLoopSlot(2, 0);
    Decoder(2)->SetLoopActive(true, false);
    ASSERT_TRUE(Decoder(2)->IsLoopActive());
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(2, second, nullptr, false, nullptr, false));
    deckB.entries.clear();
    gDeckManager->UndoLoad();
    EXPECT_EQ(Deck(2)->GetSong(), first);
    EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(2), 0);
    EXPECT_TRUE(Decoder(2)->IsLoopActive());
    EXPECT_EQ(Decoder(2)->GetLoopStartMs(), 1000.0);
    EXPECT_TRUE(deckB.entries.empty());
    UnregisterFromAppMessage(kSetLoopingDeckB, &deckB);
    UnregisterFromAppMessage(kSetCurrentLoopDeckB, &deckB);
}

TEST_F(DeckManagerTest, RelayLoadsTheNextReadableSongAndStopsAfterOneCycleOfRefusals)
{
    CWaveInfo* finishing = Tone("finishing.wav", 2.0);
    CWaveInfo* gone1 = Song("gone1.wav", "");
    CWaveInfo* gone2 = Song("gone2.wav", "");
    CWaveInfo* good = Tone("good.wav", 2.0);
    CWaveInfo* previous = Tone("previous.wav", 2.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, finishing, nullptr, false, nullptr, false));
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, previous, nullptr, false, nullptr, false));
    SendAppMessage(kRelayMode, 1, nullptr);
    for (int i = 0; i < 3; ++i)
        SendAppMessage(kRelayCrossfadeLength, 1, nullptr);
    EXPECT_EQ(gDeckManager->GetRelayCrossfadeLength(), 0);  // 5, 10, back to 0
    SendAppMessage(kRelayCrossfadeLength, 1, nullptr);
    Decoder(0)->SetPlaying(true, false);

    // Every other song of the list is unreadable: one pass over the list, then the relay gives up and
    // the finishing song plays to its end: no fade to the other deck, which is not started.
    hooks.list = {finishing, gone1, gone2};
    userIO.events.clear();
    SendAppMessage(kSongApproachingFinish, reinterpret_cast<intptr_t>(static_cast<CTurntableDecoder*>(Decoder(0))),
                   Decoder(0));
    EXPECT_LE(hooks.nextSongCalls, 3);
    EXPECT_EQ(Deck(1)->GetSong(), previous);
    EXPECT_EQ(recorder.Count(kMissingSongDeck), 2);
    EXPECT_EQ(recorder.Count(kAutoFadeB), 0);
    EXPECT_TRUE(userIO.events.empty());

    // With a readable song after the unreadable one, that song goes onto the other deck, which starts.
    hooks.nextSongCalls = 0;
    hooks.list = {finishing, gone1, good, gone2};
    userIO.events.clear();
    SendAppMessage(kSongApproachingFinish, reinterpret_cast<intptr_t>(static_cast<CTurntableDecoder*>(Decoder(0))),
                   Decoder(0));
    EXPECT_EQ(Deck(1)->GetSong(), good);
    EXPECT_EQ(Deck(0)->GetSong(), finishing);
    bool started = false;
    for (auto& e : userIO.events)
        started |= e == std::make_pair(int(kPlayPause), 1);
    EXPECT_TRUE(started);
    const int* fade = reinterpret_cast<const int*>(recorder.entries.back().value);
    ASSERT_EQ(recorder.entries.back().message, kAutoFadeB);
    EXPECT_EQ(*fade, 5);
}

// The relay's cross-fade starts that many seconds before the end, so the song fades out while it
// still sounds.
TEST_F(DeckManagerTest, TheRelayIsCalledTheCrossFadeLengthBeforeTheSongEnds)
{
    Recorder approaching;
    RegisterForAppMessage(kSongApproachingFinish, &approaching);
    CWaveInfo* song = Tone("twelve.wav", 12.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    SendAppMessage(kRelayCrossfadeLength, 1, nullptr);
    ASSERT_EQ(gDeckManager->GetRelayCrossfadeLength(), 5);
    Decoder(0)->SetPlayPositionMs(6500.0, false);
    Decoder(0)->SetPlaying(true, false);
    Render(0, 0.4);
    Deliver();
    EXPECT_EQ(approaching.Count(kSongApproachingFinish), 0) << "6.9 s is before 12 s - 5 s";
    Render(0, 0.2);
    Deliver();
    ASSERT_EQ(approaching.Count(kSongApproachingFinish), 1);
    EXPECT_EQ(approaching.entries.back().value,
              reinterpret_cast<intptr_t>(static_cast<CTurntableDecoder*>(Decoder(0))));
    UnregisterFromAppMessage(kSongApproachingFinish, &approaching);
}

// A deck's song is in use for everyone else until the deck lets it go: replaced by another song or
// unloaded.
TEST_F(DeckManagerTest, ASongOnADeckIsNotFreeUntilTheDeckLetsItGo)
{
    CWaveInfo* first = Tone("first.wav", 1.0);
    CWaveInfo* second = Tone("second.wav", 1.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, first, nullptr, false, nullptr, false));
    EXPECT_FALSE(IsSongFree(first, -1));
    EXPECT_FALSE(IsSongFree(first, 0));
    EXPECT_TRUE(IsSongFree(first, 1));  // its own deck
    EXPECT_TRUE(IsSongLoaded(first));
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, second, nullptr, false, nullptr, false));
    EXPECT_TRUE(IsSongFree(first, -1));
    EXPECT_FALSE(IsSongFree(second, -1));
    gDeckManager->UnloadSongFromAllDecks(second);
    EXPECT_TRUE(IsSongFree(second, -1));
    EXPECT_FALSE(IsSongLoaded(second));
}

TEST_F(DeckManagerTest, SongQueriesWaitForABusyDeckInsteadOfAnsweringNo)
{
    CWaveInfo* song = Tone("busy.wav", 1.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(2, song, nullptr, false, nullptr, false));
    std::atomic<bool> held{false};
    std::thread holder([&] {
        Deck(2)->Lock();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Deck(2)->Unlock();
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_TRUE(gDeckManager->IsSongLoaded(song, 0));
    holder.join();
}

// A click (5 ms of 2 kHz) every 500 ms, with a quiet tone between so the level never drops to zero.
constexpr const char* kClickTrack = "synth 0.005 sine 2000 pad 0 0.495 repeat 15";

TEST_F(DeckManagerTest, LoopPointsSnapToTheTransientsOfAClickTrack)
{
    CWaveInfo* song = Song("clicks.wav", kClickTrack);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 6.0);
    CDeckTurntableDecoder* d = Decoder(0);
    double onset = 0.0;
    ASSERT_TRUE(Deck(0)->GetBlockCache()->FindNearestTransient(0.1, 2.04, &onset));
    EXPECT_NEAR(onset, 2.0, 0.01);

    d->SetPlayPositionMs(2040.0, false);
    Render(0, 0.001);
    d->SetLoopIn();
    EXPECT_TRUE(d->IsLoopPending());
    Render(0, 0.001);
    EXPECT_NEAR(d->GetLoopStartMs(), onset * 1000.0, 0.5);

    d->SetPlaying(true, false);
    d->SetPlayPositionMs(4060.0, false);
    Render(0, 0.001);
    d->SetLoopOut();
    Render(0, 0.001);
    EXPECT_TRUE(d->IsLoopActive());
    EXPECT_FALSE(d->IsLoopPending());
    double endOnset = 0.0;
    ASSERT_TRUE(Deck(0)->GetBlockCache()->FindNearestTransient(0.1, 4.06, &endOnset));
    EXPECT_NEAR(endOnset, 4.0, 0.015);
    EXPECT_NEAR(d->GetLoopEndMs(), endOnset * 1000.0, 0.5);
    // The position lies past the new end: the next blocks wrap it back into the loop.
    Render(0, 0.05);
    EXPECT_GE(d->GetPlayPositionMs(), d->GetLoopStartMs());
    EXPECT_LT(d->GetPlayPositionMs(), d->GetLoopEndMs());
}

TEST_F(DeckManagerTest, AutoLoopsFollowTheBeatAndRoundAutomaticTemposToEighthBeats)
{
    CWaveInfo* song = Tone("steady.wav", 8.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.5, 6.0);
    CDeckTurntableDecoder* d = Decoder(0);
    struct Case {
        double beats;
        bool automatic;
        double lengthMs;  // at 120 BPM: 500 ms a beat, 62.5 ms an eighth
    } cases[] = {
        {4.0, false, 2000.0}, {4.0, true, 2000.0}, {0.3, false, 150.0},
        {0.3, true, 125.0},   {0.45, true, 250.0}, {0.5625, true, 250.0},
    };
    song->SetBPM(120.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beats << " beats, automatic " << c.automatic);
        song->SetHasAutoBPM(c.automatic);
        d->ClearLoop();
        d->SetPlayPositionMs(1000.0, false);
        Render(0, 0.001);
        d->SetAutoLoop(c.beats);
        Render(0, 0.001);
        EXPECT_TRUE(d->IsLoopActive());
        EXPECT_NEAR(d->GetLoopEndMs() - d->GetLoopStartMs(), c.lengthMs, 1e-6);
        EXPECT_EQ(d->GetLoopLengthBeats(), c.beats);
    }
    // Without a BPM nothing is left pending, and only a request for an auto loop is refused aloud:
    // taking the auto length off a loop (as a saved pad does) says nothing.
    struct StatusHooks : CStatusTextAppHooks {
        StatusHooks() { SetAppHooks(this); }
        ~StatusHooks() override { SetAppHooks(nullptr); }
    } status;
    song->SetBPM(0.0);
    d->ClearLoop();
    d->SetAutoLoop(2.0);
    Render(0, 0.001);
    EXPECT_FALSE(d->IsLoopPending());
    EXPECT_FALSE(d->IsLoopActive());
    d->SetAutoLoop(0.0);
    EXPECT_EQ(status.texts, std::vector<std::u16string>{u"Cannot Autoloop without a set BPM."});
}

TEST_F(DeckManagerTest, LoopWrapsAtTheOutPointAndHalvingAndDoublingKeepTheirLimits)
{
    CWaveInfo* song = Tone("wrap.wav", 4.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 3.0);
    CDeckTurntableDecoder* d = Decoder(0);
    d->SetLoop(1.0, 2.0);
    d->SetPlayPositionMs(1900.0, false);
    d->SetPlaying(true, false);
    Render(0, 0.3);
    EXPECT_NEAR(d->GetPlayPositionMs(), 1200.0, 1.0);

    d->DoubleLoop();  // 1000..3000 lies inside the 4 s song
    EXPECT_EQ(d->GetLoopEndMs(), 3000.0);
    d->DoubleLoop();  // 1000..5000 would not
    EXPECT_EQ(d->GetLoopEndMs(), 3000.0);
    d->SetLoop(1.0, 1.009);
    d->HalveLoop();  // 4.5 ms is too short
    EXPECT_NEAR(d->GetLoopEndMs(), 1009.0, 1e-9);

    // Halving behind the play head wraps at the next block.
    d->SetLoop(1.0, 2.0);
    d->SetPlayPositionMs(1700.0, false);
    Render(0, 0.01);
    d->HalveLoop();
    Render(0, 0.001);
    EXPECT_GE(d->GetPlayPositionMs(), 1000.0);
    EXPECT_LT(d->GetPlayPositionMs(), 1500.0);

    // Stop at loop end: the deck stops at the wrap and says so.
    d->SetStopAtLoopEnd(true);
    Deliver();
    recorder.entries.clear();
    RegisterForAppMessage(kSongHasCrossedLoopEndPoint, &recorder);
    Render(0, 0.5);
    EXPECT_TRUE(d->IsStopped());
    Deliver();
    EXPECT_EQ(recorder.Count(kSongHasCrossedLoopEndPoint), 1);
}

TEST_F(DeckManagerTest, AutoLoopLengthsStayWithinAThirtySecondAndThirtyTwoBeats)
{
    CWaveInfo* song = Tone("autoloop.wav", 8.0);
    song->SetBPM(120.0);
    CAutoLoopManager* manager = Deck(0)->GetAutoLoopManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetLoopLength(), 1.0);
    // Without a song the decoder has no loop: the stored length scales alone.
    for (double expected : {2.0, 4.0, 8.0, 16.0, 32.0, 32.0}) {
        manager->DoubleLength();
        EXPECT_EQ(manager->GetLoopLength(), expected);
    }
    manager->SetLoopLength(1.0 / 32);
    manager->HalveLength();
    EXPECT_EQ(manager->GetLoopLength(), 1.0 / 32);
    manager->SetLoopLength(1e9);  // what a double copies is clamped too
    EXPECT_EQ(manager->GetLoopLength(), 32.0);

    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.5, 6.0);
    CDeckTurntableDecoder* d = Decoder(0);
    d->SetPlayPositionMs(1000.0, false);
    Render(0, 0.001);
    // A 4-beat loop engaged while the stored length is 1: doubling stores 8 and engages 8 beats.
    manager->SetLoopLength(1.0);
    d->SetAutoLoop(4.0);
    Render(0, 0.001);
    manager->DoubleLength();
    Render(0, 0.001);
    EXPECT_EQ(manager->GetLoopLength(), 8.0);
    EXPECT_EQ(d->GetLoopLengthBeats(), 8.0);
    EXPECT_NEAR(d->GetLoopEndMs() - d->GetLoopStartMs(), 4000.0, 1e-6);
    EXPECT_TRUE(manager->IsAutoLoopEngaged());
    manager->ReleaseAutoLoop();
    Render(0, 0.001);
    EXPECT_FALSE(manager->IsAutoLoopEngaged());
    // An engaged 1/32-beat loop is not halved further.
    manager->SetLoopLength(1.0 / 32);
    manager->EngageAutoLoop();
    Render(0, 0.001);
    EXPECT_EQ(d->GetLoopLengthBeats(), 1.0 / 32);
    EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(0), 9);
    manager->HalveLength();
    Render(0, 0.001);
    EXPECT_EQ(d->GetLoopLengthBeats(), 1.0 / 32);
    EXPECT_EQ(manager->GetLoopLength(), 1.0 / 32);
}

// Key lock at tempo 1.08 pulls its read head back about every 0.6 s. Each pull cross-fades from the
// old read to the new one through the block cache's jump window; forced off, the pulls are hard
// splices. The discontinuity is the largest second difference of the output: small on a smooth
// signal, large at a splice.
TEST_F(DeckManagerTest, KeyLockResyncsCrossFadeThroughTheBlockCache)
{
    struct Case {
        const char* name;
        const char* synth;
    } cases[] = {
        {"sine.wav", "synth 6 sine 1000 gain -6"},
        // A kick every half second (a falling sine burst with a decay) over a held bass note, so the
        // resyncs that land between the kicks still cut into sound.
        {"drums.wav", nullptr},
    };
    const std::string drums = (temp.Path() / "drums.wav").string();
    ASSERT_EQ(std::system(("sox -m \"|sox -n -r 44100 -c 1 -p synth 6 sine 220 gain -14\" \"|sox -n -r 44100 -c 1 -p "
                           "synth 0.5 sine 150-50 fade l 0 0.5 0.45 gain -8 repeat 11\" -b 16 " +
                           drums + " >/dev/null 2>&1")
                              .c_str()),
              0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWaveInfo* song = Song(c.name, c.synth != nullptr ? c.synth : "");
        double worst[2] = {};
        for (int crossfade = 0; crossfade < 2; ++crossfade) {
            ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
            WaitForAudio(0, 0.0, 5.5);
            CDeckTurntableDecoder* d = Decoder(0);
            d->SetResyncCrossfade(crossfade == 1);
            d->SetKeylock(true);
            d->SetVelocity(1.08);
            d->SetPlaying(true, false);
            std::vector<float> out(2 * 32 * int(4.0 * kRate / 32));
            for (size_t at = 0; at < out.size(); at += 64)
                nuvio_test::AsAudioCallback([&] { d->Render(out.data() + at, 32); });
            // From 0.1 s on, after the start.
            for (size_t i = 2 * 4410 + 2; i + 2 < out.size(); i += 2)
                worst[crossfade] = std::max(worst[crossfade], double(std::fabs(out[i + 2] - 2 * out[i] + out[i - 2])));
            d->SetPlaying(false, false);
        }
        const double gainDb = 20.0 * std::log10(worst[0] / worst[1]);
        std::printf("%s: worst second difference %.4f spliced, %.4f cross-faded (%.1f dB)\n", c.name, worst[0],
                    worst[1], gainDb);
        EXPECT_GT(gainDb, 12.0);
    }
}

TEST_F(DeckManagerTest, PlayFromFirstMarkerStartsAtCuePointZeroWithoutReReadingASongOnAnotherDeck)
{
    CWaveInfo* song = Tone("cue.wav", 4.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    song->SetCuePoint(1500, 0xFF0000, CSongMarker::kCue, 0);
    gDeckManager->SetPlayFromFirstMarker(true);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, song, nullptr, false, nullptr, false));
    EXPECT_EQ(song->GetCuePoint(0)->GetStart(), 1500);
    Render(1, 0.001);
    EXPECT_NEAR(Decoder(1)->GetPlayPositionMs(), 1500.0, 1e-6);
    // In absolute mode the options leave the position alone.
    Decoder(2)->SetInternalMode(false);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(2, song, nullptr, false, nullptr, false));
    Render(2, 0.001);
    EXPECT_LT(Decoder(2)->GetPlayPositionMs(), 100.0);
}

TEST_F(DeckManagerTest, SavedLoopsAreWrittenToAndLoadedFromTheSongMarkers)
{
    CWaveInfo* song = Tone("saved.wav", 6.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    CDeckTurntableDecoder* d = Decoder(0);
    song->SetLoop(100, 900, 0x123456, 0);  // slot 0 is taken
    d->SetLoop(2.0, 3.5);
    d->SetPlayPositionMs(2500.0, false);
    Render(0, 0.001);

    SendAppMessage(kSaveLoopB, 0, nullptr);  // deck B's button: not this deck
    EXPECT_EQ(song->GetMarker(1)->GetStart(), -1);
    SendAppMessage(kSaveLoopA, 0, nullptr);
    CSongMarker* saved = song->GetMarker(1);
    EXPECT_EQ(saved->GetStart(), 2000);
    EXPECT_EQ(saved->GetEnd(), 3500);
    EXPECT_EQ(saved->GetKind(), CSongMarker::kLoop);
    EXPECT_EQ(saved->GetColor(), 0x33FF33u);
    EXPECT_EQ(recorder.entries.back().message, kSetCurrentLoopDeckA);
    EXPECT_EQ(recorder.entries.back().value, 1);
    EXPECT_TRUE(d->IsCurrentLoopSaved());

    // Taking the saved loop back: the points come from the marker and the play head jumps to its start.
    d->ClearLoop();
    d->SetPlayPositionMs(500.0, false);
    Render(0, 0.001);
    d->SelectSavedLoop(1);
    EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(0), 1);
    EXPECT_TRUE(d->IsLoopActive());
    EXPECT_EQ(d->GetLoopStartMs(), 2000.0);
    EXPECT_EQ(d->GetLoopEndMs(), 3500.0);
    Render(0, 0.001);
    EXPECT_NEAR(d->GetPlayPositionMs(), 2000.0, 1.0);

    // Jog trims of the out point: kept 10 ms after the start; written back only beyond 500 ms.
    d->SetLoopOutAdjust(true);
    d->AdjustLoopPoint(-300.0);
    Render(0, 0.001);
    Deliver();
    EXPECT_EQ(d->GetLoopEndMs(), 3200.0);
    EXPECT_EQ(song->GetMarker(1)->GetEnd(), 3500);
    d->AdjustLoopPoint(-300.0);
    Render(0, 0.001);
    Deliver();
    EXPECT_EQ(d->GetLoopEndMs(), 2900.0);
    EXPECT_EQ(song->GetMarker(1)->GetEnd(), 2900);
    d->AdjustLoopPoint(-5000.0);
    Render(0, 0.001);
    EXPECT_EQ(d->GetLoopEndMs(), 2010.0);
}

// Counts the tag writes queued for songs, by kind.
class TagWriteCounter : public CNullMetadataHooks {
public:
    std::map<int, int> queued;
    void QueueTagWrite(CSongInfo*, int kind) override { ++queued[kind]; }
};

// A locked saved loop keeps its record while its in point is trimmed far with the jog: turning on
// does not queue a write of the same markers to the song's file at every movement.
TEST_F(DeckManagerTest, TrimmingALockedLoopQueuesNoMarkerWriteAtEachJogMovement)
{
    CWaveInfo* song = Tone("locked_trim.wav", 6.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    CDeckTurntableDecoder* d = Decoder(0);
    song->SetLoop(1000, 4000, 0x33FF33, 1);
    d->SelectSavedLoop(1);
    d->SetLoopLocked(true);
    Deliver();
    ASSERT_TRUE(song->ReadMarker(1).locked);

    TagWriteCounter writes;
    ScopedMetadataHooks scoped(&writes);
    d->SetLoopInAdjust(true);
    for (int turn = 0; turn < 10; ++turn) {
        d->AdjustLoopPoint(100.0);
        Render(0, 0.001);
        Deliver();
    }
    EXPECT_EQ(d->GetLoopStartMs(), 2000.0);
    EXPECT_EQ(song->GetMarker(1)->GetStart(), 1000);
    EXPECT_EQ(song->GetMarker(1)->GetEnd(), 4000);
    EXPECT_EQ(writes.queued[kTagWriteMarkers], 0);
}

// A loop's in point trimmed back past the song's start stops at 0: the loop stays a loop, and so
// does the saved loop it is written back to (-1 would read as no start at all).
TEST_F(DeckManagerTest, ATrimmedLoopStartStopsAtTheSongStart)
{
    CWaveInfo* song = Tone("early.wav", 6.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    CDeckTurntableDecoder* d = Decoder(0);
    for (double trim : {-600.0, -1000.0}) {  // onto -1, and past it
        SCOPED_TRACE(trim);
        d->SetLoopInAdjust(false);
        d->ClearLoop();
        song->SetLoop(599, 3000, 0x33FF33, 1);
        d->SelectSavedLoop(1);
        d->SetLoopInAdjust(true);
        d->AdjustLoopPoint(trim);
        Render(0, 0.001);
        Deliver();
        EXPECT_EQ(d->GetLoopStartMs(), 0.0);
        EXPECT_TRUE(d->HasValidLoop());
        EXPECT_EQ(song->GetMarker(1)->GetStart(), 0);
        EXPECT_EQ(song->GetMarker(1)->GetEnd(), 3000);
    }
}

// A saved loop chosen while another plays takes over at the playing loop's end.
TEST_F(DeckManagerTest, ASavedLoopChosenDuringAnotherTakesOverAtItsEnd)
{
    CWaveInfo* song = Tone("switch.wav", 6.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    song->SetLoop(1000, 2000, 0x33FF33, 0);
    song->SetLoop(3000, 4000, 0x33FF33, 1);
    CDeckTurntableDecoder* d = Decoder(0);
    d->SelectSavedLoop(0);
    d->SetPlaying(true, false);
    Render(0, 0.5);
    ASSERT_TRUE(d->IsLoopActive());
    d->SelectSavedLoop(1);
    EXPECT_EQ(d->GetPendingSavedLoop(), 1);
    EXPECT_EQ(d->GetLoopStartMs(), 1000.0);
    // Its pad pressed once more, the switch still waits and the playing loop goes on.
    d->SelectSavedLoop(1);
    EXPECT_TRUE(d->IsLoopActive());
    EXPECT_EQ(d->GetPendingSavedLoop(), 1);
    Render(0, 0.6);  // past 2000
    EXPECT_EQ(d->GetPendingSavedLoop(), -1);
    EXPECT_EQ(d->GetLoopStartMs(), 3000.0);
    EXPECT_EQ(d->GetLoopEndMs(), 4000.0);
    EXPECT_GE(d->GetPlayPositionMs(), 3000.0);
    EXPECT_LT(d->GetPlayPositionMs(), 3200.0);
    EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(0), 1);
    // The loop it plays is the saved one's own: a trim goes back into its record.
    d->SetLoopOutAdjust(true);
    d->AdjustLoopPoint(-600.0);
    Render(0, 0.001);
    Deliver();
    EXPECT_EQ(song->GetMarker(1)->GetEnd(), 3400);
    EXPECT_EQ(song->GetMarker(0)->GetEnd(), 2000);
}

// A song comes onto the deck with its first saved loop selected; a new loop made there (loop in and
// out, or an auto loop) is a loop of its own and leaves the saved one as it was.
TEST_F(DeckManagerTest, ANewLoopLeavesTheSelectedSavedLoopAlone)
{
    CWaveInfo* song = Tone("kept.wav", 6.0);
    song->SetBPM(120.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    CDeckTurntableDecoder* d = Decoder(0);
    for (bool autoLoop : {false, true}) {
        SCOPED_TRACE(autoLoop ? "auto loop" : "loop in and out");
        d->ClearLoop();
        song->SetLoop(1000, 2000, 0x33FF33, 0);
        gDeckManager->SetCurrentLoopSlot(0, 0);
        ASSERT_EQ(gDeckManager->GetCurrentLoopSlot(0), 0);
        d->SetPlayPositionMs(3000.0, false);
        Render(0, 0.001);
        if (autoLoop) {
            d->SetAutoLoop(2.0);
            Render(0, 0.001);
        } else {
            d->SetLoopIn();
            Render(0, 0.001);
            d->SetPlayPositionMs(3600.0, false);
            Render(0, 0.001);
            d->SetLoopOut();
            Render(0, 0.001);
        }
        Deliver();
        ASSERT_TRUE(d->IsLoopActive());
        EXPECT_GT(d->GetLoopStartMs(), 2900.0);
        EXPECT_EQ(song->GetMarker(0)->GetStart(), 1000);
        EXPECT_EQ(song->GetMarker(0)->GetEnd(), 2000);
        // Released, it is not written there either.
        d->SetLoopActive(false, false);
        Deliver();
        EXPECT_EQ(song->GetMarker(0)->GetStart(), 1000);
        EXPECT_EQ(song->GetMarker(0)->GetEnd(), 2000);
    }
}

// A locked loop belongs to the song it was made on: the next song comes without it.
TEST_F(DeckManagerTest, ANewSongTakesNoLockedLoopOfThePreviousOne)
{
    CWaveInfo* first = Tone("locked.wav", 6.0);
    CWaveInfo* next = Tone("next.wav", 6.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, first, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    CDeckTurntableDecoder* d = Decoder(0);
    d->SetLoop(2.0, 3.5);
    d->SetLoopLocked(true);
    ASSERT_TRUE(d->IsLoopActive());
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, next, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    EXPECT_FALSE(d->IsLoopActive());
    EXPECT_FALSE(d->IsLoopLocked());
    EXPECT_EQ(d->GetLoopStartMs(), -1.0);
    EXPECT_EQ(d->GetLoopEndMs(), -1.0);
    // The new song's loops can be made as ever.
    d->SetLoopIn();
    EXPECT_TRUE(d->IsLoopPending());
}

// A saved loop chosen on one song is that song's: the next song comes with no slot selected, so
// clearing the loop there does not erase the next song's own saved loop in that slot.
TEST_F(DeckManagerTest, ANewSongComesWithNoSavedLoopSelected)
{
    CWaveInfo* first = Tone("chosen.wav", 6.0);
    CWaveInfo* next = Tone("own.wav", 6.0);
    first->SetLoop(1000, 2000, 0x33FF33, 2);
    next->SetLoop(3000, 4000, 0x33FF33, 2);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, first, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    gDeckManager->SetCurrentLoopSlot(0, 2);
    ASSERT_EQ(gDeckManager->GetCurrentLoopSlot(0), 2);

    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, next, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(0), CDeck::kNoLoopSlot);
    Decoder(0)->ClearLoopAndSlot();
    Deliver();
    EXPECT_EQ(next->GetMarker(2)->GetStart(), 3000);
    EXPECT_EQ(next->GetMarker(2)->GetEnd(), 4000);
}

// LOOP IN keeps a finished loop in the first free saved slot before starting the next one, also
// while a saved loop is selected that the finished loop did not come from; the selected slot's own
// loop is not stored twice.
TEST_F(DeckManagerTest, LoopInKeepsAFinishedNewLoopWhileASavedOneIsSelected)
{
    CWaveInfo* song = Tone("finished.wav", 6.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    CDeckTurntableDecoder* d = Decoder(0);
    song->SetLoop(1000, 2000, 0x33FF33, 0);
    gDeckManager->SetCurrentLoopSlot(0, 0);
    ASSERT_EQ(gDeckManager->GetCurrentLoopSlot(0), 0);

    // The selected slot's own loop, released: LOOP IN stores no copy of it.
    d->SetLoopActive(false, false);
    Deliver();
    SendAppMessage(kInAdjustButtonA, 1, nullptr);
    Render(0, 0.001);
    Deliver();
    EXPECT_EQ(song->GetMarker(1)->GetStart(), -1);

    // A new loop made at 3.0-3.6 s, released, then LOOP IN again.
    d->ClearLoop();
    gDeckManager->SetCurrentLoopSlot(0, 0);
    d->SetPlayPositionMs(3000.0, false);
    Render(0, 0.001);
    d->SetLoopIn();
    Render(0, 0.001);
    d->SetPlayPositionMs(3600.0, false);
    Render(0, 0.001);
    d->SetLoopOut();
    Render(0, 0.001);
    d->SetLoopActive(false, false);
    Deliver();
    const double start = d->GetLoopStartMs(), end = d->GetLoopEndMs();
    ASSERT_GT(start, 2900.0);
    ASSERT_GT(end, start);
    SendAppMessage(kInAdjustButtonA, 1, nullptr);
    Render(0, 0.001);
    Deliver();
    EXPECT_EQ(song->GetMarker(0)->GetStart(), 1000);
    EXPECT_EQ(song->GetMarker(0)->GetEnd(), 2000);
    EXPECT_EQ(song->GetMarker(1)->GetStart(), int32_t(start));
    EXPECT_EQ(song->GetMarker(1)->GetEnd(), int32_t(end));
}

TEST_F(DeckManagerTest, DeckMessagesReachOnlyTheirDeck)
{
    CWaveInfo* a = Tone("a.wav", 3.0);
    CWaveInfo* b = Tone("b.wav", 3.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, a, nullptr, false, nullptr, false));
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, b, nullptr, false, nullptr, false));
    for (int i = 0; i < 2; ++i) {
        Decoder(i)->SetLoop(1.0, 2.0);
        Decoder(i)->SetLoopActive(false, false);
    }
    SendAppMessage(kReloopButtonB, 0, nullptr);
    EXPECT_FALSE(Decoder(0)->IsLoopActive());
    EXPECT_TRUE(Decoder(1)->IsLoopActive());
    SendAppMessage(kReloopButtonA, 0, nullptr);
    EXPECT_TRUE(Decoder(0)->IsLoopActive());

    SendAppMessage(kBrakingKnobA, 10000, nullptr);
    EXPECT_DOUBLE_EQ(Decoder(0)->GetBrakingTime(), 0.085);
    EXPECT_DOUBLE_EQ(Decoder(1)->GetBrakingTime(), 0.4);
    SendAppMessage(kStartTimeKnobB, 5000, nullptr);
    EXPECT_DOUBLE_EQ(Decoder(1)->GetStartTime(), 0.025);
    EXPECT_DOUBLE_EQ(Decoder(0)->GetStartTime(), 0.0);

    // Deck B trims its loop; deck A taking the jog wheel (its own announcement) switches B's trim off.
    Decoder(1)->SetLoopInAdjust(true);
    EXPECT_TRUE(Decoder(1)->IsLoopInAdjustOn());
    Decoder(0)->SetLoopInAdjust(true);
    EXPECT_TRUE(Decoder(0)->IsLoopInAdjustOn());
    EXPECT_FALSE(Decoder(1)->IsLoopInAdjustOn());

    // Lock refused while a trim is on; then toggled.
    SendAppMessage(kLockLoopA, 0, nullptr);
    EXPECT_FALSE(Decoder(0)->IsLoopLocked());
    Decoder(0)->SetLoopInAdjust(false);
    SendAppMessage(kLockLoopA, 0, nullptr);
    EXPECT_TRUE(Decoder(0)->IsLoopLocked());
    Decoder(0)->ClearLoop();  // refused while locked
    EXPECT_TRUE(Decoder(0)->HasValidLoop());
    SendAppMessage(kClearLoopA, 0, nullptr);
    EXPECT_TRUE(Decoder(0)->HasValidLoop());
}

// The next and previous loop controls step through the saved loops there are, past empty slots,
// and through "none" between the last and the first.
TEST_F(DeckManagerTest, NextAndPreviousLoopStepOverEmptySlots)
{
    CWaveInfo* song = Tone("steps.wav", 6.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    for (int slot : {0, 2, 5})
        song->SetLoop(1000 + 500 * slot, 1200 + 500 * slot, 0x33FF33, slot);
    ASSERT_EQ(gDeckManager->GetCurrentLoopSlot(0), CDeck::kNoLoopSlot);
    struct Step {
        int message;
        int slot;
    } steps[] = {
        {kNextLoopA, 0},     {kNextLoopA, 2},     {kNextLoopA, 5},     {kNextLoopA, 9},     {kNextLoopA, 0},
        {kPreviousLoopA, 9}, {kPreviousLoopA, 5}, {kPreviousLoopA, 2}, {kPreviousLoopA, 0},
    };
    for (const Step& step : steps) {
        SendAppMessage(step.message, 0, nullptr);
        ASSERT_EQ(gDeckManager->GetCurrentLoopSlot(0), step.slot) << (step.message == kNextLoopA ? "next" : "previous");
        EXPECT_FALSE(Decoder(0)->IsLoopActive());
    }
    // Deck B's control leaves deck A's selection alone.
    SendAppMessage(kNextLoopB, 0, nullptr);
    EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(0), 0);
}

// The jog wheel trims one deck's loop at a time: a deck that starts trimming ends the other deck's
// trim, and the other deck's loop panel is told, so its IN or OUT lamp stops blinking.
TEST_F(DeckManagerTest, ATrimTakenByOneDeckEndsTheOtherDecksTrimAndLamp)
{
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, Tone("a.wav", 3.0), nullptr, false, nullptr, false));
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, Tone("b.wav", 3.0), nullptr, false, nullptr, false));
    for (int i = 0; i < 2; ++i)
        Decoder(i)->SetLoop(1.0, 2.0);
    struct Case {
        int takenBy, button, other;
    } cases[] = {{1, kInAdjustButtonB, 0}, {0, kOutAdjustButtonA, 1}, {1, kOutAdjustButtonB, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.takenBy);
        Decoder(c.other)->SetLoopInAdjust(true);
        Deliver();
        recorder.entries.clear();
        SendAppMessage(c.button, 1, nullptr);
        Deliver();
        EXPECT_FALSE(Decoder(c.other)->IsLoopInAdjustOn());
        EXPECT_TRUE(Decoder(c.takenBy)->IsLoopInAdjustOn() || Decoder(c.takenBy)->IsLoopOutAdjustOn());
        bool otherTold = false;
        for (const Recorder::Entry& e : recorder.entries)
            otherTold |= e.message == kUpdateLoopPanel && e.value == c.other;
        EXPECT_TRUE(otherTold);
        Decoder(c.takenBy)->SetLoopInAdjust(false);
    }
}

// SAVE lights while pressed: whether the loop was stored, refused (a trim is on) or had nowhere to go
// (all nine saved loops taken), the button goes dark again.
TEST_F(DeckManagerTest, SaveLoopSwitchesItsButtonOffAlsoWhenNothingIsSaved)
{
    CWaveInfo* song = Tone("save.wav", 6.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    CDeckTurntableDecoder* d = Decoder(0);
    d->SetLoop(2.0, 3.5);
    struct Case {
        const char* what;
        bool trimming;
        int takenSlots;
    } cases[] = {{"trimming", true, 0}, {"all slots taken", false, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int n = 0; n < c.takenSlots; ++n)
            song->SetLoop(100 * n, 100 * n + 50, 0x33FF33, n);
        d->SetLoopInAdjust(c.trimming);
        hooks.switchedOff.clear();
        SendAppMessage(kSaveLoopA, 1, nullptr);
        EXPECT_EQ(hooks.switchedOff, std::vector<std::u16string>{u"Save Loop Button A"});
        for (int n = c.takenSlots; n < 9; ++n)
            EXPECT_EQ(song->GetMarker(n)->GetStart(), -1) << n;
        d->SetLoopInAdjust(false);
    }
}

// LOCK lights by itself when pressed; a refused press (a trim is on, or no loop to lock) has the
// loop panel shown again, so the lamp goes back to the loop's lock.
TEST_F(DeckManagerTest, ARefusedLockHasTheLoopPanelShownAgain)
{
    CWaveInfo* song = Tone("lock.wav", 6.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.0, 5.0);
    CDeckTurntableDecoder* d = Decoder(0);
    struct Case {
        const char* what;
        bool loop, trimming, locks;
    } cases[] = {{"trimming", true, true, false}, {"no loop", false, false, false}, {"loop", true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d->SetLoopLocked(false);
        d->ClearLoop();
        if (c.loop)
            d->SetLoop(2.0, 3.5);
        d->SetLoopInAdjust(c.trimming);
        Deliver();
        recorder.entries.clear();
        SendAppMessage(kLockLoopA, 1, nullptr);
        Deliver();
        EXPECT_EQ(d->IsLoopLocked(), c.locks);
        bool told = false;
        for (const Recorder::Entry& e : recorder.entries)
            told |= e.message == kUpdateLoopPanel && e.value == 0;
        EXPECT_TRUE(told);
        d->SetLoopInAdjust(false);
    }
}

// IN and OUT light by themselves when pressed; on a deck without a song nothing happens, and the
// loop panel is shown again so they go dark.
TEST_F(DeckManagerTest, InAndOutOnAnEmptyDeckHaveTheLoopPanelShownAgain)
{
    for (int button : {kInAdjustButtonA, kOutAdjustButtonA}) {
        SCOPED_TRACE(button);
        recorder.entries.clear();
        SendAppMessage(button, 1, nullptr);
        Deliver();
        EXPECT_FALSE(Decoder(0)->HasValidLoop());
        EXPECT_FALSE(Decoder(0)->IsLoopPending());
        bool told = false;
        for (const Recorder::Entry& e : recorder.entries)
            told |= e.message == kUpdateLoopPanel && e.value == 0;
        EXPECT_TRUE(told);
    }
}

TEST_F(DeckManagerTest, UnifiedCuesAndLoopsPairCuesWithSavedLoopsWithinOneMillisecond)
{
    SendAppMessage(kUnifiedCuesAndLoopsMode, 1, nullptr);
    struct Case {
        int loopStart;
        bool paired;
    } cases[] = {{10000, true}, {10001, true}, {10002, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopStart);
        CWaveInfo* song = Tone("pair" + std::to_string(c.loopStart) + ".wav", 1.0);
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(3, song, nullptr, false, nullptr, false));
        song->SetCuePoint(10000, 0xFF0000, CSongMarker::kCue, 0);
        song->SetCuePoint(500, 0xFF0000, CSongMarker::kCue, 1);
        song->SetCuePoint(700, 0xFF0000, CSongMarker::kCue, 2);
        song->SetLoop(c.loopStart, 12000, 0x33FF33, 4);
        SendAppMessage(kChangedSongDeck, 3, nullptr);
        EXPECT_EQ(song->GetLoopLink(0), c.paired ? 4 : -1);
    }
}

// A deck's audio thread posts a loop change without a reference to the song: once no deck holds the
// song any more (unloaded, perhaps freed) the message leaves it alone.
TEST_F(DeckManagerTest, ALoopChangeOfASongNoDeckHoldsIsLeftAlone)
{
    SendAppMessage(kUnifiedCuesAndLoopsMode, 1, nullptr);
    CWaveInfo* song = Tone("unloaded.wav", 1.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    song->SetCuePoint(10000, 0xFF0000, CSongMarker::kCue, 0);
    song->SetLoop(10000, 12000, 0x33FF33, 4);
    SendAppMessage(kChangedSongDeck, 0, nullptr);
    ASSERT_EQ(song->GetLoopLink(0), 4);
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "on a deck" : "unloaded");
        const int start = held ? 10500 : 11000;
        song->SetLoop(start, 12000, 0x33FF33, 4);
        song->SetLoopLink(0, 4);
        if (!held)
            gDeckManager->EjectAll();
        SendAppMessage(kSongSimpleLoopMarkerChanged, MessageValue(static_cast<CSongInfo*>(song)), nullptr);
        EXPECT_EQ(song->GetCuePoint(0)->GetStart(), held ? start : 10500);
    }
}

}  // namespace

namespace {

TEST_F(DeckManagerTest, AnInstantDoubleTakesTheSourceDecksStateAndStartsWithIt)
{
    CWaveInfo* song = Tone("double.wav", 4.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    CDeckTurntableDecoder* source = Decoder(0);
    source->SetKeylock(true);
    source->SetVelocity(1.05);
    source->SetPlaying(true, false);
    source->SetPlayPositionMs(1234.0, false);
    Render(0, 0.001);
    RegisterUserIOReceiver(kPlayWithoutBraking, &userIO, -1, kDefaultDecks);

    // Without the option a second load is a plain load.
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, song, nullptr, false, nullptr, false));
    EXPECT_FALSE(Decoder(1)->IsKeylockOn());
    gDeckManager->SetInstantDoubles(true);
    userIO.events.clear();
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, song, nullptr, false, nullptr, false));
    EXPECT_TRUE(Decoder(1)->IsKeylockOn());
    EXPECT_DOUBLE_EQ(Decoder(1)->GetVelocity(), 1.05);
    EXPECT_EQ(userIO.events.back(), std::make_pair(int(kPlayWithoutBraking), 1));
    Render(1, 0.001);
    EXPECT_NEAR(Decoder(1)->GetPlayPositionMs(), source->GetPlayPositionMs(), 5.0);
    // A deck driven from outside never becomes a double.
    Decoder(2)->SetInternalMode(false);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(2, song, nullptr, false, nullptr, false));
    EXPECT_FALSE(Decoder(2)->IsKeylockOn());
    UnregisterUserIOReceiver(kPlayWithoutBraking, &userIO, -1, kDefaultDecks);
}

// A double that then loads another song (or is ejected) plays on its own: it no longer follows its
// former source, which would keep it from the new song's first beat and hand it to the master clock
// when the source changes song.
TEST_F(DeckManagerTest, ADoubleThatLoadsAnotherSongNoLongerFollowsItsSource)
{
    CWaveInfo* song = Tone("double.wav", 2.0);
    CWaveInfo* other = Tone("other.wav", 2.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    gDeckManager->SetInstantDoubles(true);
    CVelocityManager& follower = Decoder(1)->GetVelocityManager();
    for (CWaveInfo* next : {other, static_cast<CWaveInfo*>(nullptr)}) {
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, song, nullptr, false, nullptr, false));
        ASSERT_EQ(follower.GetLeader(), &Decoder(0)->GetVelocityManager());
        ASSERT_TRUE(follower.IsLocked());
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, next, nullptr, false, nullptr, false));
        EXPECT_EQ(follower.GetLeader(), &follower) << (next != nullptr ? "another song" : "eject");
        EXPECT_FALSE(follower.IsLocked());
        EXPECT_EQ(Decoder(0)->GetVelocityManager().GetLinkedCount(), 0);
    }
}

// The double plays the source's auto loop: same start, same number of beats, engaged; its auto-loop
// length is that loop's (a controller may have engaged another length than the source's panel shows),
// or without an engaged loop the source's panel length.
TEST_F(DeckManagerTest, AnInstantDoubleTakesTheSourcesAutoLoop)
{
    CWaveInfo* song = Tone("autodouble.wav", 6.0);
    song->SetBPM(120.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.5, 5.0);
    gDeckManager->GetAutoLoopManager(0)->SetLoopLength(2.0);
    CDeckTurntableDecoder* source = Decoder(0);
    source->SetPlayPositionMs(1000.0, false);
    Render(0, 0.001);
    source->SetAutoLoop(4.0);
    Render(0, 0.001);
    ASSERT_TRUE(source->IsLoopActive());
    ASSERT_EQ(source->GetLoopLengthBeats(), 4.0);

    gDeckManager->SetInstantDoubles(true);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, song, nullptr, false, nullptr, false));
    Render(1, 0.001);
    CDeckTurntableDecoder* target = Decoder(1);
    EXPECT_TRUE(target->IsLoopActive());
    EXPECT_EQ(target->GetLoopLengthBeats(), 4.0);
    EXPECT_EQ(gDeckManager->GetAutoLoopManager(1)->GetLoopLength(), 4.0);
    EXPECT_EQ(target->GetLoopStartMs(), source->GetLoopStartMs());
    EXPECT_EQ(target->GetLoopEndMs(), source->GetLoopEndMs());
    source->SetLoopActive(false, false);
    Render(0, 0.001);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(2, song, nullptr, false, nullptr, false));
    EXPECT_EQ(gDeckManager->GetAutoLoopManager(2)->GetLoopLength(), 2.0);

    // The start handed over makes that one loop only: a later loop in starts where the play head is.
    target->SetLoopActive(false, false);
    target->SetPlayPositionMs(3000.0, false);
    Render(1, 0.001);
    target->SetLoopIn();
    Render(1, 0.001);
    EXPECT_NEAR(target->GetLoopStartMs(), 3000.0, 20.0);
}

// The double plays the source's saved loop: the same slot, the same points, engaged.
TEST_F(DeckManagerTest, AnInstantDoubleTakesTheSourcesSavedLoop)
{
    CWaveInfo* song = Tone("saveddouble.wav", 6.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    WaitForAudio(0, 0.5, 5.0);
    song->SetLoop(1000, 2000, 0x33FF33, 1);
    CDeckTurntableDecoder* source = Decoder(0);
    source->SelectSavedLoop(1);
    Render(0, 0.001);
    ASSERT_TRUE(source->IsLoopActive());

    gDeckManager->SetInstantDoubles(true);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, song, nullptr, false, nullptr, false));
    Render(1, 0.001);
    CDeckTurntableDecoder* target = Decoder(1);
    EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(1), 1);
    EXPECT_TRUE(target->IsLoopActive());
    EXPECT_EQ(target->GetLoopStartMs(), 1000.0);
    EXPECT_EQ(target->GetLoopEndMs(), 2000.0);
}

TEST_F(DeckManagerTest, AnInstantDoubleOfASyncLockedDeckFollowsAtTheSourcesHalfOrDoubleRatio)
{
    CSyncManager sync;
    Recorder broadcasts;
    RegisterForAppMessage(kUpdateRelativeSyncPitchSliderRanges, &broadcasts);
    CWaveInfo* song = Tone("synced.wav", 4.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    // The source follows a master more than 4/3 of its own tempo at half the ratio, its range
    // already checked.
    CDeckTurntableDecoder* source = Decoder(0);
    source->SetPlaying(true, false);
    source->SetSyncState(CSyncableObject::kStateTempo, true);
    source->SetRangeState(CSyncableObject::kRangeMasterTooFast);
    source->SetRangeCheckPending(false);
    source->SetSyncLocked(true);
    source->SetVelocity(1.42);
    ASSERT_DOUBLE_EQ(source->GetVelocity(), 0.71);
    gDeckManager->SetInstantDoubles(true);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(1, song, nullptr, false, nullptr, false));
    EXPECT_EQ(Decoder(1)->GetSyncState(), CSyncableObject::kStateTempo);
    EXPECT_FALSE(Decoder(1)->IsRangeCheckPending());
    EXPECT_TRUE(Decoder(1)->IsMasterTooFast());
    EXPECT_DOUBLE_EQ(Decoder(1)->AdjustForRange(1.42), 0.71);
    // The source's velocity has had its ratio applied already: the double plays it as it is.
    EXPECT_DOUBLE_EQ(Decoder(1)->GetVelocity(), 0.71);
    Render(1, 0.001);
    EXPECT_DOUBLE_EQ(Decoder(1)->GetVelocity(), 0.71);
    // The sliders learn the master tempo the double now follows.
    EXPECT_FALSE(broadcasts.entries.empty());
    UnregisterFromAppMessage(kUpdateRelativeSyncPitchSliderRanges, &broadcasts);
}

TEST_F(DeckManagerTest, ASongIsMarkedPlayedOnlyOnceHeardWithTheFadersOpen)
{
    CWaveInfo* song = Tone("played.wav", 2.0);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    auto faders = [&](int open) {
        UserIO_IntMessageData* record = NewUserIOIntMessage(kFadersOpen, kDefaultDecks, 0, open, 0);
        Deck(0)->OnOutput(record);
        delete record;
    };
    faders(0);
    Decoder(0)->SetPlaying(true, false);
    Render(0, 0.01);
    Deck(0)->Run();
    EXPECT_FALSE(song->IsPlayed());
    EXPECT_GT(Deck(0)->GetPriority(0), 0.0f);
    faders(1);
    EXPECT_TRUE(song->IsPlayed());
    EXPECT_LT(Deck(0)->GetPriority(0), 0.0f);
}

}  // namespace
