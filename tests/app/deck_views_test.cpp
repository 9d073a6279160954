// The decks' views: a load binds the deck's waveform and beat-matching strip, an eject unbinds them.

#include "app/application_controls.h"
#include "bus/message_dispatcher.h"
#include "bus/virtual_player_manager.h"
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
    CGUIElement* GetWaveformView(int index) override { return index == 1 ? waveform : nullptr; }
    CGUIElement* GetBeatBufferView(int index) override { return index == 1 ? strip : nullptr; }
    void SetWaveformView(int index, CGUIElement* view) override
    {
        if (index == 1)
            waveform = view;
    }
    void SetBeatBufferView(int index, CGUIElement* view) override
    {
        if (index == 1)
            strip = view;
    }
    CGUIElement* waveform = nullptr;
    CGUIElement* strip = nullptr;
};

}  // namespace

TEST(DeckViews, LoadBindsAndEjectUnbindsTheWaveformAndStrip)
{
    gMessageDispatcher = new CMessageDispatcher;
    {
        SyntheticDeck deck(5.0);
        CGUIBuffer waveform;
        CGUIBeatBuffer strip;
        ViewsManager manager;
        manager.waveform = &waveform;
        manager.strip = &strip;
        SetPlayerManagers(&manager, nullptr);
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
        // Views named for a deck in the layout register themselves and leave when they go.
        manager.waveform = manager.strip = nullptr;
        {
            const char16_t* names[] = {u"deck_id"};
            const char16_t* values[] = {u"1"};
            CGUIBuffer named(1, names, values);
            CGUIBeatBuffer namedStrip(1, names, values);
            EXPECT_EQ(manager.waveform, &named);
            EXPECT_EQ(manager.strip, &namedStrip);
        }
        EXPECT_EQ(manager.waveform, nullptr);
        EXPECT_EQ(manager.strip, nullptr);
        SetPlayerManagers(nullptr, nullptr);
    }
    gMessageDispatcher->Clear();
    delete gMessageDispatcher;
    gMessageDispatcher = nullptr;
}
