// The running application with no controller connected: after the real start-up, two songs loaded on
// decks A and B and started by their play buttons are both heard on the computer's default output
// (an ALSA "file" device this test defines, paced to real time), mixed by the computer graph, and the
// master level meter shows them; the FX units of that graph show their state on the screen's buttons.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "app_test_support.h"
#include "audio/audio_hooks.h"
#include "audio/fx_processor.h"
#include "audio/native_mixer.h"
#include "audio/recording_manager.h"
#include "audio/standalone_player.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "deck/deck.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/scratch_dyn_buffer.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/database_manager.h"
#include "metadata/song_info.h"
#include "screens/deck/gui_level_meter.h"
#include "tests/support/raw_capture.h"
#include "tests/support/scoped_temp.h"
#include "tests/support/tone.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kToneA = 440.0;
constexpr double kToneB = 660.0;

bool WaitForCache(int deck)
{
    CScratchDynBuffer* cache = gDeckManager->GetDeck(deck)->GetBlockCache();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (cache->GetFramesPerBlock() > 0 && cache->IsPresent(0) && cache->IsPresent(1))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The level (dBFS) of the sine at `tone` Hz on the left channel of what the program played on the
// computer's output (the pacer's raw floats), over one second from 0.3 s past the first sound, and its
// peak there. False when less than 1.5 s of sound was captured.
bool PlayedToneLevel(const std::string& root, double tone, double* levelDb, double* peakDb)
{
    std::vector<float> raw = nuvio_test::ReadRawFloats(root + "/default.raw");
    std::vector<float> left;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        left.push_back(raw[i]);
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 1e-4f)
        ++start;
    if (left.size() <= start + static_cast<size_t>(1.5 * kRate))
        return false;
    const auto from = static_cast<long>(start + static_cast<size_t>(0.3 * kRate));
    std::vector<float> second(left.begin() + from, left.begin() + from + static_cast<long>(kRate));
    *levelDb = 20.0 * std::log10(nuvio_test::ToneAmplitude(second, tone, kRate));
    float peak = 0.0f;
    for (float v : second)
        peak = std::max(peak, std::fabs(v));
    *peakDb = 20.0 * std::log10(peak);
    return true;
}

// Frames of sound (past the leading silence) that the device file holds so far.
size_t SoundingFrames(const std::string& root)
{
    const std::vector<float> raw = nuvio_test::ReadRawFloats(root + "/default.raw");
    size_t start = 0;
    while (start + 1 < raw.size() && std::fabs(raw[start]) < 1e-4f)
        start += 2;
    return raw.size() > start ? (raw.size() - start) / 2 : 0;
}

// Makes a -6 dBFS 1 kHz tone in the Music folder, starts the program on its own paced ALSA device
// and gives the tone's song (a reference the caller releases), not yet loaded.
void StartWithTone(const apptest::ScratchHome& home, std::unique_ptr<nuvio_test::ScopedEnv>* alsa, CSongInfo** out)
{
    const std::string music = home.root + "/Music";
    const std::string command =
        "sox -n -r 44100 -c 2 -b 16 " + music + "/tone.wav synth 8 sine 1000 gain -6 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "sox is needed";
    const std::string conf = apptest::WritePacedAlsaConfiguration(home.root);
    ASSERT_FALSE(conf.empty());
    *alsa = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", conf);
    InitProcessServices();
    StartApplication(CBigRect(0, 0, 1280, 800));
    gMessageDispatcher->DeliverPosted();
    ASSERT_NE(CNativeMixer::Get(), nullptr);
    ASSERT_TRUE(CNativeMixer::Get()->IsComputerGraph());
    const std::string path = music + "/tone.wav";
    const std::u16string wide(path.begin(), path.end());
    CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    *out = song;
}

}  // namespace

