// The auto-loop panel: the five-button row, its offset, enabling by song and tempo, presses, the knob.

#include "screens/deck/gui_auto_loop_manager.h"
#include "waveform_test_support.h"

#include "bus/app_message_ids.h"
#include "deck/virtual_player_manager.h"
#include "deck/auto_loop_manager.h"
#include "gui/gui_knob.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "metadata/song_marker.h"
#include "screens/deck/gui_info_display.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Ordered by length, so index i stands for 2^(i-5) beats: 0 is 1/32, 5 is 1 and 10 is 32. The
// tests use the same index for the buttons, the row offset and the knob value.
const char16_t* const kNames[11] = {
    u"Auto Loop ThirtyTwoth Button", u"Auto Loop Sixteenth Button", u"Auto Loop Eighth Button",
    u"Auto Loop Fourth Button",      u"Auto Loop Half Button",      u"Auto Loop One Button",
    u"Auto Loop Two Button",         u"Auto Loop Four Button",      u"Auto Loop Eight Button",
    u"Auto Loop Sixteen Button",     u"Auto Loop ThirtyTwo Button"};

// Answers for one deck: decoder, song and loop manager exist at index 0 and are null elsewhere.
// The slot methods ignore the index, so a call for another deck would be counted too.
class PanelManager : public CVirtualPlayerManager {
public:
    PanelManager(SyntheticDeck* deck, CAutoLoopManager* loops) : m_deck(deck), m_loops(loops) {}
    CTurntableDecoder* GetDecoder(int index) override { return index == 0 ? m_deck->decoder.get() : nullptr; }
    int GetCurrentLoopSlot(int) override { return slot; }
    // Counts calls, not changes of value: setting 9 over 9 still raises slotChanges, which is how
    // the tests see that a loop was engaged.
    void SetCurrentLoopSlot(int, int s) override
    {
        slot = s;
        ++slotChanges;
    }
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    CSongInfo* GetSongInfo(int index) override { return index == 0 ? song : nullptr; }
    CAutoLoopManager* GetAutoLoopManager(int index) override { return index == 0 ? m_loops : nullptr; }
    // Not owned. Tests set it to null to show the panel a deck without a song while the decoder
    // keeps its own.
    CSongInfo* song = nullptr;
    // Saved loops use slots 0 to 8, so 9 means that none is chosen.
    int slot = 9;
    int slotChanges = 0;

private:
    SyntheticDeck* m_deck;
    CAutoLoopManager* m_loops;
};

