#pragma once
// CDeckViewControl: the deck-view part of the connection control. It keeps the four layout options,
// option 0 being the deck view (0 "Horizontal", 1 "2 Deck Vertical", 2 "4 Deck Vertical"), publishes
// them as the output kLayoutOptions (property = option) on every deck of its set, and takes the
// kLayoutOptions (set), kToggleLayoutOptions (step) and kToggleLibraryMode inputs. The deck view is
// stored in the preference "Deck_View" and read back at construction.
//
// The 4-deck view needs four decks: with a connected controller of fewer than four decks it becomes
// "Horizontal"; with no controller connected the screen drives all four decks of the set itself, so
// the view is allowed.
//
// Thread: main (Handle, GetOutput).

#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "deck/virtual_player_manager.h"

class CDeckViewControl : public CUserOutputController, public CUserIOMessageReceiver {
public:
    static constexpr int kOptionCount = 4;
    static constexpr int kHorizontal = 0;
    static constexpr int kTwoDeckVertical = 1;
    static constexpr int kFourDeckVertical = 2;

    // `hardwareDecks`: the decks of the connected controller (0: none connected), asked at each change.
    CDeckViewControl(int deckSet, CVirtualPlayerManager* provider, int (*hardwareDecks)() = nullptr);
    ~CDeckViewControl() override;
    CDeckViewControl(const CDeckViewControl&) = delete;
    CDeckViewControl& operator=(const CDeckViewControl&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // Sets option `index` (0: the deck view, checked and stored; 1: 0 or 1; 2, 3: as given).
    void SetOption(int index, int value);
    int GetOption(int index) const { return index >= 0 && index < kOptionCount ? m_options[index] : 0; }
    int GetDeckView() const { return m_options[0]; }

    // The deck view's screen name, empty for another value.
    static const char* ViewName(int view);

private:
    int m_options[kOptionCount] = {};
    int m_lastDeckView = 0;
    int m_deckCount = 4;
    int (*m_hardwareDecks)() = nullptr;
};