TEST(ComputerOutputApp, TwoDecksPlayingAreBothHeardWithoutAController)
{
    apptest::ScratchHome home;
    const std::string music = home.root + "/Music";
    for (auto [name, tone] : {std::pair{"a.wav", kToneA}, std::pair{"b.wav", kToneB}}) {
        const std::string command = "sox -n -r 44100 -c 2 -b 16 " + music + "/" + name + " synth 8 sine " +
                                    std::to_string(tone) + " gain -9 >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "sox is needed";
    }
    const std::string conf = apptest::WritePacedAlsaConfiguration(home.root);
    ASSERT_FALSE(conf.empty());
    nuvio_test::ScopedEnv alsa("ALSA_CONFIG_PATH", conf);

    InitProcessServices();
    StartApplication(CBigRect(0, 0, 1280, 800));
    gMessageDispatcher->DeliverPosted();
    ASSERT_NE(CNativeMixer::Get(), nullptr);
    ASSERT_TRUE(CNativeMixer::IsDisconnectedMode());
    ASSERT_TRUE(CNativeMixer::Get()->IsComputerGraph());
    ASSERT_NE(CStandalonePlayer::Get(), nullptr);
    EXPECT_TRUE(CStandalonePlayer::Get()->IsRunning());
    EXPECT_FALSE(CStandalonePlayer::Get()->IsOnTimerDevice());

    std::vector<CSongInfo*> songs;
    for (const char* name : {"a.wav", "b.wav"}) {
        const std::string path = music + "/" + name;
        const std::u16string wide(path.begin(), path.end());
        CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, false);
        ASSERT_NE(song, nullptr) << name;
        song->AddRef();
        songs.push_back(song);
    }
    // The mixer stands where a first start leaves it: no fader, EQ or crossfader touched.
    for (int deck = 0; deck < 2; ++deck) {
        ASSERT_TRUE(
            gDeckManager->LoadSongToDeck(deck, songs[static_cast<size_t>(deck)], nullptr, false, nullptr, false));
        ASSERT_TRUE(WaitForCache(deck));
    }
    for (int deck = 0; deck < 2; ++deck)
        SendUserIOInt(kPlay, deck, 1, kDefaultDecks, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The master level meter on the screen shows the mix; the setup screen's computer output meter
    // shows what the output plays.
    for (const char16_t* name : {u"Master Level Meter", u"Level Meter SA"}) {
        auto* meter = dynamic_cast<CGUILevelMeter*>(gLayoutManager->FindElement(name));
        ASSERT_NE(meter, nullptr);
        for (int look = 0; look < 2; ++look) {  // the first look starts the node's metering
            meter->SetDirty(false);
            meter->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_GT(meter->GetLeftLit(), 0) << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
    const double playedA = gDeckManager->GetDeckDecoder(0)->GetPlayPosition();
    const double playedB = gDeckManager->GetDeckDecoder(1)->GetPlayPosition();

    ShutdownApplication();
    ShutdownProcessServices();
    for (CSongInfo* song : songs)
        song->Release();

    EXPECT_GT(playedA, 1.0);
    EXPECT_GT(playedB, 1.0);
    // The pacer has written everything once the program closed its output.
    std::vector<float> raw = nuvio_test::ReadRawFloats(home.root + "/default.raw");
    std::vector<float> left;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        left.push_back(raw[i]);
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 1e-4f)
        ++start;
    ASSERT_GT(left.size(), start + static_cast<size_t>(1.5 * kRate)) << "less than 1.5 s of sound captured";
    // A stretch of whole periods of both tones (44100 frames = 1 s), after the start ramps.
    const auto from = static_cast<long>(start + static_cast<size_t>(0.3 * kRate));
    std::vector<float> second(left.begin() + from, left.begin() + from + static_cast<long>(kRate));
    const double a = nuvio_test::ToneAmplitude(second, kToneA, kRate);
    const double b = nuvio_test::ToneAmplitude(second, kToneB, kRate);
    EXPECT_GT(a, 0.02) << "deck A is not heard";
    EXPECT_GT(b, 0.02) << "deck B is not heard";
    // The crossfader in the middle and both channels alike: A and B at the same level (same song level).
    EXPECT_NEAR(a / b, 1.0, 0.1);
}

// The FX units ask the layout for their buttons through the audio layer's hooks: a unit switched on or
// off by its toggle message shows it on the screen's on/off button.
TEST(ComputerOutputApp, FXUnitsSetTheirOnScreenButtons)
{
    apptest::ScratchHome home;
    InitProcessServices();
    StartApplication(CBigRect(0, 0, 1280, 800));
    auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Effects Processor 1 On/Off"));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(CNativeMixer::Get(), nullptr);
    CFXProcessor* unit = CNativeMixer::Get()->GetGraph().GetChannel(0).fx[0];
    ASSERT_NE(unit, nullptr);
    bool on = !button->GetState();
    EXPECT_TRUE(GetAudioHooks().GetButtonState(u"Effects Processor 1 On/Off", &on));
    EXPECT_EQ(on, button->GetState());
    EXPECT_FALSE(GetAudioHooks().GetButtonState(u"No Such Button", &on));
    for (int on : {1, 0, 1}) {
        SCOPED_TRACE(on);
        SendAppMessage(kEffectProcessor1Toggle, on, nullptr);
        EXPECT_EQ(button->GetState(), on != 0);
    }
    ShutdownApplication();
    ShutdownProcessServices();
}

// A -6 dBFS tone on one deck, everything else where a first start leaves it, plays on the computer's
// output at -6 dBFS less the mix headroom of four decks (-9.53 dB) and the crossfader's centre (its
// default curve takes 0.19 dB there), and the recorder takes it at the same level.
TEST(ComputerOutputApp, ADeckAtDefaultSettingsPlaysAtItsLevelLessTheHeadroom)
{
    apptest::ScratchHome home;
    constexpr double kTone = 1000.0;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
    CSongInfo* song = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartWithTone(home, &alsa, &song));
    CRecordingManager* recorder = CNativeMixer::Get()->GetRecordingManager();
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    ASSERT_TRUE(WaitForCache(0));
    SendUserIOInt(kPlay, 0, 1, kDefaultDecks, false);
    // The recorder's peak level, read every quarter second until two readings agree (the tone plays
    // steadily past the deck's start) and the output has held the tone for two seconds.
    float recorded = 0.0f;
    bool metered = false;
    for (int look = 0; look < 40; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        float level = 0.0f;
        if (!recorder->GetLevels(true, &level, nullptr, nullptr) || level <= 0.0f)
            continue;
        metered = recorded > 0.0f && std::fabs(10.0 * std::log10(level / recorded)) < 0.05;
        recorded = level;
        if (metered && look >= 8)
            break;
    }
    ShutdownApplication();
    ShutdownProcessServices();
    song->Release();

    // sox's -6 dB of full scale (0.50119), the headroom (0.33371) and the crossfader's centre (0.97883).
    const double expectedDb = 20.0 * std::log10(0.50119 * 0.33371 * 0.97883);
    double outputDb = 0.0, peakDb = 0.0;
    ASSERT_TRUE(PlayedToneLevel(home.root, kTone, &outputDb, &peakDb)) << "less than 1.5 s of sound captured";
    EXPECT_NEAR(outputDb, expectedDb, 0.3) << "the computer output";
    EXPECT_NEAR(peakDb, expectedDb, 0.3) << "the computer output's peak";
    ASSERT_TRUE(metered) << "the recorder took no steady level";
    // The recorder's level: the peak of its 16-bit samples, squared and scaled by 2^-30.
    const double recordedDb = 10.0 * std::log10(static_cast<double>(recorded) * 1073741824.0 / (32767.0 * 32767.0));
    EXPECT_NEAR(recordedDb, expectedDb, 0.3) << "the recorder";
}

