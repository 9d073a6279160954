// The running application over its real layout: the mixer's AUTO PLAY, each deck's AUTO, NORMAL and
// fader START, the key shift buttons beside each deck's key, a controller's library scroll knob and its
// deck buttons and sync colours, clicked (or turned, or pressed) as a DJ does, reach their deck or the library; the other
// deck is left alone.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_ticks.h"
#include "app/scratch.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "foundation/task.h"
#include "gui/gui_confirmation_popups.h"
#include "gui/gui_knob.h"
#include "gui/gui_text_button.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/database_manager.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "metadata/song_services.h"
#include "metadata/song_writer_manager.h"
#include "screens/deck/gui_info_display.h"
#include "screens/deck/gui_marker.h"
#include "screens/deck/gui_master_clock.h"
#include "screens/deck/gui_sync_control.h"
#include "screens/library/gui_song_container.h"
#include "tests/support/patience.h"
#include "tests/support/scoped_temp.h"

namespace {

using apptest::Tick;
using apptest::TickUntil;

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

CGUIButton* Button(const std::u16string& name)
{
    auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name.c_str()));
    EXPECT_NE(button, nullptr) << Narrow(name);
    if (button) {
        EXPECT_TRUE(button->IsAttached() && button->IsVisible()) << Narrow(name) << " is not on screen";
        EXPECT_GT(button->GetBounds().Width(), 0) << Narrow(name);
    }
    return button;
}

// A click where the button is drawn, through the program's own mouse handling.
void Click(CGUIButton* button)
{
    const CBigRect r = button->GetBounds();
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    gScratch->MouseDown(x, y, 0);
    Tick();
    gScratch->MouseUp(x, y);
    Tick();
}

class DeckPlayModeApp : public ::testing::Test {
protected:
    // The program on the paced file output at the smallest window, with `count` songs of 20 seconds in
    // its library.
    void Start(int count)
    {
        for (int i = 0; i < count; ++i) {
            const std::string path = home.root + "/Music/song" + std::to_string(i + 10) + ".wav";
            const std::string command =
                "sox -n -r 44100 -c 2 -b 16 " + path + " synth 20 sine 440 gain -12 >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << "sox is needed";
            paths.push_back(path);
        }
        const std::string conf = apptest::WritePacedAlsaConfiguration(home.root);
        ASSERT_FALSE(conf.empty());
        alsa = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", conf);
        InitProcessServices();
        StartApplication(CBigRect(0, 0, 1024, 700));
        started = true;
        for (const std::string& path : paths) {
            const std::u16string wide(path.begin(), path.end());
            CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, true);
            ASSERT_NE(song, nullptr) << path;
            song->SetInLibrary(true);
            songs.push_back(song);
        }
        ASSERT_TRUE(TickUntil([&] {
            CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
            return list && list->GetShownCount() == int(paths.size());
        })) << "the library does not show the songs";
    }
    void TearDown() override
    {
        if (!started)
            return;
        ShutdownApplication();
        ShutdownProcessServices();
    }

    apptest::ScratchHome home;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
    std::vector<std::string> paths;
    std::vector<CSongInfo*> songs;
    bool started = false;
};

}  // namespace

