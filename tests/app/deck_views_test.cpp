// The decks' views: a load binds the deck's waveform and beat-matching strip, an eject unbinds them;
// a library selector row that goes away takes its track list from the decks that loaded from it.

#include "app/application_controls.h"
#include "bus/message_dispatcher.h"
#include "deck/deck.h"
#include "deck/deck_manager.h"
#include "deck/virtual_player_manager.h"
#include "library/entry_data_table.h"
#include "library/library_container.h"
#include "screens/library/gui_song_container.h"
#include "tests/support/bus_singletons.h"
#include "screens/deck/gui_beat_buffer.h"
#include "screens/deck/gui_buffer.h"
#include "tests/screens/deck/synthetic_deck.h"

#include <gtest/gtest.h>

namespace {

class ViewsManager : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int) override { return nullptr; }
    int GetCurrentLoopSlot(int) override { return 9; }
    void SetCurrentLoopSlot(int, int) override {}
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
};

}  // namespace

TEST(DeckViews, LoadBindsAndEjectUnbindsTheWaveformAndStrip)
{
    gMessageDispatcher = new CMessageDispatcher;
    {
        SyntheticDeck deck(5.0);
        ViewsManager manager, other;
        SetPlayerManagers(&manager, &other);
        // Views named for a deck of the deck manager in the layout bind themselves to it.
        const char16_t* names[] = {u"deck_id"};
        const char16_t* values[] = {u"1"};
        CGUIBuffer waveform(1, names, values);
        CGUIBeatBuffer strip(1, names, values);
        EXPECT_EQ(CGUIBuffer::GetDeckDisplay(1), &waveform);
        EXPECT_EQ(CGUIBeatBuffer::GetDeckStrip(1), &strip);
        CApplicationDeckHooks hooks;
        const int references = deck.song->GetRefCount();
        hooks.ShowDeckSong(1, deck.song, deck.reader.get(), deck.cache.get());
        EXPECT_EQ(waveform.GetSongInfo(), deck.song);
        EXPECT_EQ(strip.GetSong(), deck.song);
        EXPECT_EQ(deck.song->GetRefCount(), references + 2);  // each view holds the song it shows
        hooks.ShowDeckSong(0, nullptr, nullptr, nullptr);     // another deck: untouched
        EXPECT_EQ(waveform.GetSongInfo(), deck.song);
        hooks.ShowDeckSong(1, nullptr, nullptr, nullptr);
        EXPECT_EQ(waveform.GetSongInfo(), nullptr);
        EXPECT_EQ(strip.GetSong(), nullptr);
        EXPECT_EQ(deck.song->GetRefCount(), references);
        {
            // A later view of the deck takes its place and gives it up when it goes; a view bound to
            // the sample player's slot is no deck's.
            CGUIBuffer later(1, names, values);
            EXPECT_EQ(CGUIBuffer::GetDeckDisplay(1), &later);
            const char16_t* slotNames[] = {u"virtual_player_manager", u"deck_id"};
            const char16_t* slotValues[] = {u"gSamplePlayerManager", u"2"};
            CGUIBuffer slot(2, slotNames, slotValues);
            CGUIBeatBuffer slotStrip(2, slotNames, slotValues);
            EXPECT_EQ(CGUIBuffer::GetDeckDisplay(2), nullptr);
            EXPECT_EQ(CGUIBeatBuffer::GetDeckStrip(2), nullptr);
        }
        EXPECT_EQ(CGUIBuffer::GetDeckDisplay(1), nullptr);
        EXPECT_EQ(CGUIBeatBuffer::GetDeckStrip(1), &strip);
        SetPlayerManagers(nullptr, nullptr);
    }
    gMessageDispatcher->Clear();
    delete gMessageDispatcher;
    gMessageDispatcher = nullptr;
}

TEST(DeckViews, ARemovedLibraryRowTakesItsTrackListFromTheDecks)
{
    nuvio_test::CreateBusSingletons();
    CApplicationDeckHooks hooks;
    SetDeckHooks(&hooks);
    {
        CGUISongContainer crateList(new CSongEntryDataTable(2));
        CGUISongContainer otherList(new CSongEntryDataTable(2));
        CLibraryContainer crateRow, otherRow, emptyRow;
        crateRow.SetElement(static_cast<CGUIScrolledWindow*>(&crateList));
        otherRow.SetElement(static_cast<CGUIScrolledWindow*>(&otherList));
        EXPECT_EQ(hooks.GetContainerTrackTable(reinterpret_cast<intptr_t>(&crateRow)), &crateList);
        EXPECT_EQ(hooks.GetContainerTrackTable(reinterpret_cast<intptr_t>(&emptyRow)), nullptr);
        EXPECT_EQ(hooks.GetContainerTrackTable(0), nullptr);

        CDeckManager decks(kDefaultDecks);
        decks.GetDeck(0)->SetSourceList(&crateList);
        decks.GetDeck(1)->SetSourceList(&otherList);
        SendAppMessage(kRemoveLibraryContainer, reinterpret_cast<intptr_t>(&crateRow), nullptr);
        EXPECT_EQ(decks.GetDeck(0)->GetSourceList(), nullptr);
        EXPECT_EQ(decks.GetDeck(1)->GetSourceList(), &otherList);
    }
    SetDeckHooks(nullptr);
    nuvio_test::DeleteBusSingletons();
}
