// The application object's port over the real deck manager: the answers it gives about a deck with a
// song made by sox, and the deck operations it passes on.
#include "app/scratch_deck_manager_decks.h"
#include "deck/deck.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/sample_player.h"
#include "formats/wave_info.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

// Checks a CDeckManagerDecks against a live CDeckManager and CSamplePlayerManager. Each test first
// asks the port while the global manager is missing, then sets the global, loads a generated song,
// and compares the port's answers with the state read directly from the decoder or the sampler.
// The tests own what they create: the bus comes first and goes last, and the song is released only
// after the manager that held it is deleted.
extern CSamplePlayerManager* gSamplePlayerManager;

#include <cstdlib>
#include <string>

namespace {

TEST(DeckManagerDecks, AnswersFromTheDeckManagerAndPassesDeckOperationsOn)
{
    nuvio_test::CreateBusSingletons();
    // Built before there is a deck manager and used unchanged afterwards: HasDeckManager turns
    // from false to true on this same object, so the port has to look at gDeckManager when asked,
    // not when constructed.
    CDeckManagerDecks decks;
    EXPECT_FALSE(decks.HasDeckManager());
    EXPECT_FALSE(decks.LoadSongToDeck(0, nullptr, nullptr, 0)) << "no deck manager: nothing to load onto";

    gDeckManager = new CDeckManager(kDefaultDecks);
    nuvio_test::ScopedTempFolder temp("nuvio-port");
    const std::string path = (temp.Path() / "a.wav").string();
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 " + path + " synth 2 sine 440 >/dev/null 2>&1").c_str()), 0);
    // Widens the path byte by byte, which gives the right name only while the path is plain ASCII.
    const std::u16string wide(path.begin(), path.end());
    auto* song = new CWaveInfo(0, wide.c_str(), false);
    // The test keeps a reference of its own, so the pointer stays valid for the comparisons after
    // the deck has ejected the song.
    song->AddRef();

    EXPECT_TRUE(decks.HasDeckManager());
    EXPECT_EQ(decks.GetHardwareDeckCount(), 2) << "the keyboard's two sides without a controller";
    EXPECT_EQ(decks.GetActiveDeck(1), 1);
    EXPECT_TRUE(decks.LoadSongToDeck(1, song, nullptr, 1));
    EXPECT_EQ(decks.GetSong(1), song);
    EXPECT_TRUE(decks.HasDecoder(1));
    EXPECT_TRUE(decks.IsInternalMode(1));
    EXPECT_FALSE(decks.IsRelativeMode(1));

    CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(1);
    decks.StepKeyShift(1, 1);
    decks.StepKeyShift(1, 1);
    EXPECT_EQ(decoder->GetVelocityManager().GetSemitones(), 2);
    // A step of 0 is a reset, not a step of nothing: two steps up gave 2 semitones, and adding 0
    // would have left them at 2.
    decks.StepKeyShift(1, 0);
    EXPECT_EQ(decoder->GetVelocityManager().GetSemitones(), 0);

    decks.SetFaderStartEnabled(1, true);
    EXPECT_TRUE(decoder->IsFaderStartEnabled());
    decks.SetLoopInAdjust(1, true);
    EXPECT_TRUE(decks.IsLoopInAdjust(1));
    decks.SetLoopInAdjust(1, false);
    EXPECT_FALSE(decks.IsSyncFlagSet(1));
    decoder->RequestSyncState(CSyncableObject::kStateTempo);
    EXPECT_TRUE(decks.IsSyncFlagSet(1));
    EXPECT_FALSE(decks.IsSlipLogicOn(1));
    decoder->ToggleSlipMode();
    // Room for 32 frames of two floats each.
    float out[64];
    decoder->Render(out, 32);  // the deck takes the toggle at its next block
    EXPECT_TRUE(decks.IsSlipLogicOn(1)) << "the play-direction buttons read slip from the deck";

    // Vinyl scrolling: the deck manager's switch, and each decoder's wheel speed and direction.
    EXPECT_TRUE(gDeckManager->IsVinylScrollOn());
    decks.SetVinylScroll(false);
    EXPECT_FALSE(gDeckManager->IsVinylScrollOn());
    decks.SetVinylWheelSpeed(1, 0.75f);
    decks.SetReverseScroll(1, true);
    // 0.75 and 0.25 have exact binary forms, so the float passed in compares equal to the double
    // without a tolerance.
    EXPECT_EQ(decoder->GetVinylWheelSpeed(), 0.75);
    EXPECT_TRUE(decoder->IsReverseScroll());
    EXPECT_EQ(gDeckManager->GetDeckDecoder(0)->GetVinylWheelSpeed(), 0.25) << "another deck keeps its own";
    EXPECT_FALSE(gDeckManager->GetDeckDecoder(0)->IsReverseScroll());

    // Loading a null song is how one deck is ejected, and it counts as success; the same null song
    // returned false above only because there was no deck manager.
    EXPECT_TRUE(decks.LoadSongToDeck(1, nullptr, nullptr, 0));
    EXPECT_EQ(decks.GetSong(1), nullptr);
    decks.UndoLoad();
    EXPECT_EQ(decks.GetSong(1), song) << "undo brings the ejected song back";
    decks.EjectAllDecks();
    EXPECT_EQ(decks.GetSong(1), nullptr);

    delete gDeckManager;
    // Cleared so that the global does not go on pointing at the deleted manager, since the port
    // and later tests decide by it whether there is one.
    gDeckManager = nullptr;
    song->Release();
    nuvio_test::DeleteBusSingletons();
}

// The keyboard's sample-player keys reach the process's sample player through the port: Z (6) with
// shift triggers slot 0 when the cue keys need shift, and not without; removing a song unloads every
// slot that holds it.
TEST(DeckManagerDecks, SamplePlayerKeysAndUnloadsReachTheSamplePlayer)
{
    nuvio_test::CreateBusSingletons();
    CDeckManagerDecks decks;
    EXPECT_FALSE(decks.HasSamplePlayer());
    EXPECT_FALSE(decks.SamplePlayerKey(6, true, true, 0x200, false)) << "no sample player: the key goes on";

    nuvio_test::ScopedTempFolder temp("nuvio-port-sampler");
    const std::string path = (temp.Path() / "s.wav").string();
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 " + path + " synth 2 sine 440 >/dev/null 2>&1").c_str()), 0);
    const std::u16string wide(path.begin(), path.end());
    auto* song = new CWaveInfo(0, wide.c_str(), false);
    song->AddRef();
    auto* sampler = new CSamplePlayerManager;
    sampler->Start();
    gSamplePlayerManager = sampler;
    sampler->LoadSongToSlot(song, 0);
    // The same song goes into two slots with slot 1 left out between them, so one removal has to
    // carry on past the first slot that matches.
    sampler->LoadSongToSlot(song, 2);
    ASSERT_EQ(sampler->GetSongInfo(0), song);

    EXPECT_TRUE(decks.HasSamplePlayer());
    EXPECT_FALSE(decks.SamplePlayerKey(6, true, true, 0, false)) << "shift is needed: Z goes on as a character";
    EXPECT_FALSE(sampler->GetSlot(0)->IsPlaying());
    // The same key press as above, with only the shift bit 0x200 added. True means the sampler
    // took the key, and the matching release further down is taken as well.
    EXPECT_TRUE(decks.SamplePlayerKey(6, true, true, 0x200, false));
    EXPECT_TRUE(sampler->GetSlot(0)->IsPlaying()) << "shift-Z starts slot 0";
    EXPECT_TRUE(decks.SamplePlayerKey(6, false, true, 0x200, false));

    decks.SetSamplePlayerMasterGain(0.5f);
    // The result tells whether a slot held the song: the first call empties slots 0 and 2 and
    // returns true, the second finds nothing and returns false.
    EXPECT_TRUE(decks.SamplePlayerRemoveSong(song)) << "two slots held the song";
    EXPECT_FALSE(decks.SamplePlayerRemoveSong(song)) << "no slot holds it any more";
    EXPECT_EQ(sampler->GetSongInfo(0), nullptr);
    EXPECT_EQ(sampler->GetSongInfo(2), nullptr);
    EXPECT_FALSE(sampler->IsSongInSlots(song));

    // The global is cleared before the delete, so the port, still in scope, cannot reach a sampler
    // that is being destroyed.
    gSamplePlayerManager = nullptr;
    delete sampler;
    song->Release();
    nuvio_test::DeleteBusSingletons();
}

}  // namespace