// AUTO PLAY switches auto play on both decks on and off; a deck's AUTO switches only its own deck; its
// NORMAL, lit while pressed, switches the deck's auto play and its song's loop off and puts out their
// lamps.
TEST_F(DeckPlayModeApp, AutoPlayAndNormalPlaySetTheDecksPlayMode)
{
    Start(1);
    CGUIButton* both = Button(u"Autoplay Button");
    ASSERT_NE(both, nullptr);
    auto active = [](int deck) { return gDeckManager->IsAutoPlayActive(deck); };
    CGUIButton* lampA = Button(u"Autoplay Button A");
    CGUIButton* lampB = Button(u"Autoplay Button B");
    ASSERT_TRUE(lampA && lampB);
    // Each lamp shows its deck's state, whoever switched it: the computer output plays deck A with
    // auto play on.
    auto lampsShowTheState = [&] {
        return lampA->GetState() == active(0) && lampB->GetState() == active(1) &&
               both->GetState() == (active(0) && active(1));
    };
    EXPECT_TRUE(active(0)) << "the computer output plays deck A with auto play";
    EXPECT_TRUE(TickUntil(lampsShowTheState)) << "the AUTO lamps do not show the decks' auto play at start";
    if (!both->GetState())
        Click(both);
    EXPECT_TRUE(both->GetState());
    EXPECT_TRUE(active(0) && active(1)) << "AUTO PLAY on";
    EXPECT_TRUE(lampsShowTheState()) << "AUTO PLAY on lights both decks' AUTO";
    Click(both);
    EXPECT_FALSE(both->GetState());
    EXPECT_FALSE(active(0) || active(1)) << "AUTO PLAY off";
    EXPECT_TRUE(lampsShowTheState()) << "AUTO PLAY off puts out both decks' AUTO";

    for (int deck : {0, 1}) {
        SCOPED_TRACE(deck);
        const std::u16string d = deck == 0 ? u" A" : u" B";
        CGUIButton* autoPlay = Button(u"Autoplay Button" + d);
        CGUIButton* normal = Button(u"Normal Button" + d);
        CGUIButton* loop = Button(u"Loop Button" + d);
        ASSERT_TRUE(autoPlay && normal && loop);
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, songs[0], nullptr, false, nullptr, false));
        Tick();

        Click(autoPlay);
        EXPECT_TRUE(autoPlay->GetState());
        EXPECT_TRUE(active(deck)) << "AUTO switches its deck's auto play on";
        EXPECT_FALSE(active(1 - deck)) << "and leaves the other deck's alone";

        songs[0]->SetTrackLooping(true);
        loop->SetState(true);
        Click(normal);
        EXPECT_FALSE(active(deck)) << "NORMAL switches auto play off";
        EXPECT_FALSE(autoPlay->GetState());
        EXPECT_FALSE(loop->GetState());
        EXPECT_FALSE(songs[0]->IsTrackLooping()) << "NORMAL switches the song's loop off";
        EXPECT_FALSE(normal->GetState()) << "NORMAL lights only while pressed";
        gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false);
        Tick();
    }
}

// START arms fader start on its deck and makes the place the deck stands at its cue point; a second
// click disarms it. The other deck is not armed.
TEST_F(DeckPlayModeApp, FaderStartArmsItsDeckAtItsPlace)
{
    Start(1);
    for (int deck : {0, 1}) {
        SCOPED_TRACE(deck);
        CGUIButton* start = Button(deck == 0 ? u"Fader Start Button A" : u"Fader Start Button B");
        ASSERT_NE(start, nullptr);
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, songs[0], nullptr, false, nullptr, false));
        CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(deck);
        CDeckTurntableDecoder* other = gDeckManager->GetDeckDecoder(1 - deck);
        decoder->SetPlaying(true, false, true);
        ASSERT_TRUE(TickUntil([&] { return decoder->GetPlayPosition() > 0.5; })) << "the deck plays";
        decoder->SetPlaying(false, false, true);
        ASSERT_TRUE(TickUntil([&] { return !decoder->IsPlaying(); }));
        const double at = decoder->GetPlayPositionMs();
        ASSERT_GT(at, 400.0);

        Click(start);
        EXPECT_TRUE(start->GetState());
        EXPECT_TRUE(decoder->IsFaderStartEnabled()) << "START arms fader start";
        EXPECT_FALSE(other->IsFaderStartEnabled());
        EXPECT_TRUE(TickUntil([&] { return std::abs(decoder->GetCuePositionMs() - at) < 50.0; }))
            << "the cue point is " << decoder->GetCuePositionMs() << " ms, the deck stands at " << at << " ms";
        Click(start);
        EXPECT_FALSE(decoder->IsFaderStartEnabled()) << "a second click disarms it";
        gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false);
        Tick();
    }
}

