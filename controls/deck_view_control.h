#pragma once
// CUserIOConnectionControl: the deck-view part of the connection control. It keeps the four layout options,
// option 0 being the deck view (0 "Horizontal", 1 "2 Deck Vertical", 2 "4 Deck Vertical"), publishes
// them as the output kLayoutOptions (property = option) on every deck of its set, and takes the
// kLayoutOptions (set), kToggleLayoutOptions (step) and kToggleLibraryMode inputs. The deck view is
// stored in the preference "Deck_View" and read back at construction.
//
// The 4-deck view needs four decks: with a connected controller of fewer than four decks it becomes
// "Horizontal"; with no controller connected the screen drives all four decks of the set itself, so
// the view is allowed.
//
// It is also the connection control: which deck of each controller side is active in a 4-deck layout
// (the layer partner gets the opposite flag and the deck manager's side layer follows), the waveform
// view mode, the colour profile, which decks the connected controller has and in which slot they sit,
// and the widgets lock (while two or more widgets are open on a 4-deck controller the horizontal
// view, which has no room for them, is refused).
//
// Thread: main (Handle, GetOutput, Receive).

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "deck/virtual_player_manager.h"

#include <string>

class CUserIOConnectionControl : public CUserOutputController, public CUserIOMessageReceiver, public CMessageReceiver {
public:
    static constexpr int kOptionCount = 4;
    static constexpr int kHorizontal = 0;
    static constexpr int kTwoDeckVertical = 1;
    static constexpr int kFourDeckVertical = 2;

    // `hardwareDecks`: the decks of the connected controller (0: none connected), asked at each change.
    CUserIOConnectionControl(int deckSet, CVirtualPlayerManager* provider, int (*hardwareDecks)() = nullptr);
    ~CUserIOConnectionControl() override;
    CUserIOConnectionControl(const CUserIOConnectionControl&) = delete;
    CUserIOConnectionControl& operator=(const CUserIOConnectionControl&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // Sets option `index` (0: the deck view, checked and stored; 1: 0 or 1; 2, 3: as given).
    void SetOption(int index, int value);
    int GetOption(int index) const { return index >= 0 && index < kOptionCount ? m_options[index] : 0; }
    int GetDeckView() const { return m_options[0]; }

    // The deck view's screen name, empty for another value.
    static const char* ViewName(int view);
    // The usage-analytics screen view of the deck view: its name, followed by ": Effects Panel" or
    // ": Sampler Player" while that pop-up panel is open; empty for another view.
    static std::string ReportedViewName(int view, int openPanelWidget);

    // kConnectedMode restores the stored deck view and re-publishes the options; kDisconnectedMode
    // makes decks 0 and 1 active; kWidgetsOpen (value: open widgets) sets or clears the widgets lock.
    bool Receive(int message, intptr_t value, void* sender) override;

    // The deck a controller side drives: side 0 gives 0 or 2, side 1 gives 1 or 3; other values as given.
    int GetActiveDeck(int side) const;
    int GetInactiveDeck(int side) const;
    static int GetDeckSide(int deck) { return deck == 1 || deck == 3 ? 1 : 0; }
    // The connected controller's decks, 1 without one.
    int GetHardwareDeckCount() const;
    bool IsDeckActive(int deck) const { return deck >= 0 && deck < kMaxDecks && m_active[deck]; }
    // 0 off, 1 waveforms with beat grid, 2 waveforms only (needs the beat-grid mode).
    int GetWaveformViewMode() const { return m_waveformView; }
    bool IsWidgetsLocked() const { return m_widgetsLock; }
    // The deck in slot `slot` of the connected controller's layout (modes with a mixed deck order).
    static int DeckInSlot(int slot, int controllerMode);

    // The platter pads' sizes: horizontal, or vertical with a 3- or 4-deck controller; vertical otherwise.
    static constexpr int kPadSmall = 110;
    static constexpr int kPadLarge = 130;

private:
    static constexpr int kMaxDecks = 8;
    void SetDeckActive(int deck, bool active);
    // The pads, the waveforms and the vertical waveforms' centring for the view just set.
    void LayOutScreen(int view);
    // Sends the deck view's screen view to the usage analytics.
    void ReportDeckView();

    int m_options[kOptionCount] = {};
    int m_lastDeckView = 0;
    // The view the screen was last laid out for (-1: not yet).
    int m_laidOutView = -1;
    int m_deckCount = 4;
    int (*m_hardwareDecks)() = nullptr;
    bool m_active[kMaxDecks] = {true, true};
    int m_waveformView = 1;
    // Options still to be sent as changed after a reconnection, per deck and option.
    bool m_force[kMaxDecks][kOptionCount] = {};
    bool m_widgetsLock = false;
    bool m_decks34Used = false;
};