// Registers deck A's widgets before a test builds its panel, which is a local of the test body and
// so is gone before TearDown frees the widgets.
class AutoLoopPanelTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        ASSERT_TRUE(InitPlatformLayer(&m_canvas));
        m_layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 400, 100));
        gLayoutManager = m_layout.get();
        for (int i = 0; i < 11; ++i)
            lengths.push_back(Button(std::u16string(kNames[i]) + u" A"));
        left = Button(u"Auto Loop Left Button A");
        right = Button(u"Auto Loop Right Button A");
        save = Button(u"Save Loop Button A");
        roll = Button(u"Loop Roll Button A");
        onOff = Button(u"Auto Loop Button A");
        knob = std::make_unique<CGUIKnob>();
        knob->SetName(u"AutoLoopSelect Knob A");
        // The range matches the eleven indices of kNames, so a rounded knob value is a valid index
        // into lengths.
        knob->SetRange(0.0f, 10.0f);
        m_layout->RegisterElement(knob.get());
        const char16_t* names[] = {u"display_type"};
        const char16_t* values[] = {u"kAutoLoopValue"};
        indicator = std::make_unique<CGUIInfoDisplay>(1, names, values);
        indicator->SetName(u"Auto Loop Value Indicator A");
        m_layout->RegisterElement(indicator.get());
        m_deck = std::make_unique<SyntheticDeck>(20.0);
        // The loop manager and the player manager point at each other, so one is built with the
        // address of m_loops and then handed back to it.
        m_loops.SetDeckIndex(0);
        m_manager = std::make_unique<PanelManager>(m_deck.get(), &m_loops);
        m_loops.SetVirtualPlayerManager(m_manager.get());
        m_manager->song = m_deck->song;
        // The panel needs a tempo, since 0 disables it. At 120 BPM a beat lasts 60 / 120 = 0.5 s,
        // so short loops fit easily into the 20 s deck.
        m_deck->song->SetBPM(120.0);
        m_deck->decoder->SetSong(m_deck->song, m_deck->cache.get(), m_deck->reader.get());
    }
    void TearDown() override
    {
        // The decoder lets go of the song, cache and reader while m_deck still keeps them alive.
        m_deck->decoder->SetSong(nullptr, nullptr, nullptr);
        // Cleared before the layout is destroyed, so the global never points at a dead object. The
        // widgets go after the layout, which was given raw pointers to them.
        gLayoutManager = nullptr;
        m_layout.reset();
        m_buttons.clear();
        knob.reset();
        knobB.reset();
        indicator.reset();
        ScreensTest::TearDown();
    }
    // The returned pointer stays valid as m_buttons grows, because the vector moves the
    // unique_ptrs and not the buttons they own.
    CGUIButton* Button(const std::u16string& name)
    {
        auto button = std::make_unique<CGUIButton>();
        button->SetName(name.c_str());
        m_layout->RegisterElement(button.get());
        m_buttons.push_back(std::move(button));
        return m_buttons.back().get();
    }
    std::unique_ptr<CGUIAutoLoopManager> Panel(int deck = 0)
    {
        return std::make_unique<CGUIAutoLoopManager>(deck, m_manager.get());
    }
    // A button counts only if it is both visible and taking up space, so one that is hidden but
    // still leaves a gap in the row is left out. Indices come back in ascending order and can be
    // compared directly.
    std::vector<int> Shown() const
    {
        std::vector<int> shown;
        for (int i = 0; i < 11; ++i)
            if (lengths[i]->IsVisible() && lengths[i]->TakesUpSpace())
                shown.push_back(i);
        return shown;
    }

    // One render block: a requested auto loop takes its start and end and is engaged.
    void RenderBlock()
    {
        float out[64];
        m_deck->decoder->Render(out, 32);
        // Messages posted during the render reach the panel here, so the button states can be
        // checked as soon as this returns.
        gMessageDispatcher->DeliverPosted();
    }

    // Borrowed from m_buttons, in the order of kNames.
    std::vector<CGUIButton*> lengths;
    // The length the value indicator shows, as its text.
    std::u16string IndicatorText() { return indicator->GetTexts().back(); }

    CGUIButton *left, *right, *save, *roll, *onOff;
    std::unique_ptr<CGUIKnob> knob, knobB;
    std::unique_ptr<CGUIInfoDisplay> indicator;
    // Declared before m_deck and m_manager, so it is destroyed after both.
    CAutoLoopManager m_loops;
    std::unique_ptr<SyntheticDeck> m_deck;
    std::unique_ptr<PanelManager> m_manager;

private:
    platform::PlatformCanvas m_canvas{400, 100};
    std::unique_ptr<CGUILayoutManager> m_layout;
    std::vector<std::unique_ptr<CGUIButton>> m_buttons;
};

}  // namespace