// The sharp and flat beside a deck's key move its key shift a semitone up or down; one pressed while
// the other is held (as a controller can) returns to the song's own key.
TEST_F(DeckPlayModeApp, KeyShiftButtonsStepTheirDecksKey)
{
    Start(1);
    for (int deck : {0, 1}) {
        SCOPED_TRACE(deck);
        const std::u16string d = deck == 0 ? u" A" : u" B";
        CGUIButton* up = Button(u"Pitch Shift Up" + d);
        CGUIButton* down = Button(u"Pitch Shift Down" + d);
        ASSERT_TRUE(up && down);
        auto semitones = [](int of) { return gDeckManager->GetDeckDecoder(of)->GetVelocityManager().GetSemitones(); };
        struct Step {
            CGUIButton* click;
            int expect;
        };
        for (const Step& step : {Step{up, 1}, Step{up, 2}, Step{down, 1}, Step{down, 0}, Step{down, -1}, Step{up, 0},
                                 Step{up, 1}, Step{up, 2}})
            Click(step.click);
        EXPECT_EQ(semitones(deck), 2);
        EXPECT_FALSE(up->GetState()) << "the button goes out when let go";

        up->MIDIInput(1.0f, 0, nullptr);  // held on a controller: one more step up
        Tick();
        EXPECT_EQ(semitones(deck), 3);
        Click(down);
        EXPECT_EQ(semitones(deck), 0) << "flat while sharp is held returns to the song's key";
        up->MIDIInput(0.0f, 0, nullptr);
        Click(down);
        EXPECT_EQ(semitones(deck), -1);
        EXPECT_EQ(semitones(1 - deck), 0) << "the other deck keeps its key";
        Click(up);
        EXPECT_EQ(semitones(deck), 0);
    }
}

// A controller's library scroll knob moves the track list's cursor down as it turns right and up as it
// turns left, a row for every few degrees.
TEST_F(DeckPlayModeApp, TheLibraryScrollKnobMovesTheTrackList)
{
    Start(12);
    auto* knob = dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(u"Scroll Library Knob"));
    ASSERT_NE(knob, nullptr);
    CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
    ASSERT_NE(list, nullptr);
    auto turn = [&](float value) {
        knob->MIDIInput(value, 0, nullptr);
        Tick();
        Tick();
    };
    turn(0.5f);
    const int first = list->GetCurrentIndex();
    turn(0.7f);
    const int down = list->GetCurrentIndex();
    EXPECT_GT(down, first) << "turned right, the cursor goes down";
    EXPECT_GE(down - std::max(first, 0), 5);
    turn(0.6f);
    EXPECT_LT(list->GetCurrentIndex(), down) << "turned back, it goes up";
}

// A controller's deck buttons, pressed through the hidden widgets its MIDI mapping drives: the play
// button starts and stops its deck, the cue button brings it to its cue point and lights there, a Denon
// deck's A1 and B buttons set a loop the deck then plays and its exit/reloop button leaves it, a short
// press of its range button toggles key lock, and the tap key held long gives up. The other deck is left
// alone.
TEST_F(DeckPlayModeApp, AControllersDeckButtonsReachTheirDeck)
{
    Start(1);
    for (int deck : {0, 1}) {
        SCOPED_TRACE(deck);
        const std::u16string d = deck == 0 ? u" A" : u" B";
        auto mapped = [&](const std::u16string& name) {
            auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement((name + d).c_str()));
            EXPECT_NE(button, nullptr) << Narrow(name + d) << " is not in the layout";
            return button;
        };
        CGUIButton* play = mapped(u"Play Hardware Button");
        CGUIButton* cue = mapped(u"Cue Hardware Button");
        CGUIButton* a1 = mapped(u"Denon A1 Button");
        CGUIButton* loopOut = mapped(u"Denon B Button");
        CGUIButton* exit = mapped(u"Denon Exit Reloop Button");
        CGUIButton* range = mapped(u"Denon Toggle Velocity Slider Range");
        ASSERT_TRUE(play && cue && a1 && loopOut && exit && range);
        // A note on and its note off, as the mapping hands them to the widget.
        auto press = [](CGUIButton* button) {
            button->MIDIInput(1.0f, 0, nullptr);
            Tick();
            button->MIDIInput(0.0f, 0, nullptr);
            Tick();
        };
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, songs[0], nullptr, false, nullptr, false));
        CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(deck);
        CDeckTurntableDecoder* other = gDeckManager->GetDeckDecoder(1 - deck);

        press(play);
        ASSERT_TRUE(TickUntil([&] { return decoder->GetPlayPosition() > 0.5; })) << "the play button plays";
        EXPECT_TRUE(other->IsStopped());

        press(a1);
        ASSERT_TRUE(TickUntil([&] { return decoder->GetPlayPosition() > 1.5; }));
        press(loopOut);
        EXPECT_TRUE(TickUntil([&] { return decoder->IsLoopActive(); })) << "A1 and B set a loop";
        press(exit);
        EXPECT_TRUE(TickUntil([&] { return !decoder->IsLoopActive(); })) << "exit/reloop leaves it";

        press(play);
        ASSERT_TRUE(TickUntil([&] { return decoder->IsStopped(); })) << "a second press stops the deck";
        press(cue);
        EXPECT_TRUE(TickUntil([&] { return decoder->IsAtCuePoint() && cue->GetState(); }))
            << "the cue button brings the deck to its cue point and lights there";

        const bool keylock = decoder->IsKeylockOn();
        press(range);
        EXPECT_TRUE(TickUntil([&] { return decoder->IsKeylockOn() != keylock; }))
            << "a short press of the range button toggles key lock";
        EXPECT_FALSE(other->IsKeylockOn());
        if (decoder->IsKeylockOn())
            press(range);

        // The tap key, once tapping has begun on the screen's tap field: held past a second it gives up
        // (and jumps to the crate tree), its lamp going out while the key is still down.
        CGUIButton* tap = mapped(u"Tap Hardware Button");
        CGUIElement* field = gLayoutManager->FindElement((u"Tap Tempo" + d).c_str());
        ASSERT_TRUE(tap && field);
        const CBigRect f = field->GetBounds();
        gScratch->MouseDown((f.left + f.right) / 2, (f.top + f.bottom) / 2, 0);
        Tick();
        gScratch->MouseUp((f.left + f.right) / 2, (f.top + f.bottom) / 2);
        Tick();
        tap->MIDIInput(1.0f, 0, nullptr);
        Tick();
        EXPECT_TRUE(tap->GetState()) << "the tap key lights while held";
        EXPECT_TRUE(TickUntil([&] { return !tap->GetState(); })) << "a long press gives up";
        tap->MIDIInput(0.0f, 0, nullptr);
        gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false);
        Tick();
    }
}