// Automatic gain is on from the first start: a song with an automatic gain (the analysis measures a
// -6 dBFS 1 kHz tone at -18 + 9.03 dB; a stored automatic tag gives the same) plays at that gain plus the
// target's offset, -2 dB for the default target " 92 dB": about 11 dB below an unanalysed song.
TEST(ComputerOutputApp, ASongWithAnAutomaticGainPlaysAtIt)
{
    apptest::ScratchHome home;
    constexpr double kTone = 1000.0;
    constexpr double kAutoGainDb = -18.0 + 9.03;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
    CSongInfo* song = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartWithTone(home, &alsa, &song));
    song->SetAutoGain(kAutoGainDb);
    song->SetHasAutoGain(true);
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    ASSERT_TRUE(WaitForCache(0));
    SendUserIOInt(kPlay, 0, 1, kDefaultDecks, false);
    // Until the device has taken two seconds of the tone (the file grows as the paced device plays).
    for (int look = 0; look < 400 && SoundingFrames(home.root) < static_cast<size_t>(2 * kRate); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ShutdownApplication();
    ShutdownProcessServices();
    song->Release();

    // The tone, the headroom, the crossfader's centre, the automatic gain and the target's -2 dB.
    const double expectedDb = 20.0 * std::log10(0.50119 * 0.33371 * 0.97883) + kAutoGainDb - 2.0;
    double outputDb = 0.0, peakDb = 0.0;
    ASSERT_TRUE(PlayedToneLevel(home.root, kTone, &outputDb, &peakDb)) << "less than 1.5 s of sound captured";
    EXPECT_NEAR(outputDb, expectedDb, 0.3) << "the computer output";
    EXPECT_NEAR(peakDb, expectedDb, 0.3) << "the computer output's peak";
}

// A controller unplugged while its platter is held never sends the release: the first two decks let go
// of their platters, so they play again instead of standing frozen under a hand that is gone.
TEST(ComputerOutputApp, AControllerUnpluggedWithItsPlatterHeldLetsTheDecksGo)
{
    apptest::ScratchHome home;
    InitProcessServices();
    StartApplication(CBigRect(0, 0, 1280, 800));
    gMessageDispatcher->DeliverPosted();
    ASSERT_NE(CStandalonePlayer::Get(), nullptr);
    for (int deck : {0, 1}) {
        CTurntableDecoder* decoder = gDeckManager->GetDecoder(deck);
        ASSERT_NE(decoder, nullptr);
        decoder->SetInternalMode(true);
        decoder->TouchPlatter(false);
        ASSERT_TRUE(decoder->IsScratching()) << "deck " << deck;
    }
    SendAppMessage(kDisconnectedMode, 1, nullptr);
    gMessageDispatcher->DeliverPosted();
    for (int deck : {0, 1})
        EXPECT_FALSE(gDeckManager->GetDecoder(deck)->IsScratching()) << "deck " << deck;
    ShutdownApplication();
    ShutdownProcessServices();
}