TEST_F(AutoLoopPanelTest, RowOffsetStaysWithinTwoToSix)
{
    auto panel = Panel();
    EXPECT_EQ(panel->GetButtonOffset(), 2);
    EXPECT_EQ(Shown(), (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_TRUE(left->IsDisabled());
    EXPECT_FALSE(left->GetState());
    // Four presses take the offset from 2 to 6, where the five buttons end at index 10; the last
    // two must change nothing.
    for (int i = 0; i < 6; ++i)
        SendAppMessage(kAutoLoopRightButtonA, 0, nullptr);
    EXPECT_EQ(panel->GetButtonOffset(), 6);
    EXPECT_EQ(Shown(), (std::vector<int>{6, 7, 8, 9, 10}));
    EXPECT_TRUE(right->IsDisabled());
    EXPECT_FALSE(right->GetState());
    SendAppMessage(kAutoLoopLeftButtonA, 0, nullptr);
    EXPECT_EQ(panel->GetButtonOffset(), 5);
}

TEST_F(AutoLoopPanelTest, KnobPicksTheLengthAndScrollsTheRow)
{
    auto panel = Panel();
    // Moves the row off its lowest offset first, so that the later return to 2 can only come from
    // the knob.
    SendAppMessage(kAutoLoopRightButtonA, 0, nullptr);
    SendAppMessage(kAutoLoopRightButtonA, 0, nullptr);
    ASSERT_EQ(panel->GetButtonOffset(), 4);
    // The knob's own value picks the length, whatever the message carries.
    // Value 0: 1/32 beat; the row goes back to 2 and the 1/32 button stays hidden.
    knob->SetValue(0.0f);
    // The 7 differs from the knob's value on purpose: read as an index it would give 2^(7-5) = 4
    // beats instead of 1/32.
    SendAppMessage(kAutoLoopSelectKnobA, 7, nullptr);
    EXPECT_DOUBLE_EQ(m_loops.GetLoopLength(), 1.0 / 32.0);
    EXPECT_EQ(panel->GetButtonOffset(), 2);
    EXPECT_FALSE(lengths[0]->IsVisible());
    // 3.5 rounds up to index 4 (1/2 beat); 10: 32 beats, the row scrolls to 6.
    knob->SetValue(3.5f);
    SendAppMessage(kAutoLoopSelectKnobA, 0, nullptr);
    EXPECT_DOUBLE_EQ(m_loops.GetLoopLength(), 0.5);
    knob->SetValue(10.0f);
    SendAppMessage(kAutoLoopSelectKnobA, 0, nullptr);
    EXPECT_DOUBLE_EQ(m_loops.GetLoopLength(), 32.0);
    // Index 4 lay inside the row 2 to 6; index 10 does not, and 6 is the offset whose five buttons
    // reach it.
    EXPECT_EQ(panel->GetButtonOffset(), 6);
}

TEST_F(AutoLoopPanelTest, ButtonsFollowSongTempoAndSavedLoops)
{
    // Removed before the panel is built, so the checks below cover the state that construction
    // alone leaves.
    m_manager->song = nullptr;
    auto panel = Panel();
    for (CGUIButton* b : lengths)
        EXPECT_TRUE(b->IsDisabled());
    EXPECT_TRUE(save->IsDisabled());
    EXPECT_TRUE(roll->IsDisabled());
    m_manager->song = m_deck->song;
    // Assigning the song tells the panel nothing; this message makes it look again.
    SendAppMessage(kUpdateLoopPanel, 0, nullptr);
    EXPECT_FALSE(lengths[5]->IsDisabled());
    EXPECT_FALSE(save->IsDisabled());
    // Every saved-loop slot in use or locked: nothing left to save into.
    for (int slot = 0; slot < 9; ++slot) {
        // Odd slots are locked but get no loop, even ones hold a loop but are not locked here, so
        // save is disabled only if either condition makes a slot unavailable.
        if (slot % 2)
            m_deck->song->GetMarker(slot)->SetLocked(true);
        else
            m_deck->song->SetLoop(1000 * slot, 1000 * slot + 500, 0xFF0000, slot);
    }
    SendAppMessage(kUpdateLoopPanel, 0, nullptr);
    EXPECT_TRUE(save->IsDisabled());
    // A song without a tempo disables the panel; a message for another deck changes nothing.
    m_deck->song->SetBPM(0.0);
    // The tempo is already 0 here, so a button that stays enabled shows that the message for deck
    // 1 was ignored.
    SendAppMessage(kUpdateLoopPanel, 1, nullptr);
    EXPECT_FALSE(lengths[5]->IsDisabled());
    SendAppMessage(kUpdateLoopPanel, 0, nullptr);
    EXPECT_TRUE(lengths[5]->IsDisabled());
}

TEST_F(AutoLoopPanelTest, PressesStartALoopOfTheLengthAndReleasesAreIgnored)
{
    auto panel = Panel();
    SendAppMessage(kAutoLoop2A, 0, nullptr);  // a release
    EXPECT_DOUBLE_EQ(m_loops.GetLoopLength(), 1.0);
    EXPECT_EQ(m_manager->slotChanges, 0);
    SendAppMessage(kAutoLoop2A, CGUIAutoLoopManager::kPressFlag, nullptr);
    EXPECT_DOUBLE_EQ(m_loops.GetLoopLength(), 2.0);
    EXPECT_EQ(m_manager->slotChanges, 1);  // the auto loop was engaged on the deck
    // No block has been rendered yet, so the loop may still be waiting to start; any of the three
    // signs of a request is accepted.
    EXPECT_TRUE(m_deck->decoder->IsLoopPending() || m_deck->decoder->IsLoopActive() ||
                m_deck->decoder->GetLoopLengthBeats() > 0.0);
}

TEST_F(AutoLoopPanelTest, LitButtonReleasesItsLoopAndStartsItAgain)
{
    auto panel = Panel();
    SendAppMessage(kAutoLoop1A, CGUIAutoLoopManager::kPressFlag, nullptr);
    RenderBlock();
    ASSERT_TRUE(m_loops.IsAutoLoopEngaged());
    EXPECT_TRUE(lengths[5]->GetState());
    EXPECT_FALSE(lengths[6]->GetState());
    // The second press of the lit button releases the loop. Delivering the posted messages is
    // enough for this, with no render, whereas starting one goes through RenderBlock.
    SendAppMessage(kAutoLoop1A, CGUIAutoLoopManager::kPressFlag, nullptr);
    gMessageDispatcher->DeliverPosted();
    EXPECT_FALSE(m_loops.IsAutoLoopEngaged());
    EXPECT_FALSE(lengths[5]->GetState());
    SendAppMessage(kAutoLoop1A, CGUIAutoLoopManager::kPressFlag, nullptr);
    RenderBlock();
    EXPECT_TRUE(m_loops.IsAutoLoopEngaged());
    EXPECT_TRUE(lengths[5]->GetState());
}

TEST_F(AutoLoopPanelTest, AutoLoopButtonTogglesAndClearsTheSavedLoopChoice)
{
    auto panel = Panel();
    // Unlike the length buttons, this one acts on a message without the press flag. It engages the
    // current length, 1 beat, hence the check on lengths[5].
    SendAppMessage(kAutoLoopButtonA, 0, nullptr);
    RenderBlock();
    ASSERT_TRUE(m_loops.IsAutoLoopEngaged());
    EXPECT_EQ(m_manager->slot, 9);
    // A saved loop chosen while the auto loop plays; switching the auto loop off drops that choice.
    m_manager->slot = 3;
    SendAppMessage(kAutoLoopButtonA, 0, nullptr);
    gMessageDispatcher->DeliverPosted();
    EXPECT_FALSE(m_loops.IsAutoLoopEngaged());
    EXPECT_FALSE(lengths[5]->GetState());
    EXPECT_EQ(m_manager->slot, 9);
}

TEST_F(AutoLoopPanelTest, HeldButtonActsWithoutThePressFlag)
{
    auto panel = Panel();
    // A length button held down (by the mouse or a MIDI control) acts on a message without the flag.
    const GUIPoint point{0, 0};
    // Puts the button into the held state, which takes the place of kPressFlag in the message
    // below.
    lengths[6]->MouseDown(&point, 0);
    ASSERT_TRUE(lengths[6]->IsHeld());
    SendAppMessage(kAutoLoop2A, 0, nullptr);
    EXPECT_DOUBLE_EQ(m_loops.GetLoopLength(), 2.0);
    EXPECT_EQ(m_manager->slotChanges, 1);
}

TEST_F(AutoLoopPanelTest, ValueIndicatorShowsTheCurrentLength)
{
    auto panel = Panel();
    EXPECT_EQ(IndicatorText(), u"1");
    // Halve and double show the new length at once.
    SendAppMessage(kAutoLoopHalfA, 0, nullptr);
    EXPECT_EQ(IndicatorText(), u"1/2");
    // Two doublings from 1/2 pass through 1 and end at 2.
    SendAppMessage(kAutoLoopDoubleA, 0, nullptr);
    SendAppMessage(kAutoLoopDoubleA, 0, nullptr);
    EXPECT_EQ(IndicatorText(), u"2");
    // A length button, and a deck without a song: the indicator still shows the stored length.
    SendAppMessage(kAutoLoop1_4A, CGUIAutoLoopManager::kPressFlag, nullptr);
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(IndicatorText(), u"1/4");
    // The knob picking a length inside the shown row (no scroll, no loop engaged).
    ASSERT_EQ(panel->GetButtonOffset(), 2);
    // Index 6 is the last button of the row at offset 2, so the text has to change without help
    // from a scroll.
    knob->SetValue(6.0f);
    SendAppMessage(kAutoLoopSelectKnobA, 0, nullptr);
    EXPECT_EQ(panel->GetButtonOffset(), 2);
    EXPECT_EQ(IndicatorText(), u"2");
    m_manager->song = nullptr;
    // Set behind the panel's back, to a length outside the shown row; the update message must
    // refresh the text even though the missing song disables the buttons.
    m_loops.SetLoopLength(8.0);
    SendAppMessage(kUpdateLoopPanel, 0, nullptr);
    EXPECT_TRUE(lengths[8]->IsDisabled());
    EXPECT_EQ(IndicatorText(), u"8");
}

// Deck B's panel whose loop manager is the fixture's.
class DeckBManager : public PanelManager {
public:
    using PanelManager::PanelManager;
    // Answers at index 1 instead of 0. The inherited decoder and song lookups still serve index 0
    // only, so deck B has a loop length but no song.
    CAutoLoopManager* GetAutoLoopManager(int index) override { return index == 1 ? loops : nullptr; }
    CAutoLoopManager* loops = nullptr;
};

TEST_F(AutoLoopPanelTest, WithoutAControllerOnlyDeckAKeepsItsHighlight)
{
    std::vector<CGUIButton*> deckB;
    for (int i = 0; i < 11; ++i)
        deckB.push_back(Button(std::u16string(kNames[i]) + u" B"));
    knobB = std::make_unique<CGUIKnob>();
    knobB->SetName(u"AutoLoopSelect Knob B");
    gLayoutManager->RegisterElement(knobB.get());
    DeckBManager manager(m_deck.get(), nullptr);
    manager.loops = &m_loops;
    auto panel = std::make_unique<CGUIAutoLoopManager>(1, &manager);
    deckB[5]->Attach(nullptr);  // the 1-beat button, the current length, is on screen
    // Each mode change is followed by a Run, and the highlight is checked after it.
    gLayoutManager->Receive(kDisconnectedMode, 0, nullptr);
    panel->Run();
    EXPECT_FALSE(panel->IsHighlightDrawn()) << "no controller: deck B's panel leaves the highlight alone";
    gLayoutManager->Receive(kChangeModeRequest, kVCI300Mode, nullptr);
    panel->Run();
    EXPECT_TRUE(panel->IsHighlightDrawn());
}

TEST_F(AutoLoopPanelTest, DecksWithoutWidgetsChangeNothing)
{
    // The fixture has no widgets for deck 2 and its manager returns null for that index, so
    // building the panel and sending it messages must work without either.
    auto panel = Panel(2);
    SendAppMessage(kAutoLoopRightButtonB, 0, nullptr);
    SendAppMessage(kAutoLoop2B, CGUIAutoLoopManager::kPressFlag, nullptr);
    EXPECT_DOUBLE_EQ(m_loops.GetLoopLength(), 1.0);
    // Deck A's widgets are registered in the same layout, so this shows that the other panel did
    // not touch them.
    for (CGUIButton* b : lengths)
        EXPECT_FALSE(b->IsDisabled());
    EXPECT_EQ(panel->GetUrgency(0), -1.0f);
}