// The master tempo sits under the master knobs, in the room the channel strips leave, so the mixer keeps
// its height: its tempo cell at start; a click on the tempo display under the channels (or a deck that
// starts to follow the master) shows the master clock in its place, the last deck leaving the master
// the tempo cell again.
TEST_F(DeckPlayModeApp, TheMasterTempoAndTheMasterClockTakeTurnsInTheMixer)
{
    Start(1);
    CGUIElement* bpm = gLayoutManager->FindElement(u"Master Tempo BPM");
    CGUIElement* clock = gLayoutManager->FindElement(u"Master Clock");
    CGUIElement* tempo = gLayoutManager->FindElement(u"Tempo Display");
    CGUIElement* strip = gLayoutManager->FindElement(u"Channel Strip A");
    CGUIElement* meter = gLayoutManager->FindElement(u"Master Level Meter");
    ASSERT_TRUE(bpm && clock && tempo && strip && meter);
    auto showsClock = [&] {
        EXPECT_NE(clock->IsAttached(), bpm->IsAttached()) << "exactly one of the two is shown";
        return clock->IsAttached();
    };
    // Inside the channels' row, under the master meter, and no wider than the master section.
    auto fits = [&](CGUIElement* e) {
        const CBigRect r = e->GetBounds(), row = strip->GetBounds();
        EXPECT_GT(r.Width(), 0);
        EXPECT_GE(r.top, meter->GetBounds().bottom) << Narrow(e->GetName());
        EXPECT_LE(r.bottom, row.bottom) << Narrow(e->GetName()) << " makes the mixer taller";
        EXPECT_GE(r.left, row.right) << Narrow(e->GetName()) << " overlaps channel A";
    };
    ASSERT_FALSE(showsClock()) << "the tempo cell is the one shown at start";
    fits(bpm);

    const CBigRect t = tempo->GetBounds();
    gScratch->MouseDown((t.left + t.right) / 2, (t.top + t.bottom) / 2, 0);
    Tick();
    gScratch->MouseUp((t.left + t.right) / 2, (t.top + t.bottom) / 2);
    EXPECT_TRUE(TickUntil([&] { return clock->IsAttached(); })) << "a click on the tempo display shows the clock";
    EXPECT_TRUE(showsClock());
    fits(clock);

    PostAppMessage(kDisplayMasterClock, 0, nullptr);  // as the deck engine does when the last follower leaves
    EXPECT_TRUE(TickUntil([&] { return bpm->IsAttached(); }));
    EXPECT_FALSE(clock->IsAttached());

    // A click on the MASTER BPM cell itself asks for the clock too.
    const CBigRect c = bpm->GetBounds();
    gScratch->MouseDown((c.left + c.right) / 2, (c.top + c.bottom) / 2, 0);
    Tick();
    gScratch->MouseUp((c.left + c.right) / 2, (c.top + c.bottom) / 2);
    EXPECT_TRUE(TickUntil([&] { return clock->IsAttached(); })) << "a click on the MASTER BPM cell shows the clock";
    EXPECT_TRUE(showsClock());
}

