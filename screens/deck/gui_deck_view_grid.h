#pragma once
// CGUIDeckViewGrid: the grid that holds the decks' scrolling waveforms ("Buffer A" to "Buffer D", in
// that order) and arranges them for the deck view the connection control publishes (output
// kLayoutOptions, property 0): "Horizontal" stacks the decks of the connected controller as rows (all
// four for a controller with four decks, else the first two), "2 Deck Vertical" puts the first two side
// by side, "4 Deck Vertical" puts all four side by side. The controller's decks come from the output
// kDeckCount. Waveforms the view does not use are hidden. The waveforms turn themselves (they read the
// same output).
// Children after the four waveforms are the decks' platter pads ("Pad A" to "Pad D", in that order). In
// the vertical views each shown deck's pad takes a square at the end of its waveform that faces away
// from the grid's middle: as tall as the waveform, at most the pad's own size, and the waveform gives up
// that much width. A pad that would be too small to read, or would leave its waveform too narrow, stays
// hidden with the pads of the horizontal view. The pads' corners take the colour of the panel behind.
// Thread: main thread only.

#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "gui/gui_flow_containers.h"

class CGUIDeckViewGrid : public CGUIGridContainer {
public:
    CGUIDeckViewGrid();
    CGUIDeckViewGrid(int count, const char16_t* const* names, const char16_t* const* values);

    // Arranges the children for deck view 0, 1 or 2 (other values: 0).
    void SetDeckView(int view);
    int GetDeckView() const { return m_view; }
    // The connected controller's decks (1 without one): four or more make the horizontal view four rows.
    void SetDeckCount(int decks);
    void AddChild(CGUIElement* element) override;
    void SetSize(int32_t width, int32_t height) override;
    // Gives the pads' corners the colour of the panel the grid sits on, then draws.
    void Draw() override;

    // The smallest pad shown, in pixels: below it the label colour hides under the rim and the pin.
    static constexpr int kMinPadSize = 60;

private:
    class ViewReceiver : public CUserOutputMessageReceiver {
    public:
        explicit ViewReceiver(CGUIDeckViewGrid* owner) : m_owner(owner) {}
        void OnOutput(UserIO_MessageData* record) override;

    private:
        CGUIDeckViewGrid* m_owner;
    };
    class DeckCountReceiver : public CUserOutputMessageReceiver {
    public:
        explicit DeckCountReceiver(CGUIDeckViewGrid* owner) : m_owner(owner) {}
        void OnOutput(UserIO_MessageData* record) override;

    private:
        CGUIDeckViewGrid* m_owner;
    };
    void ListenForView();
    void Arrange();
    void ShowUsedChildren();
    void PlacePads();

    ViewReceiver m_receiver{this};
    DeckCountReceiver m_deckCountReceiver{this};
    int m_view = 0;
    int m_horizontalRows = 2;
    bool m_arranged = false;
};
