#pragma once
// CGUIDeckTarget: a horizontal flow container that lays out part of a deck's panel and is where the
// user drops tracks or files dragged from the library or the desktop: a drop loads onto its deck.
// Thread: main thread only.

#include "deck/deck_component.h"
#include "gui/gui_flow_containers.h"

// The drag as a deck takes it (CDeckComponent::LoadDroppedItem): its tracks with the decoder each was
// dragged from, its files, or its crates.
CDeckDropItem DeckDropItemOf(CGUIDragonDrop* drag);

// Drags a deck's song out of `source` (a deck's cell or platter pressed at `press`, the pointer now at
// `at`): a track drag carrying the song and the deck's decoder, so that a deck it is dropped on can
// take the source deck's state. Nothing happens without a song or while the pointer has moved no more
// than a few pixels from the press (a click). Runs the drag to its end. Returns: whether one ran.
bool DragDeckSongOut(CGUIElement* source, CSongInfo* song, CTurntableDecoder* deck, const GUIPoint& press,
                     const GUIPoint& at);

class CGUIDeckTarget : public CGUIHorizontalFlowContainer, public CDeckComponent {
public:
    static constexpr uint32_t kHighlight = 0xCC0502, kHighlightDim = 0x660201;

    CGUIDeckTarget();
    CGUIDeckTarget(int count, const char16_t* const* names, const char16_t* const* values);

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override;
    bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) override { return true; }
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragEnter(CGUIDragonDrop*, const GUIPoint*) override {}
    void DragWithin(CGUIDragonDrop*, const GUIPoint*) override {}
    void DragLeave(CGUIDragonDrop*, const GUIPoint*) override {}
    CGUIElement* DropTargetAt(CGUIDragonDrop* drag, const GUIPoint* point) override;

    void SetHighlight(bool on);
    bool IsHighlighted() const { return m_highlight; }
    void SetBlinkEnabled(bool on) { m_blinkEnabled = on; }

private:
    bool m_highlight = false;
    bool m_blinkPhase = false;
    bool m_blinkEnabled = true;
    int m_blinkCounter = 0;
    uint32_t m_lastBlink = 0;
};