// MORE beside a deck's artist, a text button, expands the deck panel: the deck's fifth cue row takes the
// slicer row's place and the button lights; a second click brings the slicer back. The other deck stays
// as it is.
TEST_F(DeckPlayModeApp, MoreExpandsItsDeckPanelWithTheFifthCueRow)
{
    Start(1);
    for (int deck : {0, 1}) {
        SCOPED_TRACE(deck);
        const std::u16string d = deck == 0 ? u" A" : u" B", o = deck == 0 ? u" B" : u" A";
        auto* more = dynamic_cast<CGUITextButton*>(Button(u"Expand Button" + d));
        ASSERT_NE(more, nullptr) << "MORE is a text button";
        EXPECT_TRUE(more->GetLabel() == u"MORE");
        CGUIElement* fifth = gLayoutManager->FindElement((u"Cue Row 5" + d).c_str());
        CGUIElement* slip = gLayoutManager->FindElement((u"Slip Button" + d).c_str());
        CGUIElement* otherSlip = gLayoutManager->FindElement((u"Slip Button" + o).c_str());
        ASSERT_TRUE(fifth && slip && otherSlip);
        ASSERT_TRUE(slip->IsAttached() && !fifth->IsAttached()) << "the slicer row is shown at start";

        Click(more);
        EXPECT_TRUE(TickUntil([&] { return fifth->IsAttached() && !slip->IsAttached(); }))
            << "MORE shows the fifth cue row in the slicer row's place";
        EXPECT_TRUE(more->GetState()) << "MORE is lit while the panel is expanded";
        EXPECT_TRUE(otherSlip->IsAttached()) << "the other deck keeps its slicer row";
        const CBigRect row = fifth->GetBounds(),
                       column = gLayoutManager->FindElement((u"Deck Column" + d).c_str())->GetBounds();
        EXPECT_TRUE(row.left >= column.left && row.right <= column.right && row.top >= column.top &&
                    row.bottom <= column.bottom)
            << "the cue row fits the deck column";

        Click(more);
        EXPECT_TRUE(TickUntil([&] { return slip->IsAttached() && !fifth->IsAttached(); }));
        EXPECT_FALSE(more->GetState());
    }
}

// RANGE beside each deck's times shows how far its pitch fader reaches; a click on it, like a
// controller's range button, steps the range on (8, 16, 50, 8 %), the cell follows and the fader at its
// top plays that much faster. The other deck keeps its range.
TEST_F(DeckPlayModeApp, ThePitchRangeCellShowsAndStepsItsDecksRange)
{
    Start(1);
    for (int deck : {0, 1}) {
        SCOPED_TRACE(deck);
        const std::u16string d = deck == 0 ? u" A" : u" B", o = deck == 0 ? u" B" : u" A";
        auto* range = dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement((u"Pitch Range" + d).c_str()));
        auto* other = dynamic_cast<CGUIInfoDisplay*>(gLayoutManager->FindElement((u"Pitch Range" + o).c_str()));
        ASSERT_TRUE(range && other);
        ASSERT_TRUE(range->IsAttached() && range->IsVisible() && range->GetBounds().Width() > 0);
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, songs[0], nullptr, false, nullptr, false));
        auto shows = [](CGUIInfoDisplay* cell, const char16_t* value) {
            return cell->GetTexts() == std::vector<std::u16string>{u"RANGE", value};
        };
        EXPECT_TRUE(TickUntil([&] { return shows(range, u"\u00B18"); }))
            << "shows " << Narrow(range->GetTexts().back());
        // The fader at its top, as a controller's fader sends it.
        auto fader = [deck](float at) {
            SendUserIOMessage(kPitchSlider, NewUserIOFloatMessage(kPitchSlider, 0, deck, at, 0));
        };
        fader(1.0f);
        CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(deck);
        EXPECT_TRUE(TickUntil([&] { return std::abs(decoder->GetVelocity() - 1.08) < 1e-4; }));

        const struct {
            const char16_t* shown;
            double top;
        } steps[] = {{u"\u00B116", 1.16}, {u"\u00B150", 1.5}, {u"\u00B18", 1.08}};
        for (const auto& step : steps) {
            const CBigRect r = range->GetBounds();
            const GUIPoint at = apptest::Centre(r);
            gScratch->MouseDown(at.h, at.v, 0);
            gScratch->MouseUp(at.h, at.v);
            EXPECT_TRUE(TickUntil([&] { return shows(range, step.shown); }))
                << "shows " << Narrow(range->GetTexts().back()) << " after a click";
            EXPECT_NEAR(decoder->GetVelocity(), step.top, 1e-4) << "the fader's top";
            EXPECT_TRUE(shows(other, u"\u00B18")) << "the other deck keeps its range";
        }
        fader(0.5f);
        gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false);
        Tick();
    }
}

// The BPM match lamp a controller's tempo-match LEDs read is bound to decks A and B at start-up: 0 with
// no songs, 6 while both play the same tempo, 7 with deck A at 120 and deck B at 121 (A slower).
// Each deck's sync colour source, for controllers whose sync buttons light in colour: deck B's SYNC
// clicked while deck A plays turns its colour from the background to one of the sync colours.
TEST_F(DeckPlayModeApp, ADecksSyncColourFollowsItsSyncButton)
{
    Start(2);
    songs[0]->SetBPM(120.0);
    songs[1]->SetBPM(124.0);
    auto* clockA = dynamic_cast<CGUISyncClock*>(gLayoutManager->FindElement(u"Sync Clock A"));
    auto* clockB = dynamic_cast<CGUISyncClock*>(gLayoutManager->FindElement(u"Sync Clock B"));
    ASSERT_TRUE(clockA && clockB) << "the layout has no sync colour sources";
    for (int deck : {0, 1})
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, songs[size_t(deck)], nullptr, false, nullptr, false));
    gDeckManager->GetDeckDecoder(0)->SetPlaying(true, false, true);
    ASSERT_TRUE(TickUntil([&] { return clockB->GetLastSentColour() >= 0; })) << "nothing sent at start";
    const int64_t background = clockB->GetLastSentColour();
    EXPECT_EQ(clockA->GetLastSentColour(), background);
    Click(Button(u"Sync Button B"));
    EXPECT_TRUE(TickUntil([&] { return clockB->GetLastSentColour() != background; }))
        << "SYNC leaves deck B's colour at the background";
    for (int deck : {0, 1})
        gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false);
    Tick();
}

// SYNC on deck B while deck A plays a 128 BPM song: the sync manager elects deck A as the tempo
// master and the mixer's MASTER BPM cell reads its tempo; the deck numbers of the master clock turn
// black for both decks in sync. SYNC OFF on both leaves no master.
TEST_F(DeckPlayModeApp, MasterBPMReadsTheTempoTheSyncedDecksFollow)
{
    Start(2);
    songs[0]->SetBPM(128.0);
    songs[1]->SetBPM(126.0);
    auto* cell = dynamic_cast<CGUIMasterTempoInfoDisplay*>(gLayoutManager->FindElement(u"Master Tempo BPM"));
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->IsAttached()) << "the tempo cell is shown at start";
    for (int deck : {0, 1})
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, songs[size_t(deck)], nullptr, false, nullptr, false));
    gDeckManager->GetDeckDecoder(0)->SetPlaying(true, false, true);
    Tick();
    EXPECT_DOUBLE_EQ(cell->GetDrawnBPM(), 0.0) << "no deck in sync";
    Click(Button(u"Sync Button B"));
    EXPECT_TRUE(TickUntil([&] { return std::fabs(cell->GetDrawnBPM() - 128.0) < 0.01; }))
        << "MASTER BPM reads " << cell->GetDrawnBPM();
    EXPECT_TRUE(IsDeckLinkedToMaster(0) && IsDeckLinkedToMaster(1))
        << "the master clock does not count decks A and B in sync as following the master";
    for (int deck : {0, 1})
        for (int value : {1, 0})
            SendUserIOInt(kSyncOff, deck, value, 0, false);
    EXPECT_TRUE(TickUntil([&] { return cell->GetDrawnBPM() < 1.0; })) << "no master after SYNC OFF";
    for (int deck : {0, 1})
        gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false);
    Tick();
}

TEST_F(DeckPlayModeApp, TheBPMMatchLampComparesEachSidesActiveDeck)
{
    Start(2);
    auto* lamp = dynamic_cast<CGUISyncControl*>(gLayoutManager->FindElement(u"BPM Graph"));
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->GetOutputValue(0, 1), 0) << "no songs";
    songs[0]->SetBPM(120.0);
    songs[1]->SetBPM(121.0);
    auto play = [&](int deck, CSongInfo* song) {
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false));
        gDeckManager->GetDeckDecoder(deck)->SetPlaying(true, false, true);
    };
    play(0, songs[0]);
    play(1, songs[0]);
    EXPECT_TRUE(TickUntil([&] { return lamp->GetOutputValue(0, 1) == 6; })) << "the same tempo on both decks";
    play(1, songs[1]);
    EXPECT_TRUE(TickUntil([&] { return lamp->GetOutputValue(0, 1) == 7; })) << "deck A a little slower";

    // Without a two-deck controller the lamp follows the deck layers: deck C on the left side plays
    // the faster song against deck B's, deck A back on top compares A and B again.
    play(2, songs[1]);
    play(1, songs[0]);
    SendUserIOInt(kDeckActive, 0, 0, 0, true);
    EXPECT_TRUE(TickUntil([&] { return lamp->GetOutputValue(0, 1) == 5; })) << "deck C a little faster than B";
    SendUserIOInt(kDeckActive, 0, 1, 0, true);
    EXPECT_TRUE(TickUntil([&] { return lamp->GetOutputValue(0, 1) == 6; })) << "deck A back: the same tempo";
    for (int deck : {0, 1, 2})
        gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false);
    Tick();
}

// Deck A's first cue row, clicked as a DJ does on a playing deck: "+" sets cue 1 where the deck plays,
// the cue button takes the deck back there and it plays on; the button's lamp goes out once let go.
TEST_F(DeckPlayModeApp, ACueRowSetsItsCueAndItsButtonJumpsBackOnAPlayingDeck)
{
    Start(1);
    auto* row = dynamic_cast<CGUIContainer*>(gLayoutManager->FindElement(u"Cue Row 1 A"));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->GetChildren().size(), 5u) << "number, cue button, swatch, time, add/delete";
    auto clickChild = [&](size_t index) {
        const CBigRect r = row->GetChildren()[index]->GetBounds();
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        gScratch->MouseDown(x, y, 0);
        Tick();
        gScratch->MouseUp(x, y);
        Tick();
    };
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, songs[0], nullptr, false, nullptr, false));
    CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(0);
    decoder->SetPlaying(true, false, true);
    ASSERT_TRUE(TickUntil([&] { return decoder->GetPlayPosition() > 1.0; })) << "the deck plays";
    CSongInfo* song = gDeckManager->GetSongInfo(0);
    ASSERT_NE(song, nullptr);
    clickChild(4);
    ASSERT_TRUE(TickUntil([&] { return song->ReadCuePoint(0).start >= 0; })) << "\"+\" sets cue 1";
    const double cue = song->ReadCuePoint(0).start / 1000.0;
    EXPECT_NEAR(cue, 1.0, 0.5);
    auto* cueButton = dynamic_cast<CGUIButton*>(row->GetChildren()[1]);
    auto* addDelete = dynamic_cast<CGUIButton*>(row->GetChildren()[4]);
    ASSERT_TRUE(cueButton && addDelete);
    EXPECT_TRUE(TickUntil([&] { return addDelete->GetState() && !cueButton->IsDisabled(); }))
        << "the row shows a set cue: delete offered, its cue button ready";
    ASSERT_TRUE(TickUntil([&] { return decoder->GetPlayPosition() > cue + 2.0; }));
    clickChild(1);
    EXPECT_TRUE(TickUntil([&] { return decoder->GetPlayPosition() < cue + 1.0; }))
        << "the deck plays on at " << decoder->GetPlayPosition() << " s; cue 1 is at " << cue << " s";
    EXPECT_TRUE(decoder->IsPlaying()) << "and plays on from there";
    EXPECT_TRUE(TickUntil([&] { return !cueButton->GetState(); })) << "the cue button's lamp goes out when let go";
    // A click on the lit add/delete button deletes the cue.
    clickChild(4);
    EXPECT_TRUE(TickUntil([&] { return song->ReadCuePoint(0).start < 0 && !addDelete->GetState(); }));
    // A song loaded with its cue set shows it at once.
    decoder->SetPlaying(false, false, true);
    song->SetCuePoint(1500, 0xFF0000, CSongMarker::kCue, 0);
    gDeckManager->LoadSongToDeck(0, nullptr, nullptr, false, nullptr, false);
    Tick();
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, songs[0], nullptr, false, nullptr, false));
    EXPECT_TRUE(TickUntil([&] { return addDelete->GetState() && !cueButton->IsDisabled(); }))
        << "a loaded song's cue shows on its row";
    // The swatch of the set cue opens the colour picker; a pick there recolours the cue.
    CGUIColorPicker* picker = dynamic_cast<CGUIMarker*>(row)->GetColourPicker();
    ASSERT_NE(picker, nullptr);
    clickChild(2);
    ASSERT_TRUE(picker->IsOpen());
    const CBigRect grid = picker->GetPopupRect();
    const int x = grid.left + CGUIColorPicker::kCellWidth + 5, y = grid.top + 5;
    gScratch->MouseDown(x, y, 0);
    Tick();
    gScratch->MouseUp(x, y);
    Tick();
    EXPECT_FALSE(picker->IsOpen());
    EXPECT_EQ(song->ReadCuePoint(0).color & 0xFFFFFF, 0xCC4400u);
}

// A controller's tap key, once the tapping is over with a tempo on show, accepts that tempo: the key's
// message sets the tapped tempo as its deck's song tempo, the other deck's song keeping its own.
TEST_F(DeckPlayModeApp, TheTapKeyAcceptsTheTappedTempoOfItsDeck)
{
    Start(2);
    for (int deck : {0, 1}) {
        SCOPED_TRACE(deck);
        // A load reads the song's file again, and the last round's accepted tempo goes to its file: each round
        // starts from 100 in the songs and in their files.
        for (int d : {0, 1}) {
            songs[d]->SetBPM(100.0);
            gSongWriterManager->QueueSong(songs[d], kTagWriteAll);
        }
        ASSERT_TRUE(TickUntil([&] {
            return gSongWriterManager->GetPendingCount() == 0 && !gSongWriterManager->IsSongQueued(songs[0]) &&
                   !gSongWriterManager->IsSongQueued(songs[1]);
        })) << "the tag writer does not end";
        for (int d : {0, 1})
            ASSERT_TRUE(gDeckManager->LoadSongToDeck(d, songs[d], nullptr, false, nullptr, false));
        Tick();
        for (int d : {0, 1})
            ASSERT_EQ(songs[d]->GetBPM(), 100.0) << "deck " << d << " loads its song's tempo";
        // Halving the deck's tempo puts a tapped tempo of 50 on show (tap state 3).
        SendUserIOInt(kTapTempoHalf, deck, 1, kDefaultDecks, false);
        Tick();
        auto* key = dynamic_cast<CGUIButton*>(
            gLayoutManager->FindElement(deck == 0 ? u"Tap Hardware Button A" : u"Tap Hardware Button B"));
        ASSERT_NE(key, nullptr);
        // What the key sends five silent beats after its last press.
        SendAppMessage(deck == 0 ? kTapTempoSetA : kTapTempoSetB, 0, key);
        EXPECT_TRUE(TickUntil([&] { return songs[deck]->GetBPM() == 50.0; }))
            << "the tapped tempo is not accepted: " << songs[deck]->GetBPM();
        EXPECT_EQ(songs[1 - deck]->GetBPM(), 100.0) << "the other deck's song changed";
        for (int d : {0, 1})
            gDeckManager->LoadSongToDeck(d, nullptr, nullptr, false, nullptr, false);
        Tick();
    }
}
